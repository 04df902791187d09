// The boot sector of a volume read into its layout (sectors, clusters, FATs, root
// directory, data area), every field checked, and its first FAT loaded and checked.
#include "platform/media/fat_layout.h"

namespace drive_model::fat {

// Reads and checks the boot sector and FAT of the volume at place; false with a reason.
bool load_volume(FatVolume& v, const VolumePlace& place, std::string& reason) {
    std::array<std::uint8_t, store_sector_bytes> b{};
    if (place.bytes < store_sector_bytes || !store_read(v.store, place.offset, b)) {
        reason = "its boot sector cannot be read";
        return false;
    }
    if (!looks_like_boot_sector(b)) {
        reason = "no FAT boot sector";
        return false;
    }
    v.base = place.offset;
    v.bytes_per_sector = get16(&b[11]);
    v.sectors_per_cluster = b[13];
    v.cluster_bytes = v.bytes_per_sector * v.sectors_per_cluster;
    std::uint32_t reserved = get16(&b[14]);
    v.fat_count = b[16];
    v.root_entries = get16(&b[17]);
    v.total_sectors = get16(&b[19]) ? get16(&b[19]) : get32(&b[32]);
    v.sectors_per_fat = get16(&b[22]);
    if (v.sectors_per_fat == 0) {
        reason = "a FAT32 volume, which this DOS cannot read";
        return false;
    }
    if (v.cluster_bytes > largest_cluster_bytes || v.fat_count > 4 || v.root_entries == 0 || v.total_sectors == 0) {
        reason = "its boot sector holds impossible values";
        return false;
    }
    if (static_cast<std::uint64_t>(v.total_sectors) * v.bytes_per_sector > place.bytes) {
        reason = "the volume is larger than the room it has in the file";
        return false;
    }
    std::uint32_t root_sectors = (v.root_entries * entry_bytes + v.bytes_per_sector - 1) / v.bytes_per_sector;
    v.fat_sector = reserved;
    v.root_sector = reserved + v.fat_count * v.sectors_per_fat;
    v.data_sector = v.root_sector + root_sectors;
    if (v.data_sector >= v.total_sectors) {
        reason = "its boot sector leaves no room for data";
        return false;
    }
    v.clusters = (v.total_sectors - v.data_sector) / v.sectors_per_cluster;
    v.total_bytes = static_cast<std::uint64_t>(v.total_sectors) * v.bytes_per_sector;
    if (v.clusters == 0 || v.clusters >= fat16_cluster_limit) {
        reason = "its cluster count fits neither FAT12 nor FAT16";
        return false;
    }
    v.fat_bits = v.clusters < fat12_cluster_limit ? 12 : 16;
    std::uint64_t fat_needed = v.fat_bits == 16 ? (v.clusters + 2) * 2ull : ((v.clusters + 2) * 3ull + 1) / 2;
    if (static_cast<std::uint64_t>(v.sectors_per_fat) * v.bytes_per_sector < fat_needed) {
        reason = "its FAT is too small for its clusters";
        return false;
    }
    // Only the part of the FAT that has clusters is kept (plus the byte a FAT12 pair needs).
    v.fat.assign(static_cast<std::size_t>(fat_needed) + 1, 0);
    if (!store_read(v.store, v.base + static_cast<std::uint64_t>(v.fat_sector) * v.bytes_per_sector,
                    std::span<std::uint8_t>(v.fat.data(), static_cast<std::size_t>(fat_needed)))) {
        reason = "its FAT cannot be read";
        return false;
    }
    if (v.fat[0] != b[21] || b[21] < 0xF0) {
        reason = "its FAT does not begin with the media byte";
        return false;
    }
    for (std::uint32_t n = 2; n < v.clusters + 2; ++n) {
        std::uint32_t x = fat_get(v, n);
        if (x == 0) {
            ++v.free_clusters;
        } else if (!is_end(v, x) && !is_bad(v, x) && !valid_cluster(v, x)) {
            reason = x == 1 || x > (v.fat_bits == 16 ? 0xFFEFu : 0x0FEFu) ? "its FAT holds impossible values"
                                                                        : "a cluster chain leaves the volume";
            return false;
        }
    }
    return true;
}


}  // namespace drive_model::fat
