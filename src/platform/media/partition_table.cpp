// The partition table of a hard-disk image: its primary partitions, the logical drives of
// its extended partition (a chain of extended boot records, followed loop-safe and
// bounded), and which of them holds the FAT volume that becomes a drive; or the whole file
// when the image is a bare FAT volume.
#include <array>
#include <unordered_set>

#include "platform/media/fat_volume.h"

namespace drive_model {

namespace {

constexpr std::size_t table_offset = 446;
constexpr std::size_t entry_bytes = 16;
constexpr int primary_count = 4;
// More logical drives than letters after C would be of no use; a longer chain is refused.
constexpr int logical_limit = 23;

std::uint32_t get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string hex_byte(std::uint8_t v) {
    const char* digits = "0123456789ABCDEF";
    return std::string{digits[v >> 4], digits[v & 15]} + "h";
}

// The types DOS sees, in the order it prefers them: FAT12 and FAT16 of DOS 3.3 to 6.22, the
// LBA FAT16 of DOS 7, the FAT32 of DOS 7.1. 0 for a type DOS does not see.
int dos_rank(std::uint8_t type) {
    switch (type) {
    case 0x01: case 0x04: case 0x06: return 1;
    case 0x0E: return 2;
    case 0x0B: case 0x0C: return 3;
    default: return 0;
    }
}

// A table's sector is read through the log whatever a volume's FAT says of it.
bool read_sector(ImageStore& store, std::uint64_t sector, std::array<std::uint8_t, store_sector_bytes>& out) {
    if (sector >= store.size / store_sector_bytes) return false;
    store_pin(store, sector * store_sector_bytes, store_sector_bytes);
    return store_read(store, sector * store_sector_bytes, out);
}

std::string type_list(const std::vector<DiskPartition>& partitions) {
    std::string text;
    for (const auto& p : partitions) {
        if (!text.empty()) text += ", ";
        text += std::to_string(p.number) + " (" + hex_byte(p.type) + ")";
    }
    return text;
}

// Follows the chain of extended boot records from the extended partition p: each holds one
// logical drive (its start relative to the record) and the link to the next record (relative
// to the extended partition). Stops at the first record that is not sound, keeping why.
void read_logical_drives(ImageStore& store, const DiskPartition& p, DiskLayout& layout) {
    std::array<std::uint8_t, store_sector_bytes> sector{};
    std::unordered_set<std::uint64_t> seen;
    const std::uint64_t end = p.first + p.count;
    std::uint64_t record = p.first;
    int number = 5;
    for (int hops = 0;; ++hops) {
        if (!seen.insert(record).second) {
            layout.chain_fault = "its chain of logical drives loops back to sector " + std::to_string(record);
            return;
        }
        if (hops > logical_limit) {
            layout.chain_fault = "its chain holds more than " + std::to_string(logical_limit) + " logical drives";
            return;
        }
        if (!read_sector(store, record, sector) || sector[510] != 0x55 || sector[511] != 0xAA) {
            layout.chain_fault = "the extended boot record at sector " + std::to_string(record) + " is not sound";
            return;
        }
        const std::uint8_t* drive = sector.data() + table_offset;
        const std::uint8_t* link = drive + entry_bytes;
        if (drive[4] != 0) {
            DiskPartition logical{number, drive[4], record + get32(drive + 8), get32(drive + 12), true};
            if (get32(drive + 8) == 0 || logical.count == 0 || logical.first + logical.count > end) {
                layout.chain_fault = "logical drive " + std::to_string(number) + " lies outside the extended partition";
                return;
            }
            layout.logicals.push_back(logical);
            ++number;
        }
        if (link[4] == 0) return;
        std::uint64_t next = p.first + get32(link + 8);
        if (next >= end) {
            layout.chain_fault = "a link of its chain leads outside it";
            return;
        }
        record = next;
    }
}

}  // namespace

bool is_extended_type(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }
bool is_dos_type(std::uint8_t type) { return dos_rank(type) != 0; }

bool looks_like_boot_sector(std::span<const std::uint8_t> b) {
    if (b.size() < store_sector_bytes || (b[0] != 0xEB && b[0] != 0xE9)) return false;
    unsigned bytes_per_sector = b[11] | (b[12] << 8);
    unsigned sectors_per_cluster = b[13];
    return (bytes_per_sector == 512 || bytes_per_sector == 1024 || bytes_per_sector == 2048 ||
            bytes_per_sector == 4096) &&
           sectors_per_cluster != 0 && (sectors_per_cluster & (sectors_per_cluster - 1)) == 0 &&
           b[16] != 0 && (b[14] | b[15]) != 0;
}

int read_disk_layout(ImageStore& store, DiskLayout& layout, std::string& reason) {
    layout = DiskLayout{};
    std::array<std::uint8_t, store_sector_bytes> sector{};
    store_pin(store, 0, store_sector_bytes);
    if (store.size < store_sector_bytes || !store_read(store, 0, sector)) {
        reason = "too short for a hard disk";
        return -1;
    }
    if (sector[510] != 0x55 || sector[511] != 0xAA) {
        reason = "neither a partition table nor a FAT boot sector";
        return -1;
    }
    if (looks_like_boot_sector(sector)) {
        layout.bare = true;
        return 0;
    }
    std::uint64_t file_sectors = store.size / store_sector_bytes;
    for (int i = 0; i < primary_count; ++i) {
        const std::uint8_t* e = sector.data() + table_offset + i * entry_bytes;
        if (e[0] != 0x00 && e[0] != 0x80) {
            reason = "neither a partition table nor a FAT boot sector";
            return -1;
        }
        DiskPartition p{i + 1, e[4], get32(e + 8), get32(e + 12), false};
        if (p.type == 0) continue;
        std::string name = "partition " + std::to_string(i + 1);
        if (p.first == 0 || p.count == 0) {
            reason = name + " is empty or covers the partition table";
            return -1;
        }
        if (p.first + p.count > file_sectors) {
            reason = name + " lies outside the file";
            return -1;
        }
        for (const auto& q : layout.primaries)
            if (p.first < q.first + q.count && q.first < p.first + p.count) {
                reason = "partitions " + std::to_string(q.number) + " and " + std::to_string(p.number) + " overlap";
                return -1;
            }
        layout.primaries.push_back(p);
    }
    // DOS reads the first extended partition only.
    for (const auto& p : layout.primaries)
        if (is_extended_type(p.type)) {
            layout.extended = p.number;
            read_logical_drives(store, p, layout);
            break;
        }
    return 0;
}

const DiskPartition* first_dos_primary(const DiskLayout& layout) {
    const DiskPartition* best = nullptr;
    for (const auto& p : layout.primaries)
        if (dos_rank(p.type) && (!best || dos_rank(p.type) < dos_rank(best->type))) best = &p;
    return best;
}

std::string describe_disk(const DiskLayout& layout) {
    std::string text;
    for (const auto& p : layout.primaries) {
        if (!text.empty()) text += "; ";
        text += "partition " + std::to_string(p.number) + " is ";
        if (is_extended_type(p.type) && p.number == layout.extended) {
            text += "an extended partition whose logical drives are ";
            text += layout.logicals.empty() ? std::string("none") : type_list(layout.logicals);
            if (!layout.chain_fault.empty()) text += " (" + layout.chain_fault + ")";
        } else {
            text += "of type " + hex_byte(p.type);
        }
    }
    return text.empty() ? "the partition table is empty" : text;
}

int choose_partition(const DiskLayout& layout, int partition, DiskPartition& chosen, std::string& reason) {
    if (partition == 0) {
        const DiskPartition* p = first_dos_primary(layout);
        for (const auto& l : layout.logicals)
            if (!p && is_dos_type(l.type)) p = &l;
        if (!p) {
            reason = "no FAT partition or logical drive: " + describe_disk(layout);
            return -1;
        }
        chosen = *p;
        return 0;
    }
    const DiskPartition* p = nullptr;
    for (const auto& q : partition <= primary_count ? layout.primaries : layout.logicals)
        if (q.number == partition) p = &q;
    std::string name = partition <= primary_count ? "partition " + std::to_string(partition)
                                                  : "logical drive " + std::to_string(partition);
    if (!p) {
        reason = name + " is not in the partition table: " + describe_disk(layout);
        return -1;
    }
    if (!is_dos_type(p->type)) {
        if (is_extended_type(p->type)) {
            reason = name + " is an extended partition whose logical drives are " +
                     (layout.logicals.empty() ? std::string("none") : type_list(layout.logicals)) +
                     (layout.chain_fault.empty() ? "" : " (" + layout.chain_fault + ")") +
                     (layout.logicals.empty() ? "" : "; name one with partition=5 and up");
        } else {
            reason = name + " is of type " + hex_byte(p->type) + ", not FAT";
        }
        return -1;
    }
    chosen = *p;
    return 0;
}

int find_fat_volume(ImageStore& store, int partition, VolumePlace& place, std::string& reason) {
    DiskLayout layout;
    if (read_disk_layout(store, layout, reason) != 0) return -1;
    if (layout.bare) {
        if (partition != 0) {
            reason = "a bare FAT volume has no partition " + std::to_string(partition);
            return -1;
        }
        place.offset = 0;
        place.bytes = store.size;
        return 0;
    }
    DiskPartition chosen;
    if (choose_partition(layout, partition, chosen, reason) != 0) return -1;
    place.offset = chosen.first * store_sector_bytes;
    place.bytes = chosen.count * store_sector_bytes;
    return 0;
}

}  // namespace drive_model
