// The qcow2 container's layout as read at open and kept during a run, shared by its reader
// (qcow2_tables.cpp) and the container (qcow2.cpp). Internal to src/platform/media.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host/byte_order.h"
#include "platform/media/image_store.h"
#include "platform/media/qcow2_format.h"

namespace media::qcow2_layout {

using namespace qcow2_format;

inline constexpr std::uint64_t largest_map_entries = 1u << 22;    // clusters of the disk mapped in memory (32 MiB)
inline constexpr std::uint64_t largest_file_clusters = 1u << 26;  // clusters of the file looked at
inline constexpr std::uint64_t largest_table_bytes = 8u << 20;    // of the L1 or the refcount table

enum class Table : std::uint8_t { header, l1, refcount_table, refcount_block, l2 };

struct Qcow2Layout {
    std::uint32_t version = 0, cluster_bits = 0, refcount_bits = 16;
    std::uint64_t cluster_bytes = 0, disk_bytes = 0, l2_entries = 0, refblock_entries = 0;
    std::uint8_t compression = compression_zlib;
    std::uint64_t l1_at = 0, refcount_table_at = 0;
    std::uint64_t refcount_table_at_open = 0, refcount_table_entries_at_open = 0;  // a run may grow the table
    std::vector<std::uint64_t> l1, refcount_table;  // their entries
    std::vector<std::uint64_t> map;                 // the L2 entry of every cluster of the disk
    std::unordered_map<std::uint64_t, Table> tables;  // clusters of the file that hold tables, by index
    // The run's growth: where the next new cluster goes (0 until the first), the 4 KiB
    // blocks being filled by clusters smaller than that (in place, journalled), and what to
    // undo when the run's changes are dropped.
    std::uint64_t next_at = 0;
    std::uint64_t open_at[2] = {0, 0}, open_end[2] = {0, 0};
    bool header_written = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> map_was, l1_was, refcount_table_was;
    std::vector<std::uint64_t> new_tables;
    DiskUnits units;  // where a new cluster's data goes in at once
    std::uint64_t cached_entry = 0;  // the compressed cluster whose bytes are in cached
    std::vector<std::uint8_t> cached;
};

inline bool standard_data(const Qcow2Layout& q, std::uint64_t entry) {
    return !(entry & entry_compressed) && (entry & offset_mask) != 0 && !(q.version >= 3 && (entry & entry_zero));
}

// A refcount of refcount_bits bits, entry i of a block's bytes.
inline std::uint64_t get_refcount(const std::uint8_t* block, std::uint64_t i, std::uint32_t bits) {
    if (bits >= 8) return byte_order::get_be(block + i * (bits / 8), static_cast<int>(bits / 8));
    const std::uint64_t bit = i * bits;
    return (block[bit / 8] >> (bit % 8)) & ((1u << bits) - 1);
}
inline void put_refcount(std::uint8_t* block, std::uint64_t i, std::uint32_t bits, std::uint64_t value) {
    if (bits >= 8) return byte_order::put_be(block + i * (bits / 8), value, static_cast<int>(bits / 8));
    const std::uint64_t bit = i * bits;
    const std::uint8_t mask = static_cast<std::uint8_t>(((1u << bits) - 1) << (bit % 8));
    block[bit / 8] = static_cast<std::uint8_t>((block[bit / 8] & ~mask) | ((value << (bit % 8)) & mask));
}

// The host clusters a compressed entry's bytes touch: first and last.
inline std::pair<std::uint64_t, std::uint64_t> compressed_clusters(const Qcow2Layout& q, std::uint64_t entry) {
    const std::uint64_t from = compressed_offset(entry, q.cluster_bits) & ~std::uint64_t{sector_bytes - 1};
    const std::uint64_t to = from + compressed_bytes(entry, q.cluster_bits) + compressed_offset(entry, q.cluster_bits) % sector_bytes;
    return {from >> q.cluster_bits, (to - 1) >> q.cluster_bits};
}

// The qcow2 in the file: 1 with q filled, every table and refcount checked; 0 for a file of
// another format; -1 with a reason of one line that names what is missing or wrong.
int read_qcow2(int fd, std::uint64_t file_bytes, Qcow2Layout& q, std::string& reason);

}  // namespace media::qcow2_layout
