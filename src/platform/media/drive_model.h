// The model of drives and media shared by the drive, file and text-stream services of the
// platform: DOS names, drive records, host folders and FAT directory entries. Internal to
// src/platform.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

#include "platform/machine.h"

namespace drive_model {

// ----- DOS names (dos/names.cpp) -----
constexpr std::size_t name_chars = 8;       // the name part of an 8.3 name
constexpr std::size_t extension_chars = 3;  // the extension part
constexpr std::size_t label_chars = 11;     // a volume label

// A DOS path resolved against the drive's current directory: the drive (0 = A) and the
// names from the root down, upper case and cut to 8.3, with no "." or "..".
struct DosPath {
    int drive = 0;
    std::vector<std::string> components;
};

// Characters DOS refuses in a name: control characters, the blank and "*+,/:;<=>?[\]|.
bool is_name_char(unsigned char c);
extern int current_drive_index;  // the current drive, 0 = A
// One name as DOS keeps it: upper case, name cut to 8 and extension to 3 characters.
// Empty when DOS would refuse it (a refused character, an empty name, a second dot).
std::string dos_name(std::string_view name);
// A DOS device name (NUL, CON, PRN, AUX, COM1-4, LPT1-3, CLOCK$), with any extension.
bool is_device_name(std::string_view name);
bool is_nul_device(std::string_view name);
// The drive a path names: 0 = A; the current drive when it has no drive letter. -1 for a
// letter that is not A to Z. rest receives what follows the drive.
int path_drive(std::string_view path, std::string_view& rest);
// The names of rest (what follows the drive) against the directory current, "." and ".."
// applied (".." at the root stays there). 0, or -1 for a name DOS would refuse.
int resolve_names(std::string_view rest, const std::vector<std::string>& current,
                  std::vector<std::string>& out);
// "C:\DIR\SUB" from a drive and its names.
std::string dos_path_text(int drive, const std::vector<std::string>& components);
// A label as DOS 4Eh gives it: a dot after its 8th character when it is longer.
std::string label_search_name(std::string_view label);
// A host name's upper-case cut, the DOS name it also answers to ("" when it has none).
std::string host_name_cut(std::string_view host_name);

// ----- FAT directory entries (media/fat_directory.cpp) -----
struct FatEntry {
    std::string name;       // "NAME.EXT"
    std::uint8_t attributes = 0;
    std::uint16_t time = 0, date = 0;
    std::uint32_t first_cluster = 0;  // FAT32 keeps its upper half in the slot's bytes 20-21
    std::uint32_t size = 0;
    bool is_directory() const { return (attributes & 0x10) != 0; }
    bool is_read_only() const { return (attributes & 0x01) != 0; }
};

// ----- FAT volumes reached by sectors (media/fat_volume.h) -----
struct FatVolume;
// A directory entry of a volume and where it is kept.
struct VolumeEntry {
    FatEntry entry;
    std::uint32_t directory = 0;  // first cluster of the directory that holds it, 0 = the root
    std::uint32_t slot = 0;       // its 32-byte slot in that directory
    // Where the last read or write left off in the file's chain, as DOS keeps the current
    // cluster in the open file's entry: cluster number chain_index of the chain that starts
    // at chain_first is chain_cluster (0: none kept). It holds while the volume has freed no
    // cluster since (chain_frees).
    std::uint32_t chain_first = 0;
    std::uint32_t chain_index = 0;
    std::uint32_t chain_cluster = 0;
    std::uint64_t chain_frees = 0;
};

// ----- Drives and media (dos/drives.cpp) -----
enum class MediumKind { folder, volume };  // volume: a hard-disk image or a diskette image
struct Medium {
    MediumKind kind = MediumKind::folder;
    std::string host_path;
    std::string label;                     // label= (upper case), or an image's own
    bool has_label = false;
    bool readonly = false;
    std::optional<std::uint32_t> free_bytes;   // free=
    std::optional<std::uint32_t> total_bytes;  // total= or type=
    std::uint32_t cluster_bytes = 0;       // allocation unit of a limited folder medium
    // Space accounting of a limited folder medium: bytes in use when first measured, and
    // what the program's own writes and deletions changed since (whole clusters).
    bool baseline_known = false;
    std::int64_t baseline_used = 0;
    std::int64_t used_delta = 0;
    std::shared_ptr<FatVolume> volume;
    int partition = 0;                     // partition= of a hard-disk image, 0 = the first FAT one
    std::string told_as;                   // the option that gave it, as messages name it: "--disk FILE"
};
struct Drive {
    bool present = false;
    bool diskette = false;
    std::vector<Medium> media;
    int inserted = -1;                    // index into media, -1 when the drive is empty
    std::vector<std::string> current;     // current directory, names from the root
};
extern std::array<Drive, dos_drive_count> drives;
int drive_index(char letter);  // 0 = A, either case; -1 for a character that is no drive letter

// The medium a DOS call on drive (0 = A) works with. nullptr when there is no such drive
// or the drive holds no medium: then the not-ready critical error has been raised.
Medium* medium_for_access(int drive);
// For a call that writes: true when the medium is read-only, after raising the
// write-protect critical error; the call then fails.
bool refuse_write(int drive, const Medium& medium);

// ----- Host folders (media/host_folder.cpp) -----
// An entry of a host folder found for a DOS name. A symbolic link, a FIFO, a socket or a
// device is an entry too: its name exists for DOS, but it is no file to open, write,
// delete, rename or replace.
struct HostEntry {
    std::string host_name;
    struct stat status {};
    bool is_directory() const { return S_ISDIR(status.st_mode); }
    bool is_other() const { return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode); }
    // The DOS read-only attribute: the owner's write bit is clear. Checked by the model, so
    // that it holds whoever runs the program.
    bool is_read_only() const { return is_other() || (status.st_mode & S_IWUSR) == 0; }
};
// Opens the host directory of a folder medium named by components (from the root down),
// each found case-blind and never through a symbolic link. A descriptor or -1.
int open_host_directory(const Medium& medium, const std::vector<std::string>& components,
                        std::size_t count);
// Finds the entry answering to a DOS name in an open host directory, of any kind (a
// symbolic link is never followed). false when there is none.
bool find_host_entry(int directory_fd, std::string_view dos_name, HostEntry& entry);
// A host directory of a folder medium, kept open, with the names it holds once it has been
// listed; every change the model makes keeps what is kept true.
struct HostDirectory {
    int fd = -1;
    bool listed = false;  // names holds every entry of the directory
    std::unordered_map<std::string, std::vector<std::string>> names;  // DOS name -> host names
    HostDirectory() = default;
    HostDirectory(const HostDirectory&) = delete;
    HostDirectory& operator=(const HostDirectory&) = delete;
    ~HostDirectory();
};
// The host directory of a folder medium named by the first count components (from the
// root down), each found as open_host_directory finds it, and kept for later calls; nullptr
// when there is none.
std::shared_ptr<HostDirectory> host_directory(const Medium& medium, const std::vector<std::string>& components,
                                              std::size_t count);
// find_host_entry in a kept directory: a name it is known not to hold costs no host call.
bool find_in_directory(HostDirectory& directory, std::string_view dos_name, HostEntry& entry);
// What the model changed in a kept directory: an entry made or removed under a host name.
void note_entry_added(HostDirectory& directory, const std::string& host_name);
void note_entry_removed(HostDirectory& directory, const std::string& host_name);
// Drops every kept directory: after a rename, a removed directory, or a change of media.
void forget_host_directories();
// Space of a folder medium: true when free=, total= or type= limit it.
bool is_limited(const Medium& medium);
std::int64_t free_bytes_now(Medium& medium);  // of a limited medium
std::int64_t cluster_round(const Medium& medium, std::int64_t bytes);
void account_used(Medium& medium, std::int64_t delta);  // whole clusters gained or freed
// What a folder medium without limits leaves free of the host's file system of total
// bytes: 1/32 of it in whole 64 KiB, at most 64 MiB (none on a file system below 2 MiB).
// Its writes stop short there, and DOS 36h does not count it.
constexpr std::int64_t host_reserve_bytes(std::int64_t total) {
    constexpr std::int64_t unit = 64 * 1024;
    return std::min<std::int64_t>(64 * 1024 * 1024, total / 32 / unit * unit);
}
// Free and total bytes with the cluster size that DOS 36h reports for the medium.
void medium_space(Medium& medium, std::uint64_t& free, std::uint64_t& total,
                  std::uint32_t& cluster);
// The total bytes of a medium that free= alone limits: the host's, in whole clusters.
std::uint32_t limited_host_total(const Medium& medium);

// ----- Handles (dos/files.cpp) -----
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
// Passes every handle's gathered writes to the host: before anything looks at a file by
// its path.
void settle_all_files();

// ----- Path services (dos/directories.cpp; used by dos/file_changes.cpp) -----
// Where a DOS path leads: its drive, medium and names, and the entry it names if any.
struct Located {
    int drive = 0;
    Medium* medium = nullptr;
    std::vector<std::string> components;
    bool found = false;          // the entry exists (the root always does)
    bool is_directory = false;
    std::uint32_t size = 0;
    int parent_fd = -1;          // folder medium: the directory holding the entry (parent's)
    std::shared_ptr<HostDirectory> parent;  // folder medium: the kept directory parent_fd is of
    HostEntry host;              // folder medium: the entry found
    VolumeEntry volume;          // volume medium: the entry found, or the directory to hold it
    Located() = default;
    Located(const Located&) = delete;
    Located& operator=(const Located&) = delete;
    bool is_root() const { return components.empty(); }
    const std::string& last() const { return components.back(); }
};
// 0 when the drive has a medium, every name is one DOS accepts and the directory that
// would hold the entry exists; -1 otherwise (after the not-ready critical error for a
// drive without a medium).
int locate(std::string_view path, Located& out);
// True when the file found carries the DOS read-only attribute (on a host folder: its
// owner's write bit is clear). It can be read and renamed, never written, emptied, cut,
// deleted or replaced.
bool is_read_only(const Located& target);
// Takes a growing file's clusters into account; false when the medium has no room.
bool medium_has_room(Medium& medium, std::int64_t bytes);
// True when the directory names (from the root) are the drive's current directory or
// lie above it: DOS keeps those from being removed or renamed.
bool holds_current_directory(int drive, const std::vector<std::string>& components);

// ----- Installation log (run/install_log.cpp) -----
bool log_active();
// A log line for the entry target names: action, its full DOS path, then detail.
void log_located(std::string_view action, const Located& target, std::string_view detail = {});
void log_path_text(std::string_view action, std::string_view path_text, std::string_view detail = {});
std::string log_full_path(std::string_view path);  // a DOS path in full, the medium untouched

// ----- Text streams (dos/text_stream.cpp) -----
void close_all_streams();
void flush_all_streams();  // what every open text stream holds, written out

}  // namespace drive_model
