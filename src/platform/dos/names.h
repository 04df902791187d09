// DOS paths: a path as a drive and its names from the root, against the current directory;
// device names; a volume label as DOS 4Eh gives it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/media/short_names.h"

namespace dos {

using namespace media;

extern int current_drive_index;  // the current drive, 0 = A
// A DOS device name (NUL, CON, PRN, AUX, COM1-4, LPT1-3, CLOCK$), with any extension.
bool is_device_name(std::string_view name);
bool is_nul_device(std::string_view name);
// The drive a path names: 0 = A; the current drive when it has no drive letter. -1 for a
// letter that is not A to Z. rest receives what follows the drive.
int path_drive(std::string_view path, std::string_view& rest);
// The names of rest (what follows the drive) against the directory current, "." and ".."
// applied (".." at the root stays there). 0, or -1 for a name DOS would refuse.
int resolve_names(std::string_view rest, const std::vector<std::string>& current,
                  std::vector<std::string>& out);
// "C:\DIR\SUB" from a drive and its names.
std::string dos_path_text(int drive, const std::vector<std::string>& components);
// A label as DOS 4Eh gives it: a dot after its 8th character when it is longer.
std::string label_search_name(std::string_view label);

}  // namespace dos
