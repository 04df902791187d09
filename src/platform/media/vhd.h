// VHD images: a fixed or dynamic VHD read and written as the disk it holds (the format:
// media/vhd_format.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/media/disk_container.h"

namespace media {

// A VHD by the footer at the file's end (start: the file's first 512 bytes, or none): 1 with
// the container; 0 for a file without a footer; -1 for a damaged VHD or a differencing one,
// with a reason that names it.
int open_vhd(int fd, std::uint64_t file_bytes, std::span<const std::uint8_t> start, std::unique_ptr<DiskContainer>& container,
             std::string& reason);
// The file of a dynamic VHD that a run which did not end grew from opened_bytes to
// file_bytes, cut back when it is so (its footer at opened_bytes the same as its last, and a
// sound VHD to there). false, the file as it was, when it is not.
bool vhd_cut_back(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes);

}  // namespace media
