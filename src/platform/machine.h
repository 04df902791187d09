// Internals shared by the platform's own files: the pieces of the hosted PC that talk to
// each other (signals, drives and changers, screen model, front ends). Nothing outside
// src/platform includes this header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace machine {

// ----- Breaks and critical errors (dos/signals.cpp) -----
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

// ----- Drives and media (dos/drives.cpp and its neighbours) -----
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
int changer_back(char letter);             // previous medium (before the first, the last)
// The diskette drive the program waits for: the last one whose label it looked for or that
// was not ready; else the one drive with a changer; else A (else B).
char awaited_diskette_drive();
int changer_media_count(char letter);      // media in the changer; -1 when the drive has none
// One line naming the medium in each diskette drive and its label, for the status line.
std::string drive_status_line();
void close_all_files();  // end of run: every open handle closed

// ----- Screen model (pc/video.cpp) -----
void reset_screen(int adapter_class);
std::uint16_t screen_cell(int row, int column);  // character and attribute of page 0
void screen_cursor(int& row, int& column);
std::uint64_t screen_generation();  // changes whenever a cell or the cursor changes
char32_t cp437_to_unicode(std::uint8_t byte);
int unicode_to_cp437(char32_t character);  // the code page 437 byte, or -1
// How a text attribute shows on a terminal: a coloured background is reverse video, the
// intensity bit bold, the blink bit blink, the MDA underline attribute underline; a
// foreground the same as the background (without intensity) shows nothing, as on a PC.
struct CellLook {
    bool bold = false, underline = false, blink = false, reverse = false, invisible = false;
};
CellLook cell_look(std::uint8_t attribute, bool monochrome);
void append_utf8(std::string& out, char32_t code);  // a character of the Basic Multilingual Plane
// The console text printed from the first call to the second (code page 437).
void begin_console_capture();
std::string end_console_capture();
// Screen record (--screen): appended when the screen changed since the last record.
int open_screen_record(const std::string& path, std::string& error);
void record_screen_if_changed();
void record_screen_final();

// ----- Installation log (run/install_log.cpp) -----
int open_install_log(const std::string& path, std::string& error);  // 0, or 2 with a message
void log_run_start(std::string_view version);
void log_run_end(int status);  // the last line; a log that failed is told on standard error
void close_install_log();      // without an end line (a fresh machine in tests)

// ----- Recording of the run, asciicast v2 (run/cast_record.cpp) -----
int open_cast_record(const std::string& path, std::string& error);  // 0, or 2 with a message
void cast_frame();         // one event with what changed on the screen since the last one
void close_cast_record();  // the last frame, and the file closed

// ----- Keyboard (pc/keyboard.cpp, run/key_script.cpp) -----
int load_key_script(std::string_view text, std::string& error);  // 0, or 2 with a message
void use_terminal_keyboard();

// ----- Environment and date (dos/environment.cpp) -----
void reset_environment();
void set_environment(std::string_view name, std::string_view value);  // empty value removes
void set_date(int year, int month, int day);

// ----- Terminal key decoder (terminal/terminal_keys.cpp) -----
// Bytes typed at a terminal become DOS key codes (1..255, 0x100 + scan code) or one of the
// diskette changer actions below. Escape sequences are taken whole whatever the terminal
// type: known keys give their code, every other sequence gives nothing.
constexpr int terminal_next_diskette = 0x200;      // Ctrl-F4 or F12
constexpr int terminal_previous_diskette = 0x201;  // Ctrl-F3 or F11
constexpr int terminal_eject_diskette = 0x202;     // Ctrl-F5 or F10
constexpr std::array<int, 128> dropped_high_bytes() {
    std::array<int, 128> table{};
    for (int& code : table) code = -1;
    return table;
}
struct KeyDecoder {
    int state = 0;
    bool utf8 = true;     // characters above 0x7F come as UTF-8
    bool meta = false;    // the sequence came after an extra ESC (Alt)
    bool overflow = false;
    std::string sequence;  // the escape sequence so far, at most 32 bytes kept
    char32_t utf8_value = 0;
    int utf8_left = 0;
    // Without UTF-8: the key code of each byte 0x80..0xFF, -1 to drop it.
    std::array<int, 128> high_bytes = dropped_high_bytes();
};
void key_decoder_reset(KeyDecoder& decoder, bool utf8);
// Appends to keys the codes that these bytes complete; a sequence may be cut anywhere.
void key_decoder_feed(KeyDecoder& decoder, std::string_view bytes, std::vector<int>& keys);
// No more bytes came in time: a lone ESC is the Esc key, any other partial sequence goes.
void key_decoder_time_passed(KeyDecoder& decoder, std::vector<int>& keys);
bool key_decoder_waiting(const KeyDecoder& decoder);      // a sequence or character is begun
bool key_decoder_in_sequence(const KeyDecoder& decoder);  // inside an escape sequence

// ----- Terminal front end (terminal/terminal.cpp, the one file that includes curses) -----
namespace terminal {
// Takes over the terminal; false with a one-line message when standard input and output
// are not a terminal of at least 80 x 25 cells.
bool start(std::string& error);
void stop();     // puts the terminal back as it was; safe to call more than once
bool active();
void refresh();  // draws the screen model, the cursor and the status line where changed
// One key within timeout_ms: a DOS key code 1..255, 0x100 + scan code for an extended key,
// or -1 when none came. The changer keys act here on the awaited diskette drive.
int read_key(int timeout_ms);
// A key waiting in the terminal's buffer, without taking it: same codes, or -1.
int peek_key();
void video_written();  // video memory was stored to directly: show it soon
// Code page 437 text that must stay readable after the end: written to standard error once
// the terminal is back. Nothing happens when the terminal is not in use.
void keep_after_end(std::string_view text);
}  // namespace terminal

}  // namespace machine
