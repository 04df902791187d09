// VDI images: a fixed or dynamic VDI read and written as the disk it holds (the format:
// media/vdi_format.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/media/disk_container.h"

namespace media {

// A VDI by its signature (start: the file's first 512 bytes, or none): 1 with the
// container; 0 for a file without the signature; -1 for a VDI this program does not take
// (differencing, another version or block size, a damaged or lying header or block map),
// with a reason that names it.
int open_vdi(int fd, std::uint64_t file_bytes, std::span<const std::uint8_t> start, std::unique_ptr<DiskContainer>& container,
             std::string& reason);
// The file of a dynamic VDI that a run which did not end grew from opened_bytes to
// file_bytes, cut back when it is a sound VDI at opened_bytes. false, the file as it was,
// when it is not.
bool vdi_cut_back(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes);

}  // namespace media
