// VHD images below the image store: a fixed VHD is the disk followed by a 512-byte footer
// (never read as disk data); a dynamic VHD holds a footer copy at 0, a dynamic header, the
// block allocation table and blocks of a sector bitmap and data, allocated as they are first
// written, with the footer moved to the new end. Every byte of that goes through the store's
// redo log like any write. Other formats a user may hand over (a differencing VHD, qcow2, VDI,
// VMDK) are named and refused with how to convert them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/host/host_io.h"
#include "platform/media/fat_volume.h"

namespace drive_model {

namespace {

// Decides whether an open disk file is raw, a VHD or a format to refuse, and turns offsets on a
// VHD's disk into offsets in its file. The probe comes first: it checks the footer, dynamic header
// and block table and leaves them in a VhdLayout. Reads and writes then find that layout through
// store.vhd and split a request at block boundaries, each piece going through the table. A write
// to an unallocated block first adds one at the end of the file, which changes the layout's table
// and footer position as well as the file.
constexpr std::size_t footer_bytes = 512;
constexpr std::size_t dynamic_header_bytes = 1024;
// The table entry of a block that has no place in the file. allocate_block refuses to reach this
// sector number, so that a real block can't be mistaken for a missing one.
constexpr std::uint32_t unallocated = 0xFFFFFFFF;
constexpr std::uint32_t disk_fixed = 2, disk_dynamic = 3, disk_differencing = 4;
// Blocks larger than this (the formats use 2 MiB, some tools 512 KiB to 16 MiB) are refused.
constexpr std::uint32_t largest_block_bytes = 256u * 1024 * 1024;
// With 4 bytes an entry this holds the table read into memory to 64 MiB, whatever the header
// claims.
constexpr std::uint32_t largest_table_entries = 1u << 24;

// VHD fields are big-endian, so the first byte ends up highest: 00 00 02 00 gives 512. At most 8
// bytes fit the result.
std::uint64_t big(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}
void put_big32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The one's complement of the byte sum, the checksum field (4 bytes at at) counted as zero.
std::uint32_t vhd_checksum(const std::uint8_t* p, std::size_t n, std::size_t at) {
    // Can't overflow for the sizes used here: 1024 bytes of 255 add up to 261120.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (i < at || i >= at + 4) sum += p[i];
    return ~sum;
}

// The argument is a noun phrase with its article, since the sentence goes on from it.
std::string convert_hint(const std::string& what) {
    return what + ", which this program does not read; convert it to a raw image with qemu-img convert -O raw";
}

bool read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) { return host_io::read_all_at(fd, offset, out); }

}  // namespace

// Returns 1 for a VHD this code can use, 0 for a raw image and -1 for a refused file, with reason
// set. The layout is filled in step by step once the footer's checksum has passed, so after -1 it
// may be half filled; use it only after 1.
int probe_disk_format(int fd, std::uint64_t file_bytes, VhdLayout& vhd, std::string& reason) {
    std::array<std::uint8_t, footer_bytes> start{}, end{};
    // The size test comes before the read. A file under 512 bytes matches no signature and ends up
    // as raw.
    bool has_start = file_bytes >= footer_bytes && read_at(fd, 0, start);
    if (has_start && std::memcmp(start.data(), "QFI\xfb", 4) == 0) {
        reason = convert_hint("a qcow2 image");
        return -1;
    }
    if (has_start && file_bytes >= 72 && big(start.data() + 64, 4) == 0x7F10DABE) {  // 0xBEDA107F little-endian
        reason = convert_hint("a VDI image");
        return -1;
    }
    if (has_start && (std::memcmp(start.data(), "KDMV", 4) == 0 || std::memcmp(start.data(), "COWD", 4) == 0 ||
                      std::memcmp(start.data(), "# Disk DescriptorFile", 21) == 0)) {
        reason = convert_hint("a VMDK image");
        return -1;
    }
    // The size test also keeps the subtraction from wrapping below zero.
    bool has_end = file_bytes >= footer_bytes && read_at(fd, file_bytes - footer_bytes, end);
    bool footer_at_end = has_end && std::memcmp(end.data(), "conectix", 8) == 0;
    if (!footer_at_end) {
        // A dynamic VHD starts with a footer copy, so this finds one that was cut short. Taken as
        // raw, its header and table would be served as disk data. A fixed VHD without its footer
        // starts with plain disk data and passes as raw.
        if (has_start && std::memcmp(start.data(), "conectix", 8) == 0) {
            reason = "a VHD whose footer at the end is missing or damaged";
            return -1;
        }
        return 0;  // a raw image
    }
    // The checksum is itself part of the footer, at bytes 64 to 67, so the sum leaves those four
    // out.
    if (vhd_checksum(end.data(), footer_bytes, 64) != big(end.data() + 64, 4)) {
        reason = "a VHD whose footer's checksum is wrong";
        return -1;
    }
    vhd = VhdLayout{};
    // Kept byte for byte, because allocate_block writes this same footer again at the new end of
    // the file.
    std::copy(end.begin(), end.end(), vhd.footer.begin());
    vhd.disk_bytes = big(end.data() + 48, 8);
    vhd.footer_at = file_bytes - footer_bytes;
    std::uint32_t type = static_cast<std::uint32_t>(big(end.data() + 60, 4));
    if (type == disk_differencing) {
        reason = "a differencing VHD, which needs its parent; convert it to a raw image with qemu-img convert -O raw";
        return -1;
    }
    if (type == disk_fixed) {
        // The disk may be smaller than the space before the footer, but not larger. A 10 MiB disk
        // needs the footer at 10485760 or beyond.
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
    std::uint64_t header_at = big(end.data() + 16, 8);
    std::array<std::uint8_t, dynamic_header_bytes> h{};
    // The order matters: header_at is known to be no greater than footer_at before the unsigned
    // subtraction, and the header is read only once it is known to fit.
    if (header_at < footer_bytes || header_at > vhd.footer_at || vhd.footer_at - header_at < dynamic_header_bytes ||
        !read_at(fd, header_at, h) || std::memcmp(h.data(), "cxsparse", 8) != 0 ||
        vhd_checksum(h.data(), dynamic_header_bytes, 36) != big(h.data() + 36, 4)) {
        reason = "a dynamic VHD whose header is damaged";
        return -1;
    }
    vhd.table_at = big(h.data() + 16, 8);
    std::uint32_t entries = static_cast<std::uint32_t>(big(h.data() + 28, 4));
    vhd.block_bytes = static_cast<std::uint32_t>(big(h.data() + 32, 4));
    // A block size must be a power of two, which v & (v - 1) == 0 tests, and the entries together
    // must cover the disk: 1 GiB in 2 MiB blocks needs at least 512 of them. As above, table_at is
    // compared with footer_at before it is subtracted.
    if (vhd.block_bytes < store_sector_bytes || vhd.block_bytes > largest_block_bytes ||
        (vhd.block_bytes & (vhd.block_bytes - 1)) || entries == 0 || entries > largest_table_entries ||
        static_cast<std::uint64_t>(entries) * vhd.block_bytes < vhd.disk_bytes || vhd.disk_bytes % store_sector_bytes ||
        vhd.table_at < footer_bytes || vhd.table_at % store_sector_bytes || vhd.table_at > vhd.footer_at ||
        vhd.footer_at - vhd.table_at < entries * 4ull) {
        reason = "a dynamic VHD whose header holds impossible values";
        return -1;
    }
    std::uint32_t sectors = vhd.block_bytes / store_sector_bytes;
    // One bit for each sector, rounded up to bytes and then to whole sectors. A 2 MiB block has
    // 4096 sectors, so 512 bytes; a 512 KiB block needs 128 bytes and still takes 512.
    vhd.bitmap_bytes = ((sectors + 7) / 8 + store_sector_bytes - 1) / store_sector_bytes * store_sector_bytes;
    std::vector<std::uint8_t> table(entries * 4ull);
    if (!read_at(fd, vhd.table_at, table)) {
        reason = "a dynamic VHD whose block table cannot be read";
        return -1;
    }
    // Every allocated block lies between the table and the footer, and no two share a sector.
    vhd.table.resize(entries);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> places;
    const std::uint64_t table_end = vhd.table_at + entries * 4ull;
    // What one block takes up in the file, bitmap included: 512 + 2097152 = 2097664 bytes for a 2
    // MiB block.
    const std::uint64_t block_span = vhd.bitmap_bytes + static_cast<std::uint64_t>(vhd.block_bytes);
    for (std::uint32_t b = 0; b < entries; ++b) {
        vhd.table[b] = static_cast<std::uint32_t>(big(table.data() + 4 * b, 4));
        if (vhd.table[b] == unallocated) continue;
        // Entries count sectors. Widened before the multiplication, as the byte offset can pass 32
        // bits.
        std::uint64_t at = static_cast<std::uint64_t>(vhd.table[b]) * store_sector_bytes;
        // Two ranges overlap when each starts before the other ends; that is tested against the
        // table and the dynamic header. A block may therefore lie before the table if it touches
        // neither, nor the footer copy in the first 512 bytes.
        if (at < footer_bytes || at + block_span > vhd.footer_at ||
            (at < table_end && at + block_span > vhd.table_at) ||
            (at < header_at + dynamic_header_bytes && at + block_span > header_at)) {
            reason = "a dynamic VHD whose block table points outside its blocks";
            return -1;
        }
        places.emplace_back(at, b);
    }
    // All blocks have the same span, so once sorted by offset only neighbours need comparing. Two
    // entries naming the same place become neighbours and are refused too.
    std::sort(places.begin(), places.end());
    for (std::size_t i = 1; i < places.size(); ++i)
        if (places[i].first < places[i - 1].first + block_span) {
            reason = "a dynamic VHD whose blocks overlap";
            return -1;
        }
    // The next new block starts where the footer is, and its table entry can hold only a whole
    // sector number.
    if (vhd.footer_at % store_sector_bytes) {
        reason = "a dynamic VHD whose footer is not on a sector";
        return -1;
    }
    return 1;
}

bool is_disk_container(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the fstat below
    // then rules out anything but a regular file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status {};
    bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    VhdLayout vhd;
    std::string reason;
    // Refused formats (-1) count as containers too. Only a raw image, or a path that isn't a
    // readable regular file, gives false.
    bool container = regular && probe_disk_format(fd, static_cast<std::uint64_t>(status.st_size), vhd, reason) != 0;
    close(fd);
    return container;
}

bool vhd_read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out) {
    const VhdLayout& vhd = *store.vhd;
    if (!vhd.dynamic) return raw_read(store, offset, out);
    std::size_t done = 0;
    while (done < out.size()) {
        std::uint64_t at = offset + done;
        std::uint64_t block = at / vhd.block_bytes;
        std::uint32_t within = static_cast<std::uint32_t>(at % vhd.block_bytes);
        // Stops at the block's end, since the next block may lie anywhere in the file. With 2 MiB
        // blocks, 1024 bytes from offset 2096640 are read as 512 from block 0 and 512 from block
        // 1.
        std::size_t take = std::min<std::size_t>(out.size() - done, vhd.block_bytes - within);
        auto piece = out.subspan(done, take);
        if (block >= vhd.table.size()) return false;
        if (vhd.table[block] == unallocated) {
            // Data starts after the block's bitmap, which is stepped over and not consulted.
            std::fill(piece.begin(), piece.end(), 0);  // a block never written reads as zeros
        } else if (!raw_read(store, static_cast<std::uint64_t>(vhd.table[block]) * store_sector_bytes + vhd.bitmap_bytes + within,
                             piece)) {
            return false;
        }
        done += take;
    }
    return true;
}

// A new block where the footer was: its sector bitmap marks every sector written (the block
// is zeroed whole), the footer follows it, and the table entry names it.
bool allocate_block(ImageStore& store, std::uint64_t block) {
    VhdLayout& vhd = *store.vhd;
    const std::uint64_t at = vhd.footer_at;
    if (at / store_sector_bytes >= unallocated) return false;
    std::vector<std::uint8_t> bitmap(vhd.bitmap_bytes, 0xFF);
    // One buffer of at most 1 MiB is written repeatedly, twice for a 2 MiB block.
    std::vector<std::uint8_t> zeros(std::min<std::size_t>(vhd.block_bytes, 1 << 20), 0);
    if (!raw_write(store, at, bitmap)) return false;
    for (std::uint64_t put = 0; put < vhd.block_bytes; put += zeros.size())
        if (!raw_write(store, at + vhd.bitmap_bytes + put,
                       std::span<const std::uint8_t>(zeros.data(), std::min<std::uint64_t>(zeros.size(), vhd.block_bytes - put))))
            return false;
    // With 2 MiB blocks, a footer at 4096 moves to 2101760, and the table entry becomes 4096 / 512
    // = 8.
    const std::uint64_t footer_at = at + vhd.bitmap_bytes + vhd.block_bytes;
    if (!raw_write(store, footer_at, vhd.footer)) return false;
    std::uint8_t entry[4];
    put_big32(entry, static_cast<std::uint32_t>(at / store_sector_bytes));
    if (!raw_write(store, vhd.table_at + 4 * block, entry)) return false;
    // The layout in memory changes only after all the writes have succeeded. After a failure the
    // block still counts as unallocated and footer_at is as before.
    vhd.table[block] = static_cast<std::uint32_t>(at / store_sector_bytes);
    vhd.footer_at = footer_at;
    return true;
}

bool vhd_write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data) {
    VhdLayout& vhd = *store.vhd;
    if (!vhd.dynamic) return raw_write(store, offset, data);
    std::size_t done = 0;
    while (done < data.size()) {
        std::uint64_t at = offset + done;
        std::uint64_t block = at / vhd.block_bytes;
        std::uint32_t within = static_cast<std::uint32_t>(at % vhd.block_bytes);
        std::size_t take = std::min<std::size_t>(data.size() - done, vhd.block_bytes - within);
        if (block >= vhd.table.size()) return false;
        // Must come before the offset is worked out, as it fills in table[block]. The new block is
        // zeroed, so the parts this write doesn't cover read as zeros.
        if (vhd.table[block] == unallocated && !allocate_block(store, block)) return false;
        if (!raw_write(store, static_cast<std::uint64_t>(vhd.table[block]) * store_sector_bytes + vhd.bitmap_bytes + within,
                       data.subspan(done, take)))
            return false;
        done += take;
    }
    return true;
}

}  // namespace drive_model
