// Copying a committed journal into its image, in named steps: the runs of blocks planned,
// the image's blocks checked, the journal sealed, the copy's steps written with a sync after
// each, the journal removed; all of it in a process of its own that outlives a kill of the run.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/host/host_io.h"
#include "platform/media/journal.h"

namespace media::journal {

namespace {

constexpr std::size_t run_blocks = 256;  // blocks copied into the image with one write, at most (1 MiB)

// Bytes of a block within a file of size bytes.
std::size_t within(std::uint64_t size, std::uint64_t block) {
    const std::uint64_t start = block * store_block_bytes;
    return static_cast<std::size_t>(start >= size ? 0 : std::min<std::uint64_t>(store_block_bytes, size - start));
}

struct Copy {
    int image_fd;
    int journal_fd;
    const std::string& journal_path;
    const JournalIndex& blocks;
    const CommitOrder& order;
    std::uint64_t opened_bytes;
    std::uint64_t image_size = 0;
    bool sealing = false;  // the run's own commit, not a later start's
    std::vector<bool> newest_already;  // by place among the journalled blocks: the block needs no write
    std::unordered_map<std::uint64_t, std::size_t> places;  // of the blocks with bytes of a step
    std::vector<std::uint8_t> old_bytes, new_bytes, bytes;
};

std::uint32_t step_of(const Copy& copy, std::uint64_t block) {
    auto found = copy.order.steps.find(block);
    return found == copy.order.steps.end() ? 0 : found->second;
}

// Runs of whole blocks that follow each other in the image and whose frames follow each
// other in the journal: one read of the image, one of the journal and one write of the image for
// each run rather than for each block. Any other block is a run of its own. Each run also
// gives the place of its first block among the journalled blocks in block order.
struct Run {
    std::uint64_t block;
    JournalBlock first;
    std::size_t count;
    bool whole;
    std::size_t index;
};

// Hands take the runs of the blocks that keep allows, in block order, until take gives a
// result.
template <typename Keep, typename Take>
std::optional<Copied> plan_runs(const Copy& copy, Keep keep, Take take) {
    std::optional<Run> run;
    std::uint64_t last_block = 0, last_at = 0;
    std::size_t index = 0;
    JournalBlock journalled;
    for (std::uint64_t block = 0; copy.blocks.next(block, block); ++block, ++index) {
        if (!keep(block, index) || !copy.blocks.find(block, journalled)) continue;
        const bool whole = journalled.length == store_block_bytes && within(copy.image_size, block) == store_block_bytes &&
                           within(copy.opened_bytes, block) == store_block_bytes;
        if (run && whole && run->whole && run->count < run_blocks && block == last_block + 1 &&
            journalled.at == last_at + frame_bytes) {
            ++run->count;
        } else {
            if (run)
                if (auto result = take(*run)) return result;
            run = Run{block, journalled, 1, whole, index};
        }
        last_block = block;
        last_at = journalled.at;
    }
    if (run)
        if (auto result = take(*run)) return result;
    return std::nullopt;
}

// True when the image's bytes of a block are those of one of its steps.
bool holds_a_step(Copy& copy, std::uint64_t block, std::span<const std::uint8_t> held, bool& unread) {
    for (const StepBytes& step : copy.order.step_bytes) {
        if (step.block != block || step.length != held.size()) continue;
        copy.bytes.resize(step.length);
        if (!host_io::read_all_at(copy.journal_fd, step.at, copy.bytes)) {
            unread = true;
            return false;
        }
        if (std::equal(copy.bytes.begin(), copy.bytes.end(), held.begin())) return true;
    }
    return false;
}

// What is still to copy: a block that already holds its newest bytes is left (a copy that
// was stopped is taken up again, and nothing goes back a step); one that holds its old
// bytes or those of a step is copied; one that holds other bytes, or a run written in place
// that no longer holds what the run left there, means the image is not as the run left it,
// and nothing is written.
std::optional<Copied> check_blocks(Copy& copy, Copied unread) {
    auto all = [](std::uint64_t, std::size_t) { return true; };
    std::optional<Copied> checked = plan_runs(copy, all, [&](const Run& r) -> std::optional<Copied> {
        copy.newest_already.resize(r.index + r.count, false);
        JournalBlock journalled = r.first;
        copy.old_bytes.resize(r.whole ? r.count * store_block_bytes
                                      : std::min<std::size_t>(journalled.length, within(copy.image_size, r.block)));
        if (!host_io::read_all_at(copy.image_fd, r.block * store_block_bytes, copy.old_bytes)) return unread;
        bool new_read = false;
        for (std::size_t k = 0; k < r.count; ++k) {
            if (k > 0) copy.blocks.find(r.block + k, journalled);
            const std::size_t held_bytes = r.whole ? store_block_bytes : copy.old_bytes.size();
            std::span<const std::uint8_t> held(copy.old_bytes.data() + k * store_block_bytes, held_bytes);
            // Only what the file held when the run began is the block's old content.
            const std::size_t old_part = std::min(held_bytes, within(copy.opened_bytes, r.block + k));
            if (checksum(held.data(), old_part) == journalled.before) continue;
            if (!new_read) {
                copy.new_bytes.resize((r.count - 1) * frame_bytes + journalled.length);
                if (!host_io::read_all_at(copy.journal_fd, r.first.at, copy.new_bytes)) return unread;
                new_read = true;
            }
            const std::uint8_t* newest = copy.new_bytes.data() + k * frame_bytes;
            if (held_bytes == journalled.length && std::memcmp(held.data(), newest, held_bytes) == 0) {
                copy.newest_already[r.index + k] = true;
                continue;
            }
            bool step_unread = false;
            if (holds_a_step(copy, r.block + k, held, step_unread)) continue;
            if (step_unread) return unread;
            return Copied::changed;
        }
        return std::nullopt;
    });
    if (checked) return checked;
    // The run that seals the journal has just taken these checksums: a later copy checks them.
    if (copy.sealing) return std::nullopt;
    for (const Placed& placed : copy.order.placed) {
        copy.bytes.resize(placed.bytes);
        if (!host_io::read_all_at(copy.image_fd, placed.block * store_block_bytes, copy.bytes) ||
            static_cast<std::uint32_t>(checksum(copy.bytes.data(), copy.bytes.size())) != placed.sum)
            return Copied::changed;
    }
    return std::nullopt;
}

// The seal: durable, with the journal's name, before the first byte of the image moves.
bool seal(const Copy& copy, std::span<const std::uint8_t> commit_frame, std::uint64_t commit_at) {
    return host_io::write_all_at(copy.journal_fd, commit_at, commit_frame) && fdatasync(copy.journal_fd) == 0 &&
           sync_folder_of(copy.journal_path);
}

// Writes the blocks of one step (their bytes of that step), then syncs the image. Blocks that
// follow each other in the image go in with one write, wherever their bytes are in the
// journal, up to run_blocks (only the last may be short): a container's header and map at the file's start (a count
// of blocks and the entries it counts) reach the image together, also across journalled
// blocks of theirs that hold no change.
std::optional<Copied> copy_step(Copy& copy, std::uint32_t step) {
    struct Piece {
        std::uint64_t block, at;
        std::uint32_t length;
    };
    std::vector<Piece> pieces;
    for (const StepBytes& earlier : copy.order.step_bytes) {
        if (earlier.step != step) continue;
        // A block that holds its newest bytes already takes no earlier ones.
        const std::size_t index = copy.places[earlier.block];
        if (index < copy.newest_already.size() && copy.newest_already[index]) continue;
        pieces.push_back({earlier.block, earlier.at, earlier.length});
    }
    std::size_t index = 0;
    JournalBlock journalled;
    for (std::uint64_t block = 0; copy.blocks.next(block, block); ++block, ++index) {
        if (step_of(copy, block) != step || (index < copy.newest_already.size() && copy.newest_already[index]) ||
            !copy.blocks.find(block, journalled))
            continue;
        pieces.push_back({block, journalled.at, journalled.length});
    }
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.block < b.block; });
    // A piece that fills its block of the image; another may follow it in the same write.
    auto full = [&](const Piece& p) {
        return p.length == store_block_bytes && within(copy.image_size, p.block) == store_block_bytes;
    };
    // A block between two of them that holds its newest bytes already (its last step came
    // before this one) goes in again with them rather than part the write.
    for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
        const std::uint64_t gap = pieces[k].block + 1;
        if (pieces[k + 1].block == gap || pieces[k + 1].block > gap + run_blocks || !full(pieces[k])) continue;
        std::vector<Piece> fill;
        for (std::uint64_t block = gap; block < pieces[k + 1].block; ++block) {
            auto step_there = copy.order.steps.find(block);
            const bool done_earlier = step_there == copy.order.steps.end() ? step > 0 : step_there->second < step;
            if (!done_earlier || !copy.blocks.find(block, journalled)) break;
            fill.push_back({block, journalled.at, journalled.length});
            if (!full(fill.back())) break;
        }
        if (fill.size() != pieces[k + 1].block - gap || !full(fill.back())) continue;
        pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(k + 1), fill.begin(), fill.end());
        k += fill.size();
    }
    for (std::size_t first = 0; first < pieces.size();) {
        std::size_t end = first + 1;
        while (end < pieces.size() && end - first < run_blocks && full(pieces[end - 1]) &&
               pieces[end].block == pieces[end - 1].block + 1)
            ++end;
        copy.bytes.resize((end - first - 1) * store_block_bytes + pieces[end - 1].length);
        // Bytes that follow each other in the journal are one read of it.
        for (std::size_t k = first; k < end;) {
            std::size_t next = k + 1;
            while (next < end && pieces[next].at == pieces[next - 1].at + frame_bytes) ++next;
            copy.new_bytes.resize((next - k - 1) * frame_bytes + pieces[next - 1].length);
            if (!host_io::read_all_at(copy.journal_fd, pieces[k].at, copy.new_bytes)) return Copied::failed;
            for (std::size_t j = k; j < next; ++j)
                std::memcpy(copy.bytes.data() + (j - first) * store_block_bytes, copy.new_bytes.data() + (j - k) * frame_bytes,
                            pieces[j].length);
            k = next;
        }
        if (!host_io::write_all_at(copy.image_fd, pieces[first].block * store_block_bytes, copy.bytes)) return Copied::failed;
        first = end;
    }
    if (!pieces.empty() && fdatasync(copy.image_fd) != 0) return Copied::failed;
    return std::nullopt;
}

// Every step, from 0 up.
std::optional<Copied> copy_steps(Copy& copy) {
    std::vector<std::uint32_t> steps{0};
    for (const auto& [block, step] : copy.order.steps) steps.push_back(step);
    for (const StepBytes& earlier : copy.order.step_bytes) {
        steps.push_back(earlier.step);
        copy.places[earlier.block] = 0;
    }
    std::size_t index = 0;
    for (std::uint64_t block = 0; copy.blocks.next(block, block); ++block, ++index)
        if (copy.places.count(block)) copy.places[block] = index;
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    for (std::uint32_t step : steps)
        if (auto failed = copy_step(copy, step)) return failed;
    return std::nullopt;
}

// Every change is in the image: the journal's name goes (its content stays for any other
// link: a journal finished is finished again without a write).
void remove_journal(const Copy& copy, const std::string& marker_path) {
    if (unlink(copy.journal_path.c_str()) == 0) sync_folder_of(copy.journal_path);
    std::error_code error;
    if (!marker_path.empty() && std::filesystem::read_symlink(marker_path, error).string() == copy.journal_path)
        unlink(marker_path.c_str());
}

template <typename Work>
Copied in_own_process(Work work) {
    pid_t child = fork();
    if (child < 0) return work();
    if (child == 0) {
        // A session of its own, deaf to the signals that end the run: it finishes.
        setsid();
        for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) signal(s, SIG_IGN);
        _exit(static_cast<int>(work()));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return Copied::failed;
    if (!WIFEXITED(status) || WEXITSTATUS(status) > static_cast<int>(Copied::failed)) return Copied::failed;
    return static_cast<Copied>(WEXITSTATUS(status));
}

}  // namespace

Copied copy_into_image(int image_fd, int journal_fd, const std::string& journal_path, const JournalIndex& blocks,
                       const CommitOrder& order, std::uint64_t opened_bytes, const std::string& marker_path,
                       std::span<const std::uint8_t> commit_frame, std::uint64_t commit_at) {
    return in_own_process([&]() {
        Copy copy{image_fd, journal_fd, journal_path, blocks, order, opened_bytes, 0, !commit_frame.empty(), {}, {}, {}, {}, {}};
        const Copied unread = commit_frame.empty() ? Copied::failed : Copied::not_sealed;
        struct stat image {};
        if (fstat(image_fd, &image) != 0) return unread;
        copy.image_size = static_cast<std::uint64_t>(image.st_size);
        if (auto checked = check_blocks(copy, unread)) return *checked;
        if (!commit_frame.empty() && !seal(copy, commit_frame, commit_at)) return Copied::not_sealed;
        if (auto failed = copy_steps(copy)) return *failed;
        remove_journal(copy, marker_path);
        return Copied::whole;
    });
}

bool image_as_before(int image_fd, const JournalIndex& blocks, std::uint64_t opened_bytes) {
    struct stat image {};
    if (fstat(image_fd, &image) != 0) return false;
    std::vector<std::uint8_t> held;
    JournalBlock journalled;
    for (std::uint64_t block = 0; blocks.next(block, block); ++block) {
        if (!blocks.find(block, journalled)) continue;
        held.resize(std::min(within(opened_bytes, block), within(static_cast<std::uint64_t>(image.st_size), block)));
        if (held.size() != within(opened_bytes, block) ||
            !host_io::read_all_at(image_fd, block * store_block_bytes, held) ||
            checksum(held.data(), held.size()) != journalled.before)
            return false;
    }
    return true;
}

}  // namespace media::journal
