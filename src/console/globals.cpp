// The flags and values that the steps of one run hand on to each other.
#include "console/console.h"

int install_system = 0;
int install_help = 0;
int install_example = 0;
int install_report_writer = 0;
int install_generator = 0;
int keep_going = 1;
int startup_files_ok = 1;
int startup_files_altered = 0;
int config_changed = 0;
int config_failed = 0;
char start_drive = 'A';
std::uint8_t drive_error = 0;
std::string source_drive;
std::string home_dir;

std::string path_in(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (path.empty() || path.back() != '\\') path += '\\';
    path += name;
    return path;
}

std::string home_dir_path(std::string_view rest) { return path_in(home_dir, rest); }
