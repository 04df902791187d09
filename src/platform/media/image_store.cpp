// Image stores, their reads and writes: an image file whose file system a run never
// changes until it ends, its changes kept in a journal beside it but for the blocks of
// clusters free when the run began, written in place; and diskettes held in memory.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/host/host_io.h"
#include "platform/media/image_store_parts.h"
#include "platform/media/journal.h"

namespace media {

bool store_bit(const std::vector<std::uint64_t>& bits, std::uint64_t block) {
    return block / 64 < bits.size() && ((bits[block / 64] >> (block % 64)) & 1) != 0;
}
void store_set_bits(std::vector<std::uint64_t>& bits, std::uint64_t first, std::uint64_t end) {
    if (first >= end) return;
    if (bits.size() < (end + 63) / 64) bits.resize((end + 63) / 64, 0);
    for (std::uint64_t block = first; block < end; ++block) bits[block / 64] |= std::uint64_t{1} << (block % 64);
}

void DiskUnits::mark(std::uint64_t offset, std::uint64_t end, bool is_free, std::uint64_t phase) {
    constexpr std::uint64_t unit = store_block_bytes;
    if (is_free) store_set_bits(free, (offset + phase + unit - 1) / unit, (end + phase) / unit);
    else store_set_bits(pinned, (offset + phase) / unit, (end + phase + unit - 1) / unit);
}

namespace {

constexpr std::size_t dirty_limit_bytes = 1024 * 1024;         // moved to the journal beyond this
constexpr std::uint64_t reserve_step_bytes = 1024 * 1024;      // journal space set aside ahead
constexpr std::uint64_t reserve_ahead_blocks = 4096;           // image space set aside ahead (16 MiB)
constexpr std::size_t journal_run_blocks = 256;                    // read from the journal at once, at most
constexpr std::size_t pending_run_bytes = 256 * 1024;          // a run held to be written in place
constexpr std::size_t pending_runs = 4;                        // such runs held apart, at most

// The journal, made with its header whole before it takes its name (where the host's file
// system can make a file without a name), so that a file at the journal's name shorter than a
// header is never one of this program's; the marker of the image goes before it.
bool create_journal(ImageStore& store) {
    std::vector<std::uint8_t> header = journal::start(store);
    make_marker(store);
    const std::size_t slash = store.journal_path.rfind('/');
    const std::string folder = slash == 0 ? "/" : store.journal_path.substr(0, slash);
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const std::string name = "/proc/self/fd/" + std::to_string(fd);
        const bool named = host_io::write_all_at(fd, 0, header) &&
                           linkat(AT_FDCWD, name.c_str(), AT_FDCWD, store.journal_path.c_str(), AT_SYMLINK_FOLLOW) == 0;
        close(fd);
        // Opened again by its name, which every later call on it then shows.
        fd = named ? open(store.journal_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (fd < 0) {
            if (named) unlink(store.journal_path.c_str());
            remove_marker(store);
            return false;
        }
    } else {
        fd = open(store.journal_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            remove_marker(store);
            return false;
        }
        if (!host_io::write_all_at(fd, 0, header)) {
            close(fd);
            unlink(store.journal_path.c_str());
            remove_marker(store);
            return false;
        }
    }
    store.journal_fd = fd;
    store.journal_end = store.journal_reserved = header.size();
    return true;
}

// True when the image holds blocks first to end on the host already (no hole among them,
// and this run makes none), so that no room need be set aside for them. The stretch found
// without a hole is kept to answer the next blocks without a call.
bool held_on_host(ImageStore& store, std::uint64_t first, std::uint64_t end) {
    if (first >= store.held_from && end <= store.held_to) return true;
    const off_t hole = lseek(store.fd, static_cast<off_t>(first * store_block_bytes), SEEK_HOLE);
    if (hole < 0) return false;
    store.held_from = first;
    store.held_to = static_cast<std::uint64_t>(hole) >= store.file_bytes
                        ? (store.file_bytes + store_block_bytes - 1) / store_block_bytes
                        : static_cast<std::uint64_t>(hole) / store_block_bytes;
    return end <= store.held_to;
}

// Makes the journal and host space certain for one more changed block (and the commit
// frame), and the image's own space for the block where the image is sparse.
bool reserve_for_block(ImageStore& store, std::uint64_t block, bool first_change) {
    if (store.journal_fd < 0 && !create_journal(store)) return false;
    std::uint64_t needed = store.journal_end + (store.dirty.size() + 2) * journal::frame_bytes;
    if (needed > store.journal_reserved) {
        std::uint64_t to = std::max(needed, store.journal_reserved + std::min(reserve_step_bytes, store.journal_end));
        if (fallocate(store.journal_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(store.journal_reserved),
                      static_cast<off_t>(to - store.journal_reserved)) != 0) {
            if (errno != EOPNOTSUPP) {
                to = needed;
                if (fallocate(store.journal_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(store.journal_reserved),
                              static_cast<off_t>(to - store.journal_reserved)) != 0)
                    return false;
            }
        }
        store.journal_reserved = to;
    }
    // A sparse image takes the block's space when the changes are copied in: it is set
    // aside now, which changes none of the image's bytes nor its length.
    if (first_change) {
        if (changed_since_seen(store)) {
            store.failed = true;
            return false;
        }
        if (fallocate(store.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(block * store_block_bytes),
                      static_cast<off_t>(store_block_bytes)) != 0 &&
            errno != EOPNOTSUPP)
            return false;
        note_own_change(store);
    }
    return true;
}

// Before bytes go into the image in place: no other program has changed it or holds it
// open for writing (looked for in /proc before the first such write); a change by one
// fails the run, so that nothing of it lands on the other program's.
bool image_still_ours(ImageStore& store) {
    const bool ours = store.writers_checked ? !changed_since_seen(store) : store_unchanged_by_others(store);
    store.writers_checked = true;
    if (ours) return true;
    store.failed = true;
    return false;
}

// The runs of bytes held for blocks written in place, written into the image (their
// buffers kept for the next ones). A write that fails leaves the run unable to keep what it
// meant to.
bool write_pending(ImageStore& store) {
    if (store.pending_count > 0 && !image_still_ours(store)) return false;
    bool written = true;
    for (std::size_t k = 0; k < store.pending_count; ++k) {
        const ImageStore::Pending& run = store.pending[k];
        written = written && host_io::write_all_at(store.fd, run.at, run.bytes);
        store_set_bits(store.placed, run.at / store_block_bytes, (run.at + run.bytes.size() + store_block_bytes - 1) / store_block_bytes);
    }
    if (store.pending_count > 0) {
        store.direct_written = true;
        note_own_change(store);
    }
    store.pending_count = 0;
    if (!written) store.failed = true;
    return written;
}

// Host room for the blocks first to end of the image, written in place: nothing to do where
// the image holds them on the host already; else set aside at once for them and the run of
// blocks written in place that goes on after them (up to reserve_ahead_blocks), or where the
// host has no room for all of that, for first to end only. false when it has none for those.
bool reserve_in_place(ImageStore& store, std::uint64_t first, std::uint64_t end) {
    if (held_on_host(store, first, end)) {
        store_set_bits(store.reserved, first, end);
        return true;
    }
    std::uint64_t ahead = end;
    while (ahead < first + reserve_ahead_blocks && store_writes_in_place(store, ahead) && !store_bit(store.reserved, ahead)) ++ahead;
    auto set_aside = [&](std::uint64_t to) {
        return fallocate(store.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(first * store_block_bytes),
                         static_cast<off_t>((to - first) * store_block_bytes)) == 0 ||
               errno == EOPNOTSUPP;
    };
    if (!image_still_ours(store)) return false;
    if (!set_aside(ahead)) {
        if (ahead == end || !set_aside(end)) return false;
        ahead = end;
    }
    note_own_change(store);
    store_set_bits(store.reserved, first, ahead);
    return true;
}

// Bytes of blocks in clusters free when the run began, into the image. The space of their
// blocks is set aside at their first change, as a journalled block's is, so that a full host
// fails this call and loses nothing kept. The bytes are held in a few runs of a fixed
// size, each taking the writes that go on from its end or fall within it (a file's data,
// its directory's slots), and go into the image when one is full; a write as large as a
// run goes in at once, after them.
bool write_in_place(ImageStore& store, std::uint64_t at, std::span<const std::uint8_t> bytes) {
    const std::uint64_t first = at / store_block_bytes, end = (at + bytes.size() + store_block_bytes - 1) / store_block_bytes;
    std::uint64_t block = first;
    while (block < end && store_bit(store.reserved, block)) ++block;
    if (block < end && !reserve_in_place(store, block, end)) return false;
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
        if (!write_pending(store) || !image_still_ours(store)) return false;
        if (!host_io::write_all_at(store.fd, at, bytes)) {
            store.failed = true;
            return false;
        }
        store_set_bits(store.placed, first, end);
        store.direct_written = true;
        note_own_change(store);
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

// A block the journal holds whole, of a whole block of the image as the run has it.
bool whole_in_journal(const ImageStore& store, std::uint64_t block, std::uint32_t journalled_bytes) {
    return journalled_bytes == store_block_bytes && block_length(store.file_bytes, block) == store_block_bytes;
}

// A block as the run has it now: from the journal, or from the image (what the file held at
// open; bytes past that are zeros until written).
bool load_block(ImageStore& store, std::uint64_t block, std::vector<std::uint8_t>& bytes) {
    JournalBlock journalled;
    if (store.journalled.find(block, journalled)) {
        bytes.resize(journalled.length);
        if (!host_io::read_all_at(store.journal_fd, journalled.at, bytes)) return false;
    } else {
        bytes.resize(block_length(store.opened_bytes, block));
        if (!bytes.empty() && !host_io::read_all_at(store.fd, block * store_block_bytes, bytes)) return false;
    }
    bytes.resize(block_length(store.file_bytes, block), 0);
    return true;
}

}  // namespace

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
    if (store.container) store.container->mark(store, offset, bytes, true);
    else store_mark_file_free(store, offset, bytes);
}

void store_pin(ImageStore& store, std::uint64_t offset, std::uint64_t bytes) {
    if (store.container) store.container->mark(store, offset, bytes, false);
    else store_pin_file(store, offset, bytes);
}

bool store_writes_in_place(const ImageStore& store, std::uint64_t block) {
    return store_bit(store.direct, block) && !store_bit(store.pinned, block);
}

ImageStore::~ImageStore() { close_store(*this); }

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
    return store.container ? store.container->read(store, offset, out) : raw_read(store, offset, out);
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
        JournalBlock journalled;
        const bool in_journal = changed == store.dirty.end() && store.journalled.find(block, journalled);
        bool read = true;
        if (changed != store.dirty.end()) {
            std::copy_n(changed->second.bytes.begin() + static_cast<std::ptrdiff_t>(within), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        } else if (in_journal && whole_in_journal(store, block, journalled.length)) {
            // Whole blocks whose frames follow each other in the journal are one read of it.
            std::size_t count = 1;
            JournalBlock next_journalled;
            while (done + take < out.size() && count < journal_run_blocks) {
                const std::uint64_t next = block + count;
                if (store.dirty.count(next) || !store.journalled.find(next, next_journalled) ||
                    !whole_in_journal(store, next, next_journalled.length) ||
                    next_journalled.at != journalled.at + count * journal::frame_bytes)
                    break;
                take = std::min(out.size() - done, take + store_block_bytes);
                ++count;
            }
            std::vector<std::uint8_t> span((count - 1) * journal::frame_bytes + store_block_bytes);
            read = host_io::read_all_at(store.journal_fd, journalled.at, span);
            for (std::size_t k = 0, copied = 0; read && copied < take; ++k) {
                const std::size_t from = k == 0 ? within : 0;
                const std::size_t n = std::min(take - copied, store_block_bytes - from);
                std::copy_n(span.begin() + static_cast<std::ptrdiff_t>(k * journal::frame_bytes + from), n,
                            out.begin() + static_cast<std::ptrdiff_t>(done + copied));
                copied += n;
            }
        } else if (in_journal) {
            std::vector<std::uint8_t> bytes;
            read = load_block(store, block, bytes);
            if (read) std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(within), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        } else {
            // A run of blocks the run has not changed is one read of the image.
            std::size_t run = take;
            while (done + run < out.size() && !store.dirty.count((at + run) / store_block_bytes) &&
                   !store.journalled.holds((at + run) / store_block_bytes))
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
    return store.container ? store.container->write(store, offset, data) : raw_write(store, offset, data);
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
            JournalBlock journalled;
            const bool first_change = !store.journalled.find(block, journalled);
            if (!reserve_for_block(store, block, first_change)) return false;
            ImageStore::Dirty entry;
            if (!load_block(store, block, entry.bytes)) {
                store.read_failed = true;
                store.read_error = store_error_read_fault;
                return false;
            }
            // The old content: what the file held there when it was opened.
            entry.before = first_change ? journal::checksum(entry.bytes.data(), block_length(store.opened_bytes, block))
                                        : journalled.before;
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
    frames.reserve(blocks.size() * journal::frame_bytes);
    for (std::uint64_t block : blocks) {
        const ImageStore::Dirty& entry = store.dirty[block];
        journal::add_block_frame(store, block, entry.before, entry.bytes, frames);
    }
    if (!host_io::write_all_at(store.journal_fd, store.journal_end, frames)) {
        store.failed = true;
        return false;
    }
    // The frames are numbered in the order they are in the journal: the index finds them.
    for (std::uint64_t block : blocks) {
        const ImageStore::Dirty& entry = store.dirty[block];
        if (!store.journalled.add(block, static_cast<std::uint32_t>(entry.bytes.size()), entry.before)) {
            store.failed = true;
            return false;
        }
    }
    store.journal_end += frames.size();
    store.frames += blocks.size();
    store.dirty.clear();
    return true;
}

void close_store(ImageStore& store) {
    if (!store.finished) drop_changes(store);
    if (store.journal_fd >= 0) close(store.journal_fd);
    store.journal_fd = -1;
    if (store.fd >= 0) close(store.fd);
    store.fd = -1;
}

}  // namespace media
