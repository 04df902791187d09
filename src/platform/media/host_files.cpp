// The files of a host folder medium: opening, emptying, gathered writes, the space a write
// takes and the host's own copy (platform/media/host_files.h).
#include "platform/media/host_files.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/host_io.h"
#include "platform/media/host_folder.h"

namespace media {

namespace {

constexpr std::size_t behind_bytes = 128 * 1024;        // host writes gathered up to this size
constexpr std::int64_t reserve_step = 1024 * 1024;      // space set aside ahead of the writes
constexpr std::int64_t largest_file_bytes = 0xFFFFFFFF;  // a DOS file's size has 32 bits

constexpr std::size_t host_copy_bytes = 8 * 1024 * 1024;  // of one step: a break is looked for between steps

// The rest of host file from onto host file to, at their positions, copied by the host
// (copy_file_range): as much as the medium takes, as dos_write takes it. false when the host
// cannot copy between them, so that nothing was copied and the blocks go through the caller.
}  // namespace

int host_files_behind = 0;

// Opens the host file of an existing entry; only regular files, never through a link.
int open_host_file(int parent_fd, const std::string& host_name, int flags) {
    int fd = openat(parent_fd, host_name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// An existing host file emptied as DOS empties it, without writing through it: a new empty
// file with its permissions takes its name in one step, so that another name of the old
// file (a hard link, inside the drive or outside it) keeps its content. A descriptor or -1.
int replace_with_empty_file(int parent_fd, const std::string& host_name, mode_t mode, int access) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A name that begins with a dot has no DOS name: the drive never shows it.
        const std::string temporary = ".minstall-new-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        int fd = openat(parent_fd, temporary.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        if (fchmod(fd, mode) != 0 ||
            renameat(parent_fd, temporary.c_str(), parent_fd, host_name.c_str()) != 0) {
            close(fd);
            unlinkat(parent_fd, temporary.c_str(), 0);
            return -1;
        }
        return fd;
    }
    return -1;
}

namespace {

// Writes all of data to a host descriptor; bytes written, or -1 when none could be.
int write_host(int fd, const char* data, std::size_t size) {
    int error = 0;
    const std::size_t done = host_io::write_all(fd, std::string_view(data, size), &error);
    // A full disk takes what it can: that is a short write, not an error.
    if (done == 0 && error != 0 && error != ENOSPC && error != EDQUOT) return -1;
    return static_cast<int>(done);
}

// Where the next write of a host file lands, and the file's size, gathered writes counted.
std::int64_t write_position(const HostFile& file) {
    if (!file.behind.empty()) return file.behind_at + static_cast<std::int64_t>(file.behind.size());
    return lseek(file.fd, 0, SEEK_CUR);
}
std::int64_t logical_size(const HostFile& file) {
    struct stat status {};
    if (fstat(file.fd, &status) != 0) return -1;
    return std::max<std::int64_t>(status.st_size, file.behind.empty() ? 0 : write_position(file));
}

// The bytes a write of size bytes at position at takes on a limited medium: only what fits
// in its free clusters, as DOS writes on a full disk.
std::int64_t bytes_that_fit(Medium& medium, std::int64_t at, std::int64_t size, std::int64_t old_size) {
    std::int64_t room_end = cluster_round(medium, old_size) + free_bytes_now(medium) / medium.cluster_bytes * medium.cluster_bytes;
    return std::clamp<std::int64_t>(room_end - at, 0, size);
}

// The bytes of a write of size bytes at position at that a DOS file can hold: it ends at
// 4 GiB - 1 bytes.
std::int64_t bytes_a_file_holds(std::int64_t at, std::int64_t size) {
    return std::clamp<std::int64_t>(largest_file_bytes - at, 0, size);
}

// The bytes of such a write that a folder medium without limits takes: the host's disk is
// never filled past its reserve (host_reserve_bytes), so that a large archive entry meets a
// full disk as DOS tells it while the host keeps room for everything else.
std::int64_t bytes_the_host_takes(HostFile& file, std::int64_t at, std::int64_t size) {
    if (at + size <= file.reserved_end) return size;  // its space is set aside already
    struct statvfs figures {};
    if (fstatvfs(file.fd, &figures) != 0) return size;
    const std::int64_t free = static_cast<std::int64_t>(figures.f_bavail) * static_cast<std::int64_t>(figures.f_frsize);
    const std::int64_t total = static_cast<std::int64_t>(figures.f_blocks) * static_cast<std::int64_t>(figures.f_frsize);
    const std::int64_t reserve = host_reserve_bytes(total);
    if (reserve == 0) return size;  // the host's own full disk decides
    const std::int64_t held = std::max(file.reserved_end, logical_size(file));
    const std::int64_t room_end = held + std::max<std::int64_t>(0, free - reserve);
    return std::clamp<std::int64_t>(room_end - at, 0, size);
}

// Sets space aside on the host up to offset end; false when the host has none to give (or
// cannot set it aside), so that the write is made at once and meets the full disk itself.
bool reserve_room(HostFile& file, Medium& medium, std::int64_t end) {
    if (end <= file.reserved_end) return true;
    std::int64_t from = std::max(file.reserved_end, write_position(file));
    if (from < 0) return false;
    // Ahead by as much as the file already holds, up to a step: a small file asks for no
    // more than it needs.
    std::int64_t to = std::max(end, from + std::clamp<std::int64_t>(from, 0, reserve_step));
    // Never ahead into the host's reserve.
    if (!is_limited(medium)) to = std::max(end, end + bytes_the_host_takes(file, end, to - end));
    if (fallocate(file.fd, FALLOC_FL_KEEP_SIZE, from, to - from) != 0) {
        to = end;
        if (fallocate(file.fd, FALLOC_FL_KEEP_SIZE, from, to - from) != 0) return false;
    }
    file.reserved_end = to;
    return true;
}

}  // namespace

// Passes the gathered writes to the host. They had their space set aside, so only a device
// error can fail them; the close then reports it.
void flush_behind(HostFile& file) {
    if (file.behind.empty()) return;
    int written = write_host(file.fd, file.behind.data(), file.behind.size());
    if (written != static_cast<int>(file.behind.size())) file.behind_failed = true;
    file.behind.clear();
    --host_files_behind;
}

// Gives back the space set aside beyond the end of the file; cutting a file to its own
// size frees it.
void release_reserved(HostFile& file) {
    if (file.reserved_end == 0) return;
    struct stat status {};
    if (fstat(file.fd, &status) == 0 && status.st_size < file.reserved_end) ftruncate(file.fd, status.st_size);
    file.reserved_end = 0;
}

// True when size bytes written at the handle's position will all be taken, their space set
// aside where the host needs it.
bool host_file_has_room(HostFile& file, Medium& medium, std::int64_t size) {
    std::int64_t at = write_position(file);
    if (at < 0 || bytes_a_file_holds(at, size) != size) return false;
    if (is_limited(medium)) {
        std::int64_t old_size = logical_size(file);
        if (old_size < 0 || bytes_that_fit(medium, at, size, old_size) != size) return false;
    } else if (bytes_the_host_takes(file, at, size) != size) {
        return false;
    }
    return reserve_room(file, medium, at + size);
}

int host_file_write(HostFile& file, Medium& medium, std::span<const char> data) {
    const bool limited = is_limited(medium);
    std::size_t size = data.size();
    std::int64_t old_size = 0;
    const std::int64_t at = write_position(file);
    if (at < 0) return -1;
    size = static_cast<std::size_t>(bytes_a_file_holds(at, static_cast<std::int64_t>(size)));
    if (limited) {
        old_size = logical_size(file);
        if (old_size < 0) return -1;
        size = static_cast<std::size_t>(bytes_that_fit(medium, at, static_cast<std::int64_t>(size), old_size));
    } else {
        size = static_cast<std::size_t>(bytes_the_host_takes(file, at, static_cast<std::int64_t>(size)));
    }
    // A whole write whose space is certain is gathered; any other goes to the host at once,
    // after what was gathered, so that a short write shows here with its count.
    // The first write of a handle goes out at once: a file made in one write gains nothing
    // from gathering.
    int written = 0;
    const bool first = !file.wrote;
    file.wrote = true;
    if (!first && size == data.size() && size > 0 && size <= behind_bytes &&
        reserve_room(file, medium, at + static_cast<std::int64_t>(size))) {
        if (file.behind.size() + size > behind_bytes) flush_behind(file);
        if (file.behind.empty()) {
            if (file.behind.capacity() == 0) file.behind.reserve(behind_bytes);
            file.behind_at = at;
            ++host_files_behind;
        }
        file.behind.insert(file.behind.end(), data.begin(), data.end());
        written = static_cast<int>(size);
    } else {
        flush_behind(file);
        written = size ? write_host(file.fd, data.data(), size) : 0;
    }
    if (written > 0 && limited) {
        std::int64_t new_size = std::max(old_size, at + written);
        account_used(medium, cluster_round(medium, new_size) - cluster_round(medium, old_size));
    }
    if (written > 0) file.stamp_due = true;
    return written;
}

HostCopy host_copy_step(HostFile& from, HostFile& to, Medium& medium, bool first, std::int64_t& moved) {
    struct stat status {};
    const std::int64_t from_at = lseek(from.fd, 0, SEEK_CUR);
    const std::int64_t at = lseek(to.fd, 0, SEEK_CUR);
    if (from_at < 0 || at < 0 || fstat(from.fd, &status) != 0) {
        return first ? HostCopy::not_by_the_host : HostCopy::read_failed;
    }
    const std::int64_t rest = std::min<std::int64_t>(status.st_size - from_at, host_copy_bytes);
    if (rest <= 0) return HostCopy::done;
    std::int64_t size = bytes_a_file_holds(at, rest), old_size = 0;
    if (is_limited(medium)) {
        old_size = logical_size(to);
        if (old_size < 0) return HostCopy::write_failed;
        size = bytes_that_fit(medium, at, size, old_size);
    } else {
        size = bytes_the_host_takes(to, at, size);
    }
    moved = 0;
    int error = 0;
    bool ended = false;
    while (moved < size) {
        const ssize_t n = copy_file_range(from.fd, nullptr, to.fd, nullptr, static_cast<std::size_t>(size - moved), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && first && moved == 0 && errno != ENOSPC && errno != EDQUOT) return HostCopy::not_by_the_host;
        if (n < 0) error = errno;
        ended = n == 0;
        if (n <= 0) break;
        moved += n;
    }
    // The source ended sooner than its size said.
    if (ended && moved == 0) return first ? HostCopy::not_by_the_host : HostCopy::done;
    if (moved > 0) {
        to.wrote = true;
        if (is_limited(medium))
            account_used(medium, cluster_round(medium, std::max(old_size, at + moved)) - cluster_round(medium, old_size));
    }
    // A host error, or a disk that takes only part of the rest, fails the write; a source
    // that ended sooner is looked at again.
    if (error != 0 || (moved == size && size < rest)) return HostCopy::write_failed;
    return HostCopy::more;
}

}  // namespace media
