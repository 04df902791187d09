// The end of a run on an image store: its changes dropped, or committed: the data written
// in place synced and its checksums taken, the commit's order of steps worked out from the
// volumes' parts and written into the journal, the journal sealed and copied into the image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/host/host_io.h"
#include "platform/media/image_store_parts.h"
#include "platform/media/journal.h"

namespace media {

namespace {

constexpr std::size_t placed_run_blocks = 256;  // blocks of one checksum of bytes written in place, at most
constexpr std::size_t frames_held_bytes = 1024 * 1024;  // order frames written to the journal beyond this

// Where the bytes of the image file at a file offset are in the disk it holds.
class DiskMap {
public:
    explicit DiskMap(const ImageStore& store) : store_(store) {
        if (!store.container) return;
        for (const HeldStretch& held : store.container->held_stretches()) held_at_[held.file_at] = held;
    }
    bool disk_offset(std::uint64_t file_offset, std::uint64_t& disk) const {
        if (!store_.container) {
            disk = file_offset;
            return file_offset < store_.size;
        }
        auto found = held_at_.upper_bound(file_offset);
        if (found == held_at_.begin()) return false;
        --found;
        if (file_offset - found->first >= found->second.bytes) return false;
        disk = found->second.disk_at + (file_offset - found->first);
        return true;
    }

private:
    const ImageStore& store_;
    std::map<std::uint64_t, HeldStretch> held_at_;  // the stretches of the disk the file holds, by their place in it
};

// The bytes written in place, read back after their sync: what the copy holds the image to.
bool take_placed(ImageStore& store, std::vector<journal::Placed>& placed) {
    struct stat status {};
    if (fstat(store.fd, &status) != 0) return false;
    const std::uint64_t file_bytes = static_cast<std::uint64_t>(status.st_size);
    std::vector<std::uint8_t> bytes;
    const std::uint64_t blocks = std::min<std::uint64_t>(store.placed.size() * 64, (file_bytes + store_block_bytes - 1) / store_block_bytes);
    for (std::uint64_t block = 0; block < blocks;) {
        if (!store_bit(store.placed, block)) {
            ++block;
            continue;
        }
        std::uint64_t end = block + 1;
        while (end < blocks && end - block < placed_run_blocks && store_bit(store.placed, end)) ++end;
        bytes.resize(static_cast<std::size_t>(std::min(end * store_block_bytes, file_bytes) - block * store_block_bytes));
        if (!host_io::read_all_at(store.fd, block * store_block_bytes, bytes)) return false;
        placed.push_back({block, static_cast<std::uint32_t>(bytes.size()),
                          static_cast<std::uint32_t>(journal::checksum(bytes.data(), bytes.size()))});
        block = end;
    }
    return true;
}

bool write_frames(ImageStore& store, std::vector<std::uint8_t>& frames) {
    if (frames.empty()) return true;
    if (!host_io::write_all_at(store.journal_fd, store.journal_end, frames)) return false;
    store.journal_end += frames.size();
    frames.clear();
    return true;
}

// A journalled block's steps: for each changed sector, the step of its new bytes from the part
// of the volume it lies in (0 outside every volume; a container's own tables, its own steps
// before the volumes' or after them all), and any bytes it takes at an earlier
// step. The block takes, at each of those steps, each sector's bytes of that step; its
// newest bytes at the last.
bool order_block(ImageStore& store, const DiskMap& map, std::uint64_t block, const JournalBlock& journalled,
                 journal::CommitOrder& order, std::vector<std::pair<std::uint64_t, std::uint32_t>>& steps,
                 std::vector<std::uint8_t>& frames) {
    std::vector<std::uint8_t> new_bytes(journalled.length), old_bytes(journalled.length, 0);
    if (!host_io::read_all_at(store.journal_fd, journalled.at, new_bytes)) return false;
    // The old bytes are what a reader of the file finds there now: past the file's length at
    // open too, where a container's new place may hold the disk's bytes from before the run
    // (a qcow2's copy of a compressed cluster), not only zeros.
    const std::size_t held = std::min<std::size_t>(journalled.length, block_length(store.file_bytes, block));
    if (held > 0 && !host_io::read_all_at(store.fd, block * store_block_bytes, std::span(old_bytes).first(held))) return false;
    constexpr std::uint32_t unchanged = UINT32_MAX;
    const std::size_t sectors = (journalled.length + store_sector_bytes - 1) / store_sector_bytes;
    std::vector<std::uint32_t> final_step(sectors, unchanged), earlier_step(sectors, unchanged);
    std::vector<std::vector<std::uint8_t>> earlier(sectors);
    std::vector<std::uint32_t> all;
    for (std::size_t j = 0; j < sectors; ++j) {
        const std::size_t from = j * store_sector_bytes, n = std::min(store_sector_bytes, journalled.length - from);
        std::span<const std::uint8_t> was(old_bytes.data() + from, n), now(new_bytes.data() + from, n);
        if (std::equal(was.begin(), was.end(), now.begin())) continue;
        final_step[j] = 0;
        std::uint64_t disk = 0;
        if (!map.disk_offset(block * store_block_bytes + from, disk)) {
            // The container's own tables: before every volume's steps, or after them all.
            if (!store.container) continue;
            const std::uint32_t after = container_steps_before + static_cast<std::uint32_t>(store.commit_parts.size()) * commit_part_steps;
            auto global = [&](int step) { return step == container_step_after ? after : static_cast<std::uint32_t>(step); };
            int at_earlier = -1;
            final_step[j] = global(store.container->metadata_step(block * store_block_bytes + from, was, now, earlier[j], at_earlier));
            if (at_earlier >= 0) earlier_step[j] = global(at_earlier);
            continue;
        }
        for (std::size_t p = 0; p < store.commit_parts.size(); ++p) {
            const CommitPart& part = store.commit_parts[p];
            if (disk < part.begin || disk >= part.end) continue;
            const std::uint32_t base = container_steps_before + static_cast<std::uint32_t>(p) * commit_part_steps;
            int at_earlier = -1;
            final_step[j] = base + static_cast<std::uint32_t>(part.order(disk, was, now, earlier[j], at_earlier));
            if (at_earlier >= 0) earlier_step[j] = base + static_cast<std::uint32_t>(at_earlier);
            break;
        }
    }
    for (std::size_t j = 0; j < sectors; ++j) {
        if (final_step[j] != unchanged) all.push_back(final_step[j]);
        if (earlier_step[j] != unchanged) all.push_back(earlier_step[j]);
    }
    if (all.empty()) return true;
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k + 1 < all.size(); ++k) {
        const std::uint32_t step = all[k];
        bytes = old_bytes;
        for (std::size_t j = 0; j < sectors; ++j) {
            const std::size_t from = j * store_sector_bytes, n = std::min(store_sector_bytes, journalled.length - from);
            if (final_step[j] != unchanged && final_step[j] <= step)
                std::copy_n(new_bytes.begin() + static_cast<std::ptrdiff_t>(from), n, bytes.begin() + static_cast<std::ptrdiff_t>(from));
            else if (earlier_step[j] != unchanged && earlier_step[j] <= step)
                std::copy_n(earlier[j].begin(), std::min(n, earlier[j].size()), bytes.begin() + static_cast<std::ptrdiff_t>(from));
        }
        order.step_bytes.push_back({block, step, store.journal_end + frames.size() + journal::frame_header_bytes, journalled.length});
        journal::add_step_frame(store, block, step, bytes, frames);
    }
    if (all.back() != 0) {
        steps.emplace_back(block, all.back());
        order.steps[block] = all.back();
    }
    return frames.size() < frames_held_bytes || write_frames(store, frames);
}

// The commit's order, into the journal after the run's frames.
bool write_commit_order(ImageStore& store, journal::CommitOrder& order) {
    std::vector<std::uint8_t> frames;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> steps;
    if (!take_placed(store, order.placed)) return false;
    const DiskMap map(store);
    JournalBlock journalled;
    for (std::uint64_t block = 0; store.journalled.next(block, block); ++block)
        if (store.journalled.find(block, journalled) && !order_block(store, map, block, journalled, order, steps, frames)) return false;
    journal::add_order_frames(store, steps, frames);
    journal::add_placed_frames(store, order.placed, frames);
    return write_frames(store, frames);
}

StoreEnd lose(ImageStore& store, std::string& why, std::string text) {
    why = std::move(text);
    drop_changes(store);
    return StoreEnd::lost;
}

}  // namespace

void drop_changes(ImageStore& store) {
    if (store.journal_fd >= 0) {
        close(store.journal_fd);
        store.journal_fd = -1;
        unlink(store.journal_path.c_str());
        remove_marker(store);
    }
    store.dirty.clear();
    store.journalled.clear();
    store.pending_count = 0;
    // A container that took new places past its end ends again where it did: no entry of
    // its map in the image names them.
    if (store.container && store.file_bytes > store.opened_bytes && store.writable &&
        ftruncate(store.fd, static_cast<off_t>(store.opened_bytes)) == 0) {
        store.container->forget_growth(store);
        store.file_bytes = store.opened_bytes;
    }
}

StoreEnd finish_store(ImageStore& store, std::string& why) {
    if (store.finished || store.fd < 0 || !store.writable) return StoreEnd::nothing;
    store.finished = true;
    // Whatever follows, the clusters free when the run began may be free no longer.
    store.direct.clear();
    if (!store.changed_by.empty()) return lose(store, why, store.changed_by);
    if (store.failed || store.read_failed || !store.unclean.empty())
        return lose(store, why,
                    store.failed        ? "writing failed"
                    : store.read_failed ? "a read of the image failed"
                                        : "the volume is not sound (" + store.unclean + ")");
    if (store.dirty.empty() && store.journalled.empty()) {
        drop_changes(store);
        return StoreEnd::nothing;
    }
    // Nothing is committed over another program's change, nor while one holds the image.
    if (!store_unchanged_by_others(store)) return lose(store, why, store.changed_by);
    // The commit: every frame; what went into the image in place on its disk (before the
    // seal makes the FAT that points at it the image's own) and its checksums taken; the
    // commit's order; then the commit frame that seals them and the copy into the image, by
    // a process that a kill of this one does not stop.
    if (!store_flush(store) || (store.direct_written && fdatasync(store.fd) != 0)) return lose(store, why, "writing failed");
    journal::CommitOrder order;
    if (!write_commit_order(store, order)) return lose(store, why, "writing failed");
    std::vector<std::uint8_t> commit;
    journal::add_commit_frame(store, commit);
    journal::Copied copied = journal::copy_into_image(store.fd, store.journal_fd, store.journal_path, store.journalled, order,
                                                        store.opened_bytes, store.marker_path, commit, store.journal_end);
    if (copied == journal::Copied::not_sealed) return lose(store, why, "writing failed");
    if (copied == journal::Copied::failed) {
        // Whether the seal was made tells what the image keeps: a journal the copy's process
        // never sealed is dropped, as a killed run's is.
        const bool sealed = journal::read_back(store.journal_fd, store.fd).kind == journal::Reading::Kind::committed;
        if (!sealed) return lose(store, why, "the commit's process ended before it sealed the journal");
        close(store.journal_fd);
        store.journal_fd = -1;
        store.journalled.clear();
        why = "copying the committed changes into the image failed; " + store.journal_path +
              " keeps them, and the next run without readonly finishes the copy";
        return StoreEnd::unfinished;
    }
    close(store.journal_fd);
    store.journal_fd = -1;
    store.journalled.clear();
    if (copied == journal::Copied::whole) return StoreEnd::kept;
    // Another program wrote the image during the run: this run's journal is kept aside.
    std::string aside;
    why = set_aside(store.journal_path, aside)
              ? "the image was changed by another program during the run (its changes are in " + aside + ")"
              : "the image was changed by another program during the run";
    remove_marker(store);
    return StoreEnd::lost;
}

}  // namespace media
