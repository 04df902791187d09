// The VHD file format, the fields of it this program reads and writes. Every number is
// big-endian. Used by media/vhd.cpp, its fuzz target and its tests.
//
// Footer, 512 bytes: the last 512 bytes of the file; a dynamic disk keeps a copy at 0.
//     0   8  cookie "conectix"
//     8   4  features
//    12   4  file format version (00010000h)
//    16   8  data offset: where the dynamic header is (FFFFFFFFFFFFFFFFh for a fixed disk)
//    24   4  time stamp, 28 4 creator application, 32 4 creator version, 36 4 creator host
//    40   8  original size
//    48   8  current size: the bytes of the disk
//    56   4  geometry (cylinders 2, heads 1, sectors per track 1)
//    60   4  disk type: 2 fixed, 3 dynamic, 4 differencing
//    64   4  checksum: the one's complement of the sum of the 512 bytes, this field as zero
//    68  16  unique id, 84 1 saved state, 85 427 zeros
// A fixed disk is the disk's bytes followed by the footer.
//
// Dynamic header, 1024 bytes at the footer's data offset:
//     0   8  cookie "cxsparse"
//     8   8  data offset (unused, FFFFFFFFFFFFFFFFh)
//    16   8  table offset: where the block allocation table is
//    24   4  header version (00010000h)
//    28   4  table entries: blocks of the disk
//    32   4  block size: data bytes of a block, a power of two (2 MiB as most tools make it)
//    36   4  checksum, made as the footer's over the 1024 bytes
//    40 ...  parent fields, used only by a differencing disk
//
// Block allocation table: table entries of 4 bytes, each the first sector of its block in
// the file, or FFFFFFFFh for a block never written, which reads as zeros. A block is its
// sector bitmap (a bit per sector, the highest bit first, padded to whole sectors; a set bit
// is a sector that holds data) followed by its data. Blocks lie anywhere between the table
// and the footer, in any order; bytes between them that no entry names are no part of the
// disk, and readers find the footer from the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media::vhd_format {

constexpr std::size_t footer_bytes = 512;
constexpr std::size_t footer_cookie = 0;        // 8 bytes, "conectix"
constexpr std::size_t footer_data_offset = 16;  // 8 bytes
constexpr std::size_t footer_current_size = 48; // 8 bytes
constexpr std::size_t footer_disk_type = 60;    // 4 bytes
constexpr std::size_t footer_checksum = 64;     // 4 bytes

constexpr std::size_t header_bytes = 1024;
constexpr std::size_t header_cookie = 0;        // 8 bytes, "cxsparse"
constexpr std::size_t header_table_offset = 16; // 8 bytes
constexpr std::size_t header_table_entries = 28;// 4 bytes
constexpr std::size_t header_block_size = 32;   // 4 bytes
constexpr std::size_t header_checksum = 36;     // 4 bytes

constexpr std::uint32_t disk_fixed = 2, disk_dynamic = 3, disk_differencing = 4;
constexpr std::uint32_t unallocated = 0xFFFFFFFF;  // a table entry of a block never written
constexpr std::size_t sector_bytes = 512;

// Bytes of the sector bitmap before each block's data of block_bytes.
constexpr std::uint32_t bitmap_bytes(std::uint32_t block_bytes) {
    const std::uint32_t sectors = block_bytes / sector_bytes;
    return static_cast<std::uint32_t>(((sectors + 7) / 8 + sector_bytes - 1) / sector_bytes * sector_bytes);
}

// The checksum of a footer or header of n bytes, its checksum field (4 bytes at at) counted
// as zero.
inline std::uint32_t checksum(const std::uint8_t* p, std::size_t n, std::size_t at) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (i < at || i >= at + 4) sum += p[i];
    return ~sum;
}

}  // namespace media::vhd_format
