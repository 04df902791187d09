// DOS path services: finding what a path names on its medium, making, changing and
// removing directories, and testing and sizing what a path names.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "platform/dos.h"
#include "platform/dos/directories.h"
#include "platform/dos/files.h"
#include "platform/dos/install_log_hooks.h"
#include "platform/dos/names.h"
#include "platform/media/fat_volume.h"

namespace dos {

using namespace media;

int locate(std::string_view path, Located& out) {
    // Whatever the path names is looked at on the host as the writes left it.
    settle_all_files();
    std::string_view rest;
    out.drive = path_drive(path, rest);
    if (out.drive < 0 || !drives[out.drive].present) return -1;
    out.medium = medium_for_access(out.drive);
    if (!out.medium) return -1;
    if (resolve_names(rest, drives[out.drive].current, out.components) != 0) return -1;
    if (out.is_root()) {
        out.found = out.is_directory = true;
        return 0;
    }
    if (out.medium->kind == MediumKind::volume) {
        bool found = false;
        if (volume_locate(*out.medium->volume, out.components, out.volume, found) != 0) return -1;
        out.found = found;
        out.is_directory = found && out.volume.entry.is_directory();
        out.size = found ? out.volume.entry.size : 0;
        return 0;
    }
    // The directories on the way are kept: the next path on the drive starts where this one did.
    out.parent = host_directory(*out.medium, out.components, out.components.size() - 1);
    if (!out.parent) return -1;
    out.parent_fd = out.parent->fd;
    out.found = find_in_directory(*out.parent, out.last(), out.host);
    out.is_directory = out.found && out.host.is_directory();
    out.size = out.found && !out.is_directory
                   ? static_cast<std::uint32_t>(std::min<off_t>(out.host.status.st_size, 0xFFFFFFFF))
                   : 0;
    return 0;
}

bool is_read_only(const Located& target) {
    if (!target.found || target.is_root()) return false;
    switch (target.medium->kind) {
        case MediumKind::folder: return target.host.is_read_only();
        case MediumKind::volume: return target.volume.entry.is_read_only();
    }
    return false;
}

bool medium_has_room(Medium& medium, std::int64_t bytes) {
    return !is_limited(medium) || bytes <= free_bytes_now(medium);
}

bool holds_current_directory(int drive, const std::vector<std::string>& components) {
    const auto& current = drives[drive].current;
    return components.size() <= current.size() &&
           std::equal(components.begin(), components.end(), current.begin());
}

}  // namespace dos

using namespace dos;

int dos_make_directory(std::string_view path) {
    machine::check_break();
    Located target;
    if (locate(path, target) != 0 || target.found || is_device_name(target.last())) return -1;
    if (refuse_write(target.drive, *target.medium)) return -1;
    Medium& medium = *target.medium;
    if (medium.kind == MediumKind::volume) {
        if (volume_make_directory(*medium.volume, target.volume.directory, target.last()) != 0) return -1;
    } else {
        if (!medium_has_room(medium, cluster_round(medium, 1))) return -1;
        if (mkdirat(target.parent_fd, target.last().c_str(), 0777) != 0) return -1;
        note_entry_added(*target.parent, target.last());
        account_used(medium, cluster_round(medium, 1));
    }
    log_located("mkdir", target);
    return 0;
}

int dos_change_directory(std::string_view path) {
    machine::check_break();
    if (path.empty()) return -1;
    Located target;
    if (locate(path, target) != 0 || !target.is_directory) return -1;
    drives[target.drive].current = target.components;
    return 0;
}

int dos_remove_directory(std::string_view path) {
    machine::check_break();
    Located target;
    if (locate(path, target) != 0 || !target.is_directory || target.is_root()) return -1;
    if (holds_current_directory(target.drive, target.components)) return -1;
    if (refuse_write(target.drive, *target.medium)) return -1;
    if (target.medium->kind == MediumKind::volume) {
        if (volume_remove_directory(*target.medium->volume, target.volume) != 0) return -1;
    } else {
        if (unlinkat(target.parent_fd, target.host.host_name.c_str(), AT_REMOVEDIR) != 0) return -1;
        forget_host_directories();
        account_used(*target.medium, -cluster_round(*target.medium, 1));
    }
    log_located("rmdir", target);
    return 0;
}

bool dos_exists(std::string_view path) {
    machine::check_break();
    Located target;
    return locate(path, target) == 0 && target.found;
}

int dos_file_size(std::string_view path, std::uint32_t& size) {
    machine::check_break();
    Located target;
    if (locate(path, target) != 0 || !target.found || target.is_directory) return -1;
    size = target.size;
    return 0;
}
