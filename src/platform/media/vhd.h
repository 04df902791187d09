// VHD images: a fixed or dynamic VHD read and written as the disk it holds, and the disk
// formats this program refuses by name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/media/image_store.h"

namespace drive_model {

struct VhdLayout {
    bool dynamic = false;
    std::uint64_t disk_bytes = 0;           // the disk it holds (the footer's current size)
    std::uint64_t footer_at = 0;            // where the footer is: the file's last 512 bytes
    std::array<std::uint8_t, 512> footer{};
    std::uint64_t table_at = 0;             // dynamic: the block allocation table
    std::uint32_t block_bytes = 0;          // dynamic: data bytes of a block
    std::uint32_t bitmap_bytes = 0;         // dynamic: the sector bitmap before each block's data
    std::vector<std::uint32_t> table;       // dynamic: each block's first sector, or FFFFFFFFh
    // dynamic: a bit per 4 KiB block of the disk, for those in clusters free when the run
    // began and those some volume or partition table holds. A new block's data goes in place
    // where free and not pinned; the rest of it is logged.
    std::vector<std::uint64_t> disk_free, disk_pinned;
};
// What an image file is: 0 a raw image; 1 a fixed or dynamic VHD (vhd filled); -1 a format
// this program refuses (differencing VHD, qcow2, VDI, VMDK, a damaged VHD), with a reason that
// names it and says how to convert it.
int probe_disk_format(int fd, std::uint64_t file_bytes, VhdLayout& vhd, std::string& reason);
// The disk's bytes through the VHD: a dynamic disk's blocks are allocated as they are first
// written, past the file's end. false when the host has no room for a new block; a new
// block whose footer, bitmap or table entry cannot be written fails the store.
bool vhd_read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out);
bool vhd_write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data);
// A dynamic disk's store_mark_free (free) or store_pin: kept for the disk's blocks, and
// passed on to the file's bytes of the blocks allocated.
void vhd_mark(ImageStore& store, std::uint64_t offset, std::uint64_t bytes, bool free);
// After a dynamic disk's new blocks were dropped with the file cut back to its length at
// open: the table and footer place as they were.
void vhd_forget_growth(ImageStore& store);
// The file of a dynamic VHD that a run which did not end grew from opened_bytes to
// file_bytes, cut back when it is so (its footer at opened_bytes the same as its last, and a
// sound VHD to there). false, the file as it was, when it is not.
bool vhd_cut_back(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes);

}  // namespace drive_model
