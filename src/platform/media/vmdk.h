// VMDK disks: a monolithic sparse disk (one file of grains and their tables) read and written
// as the disk it holds; a stream-optimized one (compressed grains) read; a flat one (a
// descriptor naming one file of the disk's bytes) read and written through that file (the
// formats: media/vmdk_format.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/disk_container.h"

namespace media {

// A sparse VMDK by its header (start: the file's first 512 bytes, or none): 1 with the
// container; 0 for a file that is no sparse VMDK; -1 with a reason that names what is
// refused. A descriptor file (a flat VMDK) is refused here: the store opens its extent.
int open_vmdk(int fd, std::uint64_t file_bytes, std::span<const std::uint8_t> start, std::unique_ptr<DiskContainer>& container,
              std::string& reason);
// The file of a sparse VMDK that a run which did not end grew from opened_bytes to
// file_bytes, cut back when it is a sound sparse VMDK there that names nothing past it.
// false, the file as it was, when it is not.
bool vmdk_cut_back(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes);

// A descriptor's text as this program reads it: the disk's type, whether it has a parent,
// where its CID's hex digits are (up to 8: tools write it without leading zeros) and how
// many, and its extents.
struct VmdkDescriptor {
    std::string create_type;
    bool has_parent = false;
    std::size_t cid_at = std::string::npos, cid_digits = 0;
    struct Extent {
        bool read_only = false, no_access = false;
        std::uint64_t sectors = 0, first_sector = 0;
        std::string kind, file;  // "FLAT", "SPARSE", ...; the file name as written
    };
    std::vector<Extent> extents;
};
constexpr std::size_t descriptor_limit_bytes = 64 * 1024;  // a descriptor longer than this is refused
// false with a reason for an extent line that cannot be read.
bool parse_vmdk_descriptor(std::string_view text, VmdkDescriptor& descriptor, std::string& reason);

// The one extent a flat VMDK's descriptor names: its file (symbolic links resolved, within
// the descriptor's folder), the sector of the disk's first byte in it, and the disk's bytes.
struct FlatExtent {
    std::string path;
    std::string folder;  // the descriptor's own folder (symbolic links resolved), which holds path
    std::uint64_t first_sector = 0, disk_bytes = 0;
    bool read_only = false;  // RDONLY in the descriptor
};
// Whether the file at path is a VMDK descriptor: 1 with its extent (a flat disk this program
// reads); 0 for any other file (also one that cannot be read: the store tells why); -1 with
// a reason for a descriptor this program refuses (several extents, a sparse one, a parent,
// a file name that leaves the descriptor's folder, a descriptor too long).
int read_flat_descriptor(const std::string& path, FlatExtent& extent, std::string& reason);
// The container of a flat extent opened at fd (file_bytes long): the disk's bytes at their
// place in the file. nullptr with a reason when the file is shorter than the descriptor says.
std::unique_ptr<DiskContainer> open_flat_extent(const FlatExtent& extent, std::uint64_t file_bytes, std::string& reason);

}  // namespace media
