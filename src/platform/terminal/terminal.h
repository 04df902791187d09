// The terminal front end (terminal/terminal.cpp, the one file that includes curses): starts
// it and gives the front end that the run then uses for keys and the screen.
#pragma once

#include <string>

#include "platform/pc/front_end.h"

namespace terminal {

using namespace machine;

// Takes over the terminal; false with a one-line message when standard input and output
// are not a terminal of at least 80 x 25 cells. Its keys come as DOS key codes; the changer
// keys act within read_key on the awaited diskette drive and never reach the program.
bool start(std::string& error);
extern const FrontEnd front_end;

}  // namespace terminal
