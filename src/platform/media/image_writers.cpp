// Other writers of an image file: a process that holds it open for writing (its
// descriptors in /proc with their flags) or a byte-range lock on it (as emulators take),
// and a change of the file's times or length that this run did not make.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_io.h"
#include "platform/media/image_store_parts.h"

namespace media {

namespace {

std::string small_file(const std::string& path) {
    std::string text;
    if (!host_io::read_whole_file(path, text, 64 * 1024)) return "";
    return text;
}

std::string process_named(long pid) {
    std::string name = small_file("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

bool all_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// A descriptor of process pid that is the image, open for writing.
bool writes_it(long pid, const char* fd, const ImageStore& store) {
    const std::string base = "/proc/" + std::to_string(pid);
    struct stat status {};
    if (stat((base + "/fd/" + fd).c_str(), &status) != 0 || static_cast<std::uint64_t>(status.st_dev) != store.device ||
        static_cast<std::uint64_t>(status.st_ino) != store.inode)
        return false;
    const std::string info = small_file(base + "/fdinfo/" + fd);
    const std::size_t at = info.find("flags:");
    if (at == std::string::npos) return true;  // unknown: taken as a writer
    const long flags = std::strtol(info.c_str() + at + 6, nullptr, 8);
    return (flags & O_ACCMODE) != O_RDONLY;
}

std::string open_for_writing(const ImageStore& store) {
    DIR* processes = opendir("/proc");
    if (!processes) return "";
    std::string found;
    const long self = getpid();
    while (dirent* process = readdir(processes)) {
        if (!all_digits(process->d_name)) continue;
        const long pid = std::strtol(process->d_name, nullptr, 10);
        if (pid == self) continue;
        DIR* fds = opendir(("/proc/" + std::string(process->d_name) + "/fd").c_str());
        if (!fds) continue;
        while (dirent* fd = readdir(fds))
            if (all_digits(fd->d_name) && writes_it(pid, fd->d_name, store)) {
                found = process_named(pid);
                break;
            }
        closedir(fds);
        if (!found.empty()) break;
    }
    closedir(processes);
    return found;
}

// A POSIX or open-file lock on the image held by another process (this run's own lock is
// a whole-file flock).
std::string locked_by(const ImageStore& store) {
    const std::string locks = small_file("/proc/locks");
    const unsigned major_of = major(static_cast<dev_t>(store.device)), minor_of = minor(static_cast<dev_t>(store.device));
    std::size_t line = 0;
    while (line < locks.size()) {
        std::size_t end = locks.find('\n', line);
        if (end == std::string::npos) end = locks.size();
        const std::string text = locks.substr(line, end - line);
        line = end + 1;
        char kind[16] = {}, how[16] = {}, access[16] = {};
        long pid = 0;
        unsigned major_no = 0, minor_no = 0;
        unsigned long inode = 0;
        if (text.find("->") != std::string::npos) continue;  // waiting, not held
        if (std::sscanf(text.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, how, access, &pid, &major_no, &minor_no,
                        &inode) != 7)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 || pid == getpid() || major_no != major_of || minor_no != minor_of ||
            inode != store.inode)
            continue;
        return pid > 0 ? process_named(pid) : "another program";
    }
    return "";
}

}  // namespace

std::string other_writer(const ImageStore& store) {
    std::string writer = open_for_writing(store);
    if (!writer.empty()) return writer + " holds it open for writing";
    writer = locked_by(store);
    if (!writer.empty()) return writer + " holds a lock on it";
    return "";
}

void note_own_change(ImageStore& store) {
    struct stat status {};
    if (store.fd < 0 || fstat(store.fd, &status) != 0) return;
    store.seen_modified_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    store.seen_changed_ns = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    store.seen_bytes = static_cast<std::uint64_t>(status.st_size);
}

bool changed_since_seen(ImageStore& store) {
    if (!store.changed_by.empty()) return true;
    if (store.fd < 0 || !store.writable) return false;
    struct stat status {};
    if (fstat(store.fd, &status) == 0 &&
        (static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec != store.seen_modified_ns ||
         static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec != store.seen_changed_ns ||
         static_cast<std::uint64_t>(status.st_size) != store.seen_bytes)) {
        store.changed_by = "the image was changed by another program during the run";
        return true;
    }
    return false;
}

bool store_unchanged_by_others(ImageStore& store) {
    if (changed_since_seen(store)) return false;
    if (store.fd < 0 || !store.writable) return true;
    const std::string writer = other_writer(store);
    if (!writer.empty()) {
        store.changed_by = "during the run " + writer;
        return false;
    }
    return true;
}

}  // namespace media
