// A DOSBox configuration's text as DOSBox reads it: its blanks, a line trimmed of them, and
// names compared in lower case. Shared by the reader and the start-up files.
#pragma once

#include <string>
#include <string_view>

namespace dosbox_conf {

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

inline std::string_view trim(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace dosbox_conf
