// The qcow2 file format (versions 2 and 3), the fields of it this program reads and writes.
// Every number is big-endian. Used by media/qcow2.cpp, its fuzz target and its tests.
//
// The file is a run of clusters of 2^cluster_bits bytes (512 B to 2 MiB); cluster 0 begins
// with the header:
//     0   4  magic "QFI\xfb"
//     4   4  version: 2 or 3
//     8   8  backing file offset (0: none)
//    16   4  backing file name's length
//    20   4  cluster bits (9 to 21)
//    24   8  size: the bytes of the disk
//    32   4  encryption method (0: none)
//    36   4  L1 size: entries of the L1 table
//    40   8  L1 table offset (cluster aligned)
//    48   8  refcount table offset (cluster aligned)
//    56   4  refcount table clusters
//    60   4  snapshots: how many internal snapshots the file holds
//    64   8  snapshots offset
// Version 3 only (version 2 reads as 0 for the features, 4 for the refcount order, 72 for
// the header length):
//    72   8  incompatible features: bit 0 dirty (refcounts not up to date), 1 corrupt,
//            2 external data file, 3 compression type field, 4 extended L2 entries
//    80   8  compatible features: bit 0 lazy refcounts
//    88   8  autoclear features: bit 0 bitmaps kept, 1 raw external data; a writer that does
//            not know a bit clears it
//    96   4  refcount order: refcounts of 2^order bits (0 to 6)
//   100   4  header length
//   104   1  compression type, when the header is longer than 104: 0 zlib deflate, 1 zstd
// Header extensions follow the header, each 4 bytes of type, 4 of length and its data padded
// to 8 bytes, until a type of 0; 0x44415441 names an external data file, 0x0537be77 the
// full disk encryption header.
//
// The disk's clusters are mapped through two levels. The L1 table holds 8-byte entries, each
// the offset of an L2 table of one cluster (bits 9 to 55), 0 where none is allocated; bit 63
// says its refcount is exactly 1. An L2 table holds cluster_bytes / 8 entries, one per
// cluster of the disk:
//   - standard (bit 62 clear): bits 9 to 55 the data cluster's offset, 0 for a cluster never
//     written; bit 0 (version 3) the cluster reads as zeros, whatever the offset; bit 63 its
//     refcount is exactly 1;
//   - compressed (bit 62 set): with x = 62 - (cluster_bits - 8), bits 0 to x-1 the byte
//     offset of the compressed data, bits x to 61 the 512-byte sectors it takes after the
//     one its offset lies in. Several compressed clusters may share a host cluster.
// Bits not named are reserved and zero.
//
// Every cluster of the file has a refcount: the refcount table (of refcount table clusters
// at its offset) holds 8-byte offsets of refcount blocks (0: none yet, every refcount in its
// range 0); a refcount block is one cluster of cluster_bytes * 8 / refcount bits refcounts,
// big-endian, packed from the low bits of each byte up when narrower than a byte. A cluster
// in use has a refcount of at least the tables that name it; one of refcount 0 is free.
// Bytes of the file past its last cluster in use are no part of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media::qcow2_format {

constexpr std::size_t header_magic = 0;             // 4 bytes, "QFI\xfb"
constexpr std::size_t header_version = 4;           // 4 bytes
constexpr std::size_t header_backing_offset = 8;    // 8 bytes
constexpr std::size_t header_cluster_bits = 20;     // 4 bytes
constexpr std::size_t header_size = 24;             // 8 bytes
constexpr std::size_t header_crypt_method = 32;     // 4 bytes
constexpr std::size_t header_l1_size = 36;          // 4 bytes
constexpr std::size_t header_l1_offset = 40;        // 8 bytes
constexpr std::size_t header_refcount_offset = 48;  // 8 bytes
constexpr std::size_t header_refcount_clusters = 56;// 4 bytes
constexpr std::size_t header_snapshots = 60;        // 4 bytes
constexpr std::size_t header_v2_bytes = 72;
constexpr std::size_t header_incompatible = 72;     // 8 bytes
constexpr std::size_t header_compatible = 80;       // 8 bytes
constexpr std::size_t header_autoclear = 88;        // 8 bytes
constexpr std::size_t header_refcount_order = 96;   // 4 bytes
constexpr std::size_t header_length = 100;          // 4 bytes
constexpr std::size_t header_compression_type = 104;// 1 byte
constexpr std::size_t header_v3_bytes = 104;

constexpr std::uint64_t incompatible_dirty = 1, incompatible_corrupt = 2, incompatible_data_file = 4,
                        incompatible_compression = 8, incompatible_extended_l2 = 16;
constexpr std::uint8_t compression_zlib = 0, compression_zstd = 1;

constexpr std::uint32_t extension_end = 0, extension_data_file = 0x44415441, extension_encryption = 0x0537be77;

constexpr std::uint64_t entry_copied = std::uint64_t{1} << 63;      // refcount exactly 1
constexpr std::uint64_t entry_compressed = std::uint64_t{1} << 62;  // an L2 entry of a compressed cluster
constexpr std::uint64_t entry_zero = 1;                             // an L2 entry that reads as zeros (version 3)
constexpr std::uint64_t offset_mask = 0x00FFFFFFFFFFFE00ull;        // bits 9 to 55: a cluster's offset
constexpr std::uint64_t l1_reserved = ~(offset_mask | entry_copied);
constexpr std::uint64_t l2_reserved = ~(offset_mask | entry_copied | entry_zero | entry_compressed);
constexpr std::uint64_t refcount_reserved = ~offset_mask;  // a refcount table entry's reserved bits (0 to 8, 56 to 63)

constexpr std::uint32_t min_cluster_bits = 9, max_cluster_bits = 21;
constexpr std::size_t sector_bytes = 512;

// A compressed L2 entry's fields, for clusters of 2^cluster_bits bytes.
constexpr int compressed_offset_bits(std::uint32_t cluster_bits) { return 62 - static_cast<int>(cluster_bits - 8); }
constexpr std::uint64_t compressed_offset(std::uint64_t entry, std::uint32_t cluster_bits) {
    return entry & ((std::uint64_t{1} << compressed_offset_bits(cluster_bits)) - 1);
}
// The bytes from the compressed data's offset to the end of its last sector.
constexpr std::uint64_t compressed_bytes(std::uint64_t entry, std::uint32_t cluster_bits) {
    const std::uint64_t sectors = (entry & ~(entry_copied | entry_compressed)) >> compressed_offset_bits(cluster_bits);
    return (sectors + 1) * sector_bytes - compressed_offset(entry, cluster_bits) % sector_bytes;
}

}  // namespace media::qcow2_format
