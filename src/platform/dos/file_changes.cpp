// DOS changes to files by path: renaming, deleting, replacing one file by another in one
// step, cutting a file back, and reading and copying attributes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/dos/directories.h"
#include "platform/dos/files.h"
#include "platform/dos/install_log_hooks.h"
#include "platform/dos/names.h"
#include "platform/media/fat_volume.h"

using namespace dos;

namespace {

machine::ReplaceCheck replace_check = nullptr;

}  // namespace

void machine::set_replace_check(ReplaceCheck check) { replace_check = check; }

int dos_rename(std::string_view from, std::string_view to) {
    machine::check_break();
    Located source;
    if (locate(from, source) != 0 || !source.found || source.is_root()) return -1;
    Located target;
    if (locate(to, target) != 0 || target.drive != source.drive || target.found || target.is_root() ||
        is_device_name(target.last()))
        return -1;
    if (source.is_directory && holds_current_directory(source.drive, source.components)) return -1;
    if (source.medium->kind == MediumKind::folder && source.host.is_other()) return -1;
    if (refuse_write(source.drive, *source.medium)) return -1;
    if (source.medium->kind == MediumKind::volume) {
        if (volume_rename(*source.medium->volume, source.volume, target.volume.directory, target.last()) != 0) return -1;
    } else {
        if (renameat2(source.parent_fd, source.host.host_name.c_str(), target.parent_fd, target.last().c_str(),
                      RENAME_NOREPLACE) != 0)
            return -1;
        forget_host_directories();
    }
    if (log_active()) log_located("renamed", source, " to " + dos_path_text(target.drive, target.components));
    return 0;
}

int dos_delete(std::string_view path) {
    machine::check_break();
    Located target;
    if (locate(path, target) != 0 || !target.found || target.is_directory) return -1;
    if (refuse_write(target.drive, *target.medium)) return -1;
    if (is_read_only(target)) return -1;
    if (target.medium->kind == MediumKind::volume) {
        if (volume_delete(*target.medium->volume, target.volume) != 0) return -1;
    } else {
        if (unlinkat(target.parent_fd, target.host.host_name.c_str(), 0) != 0) return -1;
        note_entry_removed(*target.parent, target.host.host_name);
        account_used(*target.medium, -cluster_round(*target.medium, target.host.status.st_size));
    }
    log_located("deleted", target);
    return 0;
}

int dos_replace(std::string_view from, std::string_view to) {
    machine::check_break();
    Located source;
    if (locate(from, source) != 0 || !source.found || source.is_directory) return -1;
    Located target;
    if (locate(to, target) != 0 || target.drive != source.drive || target.is_root() ||
        target.is_directory || is_device_name(target.last()))
        return -1;
    if (refuse_write(source.drive, *source.medium)) return -1;
    if (is_read_only(target)) return -1;
    if (source.medium->kind == MediumKind::volume) {
        // One step in the volume: the target's entry takes the source's content, or the
        // source is renamed when there is no target yet.
        FatVolume& volume = *source.medium->volume;
        if ((target.found ? volume_replace(volume, source.volume, target.volume)
                          : volume_rename(volume, source.volume, target.volume.directory, target.last())) != 0)
            return -1;
    } else {
        // The new content reaches the disk before its name does, so that not even a crash of
        // the host leaves a cut file under the old name.
        int fd = openat(source.parent_fd, source.host.host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        // The file keeps the permissions it had, not those the new content was made with.
        if (target.found && fchmod(fd, target.host.status.st_mode & 07777) != 0) {
            close(fd);
            return -1;
        }
        const bool synced = fsync(fd) == 0 &&
                            (!replace_check || replace_check(target.drive, dos_path_text(target.drive, target.components).substr(3), fd));
        close(fd);
        if (!synced) return -1;
        const std::string& to_name = target.found ? target.host.host_name : target.last();
        if (renameat(source.parent_fd, source.host.host_name.c_str(), target.parent_fd, to_name.c_str()) != 0)
            return -1;
        forget_host_directories();
        fsync(target.parent_fd);
        if (target.found) account_used(*target.medium, -cluster_round(*target.medium, target.host.status.st_size));
    }
    if (log_active())
        log_located("replaced", target, " " + std::to_string(source.size) + " bytes from " +
                                            dos_path_text(source.drive, source.components));
    return 0;
}

int dos_truncate(std::string_view path, std::uint32_t size) {
    machine::check_break();
    Located target;
    if (locate(path, target) != 0 || !target.found || target.is_directory || size > target.size) return -1;
    if (refuse_write(target.drive, *target.medium)) return -1;
    if (is_read_only(target)) return -1;
    if (target.medium->kind == MediumKind::volume) {
        if (volume_truncate(*target.medium->volume, target.volume, size) != 0) return -1;
    } else {
        int fd = openat(target.parent_fd, target.host.host_name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return -1;
        int result = ftruncate(fd, size);
        if (result == 0) stamp_host_file_now(fd);
        close(fd);
        if (result != 0) return -1;
        Medium& medium = *target.medium;
        account_used(medium, cluster_round(medium, size) - cluster_round(medium, target.size));
    }
    log_located("cut", target, " to " + std::to_string(size) + " bytes");
    return 0;
}

int dos_get_attributes(std::string_view path, std::uint8_t& attributes) {
    machine::check_break();
    Located target;
    if (locate(path, target) != 0 || !target.found) return -1;
    if (target.is_root()) {
        attributes = 0x10;
        return 0;
    }
    switch (target.medium->kind) {
        case MediumKind::folder:
            attributes = static_cast<std::uint8_t>((target.is_directory ? 0x10 : 0) |
                                                   (is_read_only(target) ? dos_attribute_read_only : 0));
            break;
        case MediumKind::volume: attributes = target.volume.entry.attributes; break;
    }
    return 0;
}

int dos_copy_attributes(std::string_view from, std::string_view to) {
    machine::check_break();
    Located source;
    if (locate(from, source) != 0 || !source.found || source.is_directory) return -1;
    if (source.medium->kind == MediumKind::folder && source.host.is_other()) return -1;
    Located target;
    if (locate(to, target) != 0 || !target.found || target.is_directory || target.drive != source.drive) return -1;
    if (refuse_write(target.drive, *target.medium)) return -1;
    if (target.medium->kind == MediumKind::volume) {
        if (volume_set_attributes(*target.medium->volume, target.volume, source.volume.entry.attributes) != 0)
            return -1;
    } else {
        int fd = openat(target.parent_fd, target.host.host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat status {};
        const bool done = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                          fchmod(fd, source.host.status.st_mode & 07777) == 0;
        close(fd);
        if (!done) return -1;
    }
    if (log_active()) log_located("attributes", target, " from " + dos_path_text(source.drive, source.components));
    return 0;
}
