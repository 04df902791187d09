// The partition table of a hard-disk image: which primary partition holds the FAT volume
// that becomes the drive, or the whole file when the image is a bare FAT volume.
#include <array>

#include "platform/media/fat_volume.h"

namespace drive_model {

namespace {

constexpr std::size_t table_offset = 446;
constexpr std::size_t entry_bytes = 16;
constexpr int primary_count = 4;

struct Partition {
    std::uint8_t type = 0;
    std::uint64_t first = 0;  // sector
    std::uint64_t count = 0;  // sectors
};

std::uint32_t get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool is_fat_type(std::uint8_t type) { return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E; }
bool is_fat32_type(std::uint8_t type) { return type == 0x0B || type == 0x0C; }
bool is_extended_type(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::string hex_byte(std::uint8_t v) {
    const char* digits = "0123456789ABCDEF";
    return std::string{digits[v >> 4], digits[v & 15]} + "h";
}

}  // namespace

bool looks_like_boot_sector(std::span<const std::uint8_t> b) {
    if (b.size() < store_sector_bytes || (b[0] != 0xEB && b[0] != 0xE9)) return false;
    unsigned bytes_per_sector = b[11] | (b[12] << 8);
    unsigned sectors_per_cluster = b[13];
    return (bytes_per_sector == 512 || bytes_per_sector == 1024 || bytes_per_sector == 2048 ||
            bytes_per_sector == 4096) &&
           sectors_per_cluster != 0 && (sectors_per_cluster & (sectors_per_cluster - 1)) == 0 &&
           b[16] != 0 && (b[14] | b[15]) != 0;
}

int find_fat_volume(ImageStore& store, int partition, VolumePlace& place, std::string& reason) {
    std::array<std::uint8_t, store_sector_bytes> sector{};
    if (store.size < store_sector_bytes || !store_read(store, 0, sector)) {
        reason = "too short for a hard disk";
        return -1;
    }
    if (sector[510] != 0x55 || sector[511] != 0xAA) {
        reason = "neither a partition table nor a FAT boot sector";
        return -1;
    }
    if (looks_like_boot_sector(sector)) {
        if (partition != 0) {
            reason = "a bare FAT volume has no partition " + std::to_string(partition);
            return -1;
        }
        place.offset = 0;
        place.bytes = store.size;
        return 0;
    }
    std::array<Partition, primary_count> table;
    std::uint64_t file_sectors = store.size / store_sector_bytes;
    for (int i = 0; i < primary_count; ++i) {
        const std::uint8_t* e = sector.data() + table_offset + i * entry_bytes;
        if (e[0] != 0x00 && e[0] != 0x80) {
            reason = "neither a partition table nor a FAT boot sector";
            return -1;
        }
        table[i] = {e[4], get32(e + 8), get32(e + 12)};
        if (table[i].type == 0) continue;
        std::string name = "partition " + std::to_string(i + 1);
        if (table[i].first == 0 || table[i].count == 0) {
            reason = name + " is empty or covers the partition table";
            return -1;
        }
        if (table[i].first + table[i].count > file_sectors) {
            reason = name + " lies outside the file";
            return -1;
        }
    }
    for (int i = 0; i < primary_count; ++i)
        for (int j = i + 1; j < primary_count; ++j) {
            const Partition& a = table[i];
            const Partition& b = table[j];
            if (a.type && b.type && a.first < b.first + b.count && b.first < a.first + a.count) {
                reason = "partitions " + std::to_string(i + 1) + " and " + std::to_string(j + 1) + " overlap";
                return -1;
            }
        }
    int chosen = partition - 1;
    if (partition == 0) {
        for (int i = 0; i < primary_count && chosen < 0; ++i)
            if (is_fat_type(table[i].type)) chosen = i;
        if (chosen < 0) {
            bool any = false;
            for (const auto& p : table) any = any || p.type;
            reason = any ? "no partition of a FAT type (01h, 04h, 06h, 0Eh)" : "the partition table is empty";
            return -1;
        }
    }
    const Partition& p = table[chosen];
    std::string name = "partition " + std::to_string(chosen + 1);
    if (p.type == 0) {
        reason = name + " is not in the partition table";
        return -1;
    }
    if (!is_fat_type(p.type)) {
        reason = name + (is_fat32_type(p.type) ? " is FAT32, which this DOS cannot read"
                         : is_extended_type(p.type) ? " is an extended partition"
                                                    : " is of type " + hex_byte(p.type) + ", not FAT");
        return -1;
    }
    place.offset = p.first * store_sector_bytes;
    place.bytes = p.count * store_sector_bytes;
    return 0;
}

}  // namespace drive_model
