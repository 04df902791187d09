// What the command line and the machine's start share: the version, and the readings of
// the --adapter and --date values.
#pragma once

#include <string>

constexpr const char* version_text = "minstall 2.0";
// 1 = mda, 2 = cga, 3 = ega, 4 = vga; 0 for any other name.
int adapter_class_of(const std::string& name);
// YYYY-MM-DD from 1980 to 2107, a day that exists; false for anything else.
bool parse_date(const std::string& text, int& year, int& month, int& day);
