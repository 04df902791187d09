// qcow2 images below the image store (the format: media/qcow2_format.h). The disk's clusters
// are found through the L1 and L2 tables, read whole into a map at open after every table,
// refcount and cluster of the file is checked to lie within it, once. A cluster first
// written during a run goes past the file's end, where no reader of the file looks: the file
// grows by it (clusters of refcount 0 past the last one in use are no part of a qcow2), and
// the refcount that makes it used and the L2 entry that names it go through the store's
// journal with the file system's own changes. The commit writes the refcounts first, then
// the refcount table's new entries (or the header's fields that name a new table), then the
// L1 and L2 entries, then the volumes, and last the refcounts that a write over a
// compressed cluster gave back; so a reader at any moment finds at worst a cluster counted
// that no entry names (a leak, which a check gives back). New L2 tables and refcount blocks
// (and a larger refcount table, when the file outgrows its own) are written in place in the
// new clusters, whole before the commit names them. Of a new data cluster only the data of
// clusters free when the run began goes in at once; the rest is journalled, and the file
// holds what the disk read there before (zeros, or a compressed cluster's bytes), so its
// entry may reach the image at any moment of the commit.
#include <errno.h>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/host/byte_order.h"
#include "platform/host/host_io.h"
#include "platform/media/image_store.h"
#include "platform/media/image_store_parts.h"
#include "platform/media/qcow2.h"
#include "platform/media/qcow2_layout.h"

namespace media {

namespace {

using namespace qcow2_layout;

using byte_order::be64;

constexpr std::uint64_t growth_step_bytes = 1u << 20;  // the file grows by this much at a time

// The bytes of a compressed cluster (deflate, or zstd frames), into q.cached; the last one
// read stays there. The compressed bytes may run on past their end to their sector's.
bool decompress_cluster(ImageStore& store, Qcow2Layout& q, std::uint64_t entry) {
    if (q.cached_entry == entry && q.cached.size() == q.cluster_bytes) return true;
    const std::uint64_t at = compressed_offset(entry, q.cluster_bits);
    if (at >= store.file_bytes) return false;
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(std::min(compressed_bytes(entry, q.cluster_bits), store.file_bytes - at)));
    if (!raw_read(store, at, packed)) return false;
    q.cached.resize(q.cluster_bytes);
    bool whole = false;
    if (q.compression == compression_zstd) {
        static ZSTD_DCtx* context = ZSTD_createDCtx();
        ZSTD_inBuffer in{packed.data(), packed.size(), 0};
        ZSTD_outBuffer out{q.cached.data(), q.cached.size(), 0};
        whole = context && !ZSTD_isError(ZSTD_DCtx_reset(context, ZSTD_reset_session_only));
        while (whole && out.pos < out.size) {
            const std::size_t in_was = in.pos, out_was = out.pos;
            whole = !ZSTD_isError(ZSTD_decompressStream(context, &out, &in)) && (in.pos > in_was || out.pos > out_was);
        }
    } else {
        static inflate_state state;
        isal_inflate_init(&state);
        state.crc_flag = ISAL_DEFLATE;
        state.next_in = packed.data();
        state.avail_in = static_cast<std::uint32_t>(packed.size());
        state.next_out = q.cached.data();
        state.avail_out = static_cast<std::uint32_t>(q.cluster_bytes);
        whole = isal_inflate(&state) >= 0 && state.avail_out == 0;
    }
    if (!whole) {
        q.cached.clear();
        store.read_error = store_error_data;
        return false;
    }
    q.cached_entry = entry;
    return true;
}

bool read_disk(ImageStore& store, Qcow2Layout& q, std::uint64_t offset, std::span<std::uint8_t> out) {
    for (std::size_t done = 0; done < out.size();) {
        const std::uint64_t at = offset + done, c = at >> q.cluster_bits, within = at & (q.cluster_bytes - 1);
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, q.cluster_bytes - within));
        if (c >= q.map.size()) return false;
        const std::uint64_t entry = q.map[c];
        if (entry & entry_compressed) {
            if (!decompress_cluster(store, q, entry)) return false;
            std::copy_n(q.cached.begin() + static_cast<std::ptrdiff_t>(within), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        } else if (!standard_data(q, entry)) {
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(done), take, 0);  // never written, or reads as zeros
        } else {
            // Clusters that follow each other in the file too are one read.
            for (std::uint64_t next = c + 1; done + take < out.size() && next < q.map.size() && standard_data(q, q.map[next]) &&
                                             (q.map[next] & offset_mask) == (entry & offset_mask) + (next - c) * q.cluster_bytes;
                 ++next)
                take = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, take + q.cluster_bytes));
            if (!raw_read(store, (entry & offset_mask) + within, out.subspan(done, take))) return false;
        }
        done += take;
    }
    return true;
}

// The file made to end at end or a little past it (whole MiB, where the host has the room,
// so that new clusters take few calls): host room set aside, then the length, which adds
// clusters of refcount 0 that no table names (no part of the qcow2 until the commit names
// them). false when the host has no room, or (failing the store) when the file cannot grow.
bool grow(ImageStore& store, std::uint64_t end) {
    if (end <= store.file_bytes) return true;
    if (changed_since_seen(store)) {
        store.failed = true;
        return false;
    }
    std::uint64_t to = round_up(end, growth_step_bytes);
    auto set_aside = [&](std::uint64_t upto) {
        return fallocate(store.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(store.file_bytes),
                         static_cast<off_t>(upto - store.file_bytes)) == 0 ||
               errno == EOPNOTSUPP;
    };
    if (!set_aside(to)) {
        if (!set_aside(end)) return false;
        to = end;
    }
    if (ftruncate(store.fd, static_cast<off_t>(to)) != 0) {
        store.failed = true;
        return false;
    }
    note_own_change(store);
    store.file_bytes = to;
    return true;
}

// Where a new cluster goes, past the file's end at open (never in a 4 KiB block the file
// held then), the file grown to hold it: a table, written in place whole, or the data of
// disk cluster c, in place where its 4 KiB blocks of the disk are and journalled elsewhere.
// Clusters smaller than 4 KiB fill a block of either kind, so that no block is both. 0 when
// the host has no room.
void start_growth(const ImageStore& store, Qcow2Layout& q) {
    if (q.next_at == 0)
        q.next_at = round_up(std::max(round_up(store.opened_bytes, store_block_bytes), store.file_bytes),
                             std::max<std::uint64_t>(q.cluster_bytes, store_block_bytes));
}

std::uint64_t place_cluster(ImageStore& store, Qcow2Layout& q, bool table, std::uint64_t c) {
    start_growth(store, q);
    auto in_place = [&](std::uint64_t disk_at) { return table || q.units.in_place(disk_at / store_block_bytes); };
    if (q.cluster_bytes < store_block_bytes) {
        const int kind = in_place(c * q.cluster_bytes) ? 0 : 1;
        if (q.open_at[kind] >= q.open_end[kind]) {
            if (!grow(store, q.next_at + store_block_bytes)) return 0;
            if (kind == 0) store_place_in_place(store, q.next_at / store_block_bytes);
            q.open_at[kind] = q.next_at;
            q.open_end[kind] = q.next_at + store_block_bytes;
            q.next_at += store_block_bytes;
        }
        const std::uint64_t at = q.open_at[kind];
        q.open_at[kind] += q.cluster_bytes;
        return at;
    }
    const std::uint64_t at = q.next_at;
    if (!grow(store, at + q.cluster_bytes)) return 0;
    for (std::uint64_t k = 0; k < q.cluster_bytes / store_block_bytes; ++k)
        if (in_place(c * q.cluster_bytes + k * store_block_bytes)) store_place_in_place(store, at / store_block_bytes + k);
    q.next_at += q.cluster_bytes;
    return at;
}

void note_new_table(Qcow2Layout& q, std::uint64_t at, Table kind) {
    q.tables[at >> q.cluster_bits] = kind;
    q.new_tables.push_back(at >> q.cluster_bits);
}

bool add_refcount(ImageStore& store, Qcow2Layout& q, std::uint64_t at, int delta, int depth = 0);

// A refcount table with an entry for range r: a new one, of twice the clusters or more, past
// the end, written in place with every entry, its clusters counted, then named by the
// header's fields through the journal (at the commit's tables step: after every count it
// holds, before the map); the old one's clusters given back after everything. false when
// it would be larger than this program keeps, or the host has no room.
bool grow_refcount_table(ImageStore& store, Qcow2Layout& q, std::uint64_t r) {
    start_growth(store, q);
    const std::uint64_t old_at = q.refcount_table_at, old_clusters = q.refcount_table.size() * 8 / q.cluster_bytes;
    std::uint64_t clusters = std::max<std::uint64_t>(old_clusters * 2, (r + 1) * 8 / q.cluster_bytes + 1);
    // Room for the ranges of its own clusters and of the blocks that count them, and more.
    auto covers = [&](std::uint64_t n) {
        const std::uint64_t end = q.next_at + round_up(n * q.cluster_bytes, store_block_bytes);
        return (end >> q.cluster_bits) / q.refblock_entries + 8 < n * q.cluster_bytes / 8;
    };
    while (!covers(clusters) && clusters * q.cluster_bytes <= largest_table_bytes) clusters *= 2;
    if (clusters * q.cluster_bytes > largest_table_bytes) {
        if (store.unclean.empty()) store.unclean = "the qcow2's refcount table would be larger than this program keeps";
        return false;
    }
    const std::uint64_t at = q.next_at, bytes = round_up(clusters * q.cluster_bytes, store_block_bytes);
    if (!grow(store, at + bytes)) return false;
    for (std::uint64_t k = 0; k < bytes / store_block_bytes; ++k) store_place_in_place(store, at / store_block_bytes + k);
    q.next_at += bytes;
    std::vector<std::uint8_t> table(clusters * q.cluster_bytes, 0);
    for (std::size_t i = 0; i < q.refcount_table.size(); ++i) byte_order::put_be64(&table[8 * i], q.refcount_table[i]);
    if (!raw_write(store, at, table)) return false;
    for (std::uint64_t k = 0; k < clusters; ++k) note_new_table(q, at + k * q.cluster_bytes, Table::refcount_table);
    q.refcount_table.resize(clusters * q.cluster_bytes / 8, 0);
    q.refcount_table_at = at;
    std::uint8_t fields[12];
    byte_order::put_be64(fields, at);
    byte_order::put_be32(fields + 8, clusters);
    if (!raw_write(store, header_refcount_offset, fields)) return false;
    for (std::uint64_t k = 0; k < clusters; ++k)
        if (!add_refcount(store, q, at + k * q.cluster_bytes, 1)) return false;
    for (std::uint64_t k = 0; k < old_clusters; ++k)
        if (!add_refcount(store, q, old_at + k * q.cluster_bytes, -1)) return false;
    return true;
}

// The refcount of the file's cluster at at, changed by delta through raw_write: journalled
// in a refcount block the file held at open, in place in a new one. A cluster of a range no
// block counts yet gets a new block first (past the end, counted too), named by the
// refcount table's entry (journalled in the table the file held at open, in place in a new
// one); a range past the table's end makes the table grow. false when the host has no room.
bool add_refcount(ImageStore& store, Qcow2Layout& q, std::uint64_t at, int delta, int depth) {
    const std::uint64_t c = at >> q.cluster_bits, r = c / q.refblock_entries;
    if (depth > 4) {
        store.failed = true;  // a block counted in a block counted in ...: never so
        return false;
    }
    if (r >= q.refcount_table.size() && !grow_refcount_table(store, q, r)) return false;
    if (q.refcount_table[r] == 0) {
        const std::uint64_t block = place_cluster(store, q, true, 0);
        if (block == 0) return false;
        note_new_table(q, block, Table::refcount_block);
        q.refcount_table_was.emplace_back(r, 0);
        q.refcount_table[r] = block;
        std::uint8_t entry[8];
        byte_order::put_be64(entry, block);
        if (!raw_write(store, q.refcount_table_at + 8 * r, entry) || !add_refcount(store, q, block, 1, depth + 1)) return false;
    }
    const std::uint64_t i = c % q.refblock_entries;
    const std::uint64_t byte_at = q.refcount_table[r] + i * q.refcount_bits / 8;
    std::uint8_t bytes[8]{};
    const std::span<std::uint8_t> field(bytes, std::max<std::uint32_t>(1, q.refcount_bits / 8));
    if (!raw_read(store, byte_at, field)) return false;
    const std::uint64_t within = q.refcount_bits >= 8 ? 0 : i % (8 / q.refcount_bits);
    const std::uint64_t was = get_refcount(bytes, within, q.refcount_bits);
    const std::uint64_t most = q.refcount_bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << q.refcount_bits) - 1;
    if ((delta < 0 && was == 0) || (delta > 0 && was == most)) {
        store.failed = true;  // checked at open: never so
        return false;
    }
    put_refcount(bytes, within, q.refcount_bits, delta < 0 ? was - 1 : was + 1);
    return raw_write(store, byte_at, field);
}

// A failure once a count or an entry names a new cluster: the run keeps nothing, so that no
// count without its entry (or entry without its count) is committed.
bool fail_store(ImageStore& store) {
    store.failed = true;
    return false;
}

// The L2 table of disk cluster c: made when there is none (a new cluster of zeros, counted,
// then named by its L1 entry through the journal). Its offset, or 0.
std::uint64_t l2_table_of(ImageStore& store, Qcow2Layout& q, std::uint64_t c) {
    const std::uint64_t i = c / q.l2_entries;
    if (q.l1[i] & offset_mask) return q.l1[i] & offset_mask;
    const std::uint64_t table = place_cluster(store, q, true, 0);
    if (table == 0) return 0;
    if (!add_refcount(store, q, table, 1)) return fail_store(store);
    note_new_table(q, table, Table::l2);
    q.l1_was.emplace_back(i, q.l1[i]);
    q.l1[i] = table | entry_copied;
    std::uint8_t entry[8];
    byte_order::put_be64(entry, q.l1[i]);
    return raw_write(store, q.l1_at + 8 * i, entry) ? table : fail_store(store);
}

// Before the run's first change: the header's autoclear features cleared (this program
// keeps none of what they vouch for, bitmaps among them), through the journal, so that a
// journal is beside the file before it grows. A version 2 header, which has none, is
// journalled as it is.
bool begin_writing(ImageStore& store, Qcow2Layout& q) {
    if (q.header_written) return true;
    std::uint8_t field[8];
    const std::uint64_t at = q.version >= 3 ? header_autoclear : header_magic;
    if (!raw_read(store, at, field)) return false;
    if (q.version >= 3) std::fill(std::begin(field), std::end(field), 0);
    if (!raw_write(store, at, field)) return false;
    q.header_written = true;
    return true;
}

// A write to disk cluster c that has no cluster of its own (never written, reading as
// zeros, or compressed): a new cluster past the end, holding what the disk read there before
// with the change, counted, then named by its L2 entry; the cluster it was read from, if
// any, given back (its refcount falls, after the map at the commit).
bool write_new_cluster(ImageStore& store, Qcow2Layout& q, std::uint64_t c, std::uint64_t within, std::span<const std::uint8_t> piece) {
    const std::uint64_t was = q.map[c];
    std::vector<std::uint8_t> bytes;
    if ((was & entry_compressed) && !decompress_cluster(store, q, was)) return false;
    if (was & entry_compressed) bytes = q.cached;
    const std::uint64_t table = l2_table_of(store, q, c);
    if (table == 0) return false;
    const std::uint64_t at = place_cluster(store, q, false, c);
    if (at == 0) return false;
    // The data first: until its count, nothing names or counts the new cluster, and a write
    // that fails leaves only bytes no reader looks at.
    if (!bytes.empty()) {
        // The old bytes go into the new cluster at once, where no reader looks yet, for its
        // journalled blocks to hold until the commit copies the change over them.
        if (changed_since_seen(store) || !host_io::write_all_at(store.fd, at, bytes)) return fail_store(store);
        store.direct_written = true;
        note_own_change(store);
        std::copy(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(within));
        if (!raw_write(store, at, bytes)) return false;
    } else if (!raw_write(store, at + within, piece)) {
        return false;
    }
    if (!add_refcount(store, q, at, 1)) return fail_store(store);
    q.map_was.emplace_back(c, was);
    q.map[c] = at | entry_copied;
    std::uint8_t entry[8];
    byte_order::put_be64(entry, q.map[c]);
    if (!raw_write(store, table + 8 * (c % q.l2_entries), entry)) return fail_store(store);
    if (was & entry_compressed) {
        const auto [first, last] = compressed_clusters(q, was);
        for (std::uint64_t k = first; k <= last; ++k)
            if (!add_refcount(store, q, k << q.cluster_bits, -1)) return fail_store(store);
    } else if (was & offset_mask) {
        if (!add_refcount(store, q, was & offset_mask, -1)) return fail_store(store);  // a zero cluster's own
    }
    return true;
}

bool write_disk(ImageStore& store, Qcow2Layout& q, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!begin_writing(store, q)) return false;
    for (std::size_t done = 0; done < data.size();) {
        const std::uint64_t at = offset + done, c = at >> q.cluster_bits, within = at & (q.cluster_bytes - 1);
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(data.size() - done, q.cluster_bytes - within));
        if (c >= q.map.size()) return false;
        const std::uint64_t entry = q.map[c];
        if (standard_data(q, entry)) {
            for (std::uint64_t next = c + 1; done + take < data.size() && next < q.map.size() && standard_data(q, q.map[next]) &&
                                             (q.map[next] & offset_mask) == (entry & offset_mask) + (next - c) * q.cluster_bytes;
                 ++next)
                take = static_cast<std::size_t>(std::min<std::uint64_t>(data.size() - done, take + q.cluster_bytes));
            if (!raw_write(store, (entry & offset_mask) + within, data.subspan(done, take))) return false;
        } else if (!write_new_cluster(store, q, c, within, data.subspan(done, take))) {
            return false;
        }
        done += take;
    }
    return true;
}

void mark_disk(ImageStore& store, Qcow2Layout& q, std::uint64_t offset, std::uint64_t bytes, bool free) {
    const std::uint64_t end = std::min(offset + bytes, q.disk_bytes);
    if (end <= offset) return;
    q.units.mark(offset, end, free);
    for (std::uint64_t at = offset; at < end;) {
        const std::uint64_t c = at >> q.cluster_bits, within = at & (q.cluster_bytes - 1);
        const std::uint64_t take = std::min(end - at, q.cluster_bytes - within);
        if (c < q.map.size() && standard_data(q, q.map[c])) {
            const std::uint64_t file_at = (q.map[c] & offset_mask) + within;
            if (free) store_mark_file_free(store, file_at, take);
            else store_pin_file(store, file_at, take);
        }
        at += take;
    }
}

void forget_disk_growth(Qcow2Layout& q) {
    for (auto it = q.map_was.rbegin(); it != q.map_was.rend(); ++it) q.map[it->first] = it->second;
    for (auto it = q.l1_was.rbegin(); it != q.l1_was.rend(); ++it) q.l1[it->first] = it->second;
    for (auto it = q.refcount_table_was.rbegin(); it != q.refcount_table_was.rend(); ++it) q.refcount_table[it->first] = it->second;
    q.refcount_table.resize(q.refcount_table_entries_at_open);
    q.refcount_table_at = q.refcount_table_at_open;
    for (std::uint64_t c : q.new_tables) q.tables.erase(c);
    q.map_was.clear();
    q.l1_was.clear();
    q.refcount_table_was.clear();
    q.new_tables.clear();
    q.next_at = 0;
    q.open_at[0] = q.open_at[1] = q.open_end[0] = q.open_end[1] = 0;
    q.header_written = false;
    q.cached.clear();
}

// The commit's step of a changed sector of the qcow2's own tables: the header's autoclear
// field and the refcounts that grow before the map, the refcount table's new entries
// between them, the refcounts that fall after everything.
int table_step(const Qcow2Layout& q, std::uint64_t file_offset, std::span<const std::uint8_t> old_sector,
               std::span<const std::uint8_t> new_sector, std::vector<std::uint8_t>& earlier, int& earlier_step) {
    auto found = q.tables.find(file_offset >> q.cluster_bits);
    if (found == q.tables.end()) return container_step_map;
    switch (found->second) {
    case Table::header: {
        // The autoclear field goes with the counts; a new refcount table's place and size
        // with the tables.
        std::vector<std::uint8_t> cleared(old_sector.begin(), old_sector.end());
        if (file_offset < sector_bytes && cleared.size() >= header_autoclear + 8)
            std::copy_n(new_sector.begin() + header_autoclear, 8, cleared.begin() + header_autoclear);
        if (std::equal(cleared.begin(), cleared.end(), new_sector.begin(), new_sector.end())) return container_step_counts;
        if (!std::equal(cleared.begin(), cleared.end(), old_sector.begin(), old_sector.end())) {
            earlier = std::move(cleared);
            earlier_step = container_step_counts;
        }
        return container_step_tables;
    }
    case Table::refcount_table: return container_step_tables;
    case Table::l1:
    case Table::l2: return container_step_map;
    case Table::refcount_block: break;
    }
    std::vector<std::uint8_t> grown(old_sector.begin(), old_sector.end());
    bool grows = false, falls = false;
    for (std::uint64_t i = 0; i < old_sector.size() * 8 / q.refcount_bits; ++i) {
        const std::uint64_t was = get_refcount(old_sector.data(), i, q.refcount_bits), now = get_refcount(new_sector.data(), i, q.refcount_bits);
        if (now > was) {
            put_refcount(grown.data(), i, q.refcount_bits, now);
            grows = true;
        } else if (now < was) {
            falls = true;
        }
    }
    if (!falls) return container_step_counts;
    if (grows) {
        earlier = std::move(grown);
        earlier_step = container_step_counts;
    }
    return container_step_after;
}

class Qcow2Disk final : public DiskContainer {
public:
    explicit Qcow2Disk(Qcow2Layout q) : q_(std::move(q)) {}
    std::uint64_t disk_bytes() const override { return q_.disk_bytes; }
    std::string_view format_name() const override { return q_.version == 2 ? "qcow2 version 2" : "qcow2 version 3"; }
    bool read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out) override { return read_disk(store, q_, offset, out); }
    bool write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data) override {
        return write_disk(store, q_, offset, data);
    }
    void mark(ImageStore& store, std::uint64_t offset, std::uint64_t bytes, bool free) override {
        mark_disk(store, q_, offset, bytes, free);
    }
    void forget_growth(ImageStore&) override { forget_disk_growth(q_); }
    std::vector<HeldStretch> held_stretches() const override {
        std::vector<HeldStretch> held;
        for (std::uint64_t c = 0; c < q_.map.size(); ++c) {
            if (!standard_data(q_, q_.map[c])) continue;
            const std::uint64_t file_at = q_.map[c] & offset_mask, disk_at = c * q_.cluster_bytes;
            const std::uint64_t bytes = std::min(q_.cluster_bytes, q_.disk_bytes - disk_at);
            if (!held.empty() && held.back().file_at + held.back().bytes == file_at && held.back().disk_at + held.back().bytes == disk_at)
                held.back().bytes += bytes;
            else
                held.push_back({file_at, disk_at, bytes});
        }
        return held;
    }
    int metadata_step(std::uint64_t file_offset, std::span<const std::uint8_t> old_sector, std::span<const std::uint8_t> new_sector,
                      std::vector<std::uint8_t>& earlier, int& earlier_step) const override {
        return table_step(q_, file_offset, old_sector, new_sector, earlier, earlier_step);
    }

private:
    Qcow2Layout q_;
};

std::unique_ptr<DiskContainer> make_qcow2_disk(Qcow2Layout q) { return std::make_unique<Qcow2Disk>(std::move(q)); }

}  // namespace

int open_qcow2(int fd, std::uint64_t file_bytes, std::span<const std::uint8_t>, std::unique_ptr<DiskContainer>& container,
               std::string& reason) {
    qcow2_layout::Qcow2Layout q;
    const int found = qcow2_layout::read_qcow2(fd, file_bytes, q, reason);
    if (found == 1) container = make_qcow2_disk(std::move(q));
    return found;
}

bool qcow2_cut_back(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes) {
    if (opened_bytes >= file_bytes) return false;
    qcow2_layout::Qcow2Layout q;
    std::string reason;
    return qcow2_layout::read_qcow2(fd, opened_bytes, q, reason) == 1 && ftruncate(fd, static_cast<off_t>(opened_bytes)) == 0;
}

}  // namespace media
