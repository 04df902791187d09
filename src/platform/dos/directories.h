// Where a DOS path leads (its drive, medium, names and entry), for the file and directory
// services.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/drives.h"
#include "platform/media/fat_volume.h"
#include "platform/media/medium.h"
#include "platform/media/host_folder.h"

namespace dos {

using namespace media;

// Where a DOS path leads: its drive, medium and names, and the entry it names if any.
struct Located {
    int drive = 0;
    Medium* medium = nullptr;
    std::vector<std::string> components;
    bool found = false;          // the entry exists (the root always does)
    bool is_directory = false;
    std::uint32_t size = 0;
    int parent_fd = -1;          // folder medium: the directory holding the entry (parent's)
    std::shared_ptr<HostDirectory> parent;  // folder medium: the kept directory parent_fd is of
    HostEntry host;              // folder medium: the entry found
    VolumeEntry volume;          // volume medium: the entry found, or the directory to hold it
    Located() = default;
    Located(const Located&) = delete;
    Located& operator=(const Located&) = delete;
    bool is_root() const { return components.empty(); }
    const std::string& last() const { return components.back(); }
};
// 0 when the drive has a medium, every name is one DOS accepts and the directory that
// would hold the entry exists; -1 otherwise (after the not-ready critical error for a
// drive without a medium).
int locate(std::string_view path, Located& out);
// True when the file found carries the DOS read-only attribute (on a host folder: its
// owner's write bit is clear). It can be read and renamed, never written, emptied, cut,
// deleted or replaced.
bool is_read_only(const Located& target);
// Takes a growing file's clusters into account; false when the medium has no room.
bool medium_has_room(Medium& medium, std::int64_t bytes);
// True when the directory names (from the root) are the drive's current directory or
// lie above it: DOS keeps those from being removed or renamed.
bool holds_current_directory(int drive, const std::vector<std::string>& components);

}  // namespace dos
