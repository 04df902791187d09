// Code page 437, the PC's character set: what each byte shows as on a host.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

char32_t cp437_to_unicode(std::uint8_t byte);  // 0 shows as a blank
int unicode_to_cp437(char32_t character);     // the code page 437 byte, or -1
void append_utf8(std::string& out, char32_t code);  // a character of the Basic Multilingual Plane
// The nearest ASCII character of a byte, for a terminal without the character.
char cp437_nearest_ascii(std::uint8_t byte);
// The letter of the terminal's line-drawing set (terminfo's acsc) that draws a byte, or 0.
char cp437_line_drawing_letter(std::uint8_t byte);

}  // namespace machine
