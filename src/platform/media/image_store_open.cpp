// Opening an image store: the image locked and its other writers refused, and a journal found
// beside it, or through the marker that leads every name of the image to its journal,
// finished, set aside, dropped or left (readonly).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/media/image_store_parts.h"
#include "platform/media/journal.h"
#include "platform/media/vmdk.h"

namespace media {

namespace {

// Whether the file open at fd lies within folder, by the name the host gives the open file.
bool opened_within(int fd, const std::string& folder) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string name(4096, '\0');
    const ssize_t length = readlink(link.c_str(), name.data(), name.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= name.size()) return false;
    name.resize(static_cast<std::size_t>(length));
    const std::string inside = folder == "/" ? "/" : folder + "/";
    return name.compare(0, inside.size(), inside) == 0;
}

constexpr int set_aside_limit = 1000;
constexpr std::string_view journal_suffix = ".journal";

std::vector<std::weak_ptr<ImageStore>> open_stores;  // the file stores of this run

std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The journal at journal_path after a run of the image, through this name or another, did not
// end: finished, set aside, dropped or left (readonly). 0, or -1 with a reason when the
// image cannot be used.
int settle_found_journal(ImageStore& store, const std::string& journal_path, std::string& reason) {
    int fd = open(journal_path.c_str(), (store.writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return 0;
    journal::Reading reading;
    if (fd < 0) {
        reading.why = errno == ELOOP ? "it is not a regular file" : "it cannot be read";
    } else {
        reading = journal::read_back(fd, store.fd);
    }
    using Kind = journal::Reading::Kind;
    // An uncommitted journal whose blocks the image no longer holds as they were: a damaged
    // seal with the copy begun, or another change. Not applied, not dropped.
    const bool may_be_in_image = reading.kind == Kind::uncommitted &&
                                 (reading.damaged || !journal::image_as_before(store.fd, reading.blocks, reading.opened_bytes));
    if (!store.writable) {
        if (fd >= 0) close(fd);
        if (reading.kind == Kind::committed) {
            reason = "has an unfinished commit in " + journal_path + "; run again without readonly to finish it";
            return -1;
        }
        if (may_be_in_image) {
            reason = "its journal " + journal_path + " is damaged or does not match the image; run again without readonly";
            return -1;
        }
        store_notices.push_back(journal_path + " is left as it is and not used (readonly)");
        return 0;
    }
    // The uncommitted journal of a container that grew by new places: the file is cut back.
    struct stat image {};
    if (reading.kind == Kind::uncommitted && !may_be_in_image && fstat(store.fd, &image) == 0 &&
        static_cast<std::uint64_t>(image.st_size) > reading.opened_bytes &&
        !cut_back_container(store.fd, static_cast<std::uint64_t>(image.st_size), reading.opened_bytes)) {
        reading.kind = Kind::foreign;
        reading.why = "it was written for another image";
    }
    if (reading.kind == Kind::uncommitted && !may_be_in_image) {
        close(fd);
        if (unlink(journal_path.c_str()) != 0) {
            reason = "its journal " + journal_path + " cannot be removed";
            return -1;
        }
        journal::sync_folder_of(journal_path);
        store_notices.push_back("dropped " + journal_path + ", the uncommitted changes of a run that did not end");
        return 0;
    }
    if (reading.kind == Kind::committed) {
        journal::Copied copied =
            journal::copy_into_image(store.fd, fd, journal_path, reading.blocks, reading.order, reading.opened_bytes, store.marker_path);
        close(fd);
        if (copied == journal::Copied::whole) {
            store_notices.push_back("finished copying the committed changes of an earlier run from " + journal_path);
            return 0;
        }
        if (copied == journal::Copied::failed || copied == journal::Copied::not_sealed) {
            reason = "cannot be written to finish the commit in " + journal_path;
            return -1;
        }
        reading.why = "the image is not as the run that wrote it left it (restored, made again or changed since)";
    } else if (fd >= 0) {
        close(fd);
    }
    std::string aside;
    if (!set_aside(journal_path, aside)) {
        reason = "its journal " + journal_path + " cannot be used (" + (reading.why.empty() ? "it is damaged" : reading.why) +
                 ") or set aside";
        return -1;
    }
    if (may_be_in_image) {
        reason = "its journal " + journal_path + (reading.damaged ? " is damaged" : " does not match the image") +
                 " and part of it may be in the image; it is kept as " + aside +
                 ": check the image with a disk check (fsck.fat -a) or restore it from a backup, then remove " + aside;
        return -1;
    }
    store_notices.push_back("set aside " + journal_path + " as " + aside + ": " + reading.why);
    return 0;
}

// A journal of this image left through another name (a hard link, a bind mount): its marker
// leads to it, and it is settled there. A marker of a journal that is gone, or that is beside
// a file other than this image, is stale and goes.
int settle_marked_journal(ImageStore& store, std::string& reason) {
    if (store.marker_path.empty()) return 0;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(store.marker_path, error);
    if (error) return 0;
    const std::string journal_path = target.string();
    if (journal_path == store.journal_path) return 0;
    struct stat image {}, journal {};
    const bool beside_this_image = journal_path.size() > journal_suffix.size() && journal_path.ends_with(journal_suffix) &&
                                   stat(journal_path.substr(0, journal_path.size() - journal_suffix.size()).c_str(), &image) == 0 &&
                                   static_cast<std::uint64_t>(image.st_dev) == store.device &&
                                   static_cast<std::uint64_t>(image.st_ino) == store.inode;
    if (!beside_this_image || lstat(journal_path.c_str(), &journal) != 0) {
        if (store.writable) unlink(store.marker_path.c_str());
        return 0;
    }
    const std::size_t notices = store_notices.size();
    if (settle_found_journal(store, journal_path, reason) != 0) {
        reason += " (it was left through another name of the image)";
        return -1;
    }
    for (std::size_t k = notices; k < store_notices.size(); ++k) store_notices[k] += " (another name of the image)";
    if (store.writable) unlink(store.marker_path.c_str());
    return 0;
}

}  // namespace

std::vector<std::string> store_notices;

bool set_aside(const std::string& journal_path, std::string& aside) {
    for (int n = 1; n <= set_aside_limit; ++n) {
        aside = journal_path + "." + std::to_string(n);
        if (link(journal_path.c_str(), aside.c_str()) == 0) {
            unlink(journal_path.c_str());
            journal::sync_folder_of(journal_path);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

std::string marker_of(std::uint64_t device, std::uint64_t inode) {
    std::string folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') folder = state;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/') folder = std::string(home) + "/.local/state";
    else return "";
    return folder + "/minstall/journals/" + std::to_string(device) + "-" + std::to_string(inode);
}

void make_marker(ImageStore& store) {
    if (store.marker_path.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(folder_of(store.marker_path), error);
    const std::string fresh = store.marker_path + ".new";
    unlink(fresh.c_str());
    if (symlink(store.journal_path.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), store.marker_path.c_str()) != 0)
        unlink(fresh.c_str());
}

void remove_marker(ImageStore& store) {
    if (store.marker_path.empty()) return;
    std::error_code error;
    if (std::filesystem::read_symlink(store.marker_path, error).string() == store.journal_path)
        unlink(store.marker_path.c_str());
}

int open_file_store(ImageStore& store, const std::string& given_path, bool writable, std::string& reason) {
    // A flat VMDK's descriptor names the file that holds the disk: that file is the image,
    // its journal beside it; the descriptor is only read.
    FlatExtent flat;
    const int descriptor = read_flat_descriptor(given_path, flat, reason);
    if (descriptor < 0) return -1;
    // A symbolic link to the image is followed: the journal goes beside the image itself.
    char* real = realpath(descriptor ? flat.path.c_str() : given_path.c_str(), nullptr);
    std::string path = real ? real : given_path;
    std::free(real);
    store.path = path;
    store.journal_path = path + std::string(journal_suffix);
    store.writable = writable;
    store.fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    struct stat status {};
    // An image whose owner may not write it is not written, whoever runs.
    if (store.fd >= 0 && writable && fstat(store.fd, &status) == 0 && !(status.st_mode & S_IWUSR)) {
        close(store.fd);
        store.fd = -1;
        errno = EACCES;
    }
    if (store.fd < 0) {
        reason = writable ? "cannot be opened for writing (readonly uses it read-only)" : "cannot be read";
        return -1;
    }
    if (fstat(store.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = "not a regular file";
        return -1;
    }
    // The extent that was opened, whatever changed in its folder since it was looked at, is
    // within the descriptor's folder.
    if (descriptor && !opened_within(store.fd, flat.folder)) {
        reason = "a flat VMDK whose extent file leads outside the descriptor's folder";
        return -1;
    }
    if (flock(store.fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        reason = "in use by another run";
        return -1;
    }
    store.device = static_cast<std::uint64_t>(status.st_dev);
    store.inode = static_cast<std::uint64_t>(status.st_ino);
    store.marker_path = marker_of(store.device, store.inode);
    if (writable) {
        // The journal goes beside the image: its folder must take a new file.
        if (access(folder_of(path).c_str(), W_OK | X_OK) != 0) {
            reason = "its folder cannot take the journal (readonly uses it read-only)";
            return -1;
        }
        // Nothing is written, finished or dropped while another program writes the image.
        if (const std::string writer = other_writer(store); !writer.empty()) {
            reason = "in use: " + writer + "; close it first";
            return -1;
        }
    }
    if (settle_marked_journal(store, reason) != 0 || settle_found_journal(store, store.journal_path, reason) != 0) return -1;
    // Finishing a commit may have made the file longer.
    if (fstat(store.fd, &status) != 0) {
        reason = "cannot be read";
        return -1;
    }
    note_own_change(store);
    store.size = store.file_bytes = store.opened_bytes = static_cast<std::uint64_t>(status.st_size);
    if (descriptor) {
        store.container = open_flat_extent(flat, store.file_bytes, reason);
        if (!store.container) return -1;
    } else if (open_disk_container(store.fd, store.file_bytes, store.container, reason) < 0) {
        return -1;
    }
    if (store.container && writable) {
        reason = store.container->write_refusal();
        if (!reason.empty()) return -1;
    }
    if (store.container) store.size = store.container->disk_bytes();
    return 0;
}

std::shared_ptr<ImageStore> open_shared_store(const std::string& path, bool writable, std::string& reason) {
    struct stat status {};
    FlatExtent flat;
    std::string refused;
    const bool descriptor = read_flat_descriptor(path, flat, refused) > 0;
    if (stat(descriptor ? flat.path.c_str() : path.c_str(), &status) == 0) {
        for (const auto& weak : open_stores) {
            auto store = weak.lock();
            if (!store || store->device != static_cast<std::uint64_t>(status.st_dev) ||
                store->inode != static_cast<std::uint64_t>(status.st_ino))
                continue;
            if (store->writable != writable) {
                reason = "is given both with and without readonly";
                return nullptr;
            }
            return store;
        }
    }
    auto store = std::make_shared<ImageStore>();
    if (open_file_store(*store, path, writable, reason) != 0) return nullptr;
    std::erase_if(open_stores, [](const std::weak_ptr<ImageStore>& weak) { return weak.expired(); });
    open_stores.push_back(store);
    return store;
}

}  // namespace media
