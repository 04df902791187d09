// VDI images below the image store (the format: media/vdi_format.h). The disk's blocks are
// found through the block map. A block first written during a run of a dynamic VDI takes
// the next index, at the end of the blocks in use, where no reader of the file looks: the
// file grows by the block (zeros), and the block map entry that names it and the header's
// count of allocated blocks go through the store's journal with the file system's own
// changes. Of a new block only the data of clusters free when the run began goes in at
// once; anything else of it is journalled and the file holds zeros there, as the block read
// before it was allocated, so its entry may reach the image at any moment of the commit.
//
// The count and the entries must agree for every reader at every moment: the header and
// every block of the map up to the last entry the run changes are journalled whole, blocks
// that follow each other from the start of the file, which the commit writes into the image
// with one write (they lie in the file's first MiB). Until then a reader finds the old count
// and the old entries; the file is already longer by the new blocks, which nothing names.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "platform/host/byte_order.h"
#include "platform/host/host_io.h"
#include "platform/media/image_store.h"
#include "platform/media/image_store_parts.h"
#include "platform/media/vdi.h"
#include "platform/media/vdi_format.h"

namespace media {

namespace {

using namespace vdi_format;

// The header and the block map lie within this many bytes from the start of the file: what
// the commit writes into the image with one write (a disk of up to about 255 GiB).
constexpr std::uint64_t largest_map_end = 1024 * 1024;
// Bytes past the blocks in use that a dynamic VDI may hold (a writer stopped after it
// placed a block but before it named it); zeroed before the first write.
constexpr std::uint64_t largest_tail_bytes = 64ull * 1024 * 1024;

struct VdiLayout {
    bool dynamic = false;
    std::uint64_t disk_bytes = 0;
    std::uint64_t map_at = 0, data_at = 0;
    std::uint32_t allocated = 0;         // the count as the run has it
    std::uint32_t opened_allocated = 0;  // the count at open
    std::vector<std::uint32_t> map;      // each block's index in the data area, or unallocated/discarded
    // Where 4 KiB blocks of the file begin in a block's data: the disk's 4 KiB units below
    // start phase bytes early, so that each unit is one 4 KiB block of the file.
    std::uint64_t phase = 0;
    std::uint64_t map_journalled_to = 0;  // bytes from the file's start taken whole into the journal
    bool written = false;                 // the run has written the disk
    DiskUnits units;  // where a new block's data goes in at once (units shifted by phase)
};

std::uint64_t place_of(const VdiLayout& vdi, std::uint32_t index) {
    return vdi.data_at + static_cast<std::uint64_t>(index) * block_bytes;
}
std::uint64_t named_end(const VdiLayout& vdi) { return place_of(vdi, vdi.allocated); }
// The disk's bytes in block b (the last may be short).
std::uint64_t disk_bytes_of(const VdiLayout& vdi, std::uint64_t b) {
    return std::min<std::uint64_t>(block_bytes, vdi.disk_bytes - b * block_bytes);
}

std::string version_text(std::uint32_t version) {
    return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
}

// The header's fields, each within what the file and this program can hold. false with a
// reason.
bool read_header(const std::uint8_t* h, std::uint64_t file_bytes, VdiLayout& vdi, std::string& reason) {
    using byte_order::le32;
    const std::uint32_t version = le32(h + version_at);
    if (version != version_1_1) {
        reason = "a VDI of version " + version_text(version) + ", which this program does not read (only 1.1)";
        return false;
    }
    const std::uint32_t header_size = le32(h + header_size_at), type = le32(h + image_type_at);
    const bool has_parent = std::any_of(h + parent_uuid_at, h + parent_uuid_at + uuid_bytes, [](std::uint8_t c) { return c != 0; }) ||
                            std::any_of(h + parent_modify_at, h + parent_modify_at + uuid_bytes, [](std::uint8_t c) { return c != 0; });
    if (type == type_differencing || type == type_undo || has_parent) {
        reason = "a differencing VDI, which needs its parent; convert it to a raw image with qemu-img convert -O raw";
        return false;
    }
    if (type != type_dynamic && type != type_fixed) {
        reason = "a VDI of an unknown image type (" + std::to_string(type) + ")";
        return false;
    }
    if (header_size != header_size_short && header_size != header_size_long) {
        reason = "a VDI whose header has an unknown size (" + std::to_string(header_size) + " bytes)";
        return false;
    }
    if (le32(h + sector_size_at) != sector_bytes) {
        reason = "a VDI of " + std::to_string(le32(h + sector_size_at)) + "-byte sectors, which this program does not take (only 512)";
        return false;
    }
    if (le32(h + block_size_at) != block_bytes || le32(h + block_extra_at) != 0) {
        reason = "a VDI of blocks of " + std::to_string(le32(h + block_size_at)) + " bytes" +
                 (le32(h + block_extra_at) ? " with extra bytes" : "") + ", which this program does not take (only 1 MiB)";
        return false;
    }
    vdi.dynamic = type == type_dynamic;
    vdi.disk_bytes = byte_order::le64(h + disk_size_at);
    vdi.map_at = le32(h + map_offset_at);
    vdi.data_at = le32(h + data_offset_at);
    vdi.allocated = vdi.opened_allocated = le32(h + allocated_at);
    const std::uint64_t blocks = le32(h + blocks_at);
    if (vdi.disk_bytes == 0 || vdi.disk_bytes % sector_bytes || blocks * block_bytes < vdi.disk_bytes ||
        (blocks - 1) * block_bytes >= vdi.disk_bytes) {
        reason = "a VDI whose disk size and count of blocks do not agree";
        return false;
    }
    if (vdi.map_at % sector_bytes || vdi.map_at < preheader_bytes + header_size || vdi.data_at % sector_bytes ||
        vdi.data_at < vdi.map_at + 4 * blocks) {
        reason = "a VDI whose block map or data area is out of place";
        return false;
    }
    if (vdi.map_at + 4 * blocks > largest_map_end) {
        reason = "a VDI of more than 255 GiB (its block map goes past the file's first MiB), which this program does not take";
        return false;
    }
    if (vdi.map_at + 4 * blocks > file_bytes) {
        reason = "a VDI whose block map is past the end of the file";
        return false;
    }
    vdi.map.resize(static_cast<std::size_t>(blocks));
    vdi.phase = vdi.data_at % store_block_bytes;
    return true;
}

// The block map: every index in use once, the indexes exactly 0 to the count less one, each
// block within the file; a fixed image names every block. false with a reason.
bool read_map(int fd, std::uint64_t file_bytes, VdiLayout& vdi, std::string& reason) {
    std::vector<std::uint8_t> bytes(vdi.map.size() * 4);
    if (!host_io::read_all_at(fd, vdi.map_at, bytes)) {
        reason = "a VDI whose block map cannot be read";
        return false;
    }
    std::vector<std::uint64_t> used((vdi.map.size() + 63) / 64, 0);
    std::uint64_t named = 0;
    for (std::size_t b = 0; b < vdi.map.size(); ++b) {
        const std::uint32_t entry = vdi.map[b] = byte_order::le32(bytes.data() + 4 * b);
        if (!allocated(entry)) {
            if (!vdi.dynamic) {
                reason = "a fixed VDI whose block map leaves blocks unallocated";
                return false;
            }
            continue;
        }
        if (entry >= vdi.allocated) {
            reason = "a VDI whose block map names a block past its count of allocated blocks";
            return false;
        }
        if (store_bit(used, entry)) {
            reason = "a VDI whose block map names one block twice";
            return false;
        }
        store_set_bits(used, entry, entry + 1ull);
        if (place_of(vdi, entry) + disk_bytes_of(vdi, b) > file_bytes) {
            reason = "a VDI whose block map points past the end of the file";
            return false;
        }
        ++named;
    }
    if (named != vdi.allocated) {
        reason = "a VDI whose count of allocated blocks (" + std::to_string(vdi.allocated) + ") does not match its block map (" +
                 std::to_string(named) + ")";
        return false;
    }
    if (vdi.dynamic && file_bytes > named_end(vdi) + largest_tail_bytes) {
        reason = "a dynamic VDI whose file goes on for more than 64 MiB past its blocks";
        return false;
    }
    return true;
}

// The VDI in the file: 1 with vdi filled, 0 for a file without the signature, -1 with a
// reason.
int read_vdi(int fd, std::uint64_t file_bytes, const std::uint8_t* start, VdiLayout& vdi, std::string& reason) {
    std::array<std::uint8_t, 512> head{};
    if (start) std::copy_n(start, head.size(), head.begin());
    else if (file_bytes < preheader_bytes || !host_io::read_all_at(fd, 0, std::span(head).first(std::min<std::size_t>(head.size(), file_bytes))))
        return 0;
    if (file_bytes < preheader_bytes || byte_order::le32(head.data() + signature_at) != signature) return 0;
    if (file_bytes < header_end) {
        reason = "a VDI whose header is cut short";
        return -1;
    }
    vdi = VdiLayout{};
    return read_header(head.data(), file_bytes, vdi, reason) && read_map(fd, file_bytes, vdi, reason) ? 1 : -1;
}

void mark_disk(ImageStore& store, VdiLayout& vdi, std::uint64_t offset, std::uint64_t bytes, bool free) {
    const std::uint64_t end = std::min(offset + bytes, vdi.disk_bytes);
    if (end <= offset) return;
    vdi.units.mark(offset, end, free, vdi.phase);
    for (std::uint64_t at = offset; at < end;) {
        const std::uint64_t b = at / block_bytes, within = at % block_bytes;
        const std::uint64_t take = std::min<std::uint64_t>(end - at, block_bytes - within);
        if (allocated(vdi.map[b])) {
            const std::uint64_t file_at = place_of(vdi, vdi.map[b]) + within;
            if (free) store_mark_file_free(store, file_at, take);
            else store_pin_file(store, file_at, take);
        }
        at += take;
    }
}

bool read_disk(ImageStore& store, const VdiLayout& vdi, std::uint64_t offset, std::span<std::uint8_t> out) {
    for (std::size_t done = 0; done < out.size();) {
        const std::uint64_t at = offset + done, b = at / block_bytes, within = at % block_bytes;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, block_bytes - within));
        auto piece = out.subspan(done, take);
        if (b >= vdi.map.size()) return false;
        if (!allocated(vdi.map[b])) std::fill(piece.begin(), piece.end(), 0);  // never written or discarded: zeros
        else if (!raw_read(store, place_of(vdi, vdi.map[b]) + within, piece)) return false;
        done += take;
    }
    return true;
}

// Before the run's first write: bytes of the file past the blocks in use, which nothing
// names, are made zeros, as a new block placed over them must read before it is written.
bool zero_tail(ImageStore& store, const VdiLayout& vdi) {
    const std::uint64_t from = named_end(vdi);
    if (!vdi.dynamic || store.opened_bytes <= from) return true;
    if (changed_since_seen(store)) {
        store.failed = true;
        return false;
    }
    const std::vector<std::uint8_t> zeros(std::min<std::uint64_t>(store.opened_bytes - from, block_bytes), 0);
    for (std::uint64_t at = from; at < store.opened_bytes; at += zeros.size())
        if (!host_io::write_all_at(store.fd, at, std::span(zeros).first(std::min<std::uint64_t>(zeros.size(), store.opened_bytes - at)))) {
            store.failed = true;
            return false;
        }
    store.direct_written = true;
    note_own_change(store);
    return true;
}

// The header and the block map up to block b's entry, whole, into the journal (their bytes
// as they are), so that the commit writes them with one write from the file's start.
bool journal_map_to(ImageStore& store, VdiLayout& vdi, std::uint64_t b) {
    const std::uint64_t to = std::min(round_up(vdi.map_at + 4 * (b + 1), store_block_bytes), store.opened_bytes);
    if (to <= vdi.map_journalled_to) return true;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(to - vdi.map_journalled_to));
    if (!raw_read(store, vdi.map_journalled_to, bytes) || !raw_write(store, vdi.map_journalled_to, bytes)) return false;
    vdi.map_journalled_to = to;
    return true;
}

// A new block for block b at the next index, past the blocks in use. In order: the header
// and the map to b's entry taken into the journal (a journal beside the file before it
// grows is what tells the next open to cut a killed run's blocks off), host room for the
// block, the file grown by it (zeros), the entry and the count changed in the journal.
// false when the host has no room, nothing changed; any failure after that fails the store.
bool allocate_block(ImageStore& store, VdiLayout& vdi, std::uint64_t b) {
    if (vdi.allocated >= vdi.map.size()) return false;
    const std::uint32_t index = vdi.allocated;
    const std::uint64_t at = place_of(vdi, index), end = at + block_bytes;
    if (!journal_map_to(store, vdi, b)) return false;
    if (changed_since_seen(store)) {
        store.failed = true;
        return false;
    }
    if (fallocate(store.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(block_bytes)) != 0 && errno != EOPNOTSUPP)
        return false;
    if (end > store.file_bytes) {
        if (ftruncate(store.fd, static_cast<off_t>(end)) != 0) {
            // The length is the old one or the new; either way nothing names the block.
            store.failed = true;
            return false;
        }
        store.file_bytes = end;
    }
    // The new length is made durable with the data written in place, before the seal.
    store.direct_written = true;
    note_own_change(store);
    // 4 KiB blocks of the file wholly within the new block whose disk unit is free and not
    // pinned are written in place; the others (those it shares with its neighbours too)
    // are journalled.
    for (std::uint64_t k = at / store_block_bytes; k * store_block_bytes < end; ++k) {
        const bool whole = k * store_block_bytes >= at && (k + 1) * store_block_bytes <= end;
        const std::uint64_t disk_at = b * block_bytes + (k * store_block_bytes - std::min(k * store_block_bytes, at));
        if (whole && vdi.units.in_place((disk_at + vdi.phase) / store_block_bytes)) {
            store_place_in_place(store, k);
        } else if (k / 64 < store.direct.size()) {
            store.direct[k / 64] &= ~(std::uint64_t{1} << (k % 64));
            if (k / 64 < store.reserved.size()) store.reserved[k / 64] &= ~(std::uint64_t{1} << (k % 64));
        }
    }
    std::uint8_t bytes[4];
    byte_order::put_le32(bytes, index);
    const bool named = raw_write(store, vdi.map_at + 4 * b, bytes);
    byte_order::put_le32(bytes, index + 1);
    if (!named || !raw_write(store, allocated_at, bytes)) {
        store.failed = true;
        return false;
    }
    vdi.map[b] = index;
    vdi.allocated = index + 1;
    return true;
}

// The UUID of the image's last change made new at the run's first write, through the journal
// (with the header's count): a disk made from this one as its parent no longer takes it for the
// disk it was made from. A random UUID (version 4), its fields as the header keeps them.
bool renew_modify_uuid(ImageStore& store) {
    std::array<std::uint8_t, uuid_bytes> was{}, uuid{};
    if (!raw_read(store, modify_uuid_at, was)) return false;
    std::random_device random;
    do {
        for (std::size_t i = 0; i < uuid.size(); i += 4) byte_order::put_le32(uuid.data() + i, random());
        uuid[7] = static_cast<std::uint8_t>((uuid[7] & 0x0F) | 0x40);
        uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    } while (uuid == was);
    return raw_write(store, modify_uuid_at, uuid);
}

bool write_disk(ImageStore& store, VdiLayout& vdi, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!vdi.written) {
        if (!zero_tail(store, vdi) || !renew_modify_uuid(store)) return false;
        vdi.written = true;
    }
    for (std::size_t done = 0; done < data.size();) {
        const std::uint64_t at = offset + done, b = at / block_bytes, within = at % block_bytes;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(data.size() - done, block_bytes - within));
        if (b >= vdi.map.size()) return false;
        if (!allocated(vdi.map[b]) && (!vdi.dynamic || !allocate_block(store, vdi, b))) return false;
        if (!raw_write(store, place_of(vdi, vdi.map[b]) + within, data.subspan(done, take))) return false;
        done += take;
    }
    return true;
}

void forget_disk_growth(VdiLayout& vdi) {
    for (std::uint32_t& entry : vdi.map)
        if (allocated(entry) && entry >= vdi.opened_allocated) entry = unallocated;
    vdi.allocated = vdi.opened_allocated;
    vdi.map_journalled_to = 0;
}

class VdiDisk final : public DiskContainer {
public:
    explicit VdiDisk(VdiLayout vdi) : vdi_(std::move(vdi)) {}
    std::uint64_t disk_bytes() const override { return vdi_.disk_bytes; }
    std::string_view format_name() const override { return vdi_.dynamic ? "dynamic VDI" : "fixed VDI"; }
    bool read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out) override { return read_disk(store, vdi_, offset, out); }
    bool write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data) override {
        return write_disk(store, vdi_, offset, data);
    }
    void mark(ImageStore& store, std::uint64_t offset, std::uint64_t bytes, bool free) override {
        mark_disk(store, vdi_, offset, bytes, free);
    }
    void forget_growth(ImageStore&) override { forget_disk_growth(vdi_); }
    std::vector<HeldStretch> held_stretches() const override {
        std::vector<HeldStretch> held;
        for (std::size_t b = 0; b < vdi_.map.size(); ++b)
            if (allocated(vdi_.map[b])) held.push_back({place_of(vdi_, vdi_.map[b]), b * block_bytes, disk_bytes_of(vdi_, b)});
        return held;
    }

private:
    VdiLayout vdi_;
};

}  // namespace

int open_vdi(int fd, std::uint64_t file_bytes, std::span<const std::uint8_t> start, std::unique_ptr<DiskContainer>& container,
             std::string& reason) {
    VdiLayout vdi;
    const int found = read_vdi(fd, file_bytes, start.size() >= 512 ? start.data() : nullptr, vdi, reason);
    if (found == 1) container = std::make_unique<VdiDisk>(std::move(vdi));
    return found;
}

bool vdi_cut_back(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes) {
    if (opened_bytes >= file_bytes) return false;
    VdiLayout as_cut;
    std::string reason;
    if (read_vdi(fd, opened_bytes, nullptr, as_cut, reason) != 1 || !as_cut.dynamic) return false;
    return ftruncate(fd, static_cast<off_t>(opened_bytes)) == 0;
}

}  // namespace media
