// ImageDisk diskettes: an .IMD file decoded into the sectors of a diskette held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/media/fat_volume.h"

namespace media {

// Decodes an ImageDisk file into the sectors of a diskette of one of the PC's formats (media/diskette_formats.h) in
// order; sector_errors gives each sector 0, or the DOS error its read raises (no data
// recorded, or recorded with a data error). false with a reason.
bool decode_imd(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& sector_errors,
                std::string& reason);
// True when the file at path begins as an ImageDisk file does.
bool is_imd_file(const std::string& path);
std::shared_ptr<FatVolume> mount_imd_diskette(const std::string& path, std::string& reason);

}  // namespace media
