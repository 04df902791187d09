// The FAT of a volume: entries read and set (every copy written alike), cluster chains
// followed, taken from and given back to the free clusters.
#include "platform/media/fat_layout.h"

namespace drive_model::fat {

std::uint32_t fat_get(const FatVolume& v, std::uint32_t n) {
    if (v.fat_bits == 32) return get32(v.fat.data() + 4 * n) & fat32_entry_mask;
    if (v.fat_bits == 16) return get16(v.fat.data() + 2 * n);
    std::uint16_t w = get16(v.fat.data() + n + n / 2);
    return (n & 1) ? static_cast<std::uint32_t>(w >> 4) : static_cast<std::uint32_t>(w & 0x0FFF);
}

bool fat_set(FatVolume& v, std::uint32_t n, std::uint32_t value) {
    std::uint32_t old = fat_get(v, n);
    std::size_t at = v.fat_bits == 32 ? 4 * n : v.fat_bits == 16 ? 2 * n : n + n / 2;
    std::size_t bytes = v.fat_bits == 32 ? 4 : 2;
    if (v.fat_bits == 32) {
        std::uint32_t kept = get32(v.fat.data() + at) & ~fat32_entry_mask;
        set32(v.fat.data() + at, kept | (value & fat32_entry_mask));
        v.space_changed = v.space_changed || (old == 0) != (value == 0);
    } else if (v.fat_bits == 16) {
        set16(v.fat.data() + at, value);
    } else {
        std::uint16_t w = get16(v.fat.data() + at);
        w = (n & 1) ? static_cast<std::uint16_t>((w & 0x000F) | (value << 4))
                    : static_cast<std::uint16_t>((w & 0xF000) | (value & 0x0FFF));
        set16(v.fat.data() + at, w);
    }
    if (old == 0 && value != 0) --v.free_clusters;
    if (old != 0 && value == 0) {
        ++v.free_clusters;
        ++v.frees;
    }
    for (std::uint32_t copy = 0; copy < v.fat_count; ++copy) {
        std::uint64_t offset = v.base + (static_cast<std::uint64_t>(v.fat_sector) + copy * v.sectors_per_fat) * v.bytes_per_sector + at;
        if (!store_write(*v.store, offset, std::span<const std::uint8_t>(v.fat.data() + at, bytes))) return false;
    }
    return true;
}

// The clusters of a chain in order; false when it leaves the volume, meets a bad or free
// cluster, or loops.
bool chain(const FatVolume& v, std::uint32_t first, std::vector<std::uint32_t>& out) {
    out.clear();
    if (first == 0) return true;
    for (std::uint32_t n = first; !is_end(v, n); n = fat_get(v, n)) {
        if (!valid_cluster(v, n) || out.size() >= v.clusters) return false;
        out.push_back(n);
    }
    return true;
}

// Gives a chain's clusters back to the FAT; a damaged chain is left as it is.
bool free_chain(FatVolume& v, std::uint32_t first) {
    std::vector<std::uint32_t> clusters;
    if (!chain(v, first, clusters)) return false;
    for (std::uint32_t n : clusters)
        if (!fat_set(v, n, 0)) return false;
    return true;
}

// A free cluster, searched from where the last one was found; 0 when the volume is full.
std::uint32_t find_free(FatVolume& v) {
    if (v.free_clusters == 0) return 0;
    for (std::uint32_t i = 0; i < v.clusters; ++i) {
        std::uint32_t n = 2 + (v.next_free - 2 + i) % v.clusters;
        if (fat_get(v, n) == 0) {
            v.next_free = n + 1 < v.clusters + 2 ? n + 1 : 2;
            return n;
        }
    }
    return 0;
}

std::uint64_t cluster_offset(const FatVolume& v, std::uint32_t n) {
    return v.base + (static_cast<std::uint64_t>(v.data_sector) + static_cast<std::uint64_t>(n - 2) * v.sectors_per_cluster) * v.bytes_per_sector;
}

bool zero_cluster(FatVolume& v, std::uint32_t n) {
    std::vector<std::uint8_t> zeros(v.cluster_bytes, 0);
    return store_write(*v.store, cluster_offset(v, n), zeros);
}

// Adds a cluster to the end of a chain (its last cluster given, 0 for none). 0 when full.
std::uint32_t append_cluster(FatVolume& v, std::uint32_t last) {
    std::uint32_t n = find_free(v);
    if (n == 0 || !fat_set(v, n, end_mark(v))) return 0;
    if (last != 0 && !fat_set(v, last, n)) return 0;
    return n;
}

}  // namespace drive_model::fat
