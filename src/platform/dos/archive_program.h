// Unpacking a self-extracting ZIP archive into the current directory (platform internal).
#pragma once

#include <string_view>

struct UnzipOptions {
    bool restore_folders = false;  // -d: the archive's folders; otherwise names only
    bool overwrite = false;        // -o: replace existing files without asking
    bool quiet = false;            // output sent to NUL
};

// Exit statuses of the archive program, as its users know them.
constexpr int unzip_ok = 0;
constexpr int unzip_not_archive = -2;  // not a self-extracting archive: nothing was done
constexpr int unzip_failed = 2;        // damaged archive, refused entry, file not made
constexpr int unzip_disk_full = 50;

// The program file is opened with DOS file services, so that the drive model's name
// rules and confinement apply; everything it holds goes below the current directory.
int sfx_unzip(std::string_view program_path, const UnzipOptions& options);
