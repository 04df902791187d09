// Letter case as the C runtime of DOS has it: only the ASCII letters a to z have a case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr char dos_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline void dos_upper_in_place(std::string& text) {
    for (char& c : text) c = dos_upper(c);
}
inline std::string dos_upper_text(std::string_view text) {
    std::string out(text);
    dos_upper_in_place(out);
    return out;
}
// Equal texts, letter case ignored.
inline bool dos_same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (dos_upper(a[i]) != dos_upper(b[i])) return false;
    return true;
}
