// Mounting a volume: its layout loaded, every directory and cluster chain checked whole,
// the label found; hard-disk images over a file store, diskettes held in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/host_io.h"
#include "platform/media/diskette_formats.h"
#include "platform/media/fat_layout.h"
#include "platform/media/short_names.h"

namespace media {

using namespace fat;

namespace {

// True when FAT copy n on the volume holds what the FAT in memory holds (the part that has
// clusters), compared a piece at a time: a FAT32 volume's FAT is never held twice.
bool fat_copy_matches(FatVolume& v, std::uint32_t n) {
    constexpr std::size_t piece_bytes = 64 * 1024;
    const std::size_t bytes = v.fat.size() - 1;
    const std::uint64_t at =
        v.base + (static_cast<std::uint64_t>(v.fat_sector) + static_cast<std::uint64_t>(n) * v.sectors_per_fat) *
                     v.bytes_per_sector;
    std::vector<std::uint8_t> piece(std::min(bytes, piece_bytes));
    for (std::size_t done = 0; done < bytes; done += piece.size()) {
        const std::span<std::uint8_t> part(piece.data(), std::min(piece.size(), bytes - done));
        if (!store_read(*v.store, at + done, part) ||
            !std::equal(part.begin(), part.end(), v.fat.begin() + static_cast<std::ptrdiff_t>(done)))
            return false;
    }
    return true;
}

// Walks every directory from the root: each chain must stay on the volume, end, and own
// its clusters alone; each file must fit its chain. Finds the label, and marks in owned
// the clusters the chains hold; strict (before a commit): each chain is as long as its
// file's size needs, no longer, but for those that were longer at the mount (noted in
// v.overlong_at_mount when not strict). false with a reason.
bool check_tree(FatVolume& v, std::string& reason, std::vector<std::uint8_t>& owned, bool strict = false) {
    owned.assign(v.clusters + 2, 0);
    auto claim = [&](std::uint32_t first, std::vector<std::uint32_t>& clusters) {
        clusters.clear();
        for (std::uint32_t n = first; !is_end(v, n); n = fat_get(v, n)) {
            if (!valid_cluster(v, n)) {
                reason = "a cluster chain leaves the volume";
                return false;
            }
            if (owned[n]) {
                reason = "a cluster chain loops or is shared by two files";
                return false;
            }
            owned[n] = 1;
            clusters.push_back(n);
        }
        return true;
    };
    std::vector<std::uint32_t> pending = {0};
    std::vector<std::uint8_t> raw;
    std::vector<std::uint32_t> clusters;
    while (!pending.empty()) {
        std::uint32_t dir = pending.back();
        pending.pop_back();
        if (!fixed_root(v, dir) && !claim(directory_cluster(v, dir), clusters)) return false;
        if (!read_directory(v, dir, raw, clusters)) {
            if (dir == 0) {
                reason = "its root directory cannot be read";
                return false;
            }
            // A sector that cannot be read fails when it is met; a commit is not made.
            if (!v.store->writable) continue;
            reason = "a directory cannot be read";
            return false;
        }
        for (std::size_t at = 0; at + entry_bytes <= raw.size(); at += entry_bytes) {
            const std::uint8_t* e = raw.data() + at;
            if (e[0] == 0) break;
            if (dir == 0 && !v.has_label && e[0] != deleted_mark && e[11] != attribute_long_name &&
                (e[11] & attribute_label) && !(e[11] & attribute_directory)) {
                v.label = trimmed(e, label_chars);
                v.has_label = !v.label.empty();
            }
            if (!names_entry(e)) continue;
            FatEntry entry = decode_volume_entry(v, e);
            if (entry.is_directory()) {
                if (!valid_cluster(v, entry.first_cluster)) {
                    reason = "a directory's cluster lies outside the volume";
                    return false;
                }
                pending.push_back(entry.first_cluster);
                continue;
            }
            std::vector<std::uint32_t> file_clusters;
            if (entry.first_cluster != 0 && !claim(entry.first_cluster, file_clusters)) return false;
            if (static_cast<std::uint64_t>(file_clusters.size()) * v.cluster_bytes < entry.size) {
                reason = "a file is longer than its cluster chain";
                return false;
            }
            if (file_clusters.size() != (static_cast<std::uint64_t>(entry.size) + v.cluster_bytes - 1) / v.cluster_bytes) {
                const std::pair<std::uint32_t, std::size_t> chain_of{entry.first_cluster, file_clusters.size()};
                if (!strict) {
                    v.overlong_at_mount.push_back(chain_of);
                } else if (!std::binary_search(v.overlong_at_mount.begin(), v.overlong_at_mount.end(), chain_of)) {
                    reason = "a file's cluster chain is longer than its size";
                    return false;
                }
            }
        }
    }
    return true;
}

// Before the run's first change, the blocks of the clusters the FAT calls free go into
// the image in place: no reader of the file system as it is looks at them. Everything else
// of the volume (boot area, FATs, root directory, clusters in use, its tail) stays journalled,
// also where another volume of the image would call it free.
void mark_free_clusters(FatVolume& v) {
    ImageStore& store = *v.store;
    if (store.fd < 0 || !store.writable) return;
    bool in_place = store.dirty.empty() && store.journalled.empty() && !store.direct_written && !store.finished;
    // A reader may go by any FAT copy: where they differ, nothing is written in place.
    for (std::uint32_t n = 1; n < v.fat_count && in_place; ++n) in_place = fat_copy_matches(v, n);
    store_pin(store, v.base, cluster_offset(v, 2) - v.base);
    const std::uint32_t last = v.clusters + 2;
    for (std::uint32_t n = 2, end = 2; n < last; n = end) {
        const bool free = fat_get(v, n) == 0;
        for (end = n + 1; end < last && (fat_get(v, end) == 0) == free;) ++end;
        const std::uint64_t bytes = static_cast<std::uint64_t>(end - n) * v.cluster_bytes;
        if (!free) store_pin(store, cluster_offset(v, n), bytes);
        else if (in_place) store_mark_free(store, cluster_offset(v, n), bytes);
    }
    const std::uint64_t tail = cluster_offset(v, last);
    if (v.base + v.total_bytes > tail) store_pin(store, tail, v.base + v.total_bytes - tail);
}

bool mount_checked(FatVolume& v, const VolumePlace& place, std::string& reason) {
    std::vector<std::uint8_t> owned;
    v.overlong_at_mount.clear();
    if (!load_volume(v, place, reason) || !check_tree(v, reason, owned)) return false;
    std::sort(v.overlong_at_mount.begin(), v.overlong_at_mount.end());
    v.lost_at_mount.clear();
    for (std::uint32_t n = 2; n < v.clusters + 2; ++n)
        if (const std::uint32_t x = fat_get(v, n); x != 0 && !owned[n] && !is_bad(v, x)) v.lost_at_mount.push_back(n);
    return true;
}

// True when every FAT copy holds what the first holds (the part that has clusters).
bool fat_copies_alike(FatVolume& v) {
    for (std::uint32_t n = 1; n < v.fat_count; ++n)
        if (!fat_copy_matches(v, n)) return false;
    return true;
}

}  // namespace

std::shared_ptr<FatVolume> mount_hard_disk(const std::string& path, int partition, bool readonly, std::string& reason) {
    auto volume = std::make_shared<FatVolume>();
    VolumePlace place;
    volume->store = open_shared_store(path, !readonly, reason);
    if (!volume->store ||
        find_fat_volume(*volume->store, partition, place, reason) != 0 || !mount_checked(*volume, place, reason))
        return nullptr;
    // DOS writes its FAT copies one after the other, and a crash between the writes leaves them
    // differing: a run would write over a table that its readers do not agree on.
    if (volume->store->writable && !fat_copies_alike(*volume)) {
        reason = "its FAT copies differ, as a crash between DOS's writes of them leaves them: a disk check makes them "
                 "alike (fsck.fat -a, SCANDISK); nothing was written";
        return nullptr;
    }
    mark_free_clusters(*volume);
    return volume;
}

std::shared_ptr<FatVolume> mount_memory_diskette(std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> sector_errors,
                                                 std::string& reason) {
    auto volume = std::make_shared<FatVolume>();
    volume->store = std::make_shared<ImageStore>();
    volume->store->size = bytes.size();
    volume->store->memory = std::move(bytes);
    volume->store->sector_errors = std::move(sector_errors);
    VolumePlace place{0, volume->store->size};
    if (!mount_checked(*volume, place, reason)) return nullptr;
    return volume;
}
bool read_diskette_file(const std::string& path, std::size_t min_bytes, std::size_t max_bytes,
                        std::vector<std::uint8_t>& out, std::string& reason) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = "cannot be read";
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < static_cast<off_t>(min_bytes) || status.st_size > static_cast<off_t>(max_bytes)) {
        close(fd);
        reason = "not a diskette-sized file";
        return false;
    }
    out.resize(static_cast<std::size_t>(status.st_size));
    const bool whole = host_io::read_all_at(fd, 0, out);
    close(fd);
    if (!whole) {
        reason = "cannot be read";
        return false;
    }
    return true;
}

bool file_begins_with(const std::string& path, std::string_view start) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    std::string read(start.size(), '\0');
    const bool begins = ::read(fd, read.data(), read.size()) == static_cast<ssize_t>(read.size()) && read == start;
    close(fd);
    return begins;
}

std::shared_ptr<FatVolume> mount_decoded_diskette(const std::string& path, std::size_t max_bytes, DisketteDecoder decode,
                                                  std::string& reason) {
    std::vector<std::uint8_t> file;
    if (!read_diskette_file(path, 0, max_bytes, file, reason)) return nullptr;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> sector_errors;
    if (!decode(file, bytes, sector_errors, reason)) return nullptr;
    return mount_memory_diskette(std::move(bytes), std::move(sector_errors), reason);
}

const DisketteFormat* track_file_format(int cylinders, int heads, int sectors, std::vector<std::uint8_t>& bytes,
                                        std::vector<std::uint8_t>& sector_errors, std::string& reason) {
    const DisketteFormat* format = diskette_format_of(cylinders, heads, sectors);
    if (!format) {
        reason = "its geometry (" + std::to_string(cylinders) + " cylinders, " + std::to_string(heads) + " heads, " +
                 std::to_string(sectors) + " sectors) is no PC diskette format";
        return nullptr;
    }
    const std::size_t total = static_cast<std::size_t>(format->cylinders) * format->heads * format->sectors;
    bytes.assign(total * store_sector_bytes, 0);
    sector_errors.assign(total, store_error_sector_not_found);
    return format;
}

std::shared_ptr<FatVolume> mount_raw_diskette(const std::string& path, std::string& reason) {
    constexpr std::size_t raw_diskette_max_bytes = 4 * 1024 * 1024;  // far above a 2.88 MB diskette
    std::vector<std::uint8_t> bytes;
    if (!read_diskette_file(path, store_sector_bytes, raw_diskette_max_bytes, bytes, reason)) return nullptr;
    return mount_raw_diskette_bytes(std::move(bytes), reason);
}

std::shared_ptr<FatVolume> mount_raw_diskette_bytes(std::vector<std::uint8_t> bytes, std::string& reason) {
    // No diskette format has clusters past 4 KiB; an image that claims them would only be
    // measured as no known diskette and asked for again and again.
    constexpr std::uint32_t diskette_cluster_max = 4096;
    if (bytes.size() < store_sector_bytes || !looks_like_boot_sector(bytes)) {
        reason = "no FAT boot sector";
        return nullptr;
    }
    const std::uint32_t bytes_per_sector = le16(&bytes[11]);
    const std::uint32_t cluster = bytes_per_sector * bytes[13];
    if (cluster > diskette_cluster_max) {
        reason = "clusters of " + std::to_string(cluster) + " bytes, larger than any diskette has";
        return nullptr;
    }
    const std::uint32_t total_sectors = le16(&bytes[19]) ? le16(&bytes[19]) : le32(&bytes[32]);
    if (static_cast<std::uint64_t>(total_sectors) * bytes_per_sector > bytes.size()) {
        reason = "shorter than its boot sector says";
        return nullptr;
    }
    auto volume = mount_memory_diskette(std::move(bytes), {}, reason);
    if (volume && volume->fat_bits != 12) {
        reason = "not a FAT12 diskette";
        return nullptr;
    }
    return volume;
}

void check_before_commit(FatVolume& v) {
    ImageStore& store = *v.store;
    if (!store.writable || store.failed || store.read_failed || !store.unclean.empty()) return;
    if (store.dirty.empty() && store.journalled.empty()) return;  // the run changed nothing
    // Another program's change is told as such, not as the faults it makes.
    if (!store_unchanged_by_others(store)) return;
    std::string reason;
    // FSInfo made true before the run's changes are committed with it: a commit never
    // leaves a free count that is not.
    if (!store_fsinfo(v)) {
        store.failed = true;
        return;
    }
    for (std::uint32_t n = 0; n < v.fat_count && reason.empty(); ++n)
        if (!fat_copy_matches(v, n)) reason = "its FAT copies differ";
    std::vector<std::uint8_t> owned;
    std::uint32_t free = 0;
    if (reason.empty() && check_tree(v, reason, owned, true)) {
        for (std::uint32_t n = 2; n < v.clusters + 2 && reason.empty(); ++n) {
            std::uint32_t x = fat_get(v, n);
            if (x == 0) ++free;
            else if (!owned[n] && !is_bad(v, x) && !std::binary_search(v.lost_at_mount.begin(), v.lost_at_mount.end(), n))
                reason = "a cluster is taken that no file holds";
        }
        if (reason.empty() && free != v.free_clusters) reason = "its free clusters are miscounted";
    }
    if (!reason.empty()) store.unclean = reason;
    else add_commit_part(v);
}

}  // namespace media
