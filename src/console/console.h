// The console dialogue: shared flags of the run, screen and keyboard primitives, yes/no
// questions, the one-line field editor and the two handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos.h"

// ----- Flags and values shared by the steps of the run -----
extern int install_system;         // copies of the catalogue's selection, rows 0 to 4
extern int install_help;
extern int install_example;
extern int install_report_writer;
extern int install_generator;
extern int keep_going;             // 1 while the run goes on; a failed or quit step clears it
extern int startup_files_ok;       // result of the start-up file review
extern int startup_files_altered;  // CONFIG.SYS or AUTOEXEC.BAT was written
extern int config_changed;         // CONFIG.MIV was rewritten
extern int config_failed;          // a change of CONFIG.MIV that the run was to make failed
extern char start_drive;           // first character of the program's own path
extern std::uint8_t drive_error;   // set by on_critical_error, cleared by the callers
extern std::string source_drive;   // the source drive letter
extern std::string home_dir;       // absolute product home directory
constexpr std::size_t home_dir_limit = 49;  // characters home_dir may hold
// directory, one backslash and name: none is added when directory already ends in one.
std::string path_in(std::string_view directory, std::string_view name);
// A path below home_dir, with one backslash between them even when home_dir is a root.
std::string home_dir_path(std::string_view rest);

// ----- Screen and keyboard primitives -----
void clear_rows(int row, int column);
void set_cursor(int row, int column);
void get_cursor(int& row, int& column);
int wait_key();  // the key's code (the scan code of an extended key)
void flush_keyboard();
void press_any_key();
int press_q_to_quit();  // 0 for Q or q, else 1
void show_banner();     // blanks the screen and draws the four banner rows

// ----- Questions and field entry -----
void ask_yes_no(std::string_view prompt, int& answer, int row, int column);
void edit_field(std::string_view prompt, std::string& value, int row, int column, bool digits_only);
// text without the spaces at both ends, without a copy.
std::string_view trim_spaces(std::string_view text);
void pad_blanks(std::string& text, std::size_t width);
void right_align(std::string& text, std::size_t width);

// ----- Handlers -----
void on_break(int signal_number);
CriticalAction on_critical_error(int drive, int error_code);
