// File and directory operations on a mounted volume as DOS makes them: find, read,
// write, truncate, stamp, create, make and remove directories, delete, rename, replace.
#include <algorithm>

#include "platform/media/fat_layout.h"

namespace media {

using namespace fat;

int volume_locate(FatVolume& v, const std::vector<std::string>& components, VolumeEntry& out, bool& found) {
    found = false;
    out = VolumeEntry{};
    out.entry.attributes = attribute_directory;  // the root
    std::uint32_t dir = 0;
    for (std::size_t i = 0; i < components.size(); ++i) {
        bool last = i + 1 == components.size();
        bool here = false;
        std::uint32_t slot = 0;
        Slot e{};
        if (!find_name(v, dir, components[i], slot, here)) return -1;
        if (here) {
            if (!read_slot(v, dir, slot, e)) return -1;
            out.entry = decode_volume_entry(v, e.data());
            out.directory = dir;
            out.slot = slot;
        }
        if (last) {
            found = here;
            if (!here) out = VolumeEntry{FatEntry{}, dir, 0};
            return 0;
        }
        if (!here || !out.entry.is_directory() || !valid_cluster(v, out.entry.first_cluster)) return -1;
        dir = out.entry.first_cluster;
    }
    return 0;
}

namespace {

// A place in a file's chain: its index-th cluster.
struct ChainPlace {
    std::uint32_t index = 0;
    std::uint32_t cluster = 0;  // 0: the chain is empty
};

// Where walking the file's chain towards cluster number index may start: the place kept
// from the last read or write when it lies on the way and still holds; else the first
// cluster, once the whole chain is found sound (on the volume, ending, no loop). false when
// it is not.
bool walk_start(const FatVolume& v, const VolumeEntry& file, std::uint32_t index, ChainPlace& place) {
    if (file.chain_cluster != 0 && file.chain_first == file.entry.first_cluster && file.chain_frees == v.frees &&
        file.chain_index <= index) {
        place = {file.chain_index, file.chain_cluster};
        return true;
    }
    place = {0, file.entry.first_cluster};
    if (file.entry.first_cluster == 0) return true;
    std::uint32_t count = 0;
    for (std::uint32_t n = file.entry.first_cluster; !is_end(v, n); n = fat_get(v, n))
        if (!valid_cluster(v, n) || ++count > v.clusters) return false;
    return true;
}

void keep_place(const FatVolume& v, VolumeEntry& file, ChainPlace place) {
    file.chain_first = file.entry.first_cluster;
    file.chain_index = place.index;
    file.chain_cluster = place.cluster;
    file.chain_frees = v.frees;
}

// The cluster after place's; false when the chain leaves the volume or ends (end set).
bool step(const FatVolume& v, ChainPlace& place, bool& end) {
    const std::uint32_t next = fat_get(v, place.cluster);
    end = is_end(v, next);
    if (end || !valid_cluster(v, next) || place.index + 1 >= v.clusters) return false;
    place = {place.index + 1, next};
    return true;
}

// Walks from place towards cluster number index: at it, or at the chain's last cluster when
// the chain ends before it. false when the chain is damaged on the way.
bool walk_to(const FatVolume& v, ChainPlace& place, std::uint32_t index) {
    if (place.cluster != 0 && !valid_cluster(v, place.cluster)) return false;
    bool end = false;
    while (place.cluster != 0 && place.index < index)
        if (!step(v, place, end)) return end;
    return true;
}

}  // namespace

int volume_read(FatVolume& v, VolumeEntry& file, std::uint32_t position, std::span<char> out) {
    if (position >= file.entry.size) return 0;
    std::size_t wanted = std::min<std::size_t>(out.size(), file.entry.size - position);
    const auto first_index = static_cast<std::uint32_t>(position / v.cluster_bytes);
    ChainPlace place;
    if (!walk_start(v, file, first_index, place) || !walk_to(v, place, first_index) || place.cluster == 0 ||
        place.index != first_index)
        return volume_failed;
    std::size_t done = 0;
    while (done < wanted) {
        std::uint64_t at = position + done;
        std::size_t within = static_cast<std::size_t>(at % v.cluster_bytes);
        std::size_t take = std::min<std::size_t>(wanted - done, v.cluster_bytes - within);
        const std::uint32_t run_start = place.cluster;
        bool end = false;
        ChainPlace next = place;
        // Clusters that follow each other on the volume are one read.
        while (done + take < wanted) {
            if (!step(v, next, end)) return volume_failed;  // the file is longer than its chain
            if (next.cluster != place.cluster + 1) break;
            place = next;
            take = std::min<std::size_t>(wanted - done, take + v.cluster_bytes);
        }
        auto bytes = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()) + done, take);
        if (!store_read(*v.store, cluster_offset(v, run_start) + within, bytes))
            return volume_unreadable;
        done += take;
        if (done < wanted) place = next;
    }
    keep_place(v, file, place);
    return static_cast<int>(done);
}

namespace {

// Writes data at position, which lies within the file or at its end. The clusters the chain
// lacks are picked from the free ones and taken only once the data is in them, and the entry
// is written last: a write that fails leaves the file's size, chain and entry as they were,
// and the FAT with them.
int write_within(FatVolume& v, VolumeEntry& file, std::uint32_t position, std::span<const char> data) {
    std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(position) + data.size(), 0xFFFFFFFFu);
    std::uint64_t needed = (end + v.cluster_bytes - 1) / v.cluster_bytes;
    if (needed == 0) return 0;
    // The clusters this write lands in, from the one that holds position: those the chain
    // has, then as many new ones as it needs.
    const auto first_index = static_cast<std::uint32_t>(position / v.cluster_bytes);
    ChainPlace place;
    if (!walk_start(v, file, first_index, place) || !walk_to(v, place, first_index)) return volume_failed;
    std::vector<std::uint32_t> clusters;  // of indices first_index and on
    std::uint64_t length = place.cluster == 0 ? 0 : place.index + 1;  // of the chain as far as known
    if (place.cluster != 0 && place.index == first_index) clusters.push_back(place.cluster);
    bool chain_ended = place.cluster == 0 || place.index < first_index;
    while (!chain_ended && length < needed) {
        ChainPlace next = place;
        bool at_end = false;
        if (!step(v, next, at_end)) {
            if (!at_end) return volume_failed;
            chain_ended = true;
            break;
        }
        place = next;
        ++length;
        clusters.push_back(place.cluster);
    }
    // As DOS on a full disk: only what fits in the free clusters is written.
    if (chain_ended && needed > length + v.free_clusters) {
        needed = length + v.free_clusters;
        end = std::min<std::uint64_t>(end, needed * v.cluster_bytes);
    }
    if (end <= position) return 0;
    const std::uint32_t last = place.cluster;  // the chain's last cluster when it grows (0: empty)
    std::vector<std::uint32_t> added;
    if (length < needed && !pick_free(v, static_cast<std::uint32_t>(needed - length), added)) return volume_failed;
    for (std::size_t i = 0; i < added.size(); ++i)
        if (length + i >= first_index) clusters.push_back(added[i]);
    std::size_t count = static_cast<std::size_t>(end - position);
    std::size_t done = 0;
    while (done < count) {
        std::uint64_t at = position + done;
        std::size_t within = static_cast<std::size_t>(at % v.cluster_bytes);
        std::size_t take = std::min<std::size_t>(count - done, v.cluster_bytes - within);
        const std::size_t slot = static_cast<std::size_t>(at / v.cluster_bytes) - first_index;
        // Clusters that follow each other on the volume are one write.
        for (std::size_t next = slot + 1; done + take < count && next < clusters.size() &&
                                          clusters[next] == clusters[next - 1] + 1;
             ++next)
            take = std::min<std::size_t>(count - done, take + v.cluster_bytes);
        auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()) + done, take);
        if (!store_write(*v.store, cluster_offset(v, clusters[slot]) + within, bytes)) return volume_failed;
        done += take;
    }
    if (!chain_clusters(v, last, added)) return volume_failed;
    VolumeEntry grown = file;
    if (last == 0 && !added.empty()) grown.entry.first_cluster = added[0];
    grown.entry.size = std::max<std::uint32_t>(file.entry.size, static_cast<std::uint32_t>(end));
    grown.entry.attributes |= attribute_archive;
    stamp_now(grown.entry.date, grown.entry.time);
    if (!store_entry(v, grown, true)) {
        unchain_clusters(v, last, added);
        return volume_failed;
    }
    file = grown;
    // The place kept is the cluster of the write's last byte.
    const auto last_index = static_cast<std::uint32_t>((end - 1) / v.cluster_bytes);
    keep_place(v, file, {last_index, clusters[last_index - first_index]});
    return static_cast<int>(done);
}

}  // namespace

int volume_write(FatVolume& v, VolumeEntry& file, std::uint32_t position, std::span<const char> data) {
    if (!v.store->writable || file.entry.is_directory()) return volume_failed;
    if (position <= file.entry.size) return write_within(v, file, position, data);
    // Past the end: the gap is filled with zeros, in the same write as the data.
    const std::uint32_t gap = position - file.entry.size;
    std::vector<char> filled(gap, 0);
    filled.insert(filled.end(), data.begin(), data.end());
    const int put = write_within(v, file, file.entry.size, filled);
    if (put < 0) return put;
    return static_cast<std::uint32_t>(put) <= gap ? 0 : put - static_cast<int>(gap);
}

int volume_truncate(FatVolume& v, VolumeEntry& file, std::uint32_t size) {
    if (!v.store->writable || size > file.entry.size) return -1;
    std::vector<std::uint32_t> clusters;
    if (!chain(v, file.entry.first_cluster, clusters)) return -1;
    std::size_t keep = (static_cast<std::uint64_t>(size) + v.cluster_bytes - 1) / v.cluster_bytes;
    if (keep < clusters.size()) {
        if (keep == 0) {
            file.entry.first_cluster = 0;
        } else if (!fat_set(v, clusters[keep - 1], end_mark(v))) {
            return -1;
        }
        for (std::size_t i = keep; i < clusters.size(); ++i)
            if (!fat_set(v, clusters[i], 0)) return -1;
    }
    file.entry.size = size;
    return store_entry(v, file) ? 0 : -1;
}

int volume_set_time(FatVolume& v, VolumeEntry& file, std::uint16_t date, std::uint16_t time) {
    if (!v.store->writable) return -1;
    file.entry.date = date;
    file.entry.time = time;
    return store_entry(v, file) ? 0 : -1;
}

int volume_set_attributes(FatVolume& v, VolumeEntry& file, std::uint8_t attributes) {
    if (!v.store->writable || file.entry.is_directory()) return -1;
    file.entry.attributes = attributes & (attribute_read_only | 0x02 | 0x04 | attribute_archive);
    return store_entry(v, file) ? 0 : -1;
}

namespace {

// A new entry: its name, its attributes and the time it is made.
Slot new_slot(std::string_view name, std::uint8_t attributes) {
    Slot e{};
    encode_name(name, e.data());
    e[11] = attributes;
    stamp_created(e.data());
    return e;
}

}  // namespace

int volume_create(FatVolume& v, std::uint32_t directory, std::string_view name, VolumeEntry& out) {
    if (!v.store->writable) return -1;
    std::uint32_t slot = 0;
    if (!take_slot(v, directory, slot)) return -1;
    const Slot e = new_slot(name, attribute_archive);
    if (!write_slot(v, directory, slot, e)) return -1;
    out = VolumeEntry{decode_volume_entry(v, e.data()), directory, slot};
    return 0;
}

int volume_make_directory(FatVolume& v, std::uint32_t directory, std::string_view name) {
    if (!v.store->writable) return -1;
    // The slot first (the parent may grow by a cluster), then the new directory's cluster
    // with "." and ".." in it, then the FAT, and the entry last: a write that fails leaves
    // no half-made directory.
    std::uint32_t slot = 0;
    if (!take_slot(v, directory, slot)) return -1;
    const std::uint32_t cluster = find_free(v);
    if (cluster == 0) return -1;
    Slot e = new_slot(name, attribute_directory);
    set_entry_cluster(v, e.data(), cluster);
    // "." and "..": the directory itself and its parent (0 for the root), made when it is.
    std::vector<std::uint8_t> content(v.cluster_bytes, 0);
    Slot dot = e;
    encode_name("", dot.data());
    dot[0] = '.';
    Slot dots = dot;
    dots[1] = '.';
    set_entry_cluster(v, dots.data(), directory);
    std::copy(dot.begin(), dot.end(), content.begin());
    std::copy(dots.begin(), dots.end(), content.begin() + entry_bytes);
    if (!store_write(*v.store, cluster_offset(v, cluster), content) || !chain_clusters(v, 0, {cluster})) return -1;
    if (!write_slot(v, directory, slot, e)) {
        unchain_clusters(v, 0, {cluster});
        return -1;
    }
    return 0;
}

int volume_remove_directory(FatVolume& v, const VolumeEntry& entry) {
    if (!v.store->writable || !entry.entry.is_directory()) return -1;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint32_t> clusters;
    if (!read_directory(v, entry.entry.first_cluster, raw, clusters)) return -1;
    for (std::size_t at = 0; at + entry_bytes <= raw.size() && raw[at] != 0; at += entry_bytes)
        if (raw[at] != deleted_mark && raw[at] != '.') return -1;  // not empty
    return free_chain(v, entry.entry.first_cluster) && free_slot(v, entry.directory, entry.slot) ? 0 : -1;
}

int volume_delete(FatVolume& v, const VolumeEntry& entry) {
    if (!v.store->writable || entry.entry.is_directory() || (entry.entry.attributes & attribute_read_only)) return -1;
    return free_chain(v, entry.entry.first_cluster) && free_slot(v, entry.directory, entry.slot) ? 0 : -1;
}

int volume_rename(FatVolume& v, const VolumeEntry& from, std::uint32_t directory, std::string_view name) {
    if (!v.store->writable) return -1;
    bool is_directory = from.entry.is_directory();
    if (is_directory && directory != from.directory && lies_within(v, directory, from.entry.first_cluster)) return -1;
    Slot e{};
    if (!entry_slot(v, from, e)) return -1;
    encode_name(name, e.data());
    std::uint32_t slot = 0;
    if (directory == from.directory) {
        // In place; long-name pieces of the old name would no longer match it.
        if (!free_slot(v, from.directory, from.slot)) return -1;
        return write_slot(v, from.directory, from.slot, e) ? 0 : -1;
    }
    if (!take_slot(v, directory, slot) || !write_slot(v, directory, slot, e) || !free_slot(v, from.directory, from.slot))
        return -1;
    if (!is_directory) return 0;
    Slot dots{};
    if (!read_slot(v, from.entry.first_cluster, 1, dots)) return -1;
    set_entry_cluster(v, dots.data(), directory);
    return write_slot(v, from.entry.first_cluster, 1, dots) ? 0 : -1;
}

int volume_replace(FatVolume& v, const VolumeEntry& from, const VolumeEntry& to) {
    if (!v.store->writable || from.entry.is_directory() || to.entry.is_directory() ||
        (to.entry.attributes & attribute_read_only))
        return -1;
    if (from.directory == to.directory && from.slot == to.slot) return 0;
    Slot source{}, target{};
    std::vector<std::uint32_t> old_clusters;
    if (!entry_slot(v, from, source) || !entry_slot(v, to, target) || !chain(v, to.entry.first_cluster, old_clusters))
        return -1;
    std::copy(target.begin(), target.begin() + 11, source.begin());  // to's name, from's content
    source[11] = target[11] | attribute_archive;                       // and to's attributes
    if (!write_slot(v, to.directory, to.slot, source)) return -1;
    if (to.entry.first_cluster != from.entry.first_cluster && !free_chain(v, to.entry.first_cluster)) return -1;
    return free_slot(v, from.directory, from.slot) ? 0 : -1;
}

// DOS 7.1 reports a FAT32 drive through function 36h in 16-bit cluster counts of at most
// 32 KiB: a larger drive, or more free space, shows as 65,535 clusters of 32 KiB
// (2,147,450,880 bytes), as FAT16's largest drive.
void volume_space(const FatVolume& v, std::uint64_t& free, std::uint64_t& total, std::uint32_t& cluster) {
    constexpr std::uint64_t reported_limit = 65535ull * largest_cluster_bytes;
    cluster = v.cluster_bytes;
    total = std::min(static_cast<std::uint64_t>(v.clusters) * v.cluster_bytes, reported_limit);
    free = std::min(static_cast<std::uint64_t>(v.free_clusters) * v.cluster_bytes, reported_limit);
}
}  // namespace media
