// Image stores: an image file whose file system a run never changes until it ends, its
// changes kept in a redo log beside it (committed and copied in at the end, a committed log
// finished and any other set aside or dropped when the store opens) but for the blocks of
// clusters free when the run began, written in place; and diskettes held in memory.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/host/host_io.h"
#include "platform/media/redo_log.h"

namespace drive_model {

namespace {

constexpr std::size_t dirty_limit_bytes = 1024 * 1024;         // moved to the log beyond this
constexpr std::uint64_t reserve_step_bytes = 1024 * 1024;      // log space set aside ahead
constexpr int set_aside_limit = 1000;
constexpr std::size_t log_run_blocks = 256;                    // read from the log at once, at most
constexpr std::size_t pending_run_bytes = 256 * 1024;          // a run held to be written in place
constexpr std::size_t pending_runs = 4;                        // such runs held apart, at most

std::vector<std::weak_ptr<ImageStore>> open_stores;  // the file stores of this run

}  // namespace

bool store_bit(const std::vector<std::uint64_t>& bits, std::uint64_t block) {
    return block / 64 < bits.size() && ((bits[block / 64] >> (block % 64)) & 1) != 0;
}
void store_set_bits(std::vector<std::uint64_t>& bits, std::uint64_t first, std::uint64_t end) {
    if (first >= end) return;
    if (bits.size() < (end + 63) / 64) bits.resize((end + 63) / 64, 0);
    for (std::uint64_t block = first; block < end; ++block) bits[block / 64] |= std::uint64_t{1} << (block % 64);
}

namespace {

// Bytes of a block within a file of size bytes.
std::size_t block_length(std::uint64_t size, std::uint64_t block) {
    std::uint64_t start = block * store_block_bytes;
    return start >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(store_block_bytes, size - start));
}

// Renames a log that is not to be used to the first free PATH.N: kept, never applied.
bool set_aside(const std::string& log_path, std::string& aside) {
    for (int n = 1; n <= set_aside_limit; ++n) {
        aside = log_path + "." + std::to_string(n);
        if (link(log_path.c_str(), aside.c_str()) == 0) {
            unlink(log_path.c_str());
            redo_log::sync_folder_of(log_path);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// What a log found beside the image at open means: finished, set aside, dropped or left
// (readonly). 0, or -1 with a reason when the image cannot be used.
int settle_found_log(ImageStore& store, std::string& reason) {
    const std::string& log_path = store.journal_path;
    int fd = open(log_path.c_str(), (store.writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return 0;
    redo_log::Reading reading;
    if (fd < 0) {
        reading.why = errno == ELOOP ? "it is not a regular file" : "it cannot be read";
    } else {
        reading = redo_log::read_back(fd, store.fd);
    }
    using Kind = redo_log::Reading::Kind;
    if (!store.writable) {
        if (fd >= 0) close(fd);
        if (reading.kind == Kind::committed) {
            reason = "has an unfinished commit in " + log_path + "; run again without readonly to finish it";
            return -1;
        }
        store_notices.push_back(log_path + " is left as it is and not used (readonly)");
        return 0;
    }
    // The uncommitted log of a dynamic VHD that grew by new blocks: the file is cut back.
    // (A log cut before its header was whole gives no length, and the image never changed.)
    struct stat image {};
    if (reading.kind == Kind::uncommitted && reading.opened_bytes > 0 && fstat(store.fd, &image) == 0 &&
        static_cast<std::uint64_t>(image.st_size) > reading.opened_bytes &&
        !vhd_cut_back(store.fd, static_cast<std::uint64_t>(image.st_size), reading.opened_bytes)) {
        reading.kind = Kind::foreign;
        reading.why = "it was written for another image";
    }
    if (reading.kind == Kind::uncommitted) {
        close(fd);
        if (unlink(log_path.c_str()) != 0) {
            reason = "its journal " + log_path + " cannot be removed";
            return -1;
        }
        redo_log::sync_folder_of(log_path);
        store_notices.push_back("dropped " + log_path + ", the uncommitted changes of a run that did not end");
        return 0;
    }
    if (reading.kind == Kind::committed) {
        redo_log::Copied copied = redo_log::copy_into_image(store.fd, fd, log_path, reading.blocks, reading.opened_bytes);
        close(fd);
        if (copied == redo_log::Copied::whole) {
            store_notices.push_back("finished copying the committed changes of an earlier run from " + log_path);
            return 0;
        }
        if (copied == redo_log::Copied::failed || copied == redo_log::Copied::not_sealed) {
            reason = "cannot be written to finish the commit in " + log_path;
            return -1;
        }
        reading.why = "the image was changed after it was written";
    } else if (fd >= 0) {
        close(fd);
    }
    std::string aside;
    if (!set_aside(log_path, aside)) {
        reason = "its journal " + log_path + " cannot be used (" + reading.why + ") or set aside";
        return -1;
    }
    store_notices.push_back("set aside " + log_path + " as " + aside + ": " + reading.why);
    return 0;
}

// Drops the run's changes: the log goes, the image never held them.
void drop_changes(ImageStore& store) {
    if (store.journal_fd >= 0) {
        close(store.journal_fd);
        store.journal_fd = -1;
        unlink(store.journal_path.c_str());
    }
    store.dirty.clear();
    store.logged.clear();
    store.pending_count = 0;
    // A dynamic VHD that took new blocks past its end ends again where it did: its old footer
    // is still there, and no entry of its table in the image names them.
    if (store.vhd && store.file_bytes > store.opened_bytes && store.writable &&
        ftruncate(store.fd, static_cast<off_t>(store.opened_bytes)) == 0) {
        vhd_forget_growth(store);
        store.file_bytes = store.opened_bytes;
    }
}

// Makes the log and host space certain for one more changed block (and the commit
// frame), and the image's own space for the block where the image is sparse.
bool reserve_for_block(ImageStore& store, std::uint64_t block, bool first_change) {
    if (store.journal_fd < 0) {
        store.journal_fd = open(store.journal_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (store.journal_fd < 0) return false;
        std::vector<std::uint8_t> header = redo_log::start(store);
        if (!host_io::write_all_at(store.journal_fd, 0, header)) {
            drop_changes(store);
            return false;
        }
        store.log_end = store.log_reserved = header.size();
    }
    std::uint64_t needed = store.log_end + (store.dirty.size() + 2) * redo_log::frame_bytes;
    if (needed > store.log_reserved) {
        std::uint64_t to = std::max(needed, store.log_reserved + std::min(reserve_step_bytes, store.log_end));
        if (fallocate(store.journal_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(store.log_reserved),
                      static_cast<off_t>(to - store.log_reserved)) != 0) {
            if (errno != EOPNOTSUPP) {
                to = needed;
                if (fallocate(store.journal_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(store.log_reserved),
                              static_cast<off_t>(to - store.log_reserved)) != 0)
                    return false;
            }
        }
        store.log_reserved = to;
    }
    // A sparse image takes the block's space when the changes are copied in: it is set
    // aside now, which changes none of the image's bytes nor its length.
    if (first_change && fallocate(store.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(block * store_block_bytes),
                                  static_cast<off_t>(store_block_bytes)) != 0 &&
        errno != EOPNOTSUPP)
        return false;
    return true;
}

// The runs of bytes held for blocks written in place, written into the image (their
// buffers kept for the next ones). A write that fails leaves the run unable to keep what it
// meant to.
bool write_pending(ImageStore& store) {
    bool written = true;
    for (std::size_t k = 0; k < store.pending_count; ++k)
        written = written && host_io::write_all_at(store.fd, store.pending[k].at, store.pending[k].bytes);
    if (store.pending_count > 0) store.direct_written = true;
    store.pending_count = 0;
    if (!written) store.failed = true;
    return written;
}

// Bytes of blocks in clusters free when the run began, into the image. The space of their
// blocks is set aside at their first change, as a logged block's is, so that a full host
// fails this call and loses nothing kept. The bytes are held in a few runs of a fixed
// size, each taking the writes that go on from its end or fall within it (a file's data,
// its directory's slots), and go into the image when one is full; a write as large as a
// run goes in at once, after them.
bool write_in_place(ImageStore& store, std::uint64_t at, std::span<const std::uint8_t> bytes) {
    const std::uint64_t first = at / store_block_bytes, end = (at + bytes.size() + store_block_bytes - 1) / store_block_bytes;
    std::uint64_t block = first;
    while (block < end && store_bit(store.reserved, block)) ++block;
    if (block < end) {
        if (fallocate(store.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(first * store_block_bytes),
                      static_cast<off_t>((end - first) * store_block_bytes)) != 0 &&
            errno != EOPNOTSUPP)
            return false;
        store_set_bits(store.reserved, first, end);
    }
    const std::uint64_t last = at + bytes.size();
    ImageStore::Pending* taker = nullptr;
    bool overlaps = false;
    for (std::size_t k = 0; k < store.pending_count; ++k) {
        ImageStore::Pending& run = store.pending[k];
        const std::uint64_t run_end = run.at + run.bytes.size();
        if (at >= run.at && last <= run_end) {
            std::copy(bytes.begin(), bytes.end(), run.bytes.begin() + static_cast<std::ptrdiff_t>(at - run.at));
            return true;
        }
        if (at == run_end) taker = &run;
        else if (at < run_end && last > run.at) overlaps = true;
    }
    // A write over part of a run, or one that has no room: everything held goes first.
    if (overlaps || (taker && taker->bytes.size() + bytes.size() > pending_run_bytes) ||
        (!taker && store.pending_count == pending_runs)) {
        if (!write_pending(store)) return false;
        taker = nullptr;
    }
    if (!taker && bytes.size() >= pending_run_bytes) {
        if (!write_pending(store)) return false;
        if (!host_io::write_all_at(store.fd, at, bytes)) {
            store.failed = true;
            return false;
        }
        store.direct_written = true;
        return true;
    }
    if (!taker) {
        if (store.pending_count == store.pending.size()) {
            store.pending.emplace_back();
            store.pending.back().bytes.reserve(pending_run_bytes);
        }
        taker = &store.pending[store.pending_count++];
        taker->at = at;
        taker->bytes.clear();
    }
    taker->bytes.insert(taker->bytes.end(), bytes.begin(), bytes.end());
    return true;
}

// A block the log holds whole, of a whole block of the image as the run has it.
bool whole_in_log(const ImageStore& store, std::uint64_t block, std::uint32_t logged_bytes) {
    return logged_bytes == store_block_bytes && block_length(store.file_bytes, block) == store_block_bytes;
}

// A block as the run has it now: from the log, or from the image (what the file held at
// open; bytes past that are zeros until written).
bool load_block(ImageStore& store, std::uint64_t block, std::vector<std::uint8_t>& bytes) {
    LoggedBlock logged;
    if (store.logged.find(block, logged)) {
        bytes.resize(logged.length);
        if (!host_io::read_all_at(store.journal_fd, logged.at, bytes)) return false;
    } else {
        bytes.resize(block_length(store.opened_bytes, block));
        if (!bytes.empty() && !host_io::read_all_at(store.fd, block * store_block_bytes, bytes)) return false;
    }
    bytes.resize(block_length(store.file_bytes, block), 0);
    return true;
}

}  // namespace

std::vector<std::string> store_notices;

void store_mark_file_free(ImageStore& store, std::uint64_t offset, std::uint64_t bytes) {
    const std::uint64_t end = std::min(offset + bytes, store.opened_bytes);
    if (end > offset) store_set_bits(store.direct, (offset + store_block_bytes - 1) / store_block_bytes, end / store_block_bytes);
}

void store_pin_file(ImageStore& store, std::uint64_t offset, std::uint64_t bytes) {
    if (bytes > 0) store_set_bits(store.pinned, offset / store_block_bytes, (offset + bytes + store_block_bytes - 1) / store_block_bytes);
}

void store_place_in_place(ImageStore& store, std::uint64_t block) {
    store_set_bits(store.direct, block, block + 1);
    store_set_bits(store.reserved, block, block + 1);
}

void store_mark_free(ImageStore& store, std::uint64_t offset, std::uint64_t bytes) {
    if (store.vhd && store.vhd->dynamic) vhd_mark(store, offset, bytes, true);
    else store_mark_file_free(store, offset, bytes);
}

void store_pin(ImageStore& store, std::uint64_t offset, std::uint64_t bytes) {
    if (store.vhd && store.vhd->dynamic) vhd_mark(store, offset, bytes, false);
    else store_pin_file(store, offset, bytes);
}

bool store_writes_in_place(const ImageStore& store, std::uint64_t block) {
    return store_bit(store.direct, block) && !store_bit(store.pinned, block);
}

ImageStore::~ImageStore() { close_store(*this); }

int open_file_store(ImageStore& store, const std::string& given_path, bool writable, std::string& reason) {
    // A symbolic link to the image is followed: the log goes beside the image itself.
    char* real = realpath(given_path.c_str(), nullptr);
    std::string path = real ? real : given_path;
    std::free(real);
    store.path = path;
    store.journal_path = path + ".journal";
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
    if (flock(store.fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        reason = "in use by another run";
        return -1;
    }
    store.device = static_cast<std::uint64_t>(status.st_dev);
    store.inode = static_cast<std::uint64_t>(status.st_ino);
    if (writable) {
        // The log goes beside the image: its folder must take a new file.
        std::size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (access(folder.c_str(), W_OK | X_OK) != 0) {
            reason = "its folder cannot take the journal (readonly uses it read-only)";
            return -1;
        }
    }
    if (settle_found_log(store, reason) != 0) return -1;
    // Finishing a commit may have made the file longer.
    if (fstat(store.fd, &status) != 0) {
        reason = "cannot be read";
        return -1;
    }
    store.size = store.file_bytes = store.opened_bytes = static_cast<std::uint64_t>(status.st_size);
    VhdLayout vhd;
    int format = probe_disk_format(store.fd, store.file_bytes, vhd, reason);
    if (format < 0) return -1;
    if (format == 1) {
        store.vhd = std::make_shared<VhdLayout>(std::move(vhd));
        store.size = store.vhd->disk_bytes;
    }
    return 0;
}

std::shared_ptr<ImageStore> open_shared_store(const std::string& path, bool writable, std::string& reason) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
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

bool store_read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > store.size || out.size() > store.size - offset) return false;
    if (store.fd < 0) {
        for (std::uint64_t s = offset / store_sector_bytes; s * store_sector_bytes < offset + out.size(); ++s)
            if (s < store.sector_errors.size() && store.sector_errors[s] != 0) {
                store.read_error = store.sector_errors[s];
                return false;
            }
        std::copy_n(store.memory.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    }
    return store.vhd ? vhd_read(store, offset, out) : raw_read(store, offset, out);
}

bool raw_read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (store.fd < 0 || offset > store.file_bytes || out.size() > store.file_bytes - offset) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        std::uint64_t at = offset + done;
        std::uint64_t block = at / store_block_bytes;
        std::size_t within = static_cast<std::size_t>(at % store_block_bytes);
        std::size_t take = std::min(out.size() - done, store_block_bytes - within);
        auto changed = store.dirty.find(block);
        LoggedBlock logged;
        const bool in_log = changed == store.dirty.end() && store.logged.find(block, logged);
        bool read = true;
        if (changed != store.dirty.end()) {
            std::copy_n(changed->second.bytes.begin() + static_cast<std::ptrdiff_t>(within), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        } else if (in_log && whole_in_log(store, block, logged.length)) {
            // Whole blocks whose frames follow each other in the log are one read of it.
            std::size_t count = 1;
            LoggedBlock next_logged;
            while (done + take < out.size() && count < log_run_blocks) {
                const std::uint64_t next = block + count;
                if (store.dirty.count(next) || !store.logged.find(next, next_logged) ||
                    !whole_in_log(store, next, next_logged.length) ||
                    next_logged.at != logged.at + count * redo_log::frame_bytes)
                    break;
                take = std::min(out.size() - done, take + store_block_bytes);
                ++count;
            }
            std::vector<std::uint8_t> span((count - 1) * redo_log::frame_bytes + store_block_bytes);
            read = host_io::read_all_at(store.journal_fd, logged.at, span);
            for (std::size_t k = 0, copied = 0; read && copied < take; ++k) {
                const std::size_t from = k == 0 ? within : 0;
                const std::size_t n = std::min(take - copied, store_block_bytes - from);
                std::copy_n(span.begin() + static_cast<std::ptrdiff_t>(k * redo_log::frame_bytes + from), n,
                            out.begin() + static_cast<std::ptrdiff_t>(done + copied));
                copied += n;
            }
        } else if (in_log) {
            std::vector<std::uint8_t> bytes;
            read = load_block(store, block, bytes);
            if (read) std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(within), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        } else {
            // A run of blocks the run has not changed is one read of the image.
            std::size_t run = take;
            while (done + run < out.size() && !store.dirty.count((at + run) / store_block_bytes) &&
                   !store.logged.holds((at + run) / store_block_bytes))
                run = std::min(out.size() - done, run + store_block_bytes);
            // Past the file's end: zeros.
            std::size_t held = at >= store.file_bytes ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(run, store.file_bytes - at));
            read = held == 0 || host_io::read_all_at(store.fd, at, out.subspan(done, held));
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(done + held), out.begin() + static_cast<std::ptrdiff_t>(done + run), 0);
            take = run;
        }
        if (!read) {
            // What the run wrote can no longer be trusted to be what it read: not kept.
            store.read_failed = true;
            store.read_error = store_error_read_fault;
            return false;
        }
        done += take;
    }
    // Bytes held to be written in place are the newest.
    for (std::size_t k = 0; k < store.pending_count; ++k) {
        const ImageStore::Pending& run = store.pending[k];
        const std::uint64_t from = std::max(offset, run.at);
        const std::uint64_t to = std::min(offset + out.size(), run.at + run.bytes.size());
        if (from < to)
            std::copy_n(run.bytes.begin() + static_cast<std::ptrdiff_t>(from - run.at), to - from,
                        out.begin() + static_cast<std::ptrdiff_t>(from - offset));
    }
    return true;
}

bool store_write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!store.writable || store.failed || store.fd < 0 || store.finished) return false;
    if (offset > store.size || data.size() > store.size - offset) return false;
    return store.vhd ? vhd_write(store, offset, data) : raw_write(store, offset, data);
}

bool raw_write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!store.writable || store.failed || store.fd < 0 || store.finished || offset > store.file_bytes ||
        data.size() > store.file_bytes - offset)
        return false;
    std::size_t done = 0;
    while (done < data.size()) {
        std::uint64_t at = offset + done;
        std::uint64_t block = at / store_block_bytes;
        std::size_t within = static_cast<std::size_t>(at % store_block_bytes);
        std::size_t take = std::min(data.size() - done, store_block_bytes - within);
        if (store_writes_in_place(store, block)) {
            // Blocks no reader of the file system looks at: into the image, as one write.
            while (done + take < data.size() && store_writes_in_place(store, (at + take) / store_block_bytes))
                take = std::min(data.size() - done, take + store_block_bytes);
            if (!write_in_place(store, at, data.subspan(done, take))) return false;
            done += take;
            continue;
        }
        auto changed = store.dirty.find(block);
        if (changed == store.dirty.end()) {
            LoggedBlock logged;
            const bool first_change = !store.logged.find(block, logged);
            if (!reserve_for_block(store, block, first_change)) return false;
            ImageStore::Dirty entry;
            if (!load_block(store, block, entry.bytes)) {
                store.read_failed = true;
                store.read_error = store_error_read_fault;
                return false;
            }
            // The old content: what the file held there when it was opened.
            entry.before = first_change ? redo_log::checksum(entry.bytes.data(), block_length(store.opened_bytes, block))
                                        : logged.before;
            changed = store.dirty.emplace(block, std::move(entry)).first;
        }
        std::vector<std::uint8_t>& bytes = changed->second.bytes;
        if (bytes.size() < within + take) bytes.resize(block_length(store.file_bytes, block), 0);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), take, bytes.begin() + static_cast<std::ptrdiff_t>(within));
        done += take;
        // A long write is held in memory only up to the limit, as many short ones are.
        if (store.dirty.size() * store_block_bytes > dirty_limit_bytes && !store_flush(store)) return false;
    }
    return true;
}

bool store_flush(ImageStore& store) {
    if (store.fd >= 0 && !store.failed && !write_pending(store)) return false;
    if (store.fd < 0 || store.dirty.empty()) return !store.failed;
    if (store.failed || store.journal_fd < 0) return false;
    std::vector<std::uint64_t> blocks;
    blocks.reserve(store.dirty.size());
    for (const auto& [block, bytes] : store.dirty) blocks.push_back(block);
    std::sort(blocks.begin(), blocks.end());
    std::vector<std::uint8_t> frames;
    frames.reserve(blocks.size() * redo_log::frame_bytes);
    for (std::uint64_t block : blocks) {
        const ImageStore::Dirty& entry = store.dirty[block];
        redo_log::add_block_frame(store, block, entry.before, entry.bytes, frames);
    }
    if (!host_io::write_all_at(store.journal_fd, store.log_end, frames)) {
        store.failed = true;
        return false;
    }
    // The frames are numbered in the order they are in the log: the index finds them.
    for (std::uint64_t block : blocks) {
        const ImageStore::Dirty& entry = store.dirty[block];
        if (!store.logged.add(block, static_cast<std::uint32_t>(entry.bytes.size()), entry.before)) {
            store.failed = true;
            return false;
        }
    }
    store.log_end += frames.size();
    store.frames += blocks.size();
    store.dirty.clear();
    return true;
}

StoreEnd finish_store(ImageStore& store, std::string& why) {
    if (store.finished || store.fd < 0 || !store.writable) return StoreEnd::nothing;
    store.finished = true;
    // Whatever follows, the clusters free when the run began may be free no longer.
    store.direct.clear();
    if (store.failed || store.read_failed || !store.unclean.empty()) {
        why = store.failed        ? "writing failed"
              : store.read_failed ? "a read of the image failed"
                                  : "the volume is not sound (" + store.unclean + ")";
        drop_changes(store);
        return StoreEnd::lost;
    }
    if (store.dirty.empty() && store.logged.empty()) {
        drop_changes(store);
        return StoreEnd::nothing;
    }
    // The commit: every frame, then the commit frame that seals them and the copy into the
    // image, by a process that a kill of this one does not stop.
    std::vector<std::uint8_t> commit;
    if (!store_flush(store)) {
        why = "writing failed";
        drop_changes(store);
        return StoreEnd::lost;
    }
    // What went into the image in place is on its disk before the seal makes the FAT that
    // points at it the image's own.
    if (store.direct_written && fdatasync(store.fd) != 0) {
        why = "writing failed";
        drop_changes(store);
        return StoreEnd::lost;
    }
    redo_log::add_commit_frame(store, commit);
    redo_log::Copied copied = redo_log::copy_into_image(store.fd, store.journal_fd, store.journal_path, store.logged,
                                                        store.opened_bytes, commit, store.log_end);
    if (copied == redo_log::Copied::not_sealed) {
        why = "writing failed";
        drop_changes(store);
        return StoreEnd::lost;
    }
    close(store.journal_fd);
    store.journal_fd = -1;
    store.logged.clear();
    if (copied == redo_log::Copied::whole) return StoreEnd::kept;
    if (copied == redo_log::Copied::changed) {
        // Another program wrote the image during the run: this run's log is kept aside.
        std::string aside;
        why = set_aside(store.journal_path, aside)
                  ? "the image was changed by another program during the run (its changes are in " + aside + ")"
                  : "the image was changed by another program during the run";
        return StoreEnd::lost;
    }
    why = "copying the committed changes into the image failed; " + store.journal_path +
          " keeps them, and the next run without readonly finishes the copy";
    return StoreEnd::unfinished;
}

void close_store(ImageStore& store) {
    if (!store.finished) drop_changes(store);
    if (store.journal_fd >= 0) close(store.journal_fd);
    store.journal_fd = -1;
    if (store.fd >= 0) close(store.fd);
    store.fd = -1;
}

}  // namespace drive_model
