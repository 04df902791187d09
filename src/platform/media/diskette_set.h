// A whole distribution set kept as one archive (.zip or .7z) of diskette images: DISK1.IMG,
// DISK2.IMG, ... (raw, ImageDisk or TeleDisk), read from the archive into memory and never
// unpacked onto the host's disk. Internal to src/platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media {

constexpr int set_diskettes_max = 99;                      // images in one set archive
constexpr std::size_t set_image_max_bytes = 4 * 1024 * 1024;  // one image, far above a 2.88M diskette

struct SetDiskette {
    int number = 0;    // the number its name ends in
    std::string name;  // its name in the archive, folders left off
    std::vector<std::uint8_t> bytes;
};

// A file that begins as a .zip or a .7z archive does.
bool is_diskette_set_archive(const std::string& path);
// The diskette images of a set archive, in the order of their numbers: every regular entry
// whose name is letters, a number and .IMG, .IMA, .IMD or .TD0 (letter case aside); other
// entries are passed over. false with a reason.
bool read_diskette_set(const std::string& path, std::vector<SetDiskette>& out, std::string& reason);

}  // namespace media
