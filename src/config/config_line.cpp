// The CONFIG.MIV line format: setting keys and values, the name rule and the stamp line.
#include "config/config.h"
#include "console/console.h"
#include "platform/dos.h"
#include "startup/startup.h"

// A line of only white space, or one that begins with an equals sign, gives an empty key, which
// key_names refuses as too short.
std::string_view setting_key(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && line[end] != ' ' && line[end] != '=') ++end;
    return line.substr(start, end - start);
}

std::string_view setting_value(std::string_view line, std::size_t equals) {
    // equals must be a found position: npos + 1 wraps to 0 and would return the whole line.
    return trim_spaces(line.substr(equals + 1));
}

bool key_names(std::string_view key, std::string_view name) {
    // MAXW names MAXWORKAREAS, but MAX is too short and DATES is longer than DATE.
    if (name.empty() || key.size() < min_key_length || key.size() > name.size()) return false;
    return dos_same_text(key, name.substr(0, key.size()));
}

bool is_stamp_line(std::string_view line) {
    std::string_view text = trim_spaces(line);
    if (text.size() < stamp_compare_length) return false;
    // The comparison stops before the date, so a stamp of any day matches.
    return dos_same_text(text.substr(0, stamp_compare_length),
                               stamp_prefix.substr(0, stamp_compare_length));
}

bool is_currency_position(std::string_view value) {
    constexpr std::string_view right = "RIGHT";
    if (dos_same_text(value, "LEFT")) return true;
    // R or RIG is enough, and so is an empty value; LEFT must be whole.
    return value.size() <= right.size() && dos_same_text(value, right.substr(0, value.size()));
}
