// Sparse VMDK disks below the image store (the format: media/vmdk_format.h). The disk's
// grains are found through the grain directory and its tables. A grain first written during
// a run goes past the file's end, where no reader of the file looks (no table names it):
// the file grows by the grain, zeros, then takes the data of clusters free when the run
// began in place; the rest of the grain, and the entries that name it in both the table and
// its redundant copy, go through the store's journal with the file system's own changes. A
// grain read as zeros before it was allocated (unallocated or zeroed), so its entries may
// reach the file at any moment of the commit. A table not made yet (a directory entry of 0)
// is made the same way past the end, zeros, its directory entries journalled. A compressed
// (stream-optimized) disk is read only.
#include <errno.h>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "platform/host/byte_order.h"
#include "platform/host/host_io.h"
#include "platform/media/image_store.h"
#include "platform/media/image_store_parts.h"
#include "platform/media/vmdk.h"
#include "platform/media/vmdk_format.h"

namespace media {

namespace {

using namespace vmdk_format;

constexpr std::uint64_t largest_capacity = std::uint64_t{1} << 35;    // sectors: 16 TiB
constexpr std::uint64_t largest_grain = 2048;                          // sectors: 1 MiB (tools make 64 KiB)
constexpr std::uint32_t largest_table_entries = 4096;
constexpr std::uint64_t largest_directory = std::uint64_t{1} << 20;    // entries (4 MiB)
constexpr std::uint64_t largest_entries_held = std::uint64_t{1} << 22; // table entries (16 MiB)
constexpr std::uint32_t no_table = ~std::uint32_t{0};

struct SparseLayout {
    std::uint32_t version = 0, flags = 0;
    std::uint64_t disk_bytes = 0, grain_bytes = 0;
    std::uint32_t table_entries = 0;      // entries of one grain table
    std::uint64_t table_bytes = 0;        // a table's bytes in the file (whole sectors)
    std::uint64_t directory_at = 0, redundant_at = 0;  // bytes; redundant_at 0 when none is kept
    std::vector<std::uint32_t> directory, redundant;   // each table's sector, 0 for none yet
    std::vector<std::uint32_t> slot;      // per directory entry: its table's first entry in entries
    std::vector<std::uint32_t> entries;   // the tables' entries, table after table
    bool compressed = false;
    std::uint64_t cid_at = 0;             // the embedded descriptor's CID digits in the file; 0 none
    std::size_t cid_digits = 0;           // how many (1 to 8)
    bool cid_renewed = false;
    std::uint64_t end = 0;                // where the next place past the end may go
    DiskUnits units;                      // where a new grain's data goes in at once
    std::uint64_t cached_grain = ~std::uint64_t{0};  // a compressed disk: the grain inflated last
    std::vector<std::uint8_t> cached;
};

bool read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) { return host_io::read_all_at(fd, offset, out); }

std::uint32_t entry_of(const SparseLayout& v, std::uint64_t grain) {
    const std::uint32_t slot = v.slot[grain / v.table_entries];
    return slot == no_table ? unallocated : v.entries[slot + grain % v.table_entries];
}
bool holds_data(const SparseLayout& v, std::uint32_t entry) {
    return entry != unallocated && !(entry == zeroed_grain && (v.flags & flag_zeroed_grains));
}
// Bytes of the disk in a grain (the last one may hold fewer).
std::uint64_t grain_span(const SparseLayout& v, std::uint64_t grain) {
    return std::min(v.grain_bytes, v.disk_bytes - grain * v.grain_bytes);
}
// Each grain that a made table names with data, in order: visit(grain, entry). Only the
// tables made are looked through, however large the disk.
template <typename Visit>
void for_each_held_grain(const SparseLayout& v, Visit visit) {
    const std::uint64_t grains = (v.disk_bytes + v.grain_bytes - 1) / v.grain_bytes;
    for (std::uint64_t d = 0; d < v.slot.size(); ++d) {
        if (v.slot[d] == no_table) continue;
        for (std::uint64_t k = 0, g = d * v.table_entries; k < v.table_entries && g < grains; ++k, ++g)
            if (const std::uint32_t entry = v.entries[v.slot[d] + k]; holds_data(v, entry)) visit(g, entry);
    }
}

// The header's numbers, each within what the file and this program can hold. false with
// a reason.
bool read_header(const std::uint8_t* h, std::uint64_t file_bytes, SparseLayout& v, std::uint64_t& capacity,
                 std::uint64_t& grain, std::string& reason) {
    v.version = byte_order::le32(h + header_version);
    v.flags = byte_order::le32(h + header_flags);
    capacity = byte_order::le64(h + header_capacity);
    grain = byte_order::le64(h + header_grain_size);
    v.table_entries = byte_order::le32(h + header_table_entries);
    const std::uint16_t compression = byte_order::le16(h + header_compression);
    if (v.version < 1 || v.version > 3) {
        reason = "a sparse VMDK of version " + std::to_string(v.version) + ", which this program does not read";
        return false;
    }
    if (v.flags & ~known_flags) {
        reason = "a sparse VMDK with flags this program does not know";
        return false;
    }
    if ((v.flags & flag_newline_test) &&
        std::memcmp(h + header_newline_test, newline_test.data(), newline_test.size()) != 0) {
        reason = "a sparse VMDK damaged by a copy made as text (its newline test fails)";
        return false;
    }
    v.compressed = (v.flags & flag_compressed) != 0;
    if ((v.flags & flag_markers) && !v.compressed) {
        reason = "a sparse VMDK with markers but no compressed grains, which this program does not read";
        return false;
    }
    if (compression != (v.compressed ? compression_deflate : 0)) {
        reason = "a sparse VMDK compressed in a way this program does not read";
        return false;
    }
    if (capacity == 0 || capacity > largest_capacity || grain == 0 || grain > largest_grain || (grain & (grain - 1)) ||
        v.table_entries == 0 || v.table_entries > largest_table_entries || file_bytes < header_bytes) {
        reason = "a sparse VMDK whose header gives a capacity, grain size or table size that cannot be";
        return false;
    }
    return true;
}

// A directory of entries at sector at, read whole from the file. false with a reason.
bool read_directory(int fd, std::uint64_t file_bytes, std::uint64_t at, std::uint64_t entries, std::vector<std::uint32_t>& out,
                    std::string& reason) {
    std::vector<std::uint8_t> bytes(entries * 4);
    if (at == 0 || at > file_bytes / sector_bytes || file_bytes - at * sector_bytes < bytes.size() ||
        !read_at(fd, at * sector_bytes, bytes)) {
        reason = "a sparse VMDK whose grain directory lies past its end";
        return false;
    }
    out.resize(entries);
    for (std::uint64_t k = 0; k < entries; ++k) out[k] = byte_order::le32(bytes.data() + 4 * k);
    return true;
}

// The embedded descriptor: a disk of one extent without a parent, its CID's place kept.
bool read_embedded_descriptor(int fd, std::uint64_t file_bytes, const std::uint8_t* h, SparseLayout& v, std::string& reason) {
    const std::uint64_t at = byte_order::le64(h + header_descriptor_at), sectors = byte_order::le64(h + header_descriptor_size);
    if (sectors == 0 || at == 0) {
        reason = "a sparse VMDK without its descriptor (an extent of a split disk); convert it with qemu-img convert -O vmdk -o "
                 "subformat=monolithicSparse";
        return false;
    }
    if (sectors > descriptor_limit_bytes / sector_bytes || at > file_bytes / sector_bytes ||
        file_bytes - at * sector_bytes < sectors * sector_bytes) {
        reason = "a sparse VMDK whose descriptor lies past its end or is longer than 64 KiB";
        return false;
    }
    std::string text(sectors * sector_bytes, '\0');
    VmdkDescriptor descriptor;
    if (!read_at(fd, at * sector_bytes, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())) ||
        !parse_vmdk_descriptor(text, descriptor, reason))
        return false;
    if (descriptor.has_parent) {
        reason = "a VMDK that needs its parent disk (a snapshot's changes), which this program does not read; convert it with "
                 "qemu-img convert -O vmdk -o subformat=monolithicSparse";
        return false;
    }
    if (descriptor.extents.size() > 1) {
        reason = "a VMDK of " + std::to_string(descriptor.extents.size()) +
                 " extents, which this program does not read; convert it with qemu-img convert -O vmdk -o subformat=monolithicSparse";
        return false;
    }
    if (descriptor.extents.size() == 1 && descriptor.extents.front().sectors != byte_order::le64(h + header_capacity)) {
        reason = "a sparse VMDK whose descriptor and header give different sizes";
        return false;
    }
    if (descriptor.cid_at != std::string::npos) {
        v.cid_at = at * sector_bytes + descriptor.cid_at;
        v.cid_digits = descriptor.cid_digits;
    }
    return true;
}

struct Place {
    std::uint64_t at = 0, bytes = 0;
    bool operator<(const Place& o) const { return at < o.at; }
};

// No two of the header, the descriptor, the directories and the tables overlap. false with
// a reason.
bool tables_apart(std::vector<Place>& places, std::string& reason) {
    std::sort(places.begin(), places.end());
    for (std::size_t k = 1; k < places.size(); ++k)
        if (places[k].bytes && places[k].at < places[k - 1].at + places[k - 1].bytes) {
            reason = "a sparse VMDK whose grains or tables overlap its tables or header";
            return false;
        }
    return true;
}

// No two grains overlap, nor a grain a table (places sorted): grains holds each grain's
// first sector (4 bytes each, however many), last the one of the disk's last grain, whose
// span may be shorter. false with a reason.
bool grains_apart(std::vector<std::uint32_t>& grains, std::uint32_t last, std::uint64_t last_bytes, const SparseLayout& v,
                  const std::vector<Place>& places, std::string& reason) {
    std::sort(grains.begin(), grains.end());
    auto span = [&](std::uint32_t g) { return g == last ? last_bytes : v.grain_bytes; };
    for (std::size_t k = 0; k < grains.size(); ++k) {
        const std::uint64_t at = std::uint64_t{grains[k]} * sector_bytes;
        if (k > 0 && at < std::uint64_t{grains[k - 1]} * sector_bytes + span(grains[k - 1])) {
            reason = "a sparse VMDK whose grains share a place";
            return false;
        }
        // The table place that begins last before the grain's end.
        auto after = std::upper_bound(places.begin(), places.end(), Place{at + span(grains[k]) - 1, 0});
        if (after != places.begin() && std::prev(after)->bytes && std::prev(after)->at + std::prev(after)->bytes > at) {
            reason = "a sparse VMDK whose grains or tables overlap its tables or header";
            return false;
        }
    }
    return true;
}

// The sparse VMDK in the file: 1 with v filled, 0 for a file that is none, -1 with a reason.
int read_sparse(int fd, std::uint64_t file_bytes, SparseLayout& v, std::string& reason) {
    std::array<std::uint8_t, header_bytes> h{};
    if (file_bytes < header_bytes || !read_at(fd, 0, h)) return 0;
    if (std::memcmp(h.data() + header_magic, magic.data(), magic.size()) != 0) return 0;
    v = SparseLayout{};
    std::uint64_t capacity = 0, grain = 0;
    if (!read_header(h.data(), file_bytes, v, capacity, grain, reason)) return -1;
    std::uint64_t directory_at = byte_order::le64(h.data() + header_directory_at);
    std::uint64_t redundant_at = byte_order::le64(h.data() + header_redundant_at);
    if (directory_at == directory_at_end) {
        // A stream whose directory follows its grains: the footer before the last sector gives it.
        std::array<std::uint8_t, header_bytes> footer{};
        std::uint64_t footer_capacity = 0, footer_grain = 0;
        SparseLayout footer_layout;
        if (!(v.flags & flag_markers) || file_bytes < 3 * header_bytes ||
            !read_at(fd, (file_bytes / sector_bytes - 2) * sector_bytes, footer) ||
            std::memcmp(footer.data(), magic.data(), magic.size()) != 0 ||
            !read_header(footer.data(), file_bytes, footer_layout, footer_capacity, footer_grain, reason) ||
            footer_capacity != capacity || footer_grain != grain || footer_layout.table_entries != v.table_entries) {
            reason = "a stream-optimized VMDK whose footer is missing or does not match its header";
            return -1;
        }
        directory_at = byte_order::le64(footer.data() + header_directory_at);
        redundant_at = byte_order::le64(footer.data() + header_redundant_at);
    }
    if (!read_embedded_descriptor(fd, file_bytes, h.data(), v, reason)) return -1;
    v.disk_bytes = capacity * sector_bytes;
    v.grain_bytes = grain * sector_bytes;
    v.table_bytes = round_up(v.table_entries * 4ull, sector_bytes);
    const std::uint64_t tables = (capacity + grain * v.table_entries - 1) / (grain * v.table_entries);
    if (tables > largest_directory) {
        reason = "a sparse VMDK whose grain directory is larger than this program holds";
        return -1;
    }
    if (!read_directory(fd, file_bytes, directory_at, tables, v.directory, reason)) return -1;
    v.directory_at = directory_at * sector_bytes;
    std::vector<Place> places = {{0, header_bytes},
                                 {byte_order::le64(h.data() + header_descriptor_at) * sector_bytes,
                                  byte_order::le64(h.data() + header_descriptor_size) * sector_bytes},
                                 {v.directory_at, round_up(tables * 4, sector_bytes)}};
    if (v.flags & flag_redundant) {
        if (!read_directory(fd, file_bytes, redundant_at, tables, v.redundant, reason)) return -1;
        v.redundant_at = redundant_at * sector_bytes;
        places.push_back({v.redundant_at, round_up(tables * 4, sector_bytes)});
    }
    // The tables: each within the file; the redundant directory names a copy of each.
    v.slot.assign(tables, no_table);
    std::vector<std::uint8_t> table(v.table_bytes);
    for (std::uint64_t d = 0; d < tables; ++d) {
        if (!v.redundant.empty() && (v.directory[d] == 0) != (v.redundant[d] == 0)) {
            reason = "a sparse VMDK whose two grain directories disagree";
            return -1;
        }
        if (v.directory[d] == 0) continue;
        for (std::uint32_t at : {v.directory[d], v.redundant.empty() ? 0u : v.redundant[d]}) {
            if (at == 0) continue;
            if (at > file_bytes / sector_bytes || file_bytes - std::uint64_t{at} * sector_bytes < v.table_bytes) {
                reason = "a sparse VMDK whose grain tables lie past its end";
                return -1;
            }
            places.push_back({std::uint64_t{at} * sector_bytes, v.table_bytes});
        }
        if (v.entries.size() + v.table_entries > largest_entries_held) {
            reason = "a sparse VMDK whose grain tables are larger than this program holds";
            return -1;
        }
        if (!read_at(fd, std::uint64_t{v.directory[d]} * sector_bytes, table)) {
            reason = "a sparse VMDK whose grain tables cannot be read";
            return -1;
        }
        v.slot[d] = static_cast<std::uint32_t>(v.entries.size());
        for (std::uint32_t k = 0; k < v.table_entries; ++k) v.entries.push_back(byte_order::le32(table.data() + 4 * k));
    }
    if (!tables_apart(places, reason)) return -1;
    // The grains: each within the file, none where another grain or a table is.
    const std::uint64_t grains = (v.disk_bytes + v.grain_bytes - 1) / v.grain_bytes;
    std::vector<std::uint32_t> starts;
    std::uint32_t last = 0;
    bool past_end = false;
    for_each_held_grain(v, [&](std::uint64_t g, std::uint32_t entry) {
        const std::uint64_t at = std::uint64_t{entry} * sector_bytes;
        const std::uint64_t bytes = v.compressed ? grain_head_bytes : grain_span(v, g);
        if (at > file_bytes || file_bytes - at < bytes) past_end = true;
        if (!v.compressed) starts.push_back(entry);
        if (g == grains - 1) last = entry;
    });
    if (past_end) {
        reason = "a sparse VMDK whose grain tables point past its end";
        return -1;
    }
    if (!grains_apart(starts, last, grain_span(v, grains - 1), v, places, reason)) return -1;
    v.end = round_up(file_bytes, sector_bytes);
    return 1;
}

// A compressed grain inflated into the cache. false when it cannot be.
bool inflate_grain(ImageStore& store, SparseLayout& v, std::uint64_t grain) {
    if (v.cached_grain == grain) return true;
    v.cached_grain = ~std::uint64_t{0};
    const std::uint64_t at = std::uint64_t{entry_of(v, grain)} * sector_bytes;
    std::array<std::uint8_t, grain_head_bytes> head{};
    if (!raw_read(store, at, head)) return false;
    const std::uint64_t size = byte_order::le32(head.data() + grain_head_size);
    if (byte_order::le64(head.data() + grain_head_sector) != grain * (v.grain_bytes / sector_bytes) || size == 0 ||
        size > 2 * v.grain_bytes + 4096 || size > store.file_bytes - at - grain_head_bytes)
        return false;
    std::vector<std::uint8_t> packed(size);
    if (!raw_read(store, at + grain_head_bytes, packed)) return false;
    v.cached.assign(v.grain_bytes, 0);
    inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_ZLIB;
    state.next_in = packed.data();
    state.avail_in = static_cast<std::uint32_t>(packed.size());
    state.next_out = v.cached.data();
    state.avail_out = static_cast<std::uint32_t>(v.cached.size());
    const int inflated = isal_inflate(&state);
    if ((inflated != ISAL_DECOMP_OK && inflated != ISAL_OUT_OVERFLOW) || state.total_out < grain_span(v, grain)) return false;
    v.cached_grain = grain;
    return true;
}

bool read_disk(ImageStore& store, SparseLayout& v, std::uint64_t offset, std::span<std::uint8_t> out) {
    for (std::size_t done = 0; done < out.size();) {
        const std::uint64_t at = offset + done, grain = at / v.grain_bytes, within = at % v.grain_bytes;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, v.grain_bytes - within));
        auto piece = out.subspan(done, take);
        if (grain / v.table_entries >= v.slot.size()) return false;
        const std::uint32_t entry = entry_of(v, grain);
        if (!holds_data(v, entry)) {
            std::fill(piece.begin(), piece.end(), 0);  // never written, or zeroed: zeros
        } else if (v.compressed) {
            if (!inflate_grain(store, v, grain)) {
                store.read_error = store_error_data;
                return false;
            }
            std::copy_n(v.cached.begin() + static_cast<std::ptrdiff_t>(within), take, piece.begin());
        } else if (!raw_read(store, std::uint64_t{entry} * sector_bytes + within, piece)) {
            return false;
        }
        done += take;
    }
    return true;
}

// Host room for bytes past the end, then the file grown to them (zeros): false, nothing
// changed, when the host has no room; a failure to grow fails the store.
bool grow_file(ImageStore& store, SparseLayout& v, std::uint64_t at, std::uint64_t end) {
    if (changed_since_seen(store)) {
        store.failed = true;
        return false;
    }
    if (fallocate(store.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(end - at)) != 0 && errno != EOPNOTSUPP)
        return false;
    if (ftruncate(store.fd, static_cast<off_t>(end)) != 0) {
        if (ftruncate(store.fd, static_cast<off_t>(store.file_bytes)) != 0) store.unclean = "its VMDK could not be grown";
        store.failed = true;
        return false;
    }
    store.direct_written = true;
    note_own_change(store);
    store.file_bytes = end;
    v.end = end;
    return true;
}

bool write_entry(ImageStore& store, std::uint64_t at, std::uint32_t value) {
    std::uint8_t bytes[4];
    byte_order::put_le32(bytes, value);
    return raw_write(store, at, bytes);
}

// A grain table for directory entry d past the file's end (and its redundant copy after
// it), zeros: its directory entries taken into the journal before the file grows, then
// changed there.
bool allocate_table(ImageStore& store, SparseLayout& v, std::uint64_t d) {
    if (v.entries.size() + v.table_entries > largest_entries_held) return false;
    const std::uint64_t at = std::max(v.end, round_up(store.opened_bytes, store_block_bytes));
    const std::uint64_t copies = v.redundant.empty() ? 1 : 2;
    const std::uint64_t end = at + copies * v.table_bytes;
    if (end / sector_bytes >= no_table) return false;
    if (!write_entry(store, v.directory_at + 4 * d, 0) || (copies == 2 && !write_entry(store, v.redundant_at + 4 * d, 0)) ||
        !grow_file(store, v, at, end))
        return false;
    const auto sector = static_cast<std::uint32_t>(at / sector_bytes);
    const auto copy_sector = static_cast<std::uint32_t>((at + v.table_bytes) / sector_bytes);
    if (!write_entry(store, v.directory_at + 4 * d, sector) ||
        (copies == 2 && !write_entry(store, v.redundant_at + 4 * d, copy_sector))) {
        store.failed = true;
        return false;
    }
    v.directory[d] = sector;
    if (copies == 2) v.redundant[d] = copy_sector;
    v.slot[d] = static_cast<std::uint32_t>(v.entries.size());
    v.entries.resize(v.entries.size() + v.table_entries, unallocated);
    return true;
}

// A new grain past the file's end, in 4 KiB blocks of the file that hold none of its bytes
// at open, its data on a 4 KiB boundary when a grain is whole 4 KiB blocks (so that each of
// those is one of the disk's). In order: its table made if there is none, the table entry
// and its redundant copy taken into the journal, host room, the file grown, the entries
// changed in the journal. false when the host has no room, nothing changed; any failure
// after that fails the store, the file still a sound VMDK.
bool allocate_grain(ImageStore& store, SparseLayout& v, std::uint64_t grain) {
    const std::uint64_t d = grain / v.table_entries, k = grain % v.table_entries;
    if (v.slot[d] == no_table && !allocate_table(store, v, d)) return false;
    const bool whole_blocks = v.grain_bytes % store_block_bytes == 0;
    const std::uint64_t start = std::max(v.end, round_up(store.opened_bytes, store_block_bytes));
    const std::uint64_t at = whole_blocks ? round_up(start, store_block_bytes) : start;
    const std::uint64_t end = at + v.grain_bytes;
    if (end / sector_bytes >= no_table) return false;
    const std::uint64_t entry_at = std::uint64_t{v.directory[d]} * sector_bytes + 4 * k;
    const std::uint64_t copy_at = v.redundant.empty() ? 0 : std::uint64_t{v.redundant[d]} * sector_bytes + 4 * k;
    const std::uint32_t old = entry_of(v, grain);
    if (!write_entry(store, entry_at, old) || (copy_at && !write_entry(store, copy_at, old)) || !grow_file(store, v, start, end))
        return false;
    // Blocks of the new grain that hold only data of free clusters are written in place.
    if (whole_blocks)
        for (std::uint64_t b = at / store_block_bytes; b < end / store_block_bytes; ++b) {
            const std::uint64_t disk_at = grain * v.grain_bytes + (b * store_block_bytes - at);
            const std::uint64_t disk_block = disk_at / store_block_bytes;
            if (disk_at < v.disk_bytes && v.units.in_place(disk_block))
                store_place_in_place(store, b);
        }
    const auto sector = static_cast<std::uint32_t>(at / sector_bytes);
    if (!write_entry(store, entry_at, sector) || (copy_at && !write_entry(store, copy_at, sector))) {
        store.failed = true;
        return false;
    }
    v.entries[v.slot[d] + k] = sector;
    return true;
}

// The embedded descriptor's CID made new at the run's first change, through the journal: a
// disk made from this one as its parent no longer takes it for the disk it was made from.
bool renew_cid(ImageStore& store, SparseLayout& v) {
    if (v.cid_renewed || v.cid_at == 0) return true;
    static const char digits[] = "0123456789abcdef";
    std::random_device random;
    // As many digits as it has, in place, and never the CID it was.
    std::array<std::uint8_t, 8> was{}, text{};
    const std::size_t n = v.cid_digits;
    if (!raw_read(store, v.cid_at, std::span(was).first(n))) return false;
    do {
        std::uint32_t cid = random();
        for (std::size_t i = n; i-- > 0; cid >>= 4) text[i] = static_cast<std::uint8_t>(digits[cid & 15]);
    } while (std::equal(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), was.begin(),
                        [](std::uint8_t a, std::uint8_t b) { return (a | 0x20) == (b | 0x20); }));
    if (!raw_write(store, v.cid_at, std::span(text).first(n))) return false;
    v.cid_renewed = true;
    return true;
}

bool write_disk(ImageStore& store, SparseLayout& v, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (v.compressed || !renew_cid(store, v)) return false;
    for (std::size_t done = 0; done < data.size();) {
        const std::uint64_t at = offset + done, grain = at / v.grain_bytes, within = at % v.grain_bytes;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(data.size() - done, v.grain_bytes - within));
        if (grain / v.table_entries >= v.slot.size()) return false;
        if (!holds_data(v, entry_of(v, grain)) && !allocate_grain(store, v, grain)) return false;
        if (!raw_write(store, std::uint64_t{entry_of(v, grain)} * sector_bytes + within, data.subspan(done, take))) return false;
        done += take;
    }
    return true;
}

void mark_disk(ImageStore& store, SparseLayout& v, std::uint64_t offset, std::uint64_t bytes, bool free) {
    const std::uint64_t end = std::min(offset + bytes, v.disk_bytes);
    if (end <= offset || v.compressed) return;
    v.units.mark(offset, end, free);
    for (std::uint64_t at = offset; at < end;) {
        const std::uint64_t grain = at / v.grain_bytes, within = at % v.grain_bytes;
        const std::uint64_t take = std::min(end - at, v.grain_bytes - within);
        if (const std::uint32_t entry = entry_of(v, grain); holds_data(v, entry)) {
            const std::uint64_t file_at = std::uint64_t{entry} * sector_bytes + within;
            if (free) store_mark_file_free(store, file_at, take);
            else store_pin_file(store, file_at, take);
        }
        at += take;
    }
}

void forget_disk_growth(ImageStore& store, SparseLayout& v) {
    const std::uint64_t old_end = store.opened_bytes / sector_bytes;
    for (std::uint64_t d = 0; d < v.directory.size(); ++d)
        if (v.directory[d] >= old_end) {
            v.directory[d] = 0;
            if (!v.redundant.empty()) v.redundant[d] = 0;
            v.slot[d] = no_table;  // its entries stay in the pool, unused
        }
    for (std::uint32_t& entry : v.entries)
        if (entry >= old_end) entry = unallocated;
    v.end = round_up(store.opened_bytes, sector_bytes);
}

class SparseDisk final : public DiskContainer {
public:
    explicit SparseDisk(SparseLayout v) : v_(std::move(v)) {}
    std::uint64_t disk_bytes() const override { return v_.disk_bytes; }
    std::string_view format_name() const override { return v_.compressed ? "stream-optimized VMDK" : "sparse VMDK"; }
    bool read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out) override {
        return read_disk(store, v_, offset, out);
    }
    bool write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data) override {
        return write_disk(store, v_, offset, data);
    }
    void mark(ImageStore& store, std::uint64_t offset, std::uint64_t bytes, bool free) override {
        mark_disk(store, v_, offset, bytes, free);
    }
    void forget_growth(ImageStore& store) override { forget_disk_growth(store, v_); }
    std::vector<HeldStretch> held_stretches() const override {
        std::vector<HeldStretch> held;
        if (v_.compressed) return held;
        for_each_held_grain(v_, [&](std::uint64_t g, std::uint32_t entry) {
            held.push_back({std::uint64_t{entry} * sector_bytes, g * v_.grain_bytes, grain_span(v_, g)});
        });
        return held;
    }
    std::string write_refusal() const override {
        if (!v_.compressed) return {};
        return "a stream-optimized VMDK (compressed grains), which this program reads but does not write: give readonly, or "
               "convert it with qemu-img convert -O vmdk -o subformat=monolithicSparse";
    }

private:
    SparseLayout v_;
};

}  // namespace

int open_vmdk(int fd, std::uint64_t file_bytes, std::span<const std::uint8_t> start, std::unique_ptr<DiskContainer>& container,
              std::string& reason) {
    if (start.size() < header_bytes) return 0;
    if (std::memcmp(start.data(), "COWD", 4) == 0) {
        reason = "a VMDK of the older COWD kind, which this program does not read; convert it with qemu-img convert -O vmdk -o "
                 "subformat=monolithicSparse";
        return -1;
    }
    if (std::memcmp(start.data(), descriptor_signature.data(), descriptor_signature.size()) == 0) {
        reason = "a VMDK descriptor whose extent this program cannot open";
        return -1;
    }
    SparseLayout v;
    const int found = read_sparse(fd, file_bytes, v, reason);
    if (found == 1) container = std::make_unique<SparseDisk>(std::move(v));
    return found;
}

bool vmdk_cut_back(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes) {
    if (opened_bytes >= file_bytes || opened_bytes < header_bytes) return false;
    SparseLayout as_cut;
    std::string reason;
    if (read_sparse(fd, opened_bytes, as_cut, reason) != 1 || as_cut.compressed) return false;
    return ftruncate(fd, static_cast<off_t>(opened_bytes)) == 0;
}

}  // namespace media
