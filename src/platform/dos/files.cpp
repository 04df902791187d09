// Binary files through DOS handles: open, create, read, write (short on a full medium),
// seek, close, and the date and time stamp in DOS form. A handle works on a FAT volume's file
// (media/fat_files.cpp) or a host folder's (media/host_files.cpp).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "platform/dos.h"
#include "platform/host/host_io.h"
#include "platform/dos/directories.h"
#include "platform/dos/files.h"
#include "platform/dos/install_log_hooks.h"
#include "platform/dos/names.h"
#include "platform/media/fat_volume.h"
#include "platform/media/host_files.h"

namespace dos {

using namespace media;

namespace {

constexpr int first_handle = 5;  // 0 to 4 are the standard devices
constexpr int handle_limit = 255;
constexpr int dos_error_disk_change = 15;  // the critical error of a diskette changed under an open file

enum class FileKind { host, nul, volume };

struct OpenFile {
    bool in_use = false;
    FileKind kind = FileKind::host;
    int drive = 0;
    int medium_index = 0;
    bool can_read = false;
    bool can_write = false;
    VolumeEntry volume;            // volume: the file's entry, kept up to date by writes
    std::size_t position = 0;      // volume
    std::string log_path;          // opened for writing while a log is kept: its DOS path
    bool log_written = false;      // written to since it was opened
    HostFile host;                 // host: the file of the folder and its gathered writes
};

std::vector<OpenFile> open_files;

OpenFile* file_of(int handle) {
    int index = handle - first_handle;
    if (index < 0 || index >= static_cast<int>(open_files.size()) || !open_files[index].in_use) return nullptr;
    return &open_files[index];
}

Medium& medium_of(const OpenFile& file) { return drives[file.drive].media[file.medium_index]; }

// The handle, with its gathered writes on the host: for every call but a write.
OpenFile* settled_file(int handle) {
    OpenFile* file = file_of(handle);
    if (file && file->kind == FileKind::host) flush_behind(file->host);
    return file;
}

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
        if (file.host.fd >= 0) close(file.host.fd);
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
    file.host.fd = open_host_file(target.parent_fd, target.host.host_name, flags);
    if (file.host.fd < 0) return -1;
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
            file.host.fd = replace_with_empty_file(target.parent_fd, target.host.host_name, target.host.status.st_mode & 07777, access);
            if (file.host.fd < 0) return -1;
            account_used(*target.medium, -cluster_round(*target.medium, target.size));
        } else {
            file.host.fd = openat(target.parent_fd, target.last().c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (file.host.fd < 0) return -1;
            if (target.parent) note_entry_added(*target.parent, target.last());
        }
    }
    file.host.stamp_due = file.kind == FileKind::host;
    if (log_active()) {
        file.log_path = dos_path_text(target.drive, target.components);
        log_path_text(target.found ? "emptied" : "created", file.log_path);
    }
    return new_handle(std::move(file));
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
        off_t at = lseek(file->host.fd, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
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
    return fstat(file->host.fd, &status) == 0 ? static_cast<long>(status.st_size) : -1;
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
    if (old_size < 0 || ftruncate(file->host.fd, size) != 0) return -1;
    file->host.reserved_end = 0;
    Medium& medium = medium_of(*file);
    account_used(medium, cluster_round(medium, size) - cluster_round(medium, old_size));
    file->log_written = file->host.stamp_due = true;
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
    return file->kind == FileKind::host && host_file_has_room(file->host, medium_of(*file), static_cast<std::int64_t>(bytes));
}

void settle_all_files() {
    if (host_files_behind == 0) return;
    for (auto& file : open_files)
        if (file.in_use) flush_behind(file.host);
}

void close_all_handles() {
    for (auto& file : open_files)
        if (file.in_use && file.host.fd >= 0) {
            flush_behind(file.host);
            release_reserved(file.host);
            if (file.host.stamp_due) stamp_host_file_now(file.host.fd);
            close(file.host.fd);
        }
    open_files.clear();
    host_files_behind = 0;
}

}  // namespace dos

using namespace dos;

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
    return static_cast<int>(host_io::read_all(file->host.fd, buffer));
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
    const int written = host_file_write(file->host, medium_of(*file), data);
    if (written > 0) file->log_written = true;
    return written;
}

CopyEnd dos_copy_rest(int from, int to, std::span<char> buffer) {
    machine::check_break();
    OpenFile* source = settled_file(from);
    OpenFile* destination = settled_file(to);
    if (!source || !source->can_read || !destination || !destination->can_write) return CopyEnd::read_failed;
    if (source->kind == FileKind::host && destination->kind == FileKind::host && medium_in_drive(*source) &&
        medium_in_drive(*destination)) {
        // Copied by the host in steps, a break looked for between them.
        for (bool first = true;; first = false) {
            std::int64_t moved = 0;
            const HostCopy step = host_copy_step(source->host, destination->host, medium_of(*destination), first, moved);
            if (moved > 0) destination->log_written = true;
            if (step == HostCopy::done) return CopyEnd::done;
            if (step == HostCopy::read_failed) return CopyEnd::read_failed;
            if (step == HostCopy::write_failed) return CopyEnd::write_failed;
            if (step == HostCopy::not_by_the_host) break;
            machine::check_break();
        }
    }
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
    if (file->host.fd >= 0) release_reserved(file->host);
    if (file->host.stamp_due) stamp_host_file_now(file->host.fd);
    if (file->log_written) log_path_text("written", file->log_path, " " + std::to_string(file_size(handle)) + " bytes");
    int result = file->host.fd >= 0 ? close(file->host.fd) : 0;
    bool failed = file->host.behind_failed;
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
    if (fstat(file->host.fd, &status) != 0) return -1;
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
    release_reserved(file->host);
    struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    if (futimens(file->host.fd, times) != 0) return -1;
    file->host.stamp_due = false;  // the time given stays: the close does not stamp the file
    return 0;
}
