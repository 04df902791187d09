// The VMDK file formats, the fields of them this program reads and writes. Every number is
// little-endian; places and lengths in the header and the tables count 512-byte sectors.
// Used by media/vmdk.cpp, media/vmdk_descriptor.cpp, their fuzz target and their tests.
//
// A monolithic sparse disk is one file: its sparse header in sector 0, 512 bytes:
//     0   4  magic "KDMV"
//     4   4  version: 1; 2 with zeroed grains; 3 as stream-optimized disks are made
//     8   4  flags: bit 0 the newline test below is valid, bit 1 a redundant grain
//            directory is kept, bit 2 zeroed grains (a table entry of 1), bit 16 grains are
//            compressed, bit 17 the file holds markers (a stream-optimized disk)
//    12   8  capacity: sectors of the disk
//    20   8  grain size: sectors of a grain, a power of two (128, 64 KiB, as most tools make it)
//    28   8  descriptor offset: where the embedded descriptor is (0 for none)
//    36   8  descriptor size: its sectors
//    44   4  entries of a grain table (512)
//    48   8  redundant grain directory offset
//    56   8  grain directory offset (FFFFFFFFFFFFFFFFh in a stream-optimized disk whose
//            directory follows its grains: the footer gives it)
//    64   8  overhead: sectors before the first grain
//    72   1  unclean shutdown: set by a program while it holds the disk open
//    73   4  newline test: '\n', ' ', '\r', '\n' (a file moved as text has them changed)
//    77   2  compression: 0 none, 1 deflate
//    79 433  zeros
//
// The embedded descriptor is text (below). The grain directory holds one entry of 4 bytes
// per grain table: capacity / (grain size x table entries), rounded up; each entry is the
// sector of its grain table, or 0 for a table not made yet (all its grains unallocated).
// The redundant grain directory is a copy of it naming copies of the tables. A grain table
// holds an entry of 4 bytes per grain: the grain's sector in the file, 0 for a grain never
// written (it reads as zeros: this program reads no disk with a parent), or 1 for a zeroed
// grain (reads as zeros). Grains, tables and directories lie anywhere past the header, in
// any order; bytes of the file that nothing names are no part of the disk.
//
// A compressed grain begins with a head of 12 bytes: 8 the grain's first sector of the
// disk, 4 the bytes of its data that follow, a zlib stream (RFC 1950) of the whole grain.
// A stream-optimized disk also holds markers, one sector each: 8 sectors of what follows,
// 4 zero, 4 its kind (0 end of stream, 1 grain table, 2 grain directory, 3 footer). Its
// footer, a copy of the header with the real directory offset, is the sector before the
// end-of-stream marker, the file's last.
//
// A descriptor (a file of its own for a flat disk, or embedded) is lines of text:
//     # Disk DescriptorFile            the first line of a descriptor file
//     version=1
//     CID=1c0d2e3f                     up to 8 hex digits, made new when the disk changes
//     parentCID=ffffffff               ffffffff: no parent
//     createType="monolithicFlat"
//     RW 2097152 FLAT "disk-flat.vmdk" 0   access, sectors, kind, file, first sector in it
//     ddb.geometry.cylinders = "2080"  the disk database, which this program does not need
// An extent's file name is relative to the descriptor's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace media::vmdk_format {

constexpr std::size_t sector_bytes = 512;

constexpr std::size_t header_bytes = 512;
constexpr std::size_t header_magic = 0;            // 4 bytes, "KDMV"
constexpr std::size_t header_version = 4;          // 4 bytes
constexpr std::size_t header_flags = 8;            // 4 bytes
constexpr std::size_t header_capacity = 12;        // 8 bytes
constexpr std::size_t header_grain_size = 20;      // 8 bytes
constexpr std::size_t header_descriptor_at = 28;   // 8 bytes
constexpr std::size_t header_descriptor_size = 36; // 8 bytes
constexpr std::size_t header_table_entries = 44;   // 4 bytes
constexpr std::size_t header_redundant_at = 48;    // 8 bytes
constexpr std::size_t header_directory_at = 56;    // 8 bytes
constexpr std::size_t header_overhead = 64;        // 8 bytes
constexpr std::size_t header_unclean = 72;         // 1 byte
constexpr std::size_t header_newline_test = 73;    // 4 bytes
constexpr std::size_t header_compression = 77;     // 2 bytes

constexpr std::string_view magic = "KDMV";
constexpr std::string_view newline_test = "\n \r\n";
constexpr std::string_view descriptor_signature = "# Disk DescriptorFile";

constexpr std::uint32_t flag_newline_test = 1u << 0;
constexpr std::uint32_t flag_redundant = 1u << 1;
constexpr std::uint32_t flag_zeroed_grains = 1u << 2;
constexpr std::uint32_t flag_compressed = 1u << 16;
constexpr std::uint32_t flag_markers = 1u << 17;
constexpr std::uint32_t known_flags = flag_newline_test | flag_redundant | flag_zeroed_grains | flag_compressed | flag_markers;

constexpr std::uint64_t directory_at_end = ~std::uint64_t{0};
constexpr std::uint16_t compression_deflate = 1;

constexpr std::uint32_t unallocated = 0;   // a table entry of a grain never written
constexpr std::uint32_t zeroed_grain = 1;  // a table entry of a grain that reads as zeros

constexpr std::size_t grain_head_bytes = 12;  // a compressed grain's head
constexpr std::size_t grain_head_sector = 0;  // 8 bytes
constexpr std::size_t grain_head_size = 8;    // 4 bytes
constexpr std::size_t marker_kind = 12;       // 4 bytes of a marker whose size is 0
constexpr std::uint32_t marker_footer = 3;

}  // namespace media::vmdk_format
