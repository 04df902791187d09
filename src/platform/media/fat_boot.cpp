// The boot sector of a volume read into its layout (sectors, clusters, FATs, root
// directory, data area), every field checked, its first FAT loaded and checked; for FAT32
// also the root's chain and the FSInfo sector, whose free count and next-free hint are made
// true again when a run has changed the free space.
#include "platform/media/fat_layout.h"

namespace media::fat {

namespace {

constexpr std::uint32_t fsinfo_lead = 0x41615252;
constexpr std::uint32_t fsinfo_middle = 0x61417272;
constexpr std::uint32_t fsinfo_trail = 0xAA550000;
constexpr std::uint16_t fat32_mirroring_off = 0x0080;  // BPB extended flags: one FAT active

bool fsinfo_sound(const std::array<std::uint8_t, store_sector_bytes>& s) {
    return le32(&s[0]) == fsinfo_lead && le32(&s[484]) == fsinfo_middle && le32(&s[508]) == fsinfo_trail;
}

std::uint64_t sector_offset(const FatVolume& v, std::uint64_t sector) { return v.base + sector * v.bytes_per_sector; }

}  // namespace

// Reads and checks the boot sector and FAT of the volume at place; false with a reason.
bool load_volume(FatVolume& v, const VolumePlace& place, std::string& reason) {
    std::array<std::uint8_t, store_sector_bytes> b{};
    if (place.bytes < store_sector_bytes || !store_read(*v.store, place.offset, b)) {
        reason = "its boot sector cannot be read";
        return false;
    }
    if (!looks_like_boot_sector(b)) {
        reason = "no FAT boot sector";
        return false;
    }
    v.base = place.offset;
    v.bytes_per_sector = le16(&b[11]);
    v.sectors_per_cluster = b[13];
    v.cluster_bytes = v.bytes_per_sector * v.sectors_per_cluster;
    std::uint32_t reserved = le16(&b[14]);
    v.fat_count = b[16];
    v.root_entries = le16(&b[17]);
    v.total_sectors = le16(&b[19]) ? le16(&b[19]) : le32(&b[32]);
    v.sectors_per_fat = le16(&b[22]);
    // A FAT32 boot sector: no 16-bit FAT size, no fixed root, a 32-bit FAT size, version 0.
    const bool fat32 = v.sectors_per_fat == 0;
    std::uint32_t fsinfo = 0;
    if (fat32) {
        v.sectors_per_fat = le32(&b[36]);
        v.root_cluster = le32(&b[44]);
        fsinfo = le16(&b[48]);
        if (v.root_entries != 0 || le16(&b[19]) != 0 || le16(&b[42]) != 0 || v.sectors_per_fat == 0) {
            reason = "its FAT32 boot sector holds impossible values";
            return false;
        }
        if (le16(&b[40]) & fat32_mirroring_off) {
            reason = "its FAT copies are not kept alike (FAT32 mirroring is off)";
            return false;
        }
    } else if (v.root_entries == 0) {
        reason = "its boot sector holds impossible values";
        return false;
    }
    if (v.cluster_bytes > largest_cluster_bytes) {
        reason = "its clusters are of " + std::to_string(v.cluster_bytes) + " bytes, and DOS takes at most " +
                 std::to_string(largest_cluster_bytes) + " (a volume formatted for Windows NT)";
        return false;
    }
    if (v.fat_count == 0 || v.fat_count > 4 || v.total_sectors == 0) {
        reason = "its boot sector holds impossible values";
        return false;
    }
    if (static_cast<std::uint64_t>(v.total_sectors) * v.bytes_per_sector > place.bytes) {
        reason = "the volume is larger than the room it has in the file";
        return false;
    }
    std::uint32_t root_sectors = (v.root_entries * entry_bytes + v.bytes_per_sector - 1) / v.bytes_per_sector;
    std::uint64_t root_sector = reserved + static_cast<std::uint64_t>(v.fat_count) * v.sectors_per_fat;
    std::uint64_t data_sector = root_sector + root_sectors;
    if (data_sector >= v.total_sectors) {
        reason = "its boot sector leaves no room for data";
        return false;
    }
    v.fat_sector = reserved;
    v.root_sector = static_cast<std::uint32_t>(root_sector);
    v.data_sector = static_cast<std::uint32_t>(data_sector);
    v.clusters = (v.total_sectors - v.data_sector) / v.sectors_per_cluster;
    v.total_bytes = static_cast<std::uint64_t>(v.total_sectors) * v.bytes_per_sector;
    // The cluster count alone says which FAT a volume has.
    if (v.clusters == 0 || (!fat32 && v.clusters >= fat16_cluster_limit)) {
        reason = "its cluster count fits neither FAT12 nor FAT16";
        return false;
    }
    if (fat32 && (v.clusters < fat16_cluster_limit || v.clusters > fat32_cluster_limit)) {
        reason = "its cluster count does not fit FAT32";
        return false;
    }
    v.fat_bits = fat32 ? 32 : v.clusters < fat12_cluster_limit ? 12 : 16;
    std::uint64_t fat_needed = v.fat_bits == 32   ? (v.clusters + 2) * 4ull
                               : v.fat_bits == 16 ? (v.clusters + 2) * 2ull
                                                  : ((v.clusters + 2) * 3ull + 1) / 2;
    if (static_cast<std::uint64_t>(v.sectors_per_fat) * v.bytes_per_sector < fat_needed) {
        reason = "its FAT is too small for its clusters";
        return false;
    }
    if (fat32 && !valid_cluster(v, v.root_cluster)) {
        reason = "its root directory's cluster lies outside the volume";
        return false;
    }
    // Only the part of the FAT that has clusters is kept (plus the byte a FAT12 pair needs).
    v.fat.assign(static_cast<std::size_t>(fat_needed) + 1, 0);
    if (!store_read(*v.store, sector_offset(v, v.fat_sector),
                    std::span<std::uint8_t>(v.fat.data(), static_cast<std::size_t>(fat_needed)))) {
        reason = "its FAT cannot be read";
        return false;
    }
    if (v.fat[0] != b[21] || b[21] < 0xF0) {
        reason = "its FAT does not begin with the media byte";
        return false;
    }
    v.taken_at_mount.assign((v.clusters + 2 + 63) / 64, 0);
    v.mount_values.clear();
    for (std::uint32_t n = 2; n < v.clusters + 2; ++n) {
        std::uint32_t x = fat_get(v, n);
        if (x != 0) v.taken_at_mount[n / 64] |= std::uint64_t{1} << (n % 64);
        if (x == 0) {
            ++v.free_clusters;
        } else if (!is_end(v, x) && !is_bad(v, x) && !valid_cluster(v, x)) {
            reason = x == 1 || x > entry_max(v) - 16 ? "its FAT holds impossible values" : "a cluster chain leaves the volume";
            return false;
        }
    }
    // FSInfo: kept only when sound; its hint says where DOS looks for a free cluster first.
    if (fat32 && fsinfo != 0 && fsinfo < reserved) {
        std::array<std::uint8_t, store_sector_bytes> s{};
        if (store_read(*v.store, sector_offset(v, fsinfo), s) && fsinfo_sound(s)) {
            v.fsinfo_sector = fsinfo;
            std::uint32_t hint = le32(&s[fsinfo_next_at]);
            if (valid_cluster(v, hint)) v.next_free = hint;
        }
    }
    return true;
}

bool store_fsinfo(FatVolume& v) {
    if (v.fat_bits != 32 || v.fsinfo_sector == 0 || !v.space_changed) return true;
    std::array<std::uint8_t, store_sector_bytes> s{};
    if (!store_read(*v.store, sector_offset(v, v.fsinfo_sector), s) || !fsinfo_sound(s)) return false;
    // The whole FAT was counted at mount and every change since: the count is known true.
    put_le32(&s[fsinfo_free_at], v.free_clusters);
    put_le32(&s[fsinfo_next_at], valid_cluster(v, v.next_free) ? v.next_free : fsinfo_unknown);
    if (!store_write(*v.store, sector_offset(v, v.fsinfo_sector), s)) return false;
    v.space_changed = false;
    return true;
}

}  // namespace media::fat
