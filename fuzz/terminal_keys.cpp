// Fuzz target for the terminal key decoder: any bytes, cut into reads anywhere, give the same
// keys, and no byte of an escape sequence is ever typed as a character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/terminal_keys.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

bool printable(int code) { return code >= 0x20 && code <= 0xFF && code != 0x7F; }

// Decodes byte by byte, checking what each byte gives.
std::vector<int> decode_checked(std::string_view input, bool utf8) {
    terminal::KeyDecoder decoder;
    terminal::key_decoder_reset(decoder, utf8);
    std::vector<int> all;
    std::string sequence;  // the bytes of the escape sequence under way
    for (char c : input) {
        const auto byte = static_cast<unsigned char>(c);
        const bool inside = terminal::key_decoder_in_sequence(decoder);
        if (byte == 0x1B || (!utf8 && (byte == 0x9B || byte == 0x8F))) sequence.assign(1, c);
        const bool part_of_sequence = inside && byte >= 0x20 && byte <= 0x7E;
        if (part_of_sequence) sequence.push_back(c);
        std::vector<int> keys;
        terminal::key_decoder_feed(decoder, std::string_view(&c, 1), keys);
        check(keys.size() <= 3);  // at most ESC ESC and a control byte
        for (int code : keys) {
            check(code > 0 && code <= terminal::terminal_eject_diskette);
            if (!printable(code)) continue;
            if (part_of_sequence) {
                // Only the keypad of SS3 gives characters, never one of its own bytes.
                check(sequence == std::string("\x1bO") + c || sequence == std::string("\x8f") + c);
                check(sequence.find(static_cast<char>(code)) == std::string::npos);
            } else if (byte < 0x80) {
                check(code == byte && keys.size() == 1);
            }
        }
        all.insert(all.end(), keys.begin(), keys.end());
    }
    std::vector<int> rest;
    terminal::key_decoder_time_passed(decoder, rest);
    for (int code : rest) check(code == 27);
    check(!terminal::key_decoder_waiting(decoder));
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the character set and where the input is cut into reads.
    const bool utf8 = (data[0] & 1) == 0;
    const unsigned step = 1 + (data[0] >> 1) % 7;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::vector<int> expected = decode_checked(input, utf8);

    terminal::KeyDecoder decoder;
    terminal::key_decoder_reset(decoder, utf8);
    std::vector<int> keys;
    for (std::size_t at = 0; at < input.size(); at += step)
        terminal::key_decoder_feed(decoder, input.substr(at, step), keys);
    terminal::key_decoder_time_passed(decoder, keys);
    check(keys == expected);
    return 0;
}
