// Text from a file or the command line as a message shows it: on one line, control and other
// bytes outside printable ASCII written as \xNN, so that nothing reaches the terminal raw.
#pragma once

#include <string>
#include <string_view>

inline std::string shown_in_message(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte <= 126) {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}
