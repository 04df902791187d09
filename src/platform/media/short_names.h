// DOS short names as a FAT directory and a host folder both hold them: the 8.3 cut, upper
// case, and the characters DOS refuses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace media {

constexpr std::size_t name_chars = 8;       // the name part of an 8.3 name
constexpr std::size_t extension_chars = 3;  // the extension part
constexpr std::size_t label_chars = 11;     // a volume label

// Characters DOS refuses in a name: control characters, the blank and "*+,/:;<=>?[\]|.
bool is_name_char(unsigned char c);
// One name as DOS keeps it: upper case, name cut to 8 and extension to 3 characters.
// Empty when DOS would refuse it (a refused character, an empty name, a second dot).
std::string dos_name(std::string_view name);
// A host name's upper-case cut, the DOS name it also answers to ("" when it has none).
std::string host_name_cut(std::string_view host_name);

}  // namespace media
