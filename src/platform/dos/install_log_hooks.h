// What the file and directory services and the archive program tell the install log of the
// run (--log), through a table that the run fills when it opens the log (run/install_log.cpp): the DOS wing never
// calls the run by name. Without a log nothing is told.
#pragma once

#include <string_view>

#include "platform/dos/directories.h"

namespace dos {

using namespace media;

struct InstallLogHooks {
    bool (*active)();  // a log is being written
    // A log line for the entry target names: action, its full DOS path, then detail.
    void (*located)(std::string_view action, const Located& target, std::string_view detail);
    // A log line: action, a DOS path in full as text, then detail.
    void (*path_text)(std::string_view action, std::string_view path_text, std::string_view detail);
    // The line of log_unpacked (platform/dos.h): a file the archive program unpacked.
    void (*unpacked)(std::string_view file, std::string_view archive);
};
extern const InstallLogHooks no_install_log;
void use_install_log(const InstallLogHooks& chosen);
const InstallLogHooks& install_log();

inline bool log_active() { return install_log().active(); }
inline void log_located(std::string_view action, const Located& target, std::string_view detail = {}) {
    install_log().located(action, target, detail);
}
inline void log_path_text(std::string_view action, std::string_view path_text, std::string_view detail = {}) {
    install_log().path_text(action, path_text, detail);
}

}  // namespace dos
