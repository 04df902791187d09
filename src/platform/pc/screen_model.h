// The PC wing's own workings that the rest of the platform drives: the screen model behind
// video memory and the console text, and the keyboard's state. Declared for the platform's
// own files through platform/machine.h.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace machine {

// ----- Screen model (pc/video.cpp) -----
void reset_screen(int adapter_class);
std::uint16_t screen_cell(int row, int column);  // character and attribute of page 0
void screen_cursor(int& row, int& column);
std::uint64_t screen_generation();  // changes whenever a cell or the cursor changes
// How a text attribute shows on a terminal: a coloured background is reverse video, the
// intensity bit bold, the blink bit blink, the MDA underline attribute underline; a
// foreground the same as the background (without intensity) shows nothing, as on a PC.
struct CellLook {
    bool bold = false, underline = false, blink = false, reverse = false, invisible = false;
};
CellLook cell_look(std::uint8_t attribute, bool monochrome);
// printf-style text into out; false when the format cannot be formatted (out is empty).
bool format_text(std::string& out, const char* format, va_list args);
void print_formatted(const char* format, va_list args);  // dos_printf with its arguments taken
// The console text printed from the first call to the second (code page 437).
void begin_console_capture();
std::string end_console_capture();

// ----- Keyboard (pc/keyboard.cpp) -----
void reset_keyboard();  // no half-read extended key

}  // namespace machine
