// Files through handles, as the other DOS services use them: seeking, sizes, appending,
// the host time as a DOS stamp, and gathered writes passed to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace dos {


// DOS 42h: moves the file pointer (origin 0 = start, 1 = current, 2 = end); new
// position or -1.
long file_seek(int handle, long offset, int origin);
// The size of an open file, or -1.
long file_size(int handle);
int file_truncate(int handle, std::uint32_t size);  // cuts an open file back to size
// Opens a file for appending: an existing one read-write, a missing one created. A handle
// or -1; one critical error at most.
int open_for_append(std::string_view path);
void close_all_handles();
// True when bytes more bytes written at the handle's position will all be taken (space set
// aside on the host where it needs it); false when such a write could be short.
bool handle_has_room(int handle, std::size_t bytes);
// The host's time zone read once for the run, however many times local times are converted
// (here and in the archive library).
void hold_time_zone();
// A host time as the DOS date and time words, in local time and two-second steps; a time
// before 1980 or after 2107 is pinned to that end of the DOS range.
void dos_stamp(std::time_t when, std::uint16_t& date, std::uint16_t& time);
// Stamps a host file's modification time with the DOS clock (the DOS date, the host's time
// of day), as DOS stamps what it writes; 0, or -1 when the host refused.
int stamp_host_file_now(int fd);
// Passes every handle's gathered writes to the host: before anything looks at a file by
// its path.
void settle_all_files();

}  // namespace dos
