// Host folders as DOS media: case-blind lookup of DOS names that never leaves the folder
// (a symbolic link is a name that is taken, never followed), and the free and total bytes a folder medium reports.
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/host/letter_case.h"
#include "platform/media/fat_volume.h"
#include "platform/media/host_folder.h"
#include "platform/media/short_names.h"

namespace media {

namespace {

// DOS reports at most 65,535 clusters of 32 KiB: a large drive shows just below 2 GiB.
constexpr std::uint64_t largest_cluster_bytes = 32768;
constexpr std::uint64_t largest_cluster_count = 65535;
constexpr std::uint64_t host_space_cap = largest_cluster_bytes * largest_cluster_count;

// How well a host name answers to a DOS name: 0 exactly, 1 by case, 2 by its 8.3 cut.
int match_rank(std::string_view host_name, std::string_view wanted) {
    if (host_name == wanted) return 0;
    if (host_name.size() == wanted.size() &&
        std::equal(host_name.begin(), host_name.end(), wanted.begin(),
                   [](char a, char b) { return dos_upper(a) == b; }))
        return 1;
    return 2;
}

// The entry spelt exactly as the DOS name, of any kind.
bool find_host_entry_exact(int directory_fd, std::string_view dos_name, HostEntry& entry) {
    entry = HostEntry{};
    struct stat exact {};
    if (fstatat(directory_fd, std::string(dos_name).c_str(), &exact, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.host_name = dos_name;
        entry.status = exact;
        return true;
    }
    return false;
}

// Bytes in use below an open host directory, in whole clusters; subdirectories take one
// cluster each. Symbolic links and special files are not part of the medium.
std::int64_t used_below(int directory_fd, std::int64_t cluster) {
    int fd = dup(directory_fd);
    if (fd < 0) return 0;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return 0;
    }
    rewinddir(dir);
    std::int64_t used = 0;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        if (fstatat(directory_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(status.st_mode)) {
            used += (status.st_size + cluster - 1) / cluster * cluster;
        } else if (S_ISDIR(status.st_mode)) {
            used += cluster;
            int sub = openat(directory_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                used += used_below(sub, cluster);
                close(sub);
            }
        }
    }
    closedir(dir);
    return used;
}

// The host file system's figures for the folder, capped as DOS reports large drives.
void host_space(const Medium& medium, std::uint64_t& free, std::uint64_t& total) {
    struct statvfs figures {};
    free = total = 0;
    if (statvfs(medium.host_path.c_str(), &figures) != 0) return;
    const std::uint64_t host_total = static_cast<std::uint64_t>(figures.f_blocks) * figures.f_frsize;
    const std::uint64_t host_free = static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
    const std::uint64_t reserve = static_cast<std::uint64_t>(host_reserve_bytes(static_cast<std::int64_t>(host_total)));
    total = std::min<std::uint64_t>(host_total, host_space_cap);
    free = std::min<std::uint64_t>(host_free > reserve ? host_free - reserve : 0, total);
}

}  // namespace

namespace {

// Kept directories by medium and DOS path. A full table starts again: holders keep theirs.
constexpr std::size_t kept_directory_limit = 256;
std::unordered_map<std::string, std::shared_ptr<HostDirectory>> kept_directories;

std::string kept_key(const Medium& medium, const std::vector<std::string>& components, std::size_t count) {
    std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(&medium));
    for (std::size_t i = 0; i < count; ++i) {
        key += '\\';
        key += components[i];
    }
    return key;
}

// Every entry of the directory under the DOS name it answers to.
void list_directory(HostDirectory& directory) {
    directory.names.clear();
    directory.listed = false;
    int fd = dup(directory.fd);
    if (fd < 0) return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    rewinddir(dir);
    while (dirent* found = readdir(dir)) {
        std::string_view name = found->d_name;
        if (name == "." || name == "..") continue;
        std::string cut = host_name_cut(name);
        if (!cut.empty()) directory.names[cut].emplace_back(name);
    }
    closedir(dir);
    directory.listed = true;
}

}  // namespace

HostDirectory::~HostDirectory() {
    if (fd >= 0) close(fd);
}

std::shared_ptr<HostDirectory> host_directory(const Medium& medium, const std::vector<std::string>& components,
                                              std::size_t count) {
    std::string key = kept_key(medium, components, count);
    auto kept = kept_directories.find(key);
    if (kept != kept_directories.end()) return kept->second;
    auto directory = std::make_shared<HostDirectory>();
    if (count == 0) {
        directory->fd = open(medium.host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        std::shared_ptr<HostDirectory> parent = host_directory(medium, components, count - 1);
        HostEntry entry;
        if (parent && find_in_directory(*parent, components[count - 1], entry) && entry.is_directory())
            directory->fd = openat(parent->fd, entry.host_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (directory->fd < 0) return nullptr;
    if (kept_directories.size() >= kept_directory_limit) kept_directories.clear();
    kept_directories.emplace(std::move(key), directory);
    return directory;
}

bool find_in_directory(HostDirectory& directory, std::string_view dos_name, HostEntry& entry) {
    if (!directory.listed) {
        // The name as DOS spells it answers best; a miss lists the directory once.
        if (find_host_entry_exact(directory.fd, dos_name, entry)) return true;
        list_directory(directory);
        if (!directory.listed) return find_host_entry(directory.fd, dos_name, entry);
    }
    entry = HostEntry{};
    auto found = directory.names.find(std::string(dos_name));
    if (found == directory.names.end()) return false;
    // The best answer, as find_host_entry picks it.
    std::vector<std::string> candidates = found->second;
    std::sort(candidates.begin(), candidates.end(), [dos_name](const std::string& a, const std::string& b) {
        int rank_a = match_rank(a, dos_name), rank_b = match_rank(b, dos_name);
        return rank_a != rank_b ? rank_a < rank_b : a < b;
    });
    for (const std::string& name : candidates) {
        struct stat status {};
        if (fstatat(directory.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entry.host_name = name;
        entry.status = status;
        return true;
    }
    return false;
}

void note_entry_added(HostDirectory& directory, const std::string& host_name) {
    if (!directory.listed) return;
    std::string cut = host_name_cut(host_name);
    if (!cut.empty()) directory.names[cut].push_back(host_name);
}

void note_entry_removed(HostDirectory& directory, const std::string& host_name) {
    if (!directory.listed) return;
    auto found = directory.names.find(host_name_cut(host_name));
    if (found == directory.names.end()) return;
    std::erase(found->second, host_name);
    if (found->second.empty()) directory.names.erase(found);
}

void forget_host_directories() { kept_directories.clear(); }

int open_host_directory(const Medium& medium, const std::vector<std::string>& components,
                        std::size_t count) {
    int fd = open(medium.host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; fd >= 0 && i < count; ++i) {
        HostEntry entry;
        int next = -1;
        if (find_host_entry(fd, components[i], entry) && entry.is_directory())
            next = openat(fd, entry.host_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

bool find_host_entry(int directory_fd, std::string_view dos_name, HostEntry& entry) {
    // The name as DOS spells it is the best answer there can be: no need to list the folder.
    if (find_host_entry_exact(directory_fd, dos_name, entry)) return true;
    int fd = dup(directory_fd);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    rewinddir(dir);
    int best_rank = 3;
    while (dirent* found = readdir(dir)) {
        std::string_view name = found->d_name;
        if (host_name_cut(name) != dos_name) continue;
        int rank = match_rank(name, dos_name);
        if (rank > best_rank || (rank == best_rank && name >= entry.host_name)) continue;
        struct stat status {};
        if (fstatat(directory_fd, found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        best_rank = rank;
        entry.host_name = name;
        entry.status = status;
    }
    closedir(dir);
    return best_rank < 3;
}

bool is_limited(const Medium& medium) {
    return medium.kind == MediumKind::folder && (medium.free_bytes || medium.total_bytes);
}

std::int64_t cluster_round(const Medium& medium, std::int64_t bytes) {
    std::int64_t cluster = medium.cluster_bytes ? medium.cluster_bytes : 1;
    return (bytes + cluster - 1) / cluster * cluster;
}

std::int64_t free_bytes_now(Medium& medium) {
    if (!medium.baseline_known) {
        medium.baseline_used = 0;
        int fd = open(medium.host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            medium.baseline_used = used_below(fd, medium.cluster_bytes ? medium.cluster_bytes : 1);
            close(fd);
        }
        medium.baseline_known = true;
    }
    std::int64_t total = medium.total_bytes.value_or(0);
    std::int64_t free = medium.free_bytes ? static_cast<std::int64_t>(*medium.free_bytes) - medium.used_delta
                                          : total - medium.baseline_used - medium.used_delta;
    return std::clamp<std::int64_t>(free, 0, std::max<std::int64_t>(total, 0));
}

void account_used(Medium& medium, std::int64_t delta) {
    if (is_limited(medium)) medium.used_delta += delta;
}

void medium_space(Medium& medium, std::uint64_t& free, std::uint64_t& total, std::uint32_t& cluster) {
    if (medium.kind == MediumKind::volume) {
        volume_space(*medium.volume, free, total, cluster);
        return;
    }
    if (is_limited(medium)) {
        cluster = medium.cluster_bytes;
        free = static_cast<std::uint64_t>(free_bytes_now(medium));
        total = medium.total_bytes.value_or(0);
        return;
    }
    host_space(medium, free, total);
    cluster = 512;
    while (cluster < largest_cluster_bytes && total / cluster > largest_cluster_count) cluster *= 2;
}

// The total of a folder medium that free= limits without total= or type=: the host's
// figure cut to whole clusters, and never below free.
std::uint32_t limited_host_total(const Medium& medium) {
    std::uint64_t free = 0, total = 0;
    host_space(medium, free, total);
    std::uint64_t cluster = medium.cluster_bytes ? medium.cluster_bytes : 1;
    total = total / cluster * cluster;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(total, medium.free_bytes.value_or(0)));
}

}  // namespace media
