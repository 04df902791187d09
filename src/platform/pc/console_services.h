// The screen, video and keyboard services of the hosted PC, defined in this wing (video.cpp,
// keyboard.cpp) and offered to the program through platform/dos.h.
#pragma once

#include <cstdint>
#include <string_view>

// ----- Screen and video -----
// Page 0 of the 80 x 25 text screen lives in video memory: at B000h on MDA, B800h otherwise.
constexpr int screen_rows = 25;
constexpr int screen_columns = 80;
constexpr std::uint16_t video_segment_mda = 0xB000;
constexpr std::uint16_t video_segment_colour = 0xB800;

// INT 10h 06h: scroll a window up by lines (0 blanks it) filling with attribute. Rows and
// columns beyond the screen are clipped to it.
void bios_scroll_up(int lines, std::uint8_t attribute, int top, int left, int bottom, int right);
void bios_set_cursor(int row, int column);    // INT 10h 02h, page 0
void bios_get_cursor(int& row, int& column);  // INT 10h 03h, page 0
int bios_adapter_class();                     // 1 = MDA, 2 = CGA, 3 = EGA, 4 = VGA

// Console text at the cursor, teletype fashion: "\n" goes to column 0 of the next row and
// scrolls at the bottom, "\r" to column 0. Bytes are code page 437.
void dos_print(std::string_view text);
void dos_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dos_direct_output(char c);  // DOS 06h: one character at the cursor

// Direct video memory access: 16 KB at B800h, 4 KB at B000h (mirrored through 32 KB).
void video_store(std::uint16_t segment, std::uint16_t offset, std::uint16_t cell);
std::uint16_t video_load(std::uint16_t segment, std::uint16_t offset);

// ----- Keyboard -----
// Key codes: one byte; an extended key gives 0, then its scan code.
int dos_key_poll();     // DOS 06h, DL = FFh: 0 when no key waits; Ctrl-C comes as 3, no break
int dos_key_wait();     // DOS 07h: as the poll, but waits
int dos_key_waiting();  // DOS 0Bh: nonzero while a key is buffered; a waiting Ctrl-C is a break
