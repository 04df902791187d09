// The files of a host folder medium as DOS handles use them: opened and emptied as DOS
// does, their writes gathered into larger host writes once the space for them is set aside
// (so that a full disk still shows at the DOS write that meets it), and copied by the host.
// How much of a write a folder medium takes: what fits its free= or total= limit, a DOS
// file's 4 GiB - 1 bytes, and never past the host's reserve.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/media/medium.h"

namespace media {

struct HostFile {
    int fd = -1;
    std::vector<char> behind;       // bytes written, not yet passed to the host
    std::int64_t behind_at = 0;     // the file offset they go to
    std::int64_t reserved_end = 0;  // space set aside up to this offset
    bool behind_failed = false;     // a gathered write failed after all
    bool wrote = false;             // a write has been made through the handle
    bool stamp_due = false;         // made, written or cut: the close stamps it
};
extern int host_files_behind;  // open host files holding gathered writes

// Opens the host file of an existing entry of the directory parent_fd; only regular files,
// never through a link. A descriptor or -1.
int open_host_file(int parent_fd, const std::string& host_name, int flags);
// An existing host file emptied as DOS empties it, without writing through it: a new empty
// file with its permissions (mode) takes its name in one step, so that another name of the
// old file (a hard link, inside the drive or outside it) keeps its content. A descriptor or -1.
int replace_with_empty_file(int parent_fd, const std::string& host_name, mode_t mode, int access);
// Passes the gathered writes to the host. They had their space set aside, so only a device
// error can fail them; the close then reports it.
void flush_behind(HostFile& file);
// Gives back the space set aside beyond the end of the file.
void release_reserved(HostFile& file);
// True when size bytes written at the file's position will all be taken, their space set
// aside where the host needs it.
bool host_file_has_room(HostFile& file, Medium& medium, std::int64_t size);
// DOS 40h on a host file: bytes written (fewer when the medium is full), or -1. A whole write
// whose space is certain is gathered; the medium's space accounting follows.
int host_file_write(HostFile& file, Medium& medium, std::span<const char> data);
// One step of copying the rest of host file from onto host file to, at their positions, by
// the host (copy_file_range), as much as the medium takes, as host_file_write takes it:
// more to copy, the copy ended (done, or a read or a write failed), or (only at the first
// step) not possible between these files, nothing copied. moved: the bytes the step copied.
enum class HostCopy { more, done, read_failed, write_failed, not_by_the_host };
HostCopy host_copy_step(HostFile& from, HostFile& to, Medium& medium, bool first, std::int64_t& moved);

}  // namespace media
