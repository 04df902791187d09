// Binary files through DOS handles: open, create, read, write (short on a full medium),
// seek, close, and the date and time stamp in DOS form. Writes to a host file are gathered
// into larger host writes once the space for them is set aside, so that a full disk still
// shows at the DOS write that meets it.
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "platform/host/host_io.h"
#include "platform/dos/directories.h"
#include "platform/dos/files.h"
#include "platform/dos/install_log_hooks.h"
#include "platform/dos/names.h"
#include "platform/media/fat_volume.h"

namespace drive_model {

namespace {

constexpr int first_handle = 5;  // 0 to 4 are the standard devices
constexpr int handle_limit = 255;
constexpr int dos_error_disk_change = 15;  // the critical error of a diskette changed under an open file
constexpr std::size_t behind_bytes = 128 * 1024;        // host writes gathered up to this size
constexpr std::int64_t reserve_step = 1024 * 1024;      // space set aside ahead of the writes
constexpr std::int64_t largest_file_bytes = 0xFFFFFFFF;  // a DOS file's size has 32 bits

enum class FileKind { host, nul, volume };

struct OpenFile {
    bool in_use = false;
    FileKind kind = FileKind::host;
    int fd = -1;
    int drive = 0;
    int medium_index = 0;
    bool can_read = false;
    bool can_write = false;
    VolumeEntry volume;            // volume: the file's entry, kept up to date by writes
    std::size_t position = 0;      // volume
    std::string log_path;          // opened for writing while a log is kept: its DOS path
    bool log_written = false;      // written to since it was opened
    std::vector<char> behind;          // host: bytes written, not yet passed to the host
    std::int64_t behind_at = 0;        // host: the file offset they go to
    std::int64_t reserved_end = 0;     // host: space set aside up to this offset
    bool behind_failed = false;        // host: a gathered write failed after all
    bool wrote = false;                // host: a write has been made through the handle
    bool stamp_due = false;            // host: made, written or cut: the close stamps it
};

std::vector<OpenFile> open_files;
int files_behind = 0;  // handles holding gathered writes

OpenFile* file_of(int handle) {
    int index = handle - first_handle;
    if (index < 0 || index >= static_cast<int>(open_files.size()) || !open_files[index].in_use) return nullptr;
    return &open_files[index];
}

Medium& medium_of(const OpenFile& file) { return drives[file.drive].media[file.medium_index]; }

// Reading or writing needs the file's own diskette in the drive: an empty drive is not
// ready, another diskette is an invalid disk change. false after the critical error.
bool medium_in_drive(const OpenFile& file) {
    const Drive& drive = drives[file.drive];
    if (file.kind == FileKind::nul || drive.inserted == file.medium_index) return true;
    machine::raise_critical_error(file.drive, drive.inserted < 0 ? dos_error_not_ready : dos_error_disk_change);
    return false;
}

int new_handle(OpenFile file) {
    file.in_use = true;
    for (std::size_t i = 0; i < open_files.size(); ++i)
        if (!open_files[i].in_use) {
            open_files[i] = std::move(file);
            return static_cast<int>(i) + first_handle;
        }
    if (open_files.size() >= handle_limit - first_handle) {
        if (file.fd >= 0) close(file.fd);
        return -1;
    }
    open_files.push_back(std::move(file));
    return static_cast<int>(open_files.size()) - 1 + first_handle;
}

OpenFile file_on(const Located& target) {
    OpenFile file;
    file.drive = target.drive;
    file.medium_index = static_cast<int>(target.medium - drives[target.drive].media.data());
    return file;
}

// Opens the host file of an existing entry; only regular files, never through a link.
int open_host_file(const Located& target, int flags) {
    int fd = openat(target.parent_fd, target.host.host_name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
int replace_with_empty_file(const Located& target, int access) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A name that begins with a dot has no DOS name: the drive never shows it.
        const std::string temporary = ".minstall-new-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        int fd = openat(target.parent_fd, temporary.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        target.host.status.st_mode & 07777);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        if (fchmod(fd, target.host.status.st_mode & 07777) != 0 ||
            renameat(target.parent_fd, temporary.c_str(), target.parent_fd, target.host.host_name.c_str()) != 0) {
            close(fd);
            unlinkat(target.parent_fd, temporary.c_str(), 0);
            return -1;
        }
        return fd;
    }
    return -1;
}

int open_located(const Located& target, DosOpenMode mode) {
    bool writing = mode != dos_read_only;
    if (is_nul_device(target.last())) {
        OpenFile file = file_on(target);
        file.kind = FileKind::nul;
        file.can_read = true;
        file.can_write = writing;
        return new_handle(std::move(file));
    }
    if (!target.found || target.is_directory || is_device_name(target.last())) return -1;
    if (writing && refuse_write(target.drive, *target.medium)) return -1;
    if (writing && is_read_only(target)) return -1;
    OpenFile file = file_on(target);
    file.can_read = mode != dos_write_only;
    file.can_write = writing;
    if (writing && log_active()) file.log_path = dos_path_text(target.drive, target.components);
    if (target.medium->kind == MediumKind::volume) {
        file.kind = FileKind::volume;
        file.volume = target.volume;
        return new_handle(std::move(file));
    }
    int flags = mode == dos_read_only ? O_RDONLY : mode == dos_write_only ? O_WRONLY : O_RDWR;
    file.fd = open_host_file(target, flags);
    if (file.fd < 0) return -1;
    return new_handle(std::move(file));
}

// Creates a missing file, or empties an existing one; the handle has the access given.
int create_located(const Located& target, DosOpenMode mode) {
    if (is_nul_device(target.last())) return open_located(target, mode);
    if (target.is_root() || target.is_directory || is_device_name(target.last())) return -1;
    if (refuse_write(target.drive, *target.medium) || is_read_only(target)) return -1;
    OpenFile file = file_on(target);
    file.can_read = mode == dos_read_write;
    file.can_write = true;
    if (target.medium->kind == MediumKind::volume) {
        FatVolume& volume = *target.medium->volume;
        file.kind = FileKind::volume;
        file.volume = target.volume;
        if (target.found && volume_truncate(volume, file.volume, 0) != 0) return -1;
        if (!target.found && volume_create(volume, target.volume.directory, target.last(), file.volume) != 0) return -1;
    } else {
        int access = mode == dos_read_write ? O_RDWR : O_WRONLY;
        if (target.found) {
            file.fd = replace_with_empty_file(target, access);
            if (file.fd < 0) return -1;
            account_used(*target.medium, -cluster_round(*target.medium, target.size));
        } else {
            file.fd = openat(target.parent_fd, target.last().c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (file.fd < 0) return -1;
            if (target.parent) note_entry_added(*target.parent, target.last());
        }
    }
    file.stamp_due = file.kind == FileKind::host;
    if (log_active()) {
        file.log_path = dos_path_text(target.drive, target.components);
        log_path_text(target.found ? "emptied" : "created", file.log_path);
    }
    return new_handle(std::move(file));
}

// Writes all of data to a host descriptor; bytes written, or -1 when none could be.
int write_host(int fd, const char* data, std::size_t size) {
    int error = 0;
    const std::size_t done = host_io::write_all(fd, std::string_view(data, size), &error);
    // A full disk takes what it can: that is a short write, not an error.
    if (done == 0 && error != 0 && error != ENOSPC && error != EDQUOT) return -1;
    return static_cast<int>(done);
}

// Passes the gathered writes to the host. They had their space set aside, so only a device
// error can fail them; the close then reports it.
void flush_behind(OpenFile& file) {
    if (file.behind.empty()) return;
    int written = write_host(file.fd, file.behind.data(), file.behind.size());
    if (written != static_cast<int>(file.behind.size())) file.behind_failed = true;
    file.behind.clear();
    --files_behind;
}

// Gives back the space set aside beyond the end of the file; cutting a file to its own
// size frees it.
void release_reserved(OpenFile& file) {
    if (file.reserved_end == 0) return;
    struct stat status {};
    if (fstat(file.fd, &status) == 0 && status.st_size < file.reserved_end) ftruncate(file.fd, status.st_size);
    file.reserved_end = 0;
}

// The handle, with its gathered writes on the host: for every call but a write.
OpenFile* settled_file(int handle) {
    OpenFile* file = file_of(handle);
    if (file && file->kind == FileKind::host) flush_behind(*file);
    return file;
}

// Where the next write of a host file lands, and the file's size, gathered writes counted.
std::int64_t write_position(const OpenFile& file) {
    if (!file.behind.empty()) return file.behind_at + static_cast<std::int64_t>(file.behind.size());
    return lseek(file.fd, 0, SEEK_CUR);
}
std::int64_t logical_size(const OpenFile& file) {
    struct stat status {};
    if (fstat(file.fd, &status) != 0) return -1;
    return std::max<std::int64_t>(status.st_size, file.behind.empty() ? 0 : write_position(file));
}

// The bytes a write of size bytes at position at takes on a limited medium: only what fits
// in its free clusters, as DOS writes on a full disk.
std::int64_t bytes_that_fit(OpenFile& file, std::int64_t at, std::int64_t size, std::int64_t old_size) {
    Medium& medium = medium_of(file);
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
std::int64_t bytes_the_host_takes(OpenFile& file, std::int64_t at, std::int64_t size) {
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
bool reserve_room(OpenFile& file, std::int64_t end) {
    if (end <= file.reserved_end) return true;
    std::int64_t from = std::max(file.reserved_end, write_position(file));
    if (from < 0) return false;
    // Ahead by as much as the file already holds, up to a step: a small file asks for no
    // more than it needs.
    std::int64_t to = std::max(end, from + std::clamp<std::int64_t>(from, 0, reserve_step));
    // Never ahead into the host's reserve.
    if (!is_limited(medium_of(file))) to = std::max(end, end + bytes_the_host_takes(file, end, to - end));
    if (fallocate(file.fd, FALLOC_FL_KEEP_SIZE, from, to - from) != 0) {
        to = end;
        if (fallocate(file.fd, FALLOC_FL_KEEP_SIZE, from, to - from) != 0) return false;
    }
    file.reserved_end = to;
    return true;
}

// True when size bytes written at the handle's position will all be taken, their space set
// aside where the host needs it.
bool file_has_room(OpenFile& file, std::int64_t size) {
    std::int64_t at = write_position(file);
    if (at < 0 || bytes_a_file_holds(at, size) != size) return false;
    if (is_limited(medium_of(file))) {
        std::int64_t old_size = logical_size(file);
        if (old_size < 0 || bytes_that_fit(file, at, size, old_size) != size) return false;
    } else if (bytes_the_host_takes(file, at, size) != size) {
        return false;
    }
    return reserve_room(file, at + size);
}

}  // namespace

void dos_stamp(std::time_t when, std::uint16_t& date, std::uint16_t& time) {
    std::tm t{};
    localtime_r(&when, &t);
    // DOS stamps run from 1980 to 2107.
    if (t.tm_year < 80) {
        date = (0 << 9) | (1 << 5) | 1;
        time = 0;
        return;
    }
    if (t.tm_year > 207) {
        date = (127 << 9) | (12 << 5) | 31;
        time = (23 << 11) | (59 << 5) | 29;
        return;
    }
    date = static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

int stamp_host_file_now(int fd) {
    int day = 1, month = 1, year = 1980;
    dos_get_date(day, month, year);
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    hold_time_zone();
    const std::time_t when = std::mktime(&t);
    if (when == static_cast<std::time_t>(-1)) return -1;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    return futimens(fd, times) == 0 ? 0 : -1;
}

long file_seek(int handle, long offset, int origin) {
    OpenFile* file = settled_file(handle);
    if (!file || origin < 0 || origin > 2) return -1;
    if (file->kind == FileKind::host) {
        off_t at = lseek(file->fd, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
        return at < 0 ? -1 : static_cast<long>(at);
    }
    long end = file->kind == FileKind::volume ? static_cast<long>(file->volume.entry.size) : 0;
    long base = origin == 0 ? 0 : origin == 1 ? static_cast<long>(file->position) : end;
    if (base + offset < 0) return -1;
    file->position = static_cast<std::size_t>(base + offset);
    return static_cast<long>(file->position);
}

long file_size(int handle) {
    OpenFile* file = settled_file(handle);
    if (!file) return -1;
    if (file->kind == FileKind::volume) return static_cast<long>(file->volume.entry.size);
    if (file->kind != FileKind::host) return 0;
    struct stat status {};
    return fstat(file->fd, &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

int file_truncate(int handle, std::uint32_t size) {
    OpenFile* file = settled_file(handle);
    if (!file || !file->can_write) return -1;
    if (file->kind == FileKind::volume) {
        if (volume_truncate(*medium_of(*file).volume, file->volume, size) != 0) return -1;
        file->log_written = true;
        return 0;
    }
    if (file->kind != FileKind::host) return file->kind == FileKind::nul ? 0 : -1;
    long old_size = file_size(handle);
    if (old_size < 0 || ftruncate(file->fd, size) != 0) return -1;
    file->reserved_end = 0;
    Medium& medium = medium_of(*file);
    account_used(medium, cluster_round(medium, size) - cluster_round(medium, old_size));
    file->log_written = file->stamp_due = true;
    return 0;
}

int open_for_append(std::string_view path) {
    machine::check_break();
    Located target;
    if (locate(path, target) != 0 || target.is_root()) return -1;
    if (target.found && !is_nul_device(target.last())) return open_located(target, dos_read_write);
    return create_located(target, dos_read_write);
}

void hold_time_zone() {
    // While TZ is unset the C library looks at its zone file again on every mktime; naming
    // that same file makes it read it once.
    static const bool held = setenv("TZ", ":/etc/localtime", 0) == 0;
    (void)held;
}

bool handle_has_room(int handle, std::size_t bytes) {
    OpenFile* file = file_of(handle);
    if (!file || !file->can_write) return false;
    if (file->kind == FileKind::nul) return true;
    return file->kind == FileKind::host && file_has_room(*file, static_cast<std::int64_t>(bytes));
}

void settle_all_files() {
    if (files_behind == 0) return;
    for (auto& file : open_files)
        if (file.in_use) flush_behind(file);
}

void close_all_handles() {
    for (auto& file : open_files)
        if (file.in_use && file.fd >= 0) {
            flush_behind(file);
            release_reserved(file);
            if (file.stamp_due) stamp_host_file_now(file.fd);
            close(file.fd);
        }
    open_files.clear();
    files_behind = 0;
}

}  // namespace drive_model

using namespace drive_model;

int dos_open(std::string_view path, DosOpenMode mode) {
    machine::check_break();
    Located target;
    if (locate(path, target) != 0 || target.is_root()) return -1;
    return open_located(target, mode);
}

int dos_create(std::string_view path) {
    machine::check_break();
    Located target;
    if (locate(path, target) != 0 || target.is_root()) return -1;
    return create_located(target, dos_write_only);
}

int dos_read(int handle, std::span<char> buffer) {
    machine::check_break();
    OpenFile* file = settled_file(handle);
    if (!file || !file->can_read || !medium_in_drive(*file)) return -1;
    if (file->kind == FileKind::nul) return 0;
    if (file->kind == FileKind::volume) {
        int n = volume_read(*medium_of(*file).volume, file->volume, static_cast<std::uint32_t>(std::min<std::size_t>(file->position, 0xFFFFFFFF)), buffer);
        if (n == volume_unreadable) machine::raise_critical_error(file->drive, medium_of(*file).volume->store->read_error);
        if (n < 0) return -1;
        file->position += static_cast<std::size_t>(n);
        return n;
    }
    return static_cast<int>(host_io::read_all(file->fd, buffer));
}

int dos_write(int handle, std::span<const char> data) {
    machine::check_break();
    OpenFile* file = file_of(handle);
    if (!file || !file->can_write || !medium_in_drive(*file)) return -1;
    if (file->kind == FileKind::nul) return static_cast<int>(data.size());
    if (file->kind == FileKind::volume) {
        if (file->position > 0xFFFFFFFF) return -1;
        int n = volume_write(*medium_of(*file).volume, file->volume, static_cast<std::uint32_t>(file->position), data);
        if (n > 0) file->position += static_cast<std::size_t>(n);
        if (n > 0) file->log_written = true;
        return n;
    }
    if (file->kind != FileKind::host) return -1;
    Medium& medium = medium_of(*file);
    const bool limited = is_limited(medium);
    std::size_t size = data.size();
    std::int64_t old_size = 0;
    const std::int64_t at = write_position(*file);
    if (at < 0) return -1;
    size = static_cast<std::size_t>(bytes_a_file_holds(at, static_cast<std::int64_t>(size)));
    if (limited) {
        old_size = logical_size(*file);
        if (old_size < 0) return -1;
        size = static_cast<std::size_t>(bytes_that_fit(*file, at, static_cast<std::int64_t>(size), old_size));
    } else {
        size = static_cast<std::size_t>(bytes_the_host_takes(*file, at, static_cast<std::int64_t>(size)));
    }
    // A whole write whose space is certain is gathered; any other goes to the host at once,
    // after what was gathered, so that a short write shows here with its count.
    // The first write of a handle goes out at once: a file made in one write gains nothing
    // from gathering.
    int written = 0;
    const bool first = !file->wrote;
    file->wrote = true;
    if (!first && size == data.size() && size > 0 && size <= behind_bytes &&
        reserve_room(*file, at + static_cast<std::int64_t>(size))) {
        if (file->behind.size() + size > behind_bytes) flush_behind(*file);
        if (file->behind.empty()) {
            if (file->behind.capacity() == 0) file->behind.reserve(behind_bytes);
            file->behind_at = at;
            ++files_behind;
        }
        file->behind.insert(file->behind.end(), data.begin(), data.end());
        written = static_cast<int>(size);
    } else {
        flush_behind(*file);
        written = size ? write_host(file->fd, data.data(), size) : 0;
    }
    if (written > 0 && limited) {
        std::int64_t new_size = std::max(old_size, at + written);
        account_used(medium, cluster_round(medium, new_size) - cluster_round(medium, old_size));
    }
    if (written > 0) file->log_written = file->stamp_due = true;
    return written;
}

namespace {

constexpr std::size_t host_copy_step = 8 * 1024 * 1024;  // a break is looked for between steps

// The rest of host file from onto host file to, at their positions, copied by the host
// (copy_file_range): as much as the medium takes, as dos_write takes it. false when the host
// cannot copy between them, so that nothing was copied and the blocks go through the caller.
bool host_copy_rest(OpenFile& from, OpenFile& to, CopyEnd& end) {
    Medium& medium = medium_of(to);
    for (bool first = true;; first = false) {
        struct stat status {};
        const std::int64_t from_at = lseek(from.fd, 0, SEEK_CUR);
        const std::int64_t at = lseek(to.fd, 0, SEEK_CUR);
        if (from_at < 0 || at < 0 || fstat(from.fd, &status) != 0) {
            end = CopyEnd::read_failed;
            return !first;
        }
        const std::int64_t rest = std::min<std::int64_t>(status.st_size - from_at, host_copy_step);
        if (rest <= 0) {
            end = CopyEnd::done;
            return true;
        }
        std::int64_t size = bytes_a_file_holds(at, rest), old_size = 0;
        if (is_limited(medium)) {
            old_size = logical_size(to);
            if (old_size < 0) {
                end = CopyEnd::write_failed;
                return true;
            }
            size = bytes_that_fit(to, at, size, old_size);
        } else {
            size = bytes_the_host_takes(to, at, size);
        }
        std::int64_t moved = 0;
        int error = 0;
        bool ended = false;
        while (moved < size) {
            const ssize_t n = copy_file_range(from.fd, nullptr, to.fd, nullptr, static_cast<std::size_t>(size - moved), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && first && moved == 0 && errno != ENOSPC && errno != EDQUOT) return false;
            if (n < 0) error = errno;
            ended = n == 0;
            if (n <= 0) break;
            moved += n;
        }
        if (ended && moved == 0) {
            end = CopyEnd::done;  // the source ended sooner than its size said
            return !first;
        }
        if (moved > 0) {
            to.wrote = to.log_written = true;
            if (is_limited(medium))
                account_used(medium, cluster_round(medium, std::max(old_size, at + moved)) - cluster_round(medium, old_size));
        }
        // A host error, or a disk that takes only part of the rest, fails the write; a source
        // that ended sooner is looked at again.
        if (error != 0 || (moved == size && size < rest)) {
            end = CopyEnd::write_failed;
            return true;
        }
        machine::check_break();
    }
}

}  // namespace

CopyEnd dos_copy_rest(int from, int to, std::span<char> buffer) {
    machine::check_break();
    OpenFile* source = settled_file(from);
    OpenFile* destination = settled_file(to);
    if (!source || !source->can_read || !destination || !destination->can_write) return CopyEnd::read_failed;
    CopyEnd end = CopyEnd::done;
    if (source->kind == FileKind::host && destination->kind == FileKind::host && medium_in_drive(*source) &&
        medium_in_drive(*destination) && host_copy_rest(*source, *destination, end))
        return end;
    for (;;) {
        const int got = dos_read(from, buffer);
        if (got < 0) return CopyEnd::read_failed;
        if (got == 0) return CopyEnd::done;
        if (dos_write(to, buffer.first(static_cast<std::size_t>(got))) != got) return CopyEnd::write_failed;
    }
}

long dos_seek_end(int handle) {
    machine::check_break();
    return file_seek(handle, 0, 2);
}

int dos_close(int handle) {
    machine::check_break();
    OpenFile* file = settled_file(handle);
    if (!file) return -1;
    if (file->fd >= 0) release_reserved(*file);
    if (file->stamp_due) stamp_host_file_now(file->fd);
    if (file->log_written) log_path_text("written", file->log_path, " " + std::to_string(file_size(handle)) + " bytes");
    int result = file->fd >= 0 ? close(file->fd) : 0;
    bool failed = file->behind_failed;
    *file = OpenFile{};
    return result == 0 && !failed ? 0 : -1;
}

int dos_get_file_time(int handle, std::uint16_t& date, std::uint16_t& time) {
    machine::check_break();
    OpenFile* file = settled_file(handle);
    if (!file) return -1;
    if (file->kind == FileKind::volume) {
        date = file->volume.entry.date;
        time = file->volume.entry.time;
        return 0;
    }
    if (file->kind != FileKind::host) {
        date = time = 0;
        return 0;
    }
    struct stat status {};
    if (fstat(file->fd, &status) != 0) return -1;
    dos_stamp(status.st_mtime, date, time);
    return 0;
}

int dos_set_file_time(int handle, std::uint16_t date, std::uint16_t time) {
    machine::check_break();
    OpenFile* file = settled_file(handle);
    if (!file) return -1;
    if (file->kind == FileKind::nul) return 0;
    if (file->kind == FileKind::volume) {
        if (refuse_write(file->drive, medium_of(*file))) return -1;
        return volume_set_time(*medium_of(*file).volume, file->volume, date, time);
    }
    std::tm t{};
    t.tm_year = 80 + (date >> 9);
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_sec = (time & 0x1F) * 2;
    t.tm_isdst = -1;
    hold_time_zone();
    std::time_t when = std::mktime(&t);
    if (when == static_cast<std::time_t>(-1)) return -1;
    // Giving back set-aside space cuts the file, which would stamp it again.
    release_reserved(*file);
    struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    if (futimens(file->fd, times) != 0) return -1;
    file->stamp_due = false;  // the time given stays: the close does not stamp the file
    return 0;
}
