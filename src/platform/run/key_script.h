// The key script of a headless run: parsed into a list of events.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace machine {

struct KeyEvent {
    enum Kind { key, brk, swap, eject, insert } kind = key;
    int code = 0;       // key: 1..255, or 0x100 + scan code for an extended key
    char drive = 0;     // swap, eject, insert
    int number = 0;     // insert: medium number, 1 = first
    int line = 0;       // where the token stands in the script
};

// Most keystrokes a script may expand to: a repeat count that asks for more is refused at
// once rather than filling memory.
constexpr std::size_t key_script_event_limit = 1000000;
// The longest token, quoted text included: a longer one is refused before it is expanded.
constexpr std::size_t key_script_token_limit = 4096;

// 0, or 2 with a one-line message naming the line and the token.
int parse_key_script(std::string_view text, std::vector<KeyEvent>& events, std::string& error);
// Checks the media tokens against the drives given: each must name a diskette drive with a
// changer, and Insert a medium that is in it. 0, or 2 with a one-line message.
int check_media_tokens(const std::vector<KeyEvent>& events, std::string& error);
// Takes the keys from a key script from now on (its front end); 0, or 2 with a message.
int load_key_script(std::string_view text, std::string& error);

}  // namespace machine
