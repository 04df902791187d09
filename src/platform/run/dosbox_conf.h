// Reading a DOSBox configuration file: the mount and imgmount lines of its [autoexec]
// section as drive requests, and the display adapter of its [dosbox] machine setting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"
#include "platform/run/host_setup.h"

namespace dosbox_conf {

// A configuration larger than this is refused unread: DOSBox's own are a few kilobytes.
constexpr std::size_t size_limit = 1 << 20;

struct Drive {
    int line = 0;          // of the configuration, from 1
    char letter = 'A';
    bool folder = false;   // from mount (a host folder), not imgmount (an image file)
    machine::DriveOptions options;  // as --drive gives them
    std::string path;               // the host path
    // A hard-disk image that DOSBox 0.74 mounts without -size: only whole cylinders of 16
    // heads of 63 sectors give it the disk's geometry.
    bool needs_whole_cylinders = false;
};

struct SkippedDrive {
    int line = 0;
    char letter = 'A';
};

// The DOSBox that wrote a configuration, as its header comment names it.
enum class Writer { dosbox, staging, dosbox_x };

struct Reading {
    Writer writer = Writer::dosbox;
    std::vector<Drive> drives;                 // in the order DOSBox would mount them
    std::vector<std::string> skipped;          // one message per line that was not mapped (or read otherwise)
    std::vector<SkippedDrive> skipped_drives;  // the drive lines among them
    int adapter_class = 0;                     // 1 mda ... 4 vga from [dosbox] machine=; 0 none
    bool boots_dos = false;                    // a boot line: the PC runs a DOS of its own
};

// Reads the text of a configuration named name (for messages). Relative paths are taken
// from folder, "~" from home. 0, or 2 with "minstall: NAME line N: reason" in error.
int parse(std::string_view text, std::string_view name, const std::string& folder,
          const std::string& home, Reading& reading, std::string& error);

// Reads the file of --dosbox-conf and mounts its drives by the one mount of every drive,
// except the drives that --drive options give; tells the skipped lines on standard error
// and sets the adapter unless --adapter was given. 0, or 2 with a message in error.
int mount(const HostOptions& options, std::string& error);
// The letter and host path of each drive the configuration would mount (those --drive gives
// aside), read as mount reads them but with nothing mounted or told; 0, or 2 with a message.
int drive_paths(const HostOptions& options, std::vector<std::pair<char, std::string>>& paths, std::string& error);

}  // namespace dosbox_conf
