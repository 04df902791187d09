// The screen and code page 437 text as UTF-8, for the run's records and the tests.
#pragma once

#include <string>
#include <string_view>

std::string host_screen_row(int row);  // one row as UTF-8, trailing blanks removed (pc/video.cpp)
std::string host_cp437_to_utf8(std::string_view text);  // (pc/code_page_437.cpp)
