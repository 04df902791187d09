// Reading a qcow2's header and tables at open (the format: media/qcow2_format.h): every
// field within what the file and this program can hold, every cluster a table names within
// the file and named once, and counted by its refcount; anything else refused in one line.
#include <array>
#include <cstring>

#include "platform/host/host_io.h"
#include "platform/media/image_store.h"
#include "platform/media/qcow2_layout.h"

namespace media::qcow2_layout {

using byte_order::be32;
using byte_order::be64;

namespace {

// The header and its extensions: 1 with q's fields, 0 for a file of another format, -1 with
// a reason of one line.
int read_header(int fd, std::uint64_t file_bytes, Qcow2Layout& q, std::string& reason) {
    std::array<std::uint8_t, header_v3_bytes + 8> h{};
    if (file_bytes < 4 || !host_io::read_all_at(fd, 0, std::span(h).first(4)) || std::memcmp(h.data(), "QFI\xfb", 4) != 0) return 0;
    if (file_bytes < h.size() || !host_io::read_all_at(fd, 0, h)) {
        reason = "a qcow2 whose header is cut short";
        return -1;
    }
    q.version = be32(&h[header_version]);
    if (q.version != 2 && q.version != 3) {
        reason = "a qcow2 of version " + std::to_string(q.version) + ", which this program does not read";
        return -1;
    }
    if (be64(&h[header_backing_offset]) != 0) {
        reason = "a qcow2 with a backing file, which it needs; convert it to a raw image with qemu-img convert -O raw";
        return -1;
    }
    if (be32(&h[header_crypt_method]) != 0) {
        reason = "an encrypted qcow2, which this program does not read";
        return -1;
    }
    if (be32(&h[header_snapshots]) != 0) {
        reason = "a qcow2 with internal snapshots, which this program does not keep; delete them with qemu-img snapshot -d";
        return -1;
    }
    std::uint64_t header_bytes = header_v2_bytes;
    if (q.version >= 3) {
        const std::uint64_t incompatible = be64(&h[header_incompatible]);
        if (incompatible & incompatible_dirty) {
            reason = "a qcow2 whose refcounts are not up to date; run qemu-img check -r all";
            return -1;
        }
        if (incompatible & incompatible_corrupt) {
            reason = "a qcow2 marked corrupt; run qemu-img check -r all";
            return -1;
        }
        if (incompatible & incompatible_data_file) {
            reason = "a qcow2 whose data is in an external file, which this program does not read";
            return -1;
        }
        if (incompatible & incompatible_extended_l2) {
            reason = "a qcow2 with extended L2 entries, which this program does not read";
            return -1;
        }
        if (const std::uint64_t unknown = incompatible & ~(incompatible_dirty | incompatible_corrupt | incompatible_data_file |
                                                           incompatible_compression | incompatible_extended_l2)) {
            reason = "a qcow2 with an incompatible feature this program does not know (bit " +
                     std::to_string(__builtin_ctzll(unknown)) + ")";
            return -1;
        }
        const std::uint32_t order = be32(&h[header_refcount_order]);
        header_bytes = be32(&h[header_length]);
        if (order > 6 || header_bytes < header_v3_bytes || header_bytes % 8) {
            reason = "a qcow2 whose header holds impossible values";
            return -1;
        }
        q.refcount_bits = 1u << order;
        q.compression = header_bytes > header_compression_type ? h[header_compression_type] : compression_zlib;
        if ((incompatible & incompatible_compression) == 0) q.compression = compression_zlib;
        if (q.compression != compression_zlib && q.compression != compression_zstd) {
            reason = "a qcow2 compressed by an unknown method (" + std::to_string(q.compression) + ")";
            return -1;
        }
    }
    q.cluster_bits = be32(&h[header_cluster_bits]);
    q.disk_bytes = be64(&h[header_size]);
    if (q.cluster_bits < min_cluster_bits || q.cluster_bits > max_cluster_bits || q.disk_bytes == 0 ||
        q.disk_bytes % sector_bytes || q.disk_bytes > (std::uint64_t{1} << 50)) {
        reason = "a qcow2 whose header holds impossible values";
        return -1;
    }
    q.cluster_bytes = std::uint64_t{1} << q.cluster_bits;
    q.l2_entries = q.cluster_bytes / 8;
    q.refblock_entries = q.cluster_bytes * 8 / q.refcount_bits;
    if (header_bytes > q.cluster_bytes) {
        reason = "a qcow2 whose header holds impossible values";
        return -1;
    }
    // Extensions, within the first cluster: an external data file or an encryption header
    // refused, the others (backing format, feature names, bitmaps) no part of the disk.
    std::vector<std::uint8_t> first(static_cast<std::size_t>(std::min(q.cluster_bytes, file_bytes)));
    if (!host_io::read_all_at(fd, 0, first)) {
        reason = "a qcow2 whose header is cut short";
        return -1;
    }
    for (std::uint64_t at = header_bytes;;) {
        if (at + 8 > first.size()) {
            reason = "a qcow2 whose header extensions run past its first cluster";
            return -1;
        }
        const std::uint32_t type = be32(&first[at]), length = be32(&first[at + 4]);
        if (type == extension_end) break;
        if (type == extension_data_file) {
            reason = "a qcow2 whose data is in an external file, which this program does not read";
            return -1;
        }
        if (type == extension_encryption) {
            reason = "an encrypted qcow2, which this program does not read";
            return -1;
        }
        at += 8 + round_up(length, 8);
    }
    const std::uint64_t clusters = (q.disk_bytes + q.cluster_bytes - 1) / q.cluster_bytes;
    if (clusters > largest_map_entries) {
        reason = "a qcow2 of more clusters than this program maps (" + std::to_string(clusters) +
                 "); convert it with larger clusters (qemu-img convert -O qcow2 -o cluster_size=64k)";
        return -1;
    }
    const std::uint64_t l1_size = be32(&h[header_l1_size]);
    q.l1_at = be64(&h[header_l1_offset]);
    q.refcount_table_at = be64(&h[header_refcount_offset]);
    const std::uint64_t refcount_clusters = be32(&h[header_refcount_clusters]);
    if (l1_size < (clusters + q.l2_entries - 1) / q.l2_entries || l1_size * 8 > largest_table_bytes || refcount_clusters == 0 ||
        refcount_clusters * q.cluster_bytes > largest_table_bytes || q.l1_at % q.cluster_bytes || q.refcount_table_at % q.cluster_bytes ||
        q.l1_at == 0 || q.refcount_table_at == 0 || (file_bytes >> q.cluster_bits) > largest_file_clusters) {
        reason = "a qcow2 whose header holds impossible values";
        return -1;
    }
    if (q.l1_at > file_bytes || l1_size * 8 > file_bytes - q.l1_at || q.refcount_table_at > file_bytes ||
        refcount_clusters * q.cluster_bytes > file_bytes - q.refcount_table_at) {
        reason = "a qcow2 whose tables lie outside the file";
        return -1;
    }
    q.l1.resize(l1_size);
    q.refcount_table.resize(refcount_clusters * q.cluster_bytes / 8);
    q.refcount_table_at_open = q.refcount_table_at;
    q.refcount_table_entries_at_open = q.refcount_table.size();
    return 1;
}

// Reads a table of 8-byte entries at at.
bool read_entries(int fd, std::uint64_t at, std::vector<std::uint64_t>& entries) {
    std::vector<std::uint8_t> bytes(entries.size() * 8);
    if (!host_io::read_all_at(fd, at, bytes)) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = be64(&bytes[8 * i]);
    return true;
}

// Every cluster of the file that a table names, each named once (compressed clusters may
// share theirs with each other only), within the file, and counted by its refcount. false
// with a reason.
bool read_tables(int fd, std::uint64_t file_bytes, Qcow2Layout& q, std::string& reason) {
    const std::uint64_t file_clusters = (file_bytes + q.cluster_bytes - 1) >> q.cluster_bits;
    std::vector<std::uint64_t> claimed((file_clusters + 63) / 64), shared((file_clusters + 63) / 64);
    std::unordered_map<std::uint64_t, std::uint64_t> compressed_uses;
    bool overlap = false;
    auto claim = [&](std::uint64_t cluster, Table kind, bool table) {
        if (store_bit(claimed, cluster) || store_bit(shared, cluster)) overlap = true;
        store_set_bits(claimed, cluster, cluster + 1);
        if (table) q.tables[cluster] = kind;
    };
    auto claim_run = [&](std::uint64_t at, std::uint64_t bytes, Table kind) {
        for (std::uint64_t c = at >> q.cluster_bits; c < (at + bytes + q.cluster_bytes - 1) >> q.cluster_bits; ++c) claim(c, kind, true);
    };
    auto fits = [&](std::uint64_t at) { return at % q.cluster_bytes == 0 && at != 0 && at + q.cluster_bytes <= file_bytes; };
    claim(0, Table::header, true);
    claim_run(q.l1_at, q.l1.size() * 8, Table::l1);
    claim_run(q.refcount_table_at, q.refcount_table.size() * 8, Table::refcount_table);
    if (!read_entries(fd, q.l1_at, q.l1) || !read_entries(fd, q.refcount_table_at, q.refcount_table)) {
        reason = "a qcow2 whose tables cannot be read";
        return false;
    }
    for (std::uint64_t entry : q.refcount_table) {
        if (entry == 0) continue;
        if (entry & refcount_reserved) {
            reason = "a qcow2 whose tables hold reserved bits";
            return false;
        }
        if (!fits(entry)) {
            reason = "a qcow2 whose tables point outside the file";
            return false;
        }
        claim(entry >> q.cluster_bits, Table::refcount_block, true);
    }
    const std::uint64_t clusters = (q.disk_bytes + q.cluster_bytes - 1) / q.cluster_bytes;
    q.map.assign(clusters, 0);
    std::vector<std::uint64_t> l2(q.l2_entries);
    for (std::size_t i = 0; i < q.l1.size(); ++i) {
        const std::uint64_t entry = q.l1[i];
        if (entry == 0) continue;
        if (entry & l1_reserved) {
            reason = "a qcow2 whose tables hold reserved bits";
            return false;
        }
        if (!fits(entry & offset_mask)) {
            reason = "a qcow2 whose tables point outside the file";
            return false;
        }
        claim((entry & offset_mask) >> q.cluster_bits, Table::l2, true);
        if (i * q.l2_entries >= clusters) continue;  // a table past the disk's end, of no cluster of it
        if (!read_entries(fd, entry & offset_mask, l2)) {
            reason = "a qcow2 whose tables cannot be read";
            return false;
        }
        for (std::uint64_t k = 0; k < q.l2_entries && i * q.l2_entries + k < clusters; ++k) {
            const std::uint64_t e = l2[k];
            if (e & entry_compressed) {
                const auto [first, last] = compressed_clusters(q, e);
                if (e & entry_copied) {
                    reason = "a qcow2 whose tables hold reserved bits";
                    return false;
                }
                if (last >= file_clusters || compressed_offset(e, q.cluster_bits) >= file_bytes) {
                    reason = "a qcow2 whose tables point outside the file";
                    return false;
                }
                for (std::uint64_t c = first; c <= last; ++c) {
                    if (store_bit(claimed, c)) overlap = true;
                    store_set_bits(shared, c, c + 1);
                    ++compressed_uses[c];
                }
            } else if ((e & l2_reserved) || (q.version < 3 && (e & entry_zero))) {
                reason = "a qcow2 whose tables hold reserved bits";
                return false;
            } else if ((e & offset_mask) != 0) {
                if (!fits(e & offset_mask)) {
                    reason = "a qcow2 whose tables point outside the file";
                    return false;
                }
                claim((e & offset_mask) >> q.cluster_bits, Table::header, false);
            }
            q.map[i * q.l2_entries + k] = e;
        }
    }
    if (overlap) {
        reason = "a qcow2 whose clusters overlap";
        return false;
    }
    // Every cluster in use counted at least as often as it is named.
    std::vector<std::uint8_t> block(q.cluster_bytes);
    std::uint64_t loaded = UINT64_MAX;
    for (std::uint64_t c = 0; c < file_clusters; ++c) {
        if (!store_bit(claimed, c) && !store_bit(shared, c)) continue;
        const std::uint64_t r = c / q.refblock_entries;
        const std::uint64_t at = r < q.refcount_table.size() ? q.refcount_table[r] : 0;
        if (at == 0) {
            reason = "a qcow2 whose refcounts are not up to date; run qemu-img check -r all";
            return false;
        }
        if (r != loaded) {
            if (!host_io::read_all_at(fd, at, block)) {
                reason = "a qcow2 whose tables cannot be read";
                return false;
            }
            loaded = r;
        }
        auto uses = compressed_uses.find(c);
        const std::uint64_t needed = uses == compressed_uses.end() ? 1 : uses->second;
        if (get_refcount(block.data(), c % q.refblock_entries, q.refcount_bits) < needed) {
            reason = "a qcow2 whose refcounts are not up to date; run qemu-img check -r all";
            return false;
        }
    }
    return true;
}

}  // namespace

int read_qcow2(int fd, std::uint64_t file_bytes, Qcow2Layout& q, std::string& reason) {
    const int found = read_header(fd, file_bytes, q, reason);
    if (found <= 0) return found;
    return read_tables(fd, file_bytes, q, reason) ? 1 : -1;
}


}  // namespace media::qcow2_layout
