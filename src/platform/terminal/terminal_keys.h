// The terminal key decoder (terminal/terminal_keys.cpp): raw bytes typed at a terminal in,
// DOS key codes and the diskette changer actions out.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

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

}  // namespace terminal
