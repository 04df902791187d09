// What the file and directory services tell the install log of the run (--log): its
// lines are written by run/install_log.cpp.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/directories.h"

namespace drive_model {

bool log_active();
// A log line for the entry target names: action, its full DOS path, then detail.
void log_located(std::string_view action, const Located& target, std::string_view detail = {});
void log_path_text(std::string_view action, std::string_view path_text, std::string_view detail = {});
std::string log_full_path(std::string_view path);  // a DOS path in full, the medium untouched

}  // namespace drive_model
