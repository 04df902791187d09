// The VDI file format (VirtualBox's disk image), the fields of it this program reads and
// writes. Every number is little-endian. Used by media/vdi.cpp, its fuzz target and its tests.
//
// Pre-header, 72 bytes at 0:
//     0  64  text for the eye ("<<< ... Disk Image >>>\n"), not read
//    64   4  signature BEDA107Fh
//    68   4  version: major in the high 16 bits, minor in the low (00010001h, 1.1)
// Header of version 1.1, at 72:
//    72   4  header size: 384, or 400 with the geometry at 456
//    76   4  image type: 1 dynamic, 2 fixed, 3 undo, 4 differencing
//    80   4  flags
//    84 256  comment
//   340   4  block map offset: where the block map is (on a sector)
//   344   4  data offset: where block 0 of the data area is (on a sector)
//   348  12  legacy geometry (cylinders, heads, sectors), 360 4 sector size (512)
//   364   4  unused
//   368   8  disk size: the bytes of the disk
//   376   4  block size: data bytes of a block (1 MiB)
//   380   4  extra bytes in front of each block's data (0)
//   384   4  blocks in the disk: the block map's entries
//   388   4  blocks allocated: how many entries name a block of the data area
//   392  16  this image's UUID, 408 16 the UUID of its last change
//   424  16  the UUID of the parent (zero but for a differencing image)
//   440  16  the UUID of the parent's last change (zero but for a differencing image)
//   456  16  geometry (cylinders, heads, sectors, sector size), in a 400-byte header
//
// Block map: one 4-byte entry per block of the disk, in order: the index of the block in
// the data area, which holds it at data offset + index * block size; FFFFFFFFh for a block
// never written and FFFFFFFEh for one discarded as zeros: both read as zeros and hold no
// place. A fixed image names every block, block k at index k.
//
// What the program relies on of every reader of the file (VirtualBox's, by this layout;
// qemu-img's, by its check): the allocated entries name each index once, and the indexes
// in use are exactly 0 to blocks allocated - 1, so that a writer places a new block at
// data offset + blocks allocated * block size, at the end of the blocks in use, and gives
// it the next index; a check counts the allocated entries and finds a count that differs
// from them an error (ahead as much as behind). Bytes of the file past the last index in
// use are named by nothing and read by no reader: a writer puts its next block over them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media::vdi_format {

constexpr std::size_t preheader_bytes = 72;
constexpr std::size_t signature_at = 64;       // 4 bytes
constexpr std::size_t version_at = 68;         // 4 bytes
constexpr std::size_t header_size_at = 72;     // 4 bytes
constexpr std::size_t image_type_at = 76;      // 4 bytes
constexpr std::size_t map_offset_at = 340;     // 4 bytes
constexpr std::size_t data_offset_at = 344;    // 4 bytes
constexpr std::size_t sector_size_at = 360;    // 4 bytes
constexpr std::size_t disk_size_at = 368;      // 8 bytes
constexpr std::size_t block_size_at = 376;     // 4 bytes
constexpr std::size_t block_extra_at = 380;    // 4 bytes
constexpr std::size_t blocks_at = 384;         // 4 bytes
constexpr std::size_t allocated_at = 388;      // 4 bytes
constexpr std::size_t image_uuid_at = 392;     // 16 bytes
constexpr std::size_t modify_uuid_at = 408;    // 16 bytes
constexpr std::size_t parent_uuid_at = 424;    // 16 bytes
constexpr std::size_t parent_modify_at = 440;  // 16 bytes
constexpr std::size_t uuid_bytes = 16;

constexpr std::uint32_t signature = 0xBEDA107F;
constexpr std::uint32_t version_1_1 = 0x00010001;
constexpr std::uint32_t header_size_short = 384, header_size_long = 400;
constexpr std::uint32_t type_dynamic = 1, type_fixed = 2, type_undo = 3, type_differencing = 4;
constexpr std::uint32_t sector_bytes = 512;
constexpr std::uint32_t block_bytes = 1024 * 1024;
constexpr std::uint32_t unallocated = 0xFFFFFFFF;  // a block never written
constexpr std::uint32_t discarded = 0xFFFFFFFE;    // a block that reads as zeros, no place
constexpr std::size_t header_end = preheader_bytes + header_size_long;

// Whether a block map entry names a place in the data area.
constexpr bool allocated(std::uint32_t entry) { return entry < discarded; }

}  // namespace media::vdi_format
