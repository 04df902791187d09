// qcow2 images (versions 2 and 3): read and written as the disk they hold (the format:
// media/qcow2_format.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/media/disk_container.h"

namespace media {

// A qcow2 by its magic (start: the file's first 512 bytes, or none): 1 with the container; 0
// for a file of another format; -1 for a qcow2 this program does not read or a damaged one,
// with a reason that names it.
int open_qcow2(int fd, std::uint64_t file_bytes, std::span<const std::uint8_t> start, std::unique_ptr<DiskContainer>& container,
               std::string& reason);
// The file of a qcow2 that a run which did not end grew from opened_bytes to file_bytes, cut
// back when it is a sound qcow2 at opened_bytes. false, the file as it was, when it is not.
bool qcow2_cut_back(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes);

}  // namespace media
