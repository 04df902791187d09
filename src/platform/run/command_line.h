// What the command line, the machine's start and the readers of the files it names share:
// the version, the readings of the --adapter and --date values, and text shown in messages.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/shown_text.h"  // shown_in_message

constexpr const char* version_text = "minstall " MINSTALL_VERSION;  // MINSTALL_VERSION: from CMakeLists.txt
// 1 = mda, 2 = cga, 3 = ega, 4 = vga; 0 for any other name.
int adapter_class_of(const std::string& name);
// YYYY-MM-DD from 1980 to 2107, a day that exists; false for anything else.
bool parse_date(const std::string& text, int& year, int& month, int& day);
