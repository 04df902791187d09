// Internals shared by the platform's own files: the pieces of the hosted PC that talk to
// each other (signals, drives and changers, screen model, front ends). Nothing outside
// src/platform includes this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace machine {

// ----- Breaks and critical errors (signals.cpp) -----
// Marks a break as pending; safe to call from a POSIX signal handler.
void request_break();
// Delivers a pending break to the break handler now. Every DOS call of the model calls it
// on entry (file, directory and drive services, console text, the key-waiting test).
void check_break();
// Raises a critical error for drive (0 = A) with the error code through the program's
// handler. Gives CriticalAction::fail when the call is to fail with -1; on abort the
// program ends here with status 4.
CriticalAction raise_critical_error(int drive, int error_code);
void reset_signals();  // default break action, no critical-error handler

// ----- Drives and media (drives.cpp and its neighbours) -----
// Mounts one --drive argument "L=PATH[,OPT...]"; 0, or 2 with a one-line message.
int mount_drive(std::string_view drive_argument, std::string& error);
void reset_drives();                 // no drives at all, current drive A
void set_start_drive(char letter);   // the current drive when the program starts
bool drive_exists(char letter);      // a drive letter that DOS knows
int diskette_drive_count();          // diskette drives (A, B) that were given
// Changers of the diskette drives: 0, or -1 when the drive has no such medium.
int changer_swap(char letter);             // next medium (after the last, the first)
int changer_eject(char letter);            // no medium: the drive is not ready
int changer_insert(char letter, int number);  // medium number (1 = first listed)
int changer_media_count(char letter);      // media in the changer; -1 when the drive has none
// One line naming the medium in each diskette drive and its label, for the status line.
std::string drive_status_line();
void close_all_files();  // end of run: every open handle closed

// ----- Screen model (video.cpp) -----
void reset_screen(int adapter_class);
std::uint16_t screen_cell(int row, int column);  // character and attribute of page 0
void screen_cursor(int& row, int& column);
std::uint64_t screen_generation();  // changes whenever a cell or the cursor changes
char32_t cp437_to_unicode(std::uint8_t byte);
// Screen record (--screen): appended when the screen changed since the last record.
int open_screen_record(const std::string& path, std::string& error);
void record_screen_if_changed();
void record_screen_final();

// ----- Keyboard (keyboard.cpp, keyscript.cpp) -----
int load_key_script(std::string_view text, std::string& error);  // 0, or 2 with a message
void use_terminal_keyboard();

// ----- Environment and date (environment.cpp) -----
void reset_environment();
void set_environment(std::string_view name, std::string_view value);  // empty value removes
void set_date(int year, int month, int day);

// ----- Terminal front end (terminal.cpp, the one file that includes curses) -----
namespace terminal {
// Takes over the terminal; false with a one-line message when standard input and output
// are not a terminal of at least 80 x 25 cells.
bool start(std::string& error);
void stop();     // puts the terminal back as it was; safe to call more than once
bool active();
void refresh();  // draws the screen model, the cursor and the status line where changed
// One key within timeout_ms: a DOS key code 1..255, 0x100 + scan code for an extended key,
// or -1 when none came. Ctrl-F4 or F12 swap the diskettes of drive A's changer here.
int read_key(int timeout_ms);
// A key waiting in the terminal's buffer, without taking it: same codes, or -1.
int peek_key();
void video_written();  // video memory was stored to directly: show it soon
}  // namespace terminal

}  // namespace machine
