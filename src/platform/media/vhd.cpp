// VHD images below the image store (the format: media/vhd_format.h). A fixed VHD is the disk
// followed by its footer, never read as disk data. A dynamic VHD maps the disk's blocks
// through its block table; a block first written during a run goes past the file's end,
// where no reader of the file looks: the file grows by the block with its footer first, so
// that it ends with a valid footer at every moment, then takes the block's bitmap and data,
// and the table entry that names the block goes through the store's journal with the file
// system's own changes. Of a new block only the data of clusters free when the run began
// goes in at once; anything else of it is journalled and the image holds zeros there, as the
// block read before it was allocated, so its entry may reach the image at any moment of the
// commit. A differencing VHD is refused.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/host/byte_order.h"
#include "platform/host/host_io.h"
#include "platform/media/image_store.h"
#include "platform/media/image_store_parts.h"
#include "platform/media/vhd.h"
#include "platform/media/vhd_format.h"

namespace media {

namespace {

using namespace vhd_format;

struct VhdLayout {
    bool dynamic = false;
    std::uint64_t disk_bytes = 0;           // the disk it holds (the footer's current size)
    std::uint64_t footer_at = 0;            // where the footer is: the file's last 512 bytes
    std::array<std::uint8_t, 512> footer{};
    std::uint64_t table_at = 0;             // dynamic: the block allocation table
    std::uint32_t block_bytes = 0;          // dynamic: data bytes of a block
    std::uint32_t bitmap_bytes = 0;         // dynamic: the sector bitmap before each block's data
    std::vector<std::uint32_t> table;       // dynamic: each block's first sector, or FFFFFFFFh
    DiskUnits units;  // dynamic: where a new block's data goes in at once
};

// Blocks larger than this (the formats use 2 MiB, some tools 512 KiB to 16 MiB) are refused.
constexpr std::uint32_t largest_block_bytes = 256u * 1024 * 1024;
// With 4 bytes an entry this holds the table read into memory to 64 MiB, whatever the header
// claims.
constexpr std::uint32_t largest_table_entries = 1u << 24;

bool read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) { return host_io::read_all_at(fd, offset, out); }

// The footer at the end of the file into vhd, and its disk type: 1; 0 for a file without one
// (a raw image); -1 with a reason for a footer that is damaged or of a disk not read.
int read_footer(int fd, std::uint64_t file_bytes, const std::uint8_t* start, VhdLayout& vhd, std::string& reason) {
    std::array<std::uint8_t, footer_bytes> end{};
    const bool has_end = file_bytes >= footer_bytes && read_at(fd, file_bytes - footer_bytes, end);
    if (!has_end || std::memcmp(end.data() + footer_cookie, "conectix", 8) != 0) {
        if (start && std::memcmp(start + footer_cookie, "conectix", 8) == 0) {
            reason = "a VHD whose footer at the end is missing or damaged";
            return -1;
        }
        return 0;
    }
    if (checksum(end.data(), footer_bytes, footer_checksum) != byte_order::get_be(end.data() + footer_checksum, 4)) {
        reason = "a VHD whose footer's checksum is wrong";
        return -1;
    }
    vhd = VhdLayout{};
    std::copy(end.begin(), end.end(), vhd.footer.begin());
    vhd.disk_bytes = byte_order::get_be(end.data() + footer_current_size, 8);
    vhd.footer_at = file_bytes - footer_bytes;
    const std::uint32_t type = static_cast<std::uint32_t>(byte_order::get_be(end.data() + footer_disk_type, 4));
    if (type == disk_differencing) {
        reason = "a differencing VHD, which needs its parent; convert it to a raw image with qemu-img convert -O raw";
        return -1;
    }
    if (type == disk_fixed) {
        if (vhd.disk_bytes > vhd.footer_at || vhd.disk_bytes % store_sector_bytes) {
            reason = "a fixed VHD whose footer gives a size the file does not hold";
            return -1;
        }
        return 1;
    }
    if (type != disk_dynamic) {
        reason = "a VHD of an unknown disk type";
        return -1;
    }
    vhd.dynamic = true;
    return 1;
}

// The dynamic header the footer points at: the table's place, its entries and the block
// size, each within what the file and this program can hold. false with a reason.
bool read_dynamic_header(int fd, VhdLayout& vhd, std::uint64_t& header_at, std::uint32_t& entries, std::string& reason) {
    header_at = byte_order::get_be(vhd.footer.data() + footer_data_offset, 8);
    std::array<std::uint8_t, header_bytes> h{};
    if (header_at < footer_bytes || header_at > vhd.footer_at || vhd.footer_at - header_at < header_bytes ||
        !read_at(fd, header_at, h) || std::memcmp(h.data() + header_cookie, "cxsparse", 8) != 0 ||
        checksum(h.data(), header_bytes, header_checksum) != byte_order::get_be(h.data() + header_checksum, 4)) {
        reason = "a dynamic VHD whose header is damaged";
        return false;
    }
    vhd.table_at = byte_order::get_be(h.data() + header_table_offset, 8);
    entries = static_cast<std::uint32_t>(byte_order::get_be(h.data() + header_table_entries, 4));
    vhd.block_bytes = static_cast<std::uint32_t>(byte_order::get_be(h.data() + header_block_size, 4));
    if (vhd.block_bytes < store_sector_bytes || vhd.block_bytes > largest_block_bytes ||
        (vhd.block_bytes & (vhd.block_bytes - 1)) || entries == 0 || entries > largest_table_entries ||
        static_cast<std::uint64_t>(entries) * vhd.block_bytes < vhd.disk_bytes || vhd.disk_bytes % store_sector_bytes ||
        vhd.table_at < footer_bytes || vhd.table_at % store_sector_bytes || vhd.table_at > vhd.footer_at ||
        vhd.footer_at - vhd.table_at < entries * 4ull) {
        reason = "a dynamic VHD whose header holds impossible values";
        return false;
    }
    vhd.bitmap_bytes = bitmap_bytes(vhd.block_bytes);
    return true;
}

// The block table: every allocated block lies between the table and the footer, clear of
// the header, and no two share a sector. false with a reason.
bool read_block_table(int fd, VhdLayout& vhd, std::uint64_t header_at, std::uint32_t entries, std::string& reason) {
    std::vector<std::uint8_t> table(entries * 4ull);
    if (!read_at(fd, vhd.table_at, table)) {
        reason = "a dynamic VHD whose block table cannot be read";
        return false;
    }
    vhd.table.resize(entries);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> places;
    const std::uint64_t table_end = vhd.table_at + entries * 4ull;
    const std::uint64_t block_span = vhd.bitmap_bytes + static_cast<std::uint64_t>(vhd.block_bytes);
    for (std::uint32_t b = 0; b < entries; ++b) {
        vhd.table[b] = static_cast<std::uint32_t>(byte_order::get_be(table.data() + 4 * b, 4));
        if (vhd.table[b] == unallocated) continue;
        std::uint64_t at = static_cast<std::uint64_t>(vhd.table[b]) * store_sector_bytes;
        if (at < footer_bytes || at + block_span > vhd.footer_at || (at < table_end && at + block_span > vhd.table_at) ||
            (at < header_at + header_bytes && at + block_span > header_at)) {
            reason = "a dynamic VHD whose block table points outside its blocks";
            return false;
        }
        places.emplace_back(at, b);
    }
    std::sort(places.begin(), places.end());
    for (std::size_t i = 1; i < places.size(); ++i)
        if (places[i].first < places[i - 1].first + block_span) {
            reason = "a dynamic VHD whose blocks overlap";
            return false;
        }
    if (vhd.footer_at % store_sector_bytes) {
        reason = "a dynamic VHD whose footer is not on a sector";
        return false;
    }
    return true;
}

// The VHD in the file: 1 with vhd filled, 0 for a file without a footer, -1 with a reason.
int read_vhd(int fd, std::uint64_t file_bytes, const std::uint8_t* start, VhdLayout& vhd, std::string& reason) {
    const int footer = read_footer(fd, file_bytes, start, vhd, reason);
    if (footer <= 0 || !vhd.dynamic) return footer;
    std::uint64_t header_at = 0;
    std::uint32_t entries = 0;
    if (!read_dynamic_header(fd, vhd, header_at, entries, reason) || !read_block_table(fd, vhd, header_at, entries, reason))
        return -1;
    return 1;
}

void forget_disk_growth(ImageStore& store, VhdLayout& vhd) {
    if (!vhd.dynamic || store.file_bytes <= store.opened_bytes) return;
    for (std::uint32_t& entry : vhd.table)
        if (entry != unallocated && static_cast<std::uint64_t>(entry) * store_sector_bytes >= store.opened_bytes) entry = unallocated;
    vhd.footer_at = store.opened_bytes - footer_bytes;
}

void mark_disk(ImageStore& store, VhdLayout& vhd, std::uint64_t offset, std::uint64_t bytes, bool free) {
    if (!vhd.dynamic) {
        if (free) store_mark_file_free(store, offset, bytes);
        else store_pin_file(store, offset, bytes);
        return;
    }
    const std::uint64_t end = std::min(offset + bytes, vhd.disk_bytes);
    if (end <= offset) return;
    vhd.units.mark(offset, end, free);
    for (std::uint64_t at = offset; at < end;) {
        const std::uint64_t block = at / vhd.block_bytes, within = at % vhd.block_bytes;
        const std::uint64_t take = std::min<std::uint64_t>(end - at, vhd.block_bytes - within);
        if (block < vhd.table.size() && vhd.table[block] != unallocated) {
            const std::uint64_t file_at = static_cast<std::uint64_t>(vhd.table[block]) * store_sector_bytes + vhd.bitmap_bytes + within;
            if (free) store_mark_file_free(store, file_at, take);
            else store_pin_file(store, file_at, take);
        }
        at += take;
    }
}

bool read_disk(ImageStore& store, const VhdLayout& vhd, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (!vhd.dynamic) return raw_read(store, offset, out);
    std::size_t done = 0;
    while (done < out.size()) {
        std::uint64_t at = offset + done;
        std::uint64_t block = at / vhd.block_bytes;
        std::uint32_t within = static_cast<std::uint32_t>(at % vhd.block_bytes);
        std::size_t take = std::min<std::size_t>(out.size() - done, vhd.block_bytes - within);
        auto piece = out.subspan(done, take);
        if (block >= vhd.table.size()) return false;
        if (vhd.table[block] == unallocated) {
            std::fill(piece.begin(), piece.end(), 0);  // a block never written reads as zeros
        } else if (!raw_read(store, static_cast<std::uint64_t>(vhd.table[block]) * store_sector_bytes + vhd.bitmap_bytes + within,
                             piece)) {
            return false;
        }
        done += take;
    }
    return true;
}

// A new block past the file's end, in 4 KiB blocks of the file that hold none of its bytes
// at open (so that none of them is also journalled), its data on a 4 KiB boundary when a block
// is whole 4 KiB blocks (so that each of those is one of the disk's). In order: the table
// entry's block taken into the journal, host room for all of it, the footer at the new end, the
// block's bitmap (all its sectors hold data: it reads as zeros until written), the table
// entry. false when the host has no room, nothing changed; any failure after that fails the
// store, the file still valid.
bool allocate_block(ImageStore& store, VhdLayout& vhd, std::uint64_t block) {
    const std::uint64_t start = std::max(vhd.footer_at, round_up(store.opened_bytes, store_block_bytes));
    const std::uint64_t data_at = vhd.block_bytes % store_block_bytes == 0 ? round_up(start + vhd.bitmap_bytes, store_block_bytes)
                                                                           : start + vhd.bitmap_bytes;
    const std::uint64_t at = data_at - vhd.bitmap_bytes;
    const std::uint64_t footer_at = round_up(data_at + vhd.block_bytes, store_block_bytes);
    const std::uint64_t end = footer_at + footer_bytes;
    if (at / store_sector_bytes >= unallocated) return false;
    // The table entry's block is in the journal before the file grows (a journal beside the file is
    // what tells the next open to cut a killed run's blocks off), with room to take the entry.
    const std::uint64_t entry_at = vhd.table_at + 4 * block;
    std::uint8_t entry[4];
    byte_order::put_be32(entry, unallocated);
    if (!raw_write(store, entry_at, entry)) return false;
    if (changed_since_seen(store)) {
        store.failed = true;
        return false;
    }
    if (fallocate(store.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(end - at)) != 0 &&
        errno != EOPNOTSUPP)
        return false;
    if (!host_io::write_all_at(store.fd, footer_at, vhd.footer)) {
        // A footer written in part is cut off again: the file ends with the one it had.
        if (ftruncate(store.fd, static_cast<off_t>(store.file_bytes)) != 0) store.unclean = "its VHD footer could not be written";
        store.failed = true;
        return false;
    }
    store.direct_written = true;
    note_own_change(store);
    store.file_bytes = end;
    vhd.footer_at = footer_at;
    // Blocks of the file with no data, or only data that goes in place, are written in place.
    for (std::uint64_t k = start / store_block_bytes; k * store_block_bytes < end; ++k) {
        const std::uint64_t lo = std::max(k * store_block_bytes, data_at);
        const std::uint64_t hi = std::min((k + 1) * store_block_bytes, data_at + vhd.block_bytes);
        bool in_place = true;
        if (lo < hi) {
            const std::uint64_t disk_at = block * vhd.block_bytes + (lo - data_at);
            for (std::uint64_t d = disk_at / store_block_bytes; d * store_block_bytes < disk_at + (hi - lo) && in_place; ++d)
                in_place = vhd.units.in_place(d);
        }
        if (in_place) {
            store_place_in_place(store, k);
        } else if (k / 64 < store.direct.size()) {
            // A block smaller than 4 KiB shares the last footer's 4 KiB block: journalled from now on.
            store.direct[k / 64] &= ~(std::uint64_t{1} << (k % 64));
            if (k / 64 < store.reserved.size()) store.reserved[k / 64] &= ~(std::uint64_t{1} << (k % 64));
        }
    }
    std::vector<std::uint8_t> bitmap(vhd.bitmap_bytes, 0xFF);
    byte_order::put_be32(entry, static_cast<std::uint32_t>(at / store_sector_bytes));
    if (!raw_write(store, at, bitmap) || !raw_write(store, entry_at, entry)) {
        store.failed = true;
        return false;
    }
    vhd.table[block] = static_cast<std::uint32_t>(at / store_sector_bytes);
    return true;
}

bool write_disk(ImageStore& store, VhdLayout& vhd, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!vhd.dynamic) return raw_write(store, offset, data);
    std::size_t done = 0;
    while (done < data.size()) {
        std::uint64_t at = offset + done;
        std::uint64_t block = at / vhd.block_bytes;
        std::uint32_t within = static_cast<std::uint32_t>(at % vhd.block_bytes);
        std::size_t take = std::min<std::size_t>(data.size() - done, vhd.block_bytes - within);
        if (block >= vhd.table.size()) return false;
        if (vhd.table[block] == unallocated && !allocate_block(store, vhd, block)) return false;
        if (!raw_write(store, static_cast<std::uint64_t>(vhd.table[block]) * store_sector_bytes + vhd.bitmap_bytes + within,
                       data.subspan(done, take)))
            return false;
        done += take;
    }
    return true;
}

class VhdDisk final : public DiskContainer {
public:
    explicit VhdDisk(VhdLayout vhd) : vhd_(std::move(vhd)) {}
    std::uint64_t disk_bytes() const override { return vhd_.disk_bytes; }
    std::string_view format_name() const override { return vhd_.dynamic ? "dynamic VHD" : "fixed VHD"; }
    bool read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out) override {
        return read_disk(store, vhd_, offset, out);
    }
    bool write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data) override {
        return write_disk(store, vhd_, offset, data);
    }
    void mark(ImageStore& store, std::uint64_t offset, std::uint64_t bytes, bool free) override {
        mark_disk(store, vhd_, offset, bytes, free);
    }
    void forget_growth(ImageStore& store) override { forget_disk_growth(store, vhd_); }
    std::vector<HeldStretch> held_stretches() const override {
        if (!vhd_.dynamic) return {{0, 0, vhd_.disk_bytes}};
        std::vector<HeldStretch> held;
        for (std::size_t k = 0; k < vhd_.table.size(); ++k)
            if (vhd_.table[k] != unallocated)
                held.push_back({static_cast<std::uint64_t>(vhd_.table[k]) * store_sector_bytes + vhd_.bitmap_bytes,
                                static_cast<std::uint64_t>(k) * vhd_.block_bytes, vhd_.block_bytes});
        return held;
    }

private:
    VhdLayout vhd_;
};

}  // namespace

int open_vhd(int fd, std::uint64_t file_bytes, std::span<const std::uint8_t> start, std::unique_ptr<DiskContainer>& container,
             std::string& reason) {
    VhdLayout vhd;
    const int found = read_vhd(fd, file_bytes, start.size() >= footer_bytes ? start.data() : nullptr, vhd, reason);
    if (found == 1) container = std::make_unique<VhdDisk>(std::move(vhd));
    return found;
}

bool vhd_cut_back(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes) {
    if (opened_bytes >= file_bytes || opened_bytes < footer_bytes) return false;
    std::array<std::uint8_t, footer_bytes> last{}, old{};
    VhdLayout as_cut;
    std::string reason;
    if (!read_at(fd, file_bytes - footer_bytes, last) || !read_at(fd, opened_bytes - footer_bytes, old) || last != old ||
        read_vhd(fd, opened_bytes, nullptr, as_cut, reason) != 1 || !as_cut.dynamic)
        return false;
    return ftruncate(fd, static_cast<off_t>(opened_bytes)) == 0;
}

}  // namespace media
