// The FAT of a volume: entries read and set (every copy written alike), cluster chains
// followed, taken from and given back to the free clusters.
#include <algorithm>

#include "platform/media/fat_layout.h"

namespace media::fat {

std::uint32_t fat_get(const FatVolume& v, std::uint32_t n) {
    if (v.fat_bits == 32) return le32(v.fat.data() + 4 * n) & fat32_entry_mask;
    if (v.fat_bits == 16) return le16(v.fat.data() + 2 * n);
    std::uint16_t w = le16(v.fat.data() + n + n / 2);
    return (n & 1) ? static_cast<std::uint32_t>(w >> 4) : static_cast<std::uint32_t>(w & 0x0FFF);
}

void put_entry(std::vector<std::uint8_t>& fat, int fat_bits, std::uint32_t n, std::uint32_t value) {
    const std::size_t at = fat_bits == 32 ? 4 * n : fat_bits == 16 ? 2 * n : n + n / 2;
    if (fat_bits == 32) {
        std::uint32_t kept = le32(fat.data() + at) & ~fat32_entry_mask;
        put_le32(fat.data() + at, kept | (value & fat32_entry_mask));
    } else if (fat_bits == 16) {
        put_le16(fat.data() + at, value);
    } else {
        std::uint16_t w = le16(fat.data() + at);
        w = (n & 1) ? static_cast<std::uint16_t>((w & 0x000F) | (value << 4))
                    : static_cast<std::uint16_t>((w & 0xF000) | (value & 0x0FFF));
        put_le16(fat.data() + at, w);
    }
}

bool fat_set(FatVolume& v, std::uint32_t n, std::uint32_t value) {
    forget_directories_with(v, n);
    std::uint32_t old = fat_get(v, n);
    std::size_t at = v.fat_bits == 32 ? 4 * n : v.fat_bits == 16 ? 2 * n : n + n / 2;
    std::size_t bytes = v.fat_bits == 32 ? 4 : 2;
    const std::array<std::uint8_t, 4> before{v.fat[at], v.fat[at + 1], bytes == 4 ? v.fat[at + 2] : std::uint8_t{0},
                                             bytes == 4 ? v.fat[at + 3] : std::uint8_t{0}};
    // The file system as it was keeps its chains until the commit lets go of them.
    if (taken_at_mount(v, n) && old != value) v.mount_values.try_emplace(n, old);
    put_entry(v.fat, v.fat_bits, n, value);
    const auto copy_at = [&](std::uint32_t copy) {
        return v.base + (static_cast<std::uint64_t>(v.fat_sector) + copy * v.sectors_per_fat) * v.bytes_per_sector + at;
    };
    for (std::uint32_t copy = 0; copy < v.fat_count; ++copy) {
        if (store_write(*v.store, copy_at(copy), std::span<const std::uint8_t>(v.fat.data() + at, bytes))) continue;
        // The entry stays as it was, in memory and in the copies already written.
        std::copy_n(before.begin(), bytes, v.fat.begin() + static_cast<std::ptrdiff_t>(at));
        for (std::uint32_t written = 0; written < copy; ++written)
            if (!store_write(*v.store, copy_at(written), std::span<const std::uint8_t>(before.data(), bytes)))
                mark_unsound(v, "a FAT entry could not be set back after a write failed");
        return false;
    }
    if (v.fat_bits == 32) v.space_changed = v.space_changed || (old == 0) != (value == 0);
    if (old == 0 && value != 0) --v.free_clusters;
    if (old != 0 && value == 0) {
        ++v.free_clusters;
        ++v.frees;
    }
    return true;
}

void mark_unsound(FatVolume& v, std::string_view why) {
    if (v.store->unclean.empty()) v.store->unclean = why;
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
// It stays free until the FAT takes it.
std::uint32_t find_free(FatVolume& v) {
    std::vector<std::uint32_t> found;
    return pick_free(v, 1, found) ? found[0] : 0;
}

bool pick_free(FatVolume& v, std::uint32_t count, std::vector<std::uint32_t>& out) {
    out.clear();
    if (count > v.free_clusters) return false;
    // Clusters free at the mount first: one the run gave back still holds a file of the
    // file system as it was until the commit, and is taken only when no other is left.
    const std::uint32_t start = v.next_free;
    for (bool given_back : {false, true})
        for (std::uint32_t i = 0; i < v.clusters && out.size() < count; ++i) {
            std::uint32_t n = 2 + (start - 2 + i) % v.clusters;
            if (fat_get(v, n) != 0 || taken_at_mount(v, n) != given_back) continue;
            out.push_back(n);
            v.next_free = n + 1 < v.clusters + 2 ? n + 1 : 2;
        }
    return out.size() == count;
}

bool chain_clusters(FatVolume& v, std::uint32_t last, const std::vector<std::uint32_t>& added) {
    std::size_t taken = 0;
    while (taken < added.size() &&
           fat_set(v, added[taken], taken + 1 < added.size() ? added[taken + 1] : end_mark(v)))
        ++taken;
    if (taken == added.size() && (last == 0 || added.empty() || fat_set(v, last, added[0]))) return true;
    for (std::size_t i = 0; i < taken; ++i)
        if (!fat_set(v, added[i], 0)) mark_unsound(v, "clusters could not be given back after a write failed");
    return false;
}

bool unchain_clusters(FatVolume& v, std::uint32_t last, const std::vector<std::uint32_t>& added) {
    bool undone = last == 0 || added.empty() || fat_set(v, last, end_mark(v));
    for (std::uint32_t n : added) undone = fat_set(v, n, 0) && undone;
    if (!undone) mark_unsound(v, "clusters could not be given back after a write failed");
    return undone;
}

std::uint64_t cluster_offset(const FatVolume& v, std::uint32_t n) {
    return v.base + (static_cast<std::uint64_t>(v.data_sector) + static_cast<std::uint64_t>(n - 2) * v.sectors_per_cluster) * v.bytes_per_sector;
}

bool zero_cluster(FatVolume& v, std::uint32_t n) {
    forget_directories_with(v, n);
    std::vector<std::uint8_t> zeros(v.cluster_bytes, 0);
    return store_write(*v.store, cluster_offset(v, n), zeros);
}

// Adds a cluster to the end of a chain (its last cluster given, 0 for none), zeroed before
// the FAT takes it. 0 when full or when a write fails (the FAT then as it was).
std::uint32_t append_cluster(FatVolume& v, std::uint32_t last) {
    std::uint32_t n = find_free(v);
    if (n == 0 || !zero_cluster(v, n) || !chain_clusters(v, last, {n})) return 0;
    return n;
}

}  // namespace media::fat
