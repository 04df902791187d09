// Host folders as DOS media: directories found and kept case-blind, entries never followed
// through a link, and the space a folder medium reports and takes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "platform/media/medium.h"

namespace media {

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

}  // namespace media
