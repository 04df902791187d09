// The redo log of an image store: the header that ties it to its image and generation,
// block and commit frames chained by checksum, reading a log back whole, and copying a
// committed log into its image in a process that outlives a kill of the run.
#include "platform/media/redo_log.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>

#include "platform/host/host_io.h"
#include "platform/media/checksum.h"

namespace drive_model::redo_log {

namespace {

constexpr char magic[16] = {'M', 'I', 'N', 'S', 'T', 'A', 'L', 'L', '-', 'R', 'E', 'D', 'O', 'L', 'O', 'G'};
constexpr std::uint32_t version = 1;
constexpr std::uint32_t block_kind = 1;
constexpr std::uint32_t commit_kind = 2;
constexpr std::size_t run_blocks = 256;  // blocks copied into the image with one write, at most (1 MiB)

void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t get(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint64_t random_salt() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^ static_cast<std::uint64_t>(getpid());
}

// A frame: block (or, for the commit frame, the count of block frames), salt, checksum of
// the block before the run, length, kind, then the chain over all of it and the bytes.
void add_frame(ImageStore& store, std::uint64_t block, std::uint64_t before, std::uint32_t kind,
               std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    std::size_t start = out.size();
    put(out, block, 8);
    put(out, store.salt, 8);
    put(out, before, 8);
    put(out, bytes.size(), 4);
    put(out, kind, 4);
    store.chain = checksum(bytes.data(), bytes.size(), checksum(out.data() + start, 32, store.chain));
    put(out, store.chain, 8);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Reading foreign(std::string why) {
    Reading reading;
    reading.why = std::move(why);
    return reading;
}

}  // namespace

std::uint64_t checksum(const std::uint8_t* p, std::size_t n, std::uint64_t h) {
    return crc32c(p, n, static_cast<std::uint32_t>(h));
}

std::vector<std::uint8_t> start(ImageStore& store) {
    store.salt = random_salt();
    std::vector<std::uint8_t> header(magic, magic + sizeof magic);
    put(header, version, 4);
    put(header, store_block_bytes, 4);
    put(header, store.salt, 8);
    put(header, store.device, 8);
    put(header, store.inode, 8);
    put(header, store.opened_bytes, 8);
    store.chain = checksum(header.data(), header.size());
    put(header, store.chain, 8);
    return header;
}

void add_block_frame(ImageStore& store, std::uint64_t block, std::uint64_t before, std::span<const std::uint8_t> bytes,
                     std::vector<std::uint8_t>& out) {
    add_frame(store, block, before, block_kind, bytes, out);
}

void add_commit_frame(ImageStore& store, std::vector<std::uint8_t>& out) {
    add_frame(store, store.frames, store.file_bytes, commit_kind, {}, out);
}

Reading read_back(int log_fd, int image_fd) {
    struct stat log {}, image {};
    if (fstat(log_fd, &log) != 0 || fstat(image_fd, &image) != 0) return foreign("it cannot be read");
    if (!S_ISREG(log.st_mode)) return foreign("it is not a regular file");
    if (log.st_uid != image.st_uid && log.st_uid != geteuid()) return foreign("it belongs to another user");
    if (log.st_mode & (S_IWGRP | S_IWOTH)) return foreign("other users can write it");
    const std::uint64_t size = static_cast<std::uint64_t>(log.st_size);
    std::uint8_t header[header_bytes];
    if (size < header_bytes) {
        // Cut before its header was whole, a run that died at its first change: what there is
        // begins as every log does. A short file that does not is somebody's own, set aside.
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof magic));
        if (!host_io::read_all_at(log_fd, 0, std::span(header, have))) return foreign("it cannot be read");
        if (std::memcmp(header, magic, have) != 0) return foreign("it is not a redo log of this program");
        Reading reading;
        reading.kind = Reading::Kind::uncommitted;
        return reading;
    }
    if (!host_io::read_all_at(log_fd, 0, header)) return foreign("it cannot be read");
    if (std::memcmp(header, magic, sizeof magic) != 0 || get(header + 16, 4) != version ||
        get(header + 20, 4) != store_block_bytes || get(header + 56, 8) != checksum(header, 56))
        return foreign("it is not a redo log of this program");
    if (get(header + 32, 8) != static_cast<std::uint64_t>(image.st_dev) ||
        get(header + 40, 8) != static_cast<std::uint64_t>(image.st_ino))
        return foreign("it was written for another image");
    const std::uint64_t salt = get(header + 24, 8);
    std::uint64_t chain = get(header + 56, 8);
    const std::uint64_t opened = get(header + 48, 8);
    const std::uint64_t image_size = static_cast<std::uint64_t>(image.st_size);

    Reading reading;
    reading.kind = Reading::Kind::uncommitted;
    reading.opened_bytes = opened;
    std::uint64_t new_size = 0;
    std::uint64_t at = header_bytes, frames = 0;
    std::vector<std::uint8_t> bytes;
    while (at + frame_header_bytes <= size) {
        std::uint8_t frame[frame_header_bytes];
        if (!host_io::read_all_at(log_fd, at, frame)) return foreign("it cannot be read");
        const std::uint64_t block = get(frame, 8), before = get(frame + 16, 8);
        const std::uint32_t length = static_cast<std::uint32_t>(get(frame + 24, 4));
        const std::uint32_t kind = static_cast<std::uint32_t>(get(frame + 28, 4));
        // A frame of another generation, cut short or not whole ends what the log holds.
        if (get(frame + 8, 8) != salt || length > store_block_bytes || at + frame_header_bytes + length > size) break;
        bytes.resize(length);
        if (!host_io::read_all_at(log_fd, at + frame_header_bytes, bytes)) return foreign("it cannot be read");
        chain = checksum(bytes.data(), length, checksum(frame, 32, chain));
        if (get(frame + 32, 8) != chain) break;
        if (kind == commit_kind) {
            if (length == 0 && block == frames) reading.kind = Reading::Kind::committed;
            new_size = before;
            break;
        }
        if (kind != block_kind || length == 0 || block > (std::uint64_t{1} << 40))
            return foreign("it holds a frame that does not fit the image");
        LoggedBlock earlier;
        if (reading.blocks.find(block, earlier) && earlier.before != before) return foreign("its frames disagree");
        if (!reading.blocks.add(block, length, before)) return foreign("it holds a frame that does not fit the image");
        ++frames;
        at += frame_header_bytes + length;
    }
    if (reading.kind != Reading::Kind::committed) {
        // The image of an uncommitted log never changed its length, but for the new blocks
        // of a dynamic VHD past its end (cut off when the log is dropped).
        if (image_size < opened) return foreign("it was written for another image");
        reading.blocks.clear();
        return reading;
    }
    // A copy that was stopped may have made the file longer, never shorter or past the end.
    if (image_size < opened || image_size > std::max(opened, new_size)) return foreign("it was written for another image");
    LoggedBlock logged;
    for (std::uint64_t block = 0; reading.blocks.next(block, block); ++block)
        if (reading.blocks.find(block, logged) && block * store_block_bytes + logged.length > std::max(opened, new_size))
            return foreign("it holds a frame that does not fit the image");
    return reading;
}

bool sync_folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

Copied copy_into_image(int image_fd, int log_fd, const std::string& log_path, const LogIndex& blocks,
                       std::uint64_t opened_bytes, std::span<const std::uint8_t> commit_frame, std::uint64_t commit_at) {
    auto within = [](std::uint64_t size, std::uint64_t block) {
        std::uint64_t start = block * store_block_bytes;
        return static_cast<std::size_t>(start >= size ? 0 : std::min<std::uint64_t>(store_block_bytes, size - start));
    };
    const Copied unread = commit_frame.empty() ? Copied::failed : Copied::not_sealed;
    // Runs of whole blocks that follow each other in the image and whose frames follow each
    // other in the log: one read of the image, one of the log and one write of the image for
    // each run rather than for each block. Any other block is a run of its own. Each run
    // also gives the place of its first block among the logged blocks in block order.
    struct Run {
        std::uint64_t block;
        LoggedBlock first;
        std::size_t count;
        bool whole;
        std::size_t index;
    };
    // Hands take the runs of the blocks whose place keep allows, in block order, until take
    // gives a result.
    auto for_runs = [&](std::uint64_t image_size, auto keep, auto take) -> std::optional<Copied> {
        std::optional<Run> run;
        std::uint64_t last_block = 0, last_at = 0;
        std::size_t index = 0;
        LoggedBlock logged;
        for (std::uint64_t block = 0; blocks.next(block, block); ++block, ++index) {
            if (!keep(index) || !blocks.find(block, logged)) continue;
            const bool whole = logged.length == store_block_bytes && within(image_size, block) == store_block_bytes &&
                               within(opened_bytes, block) == store_block_bytes;
            if (run && whole && run->whole && run->count < run_blocks && block == last_block + 1 &&
                logged.at == last_at + frame_bytes) {
                ++run->count;
            } else {
                if (run)
                    if (auto result = take(*run)) return result;
                run = Run{block, logged, 1, whole, index};
            }
            last_block = block;
            last_at = logged.at;
        }
        if (run)
            if (auto result = take(*run)) return result;
        return std::nullopt;
    };
    auto run = [&]() {
        struct stat image {};
        if (fstat(image_fd, &image) != 0) return unread;
        const std::uint64_t image_size = static_cast<std::uint64_t>(image.st_size);
        // What is still to copy: a block that already holds its new bytes is left (a copy
        // that was stopped is taken up again); one that holds neither its old nor its new
        // bytes was changed by someone else, and nothing is written.
        std::vector<bool> copied_already;  // by place among the logged blocks
        std::vector<std::uint8_t> old_bytes, new_bytes;
        auto all = [](std::size_t) { return true; };
        std::optional<Copied> checked = for_runs(image_size, all, [&](const Run& r) -> std::optional<Copied> {
            copied_already.resize(r.index + r.count, false);
            if (!r.whole) {
                const LoggedBlock& logged = r.first;
                old_bytes.resize(std::min<std::size_t>(logged.length, within(image_size, r.block)));
                new_bytes.resize(logged.length);
                if (!host_io::read_all_at(image_fd, r.block * store_block_bytes, old_bytes) ||
                    !host_io::read_all_at(log_fd, logged.at, new_bytes))
                    return unread;
                if (old_bytes == new_bytes) {
                    copied_already[r.index] = true;
                    return std::nullopt;
                }
                // Only what the file held when the run began is the block's old content.
                old_bytes.resize(std::min(old_bytes.size(), within(opened_bytes, r.block)));
                if (checksum(old_bytes.data(), old_bytes.size()) != logged.before) return Copied::changed;
                return std::nullopt;
            }
            // A block that holds its old bytes is copied (its new ones are read only for a
            // block that holds other bytes, to tell one copied already from one changed).
            old_bytes.resize(r.count * store_block_bytes);
            if (!host_io::read_all_at(image_fd, r.block * store_block_bytes, old_bytes)) return unread;
            bool new_read = false;
            LoggedBlock logged;
            for (std::size_t k = 0; k < r.count; ++k) {
                const std::uint8_t* old_block = old_bytes.data() + k * store_block_bytes;
                blocks.find(r.block + k, logged);
                if (checksum(old_block, store_block_bytes) == logged.before) continue;
                if (!new_read) {
                    new_bytes.resize((r.count - 1) * frame_bytes + store_block_bytes);
                    if (!host_io::read_all_at(log_fd, r.first.at, new_bytes)) return unread;
                    new_read = true;
                }
                if (std::memcmp(old_block, new_bytes.data() + k * frame_bytes, store_block_bytes) != 0)
                    return Copied::changed;
                copied_already[r.index + k] = true;
            }
            return std::nullopt;
        });
        if (checked) return *checked;
        // The seal: durable, with the log's name, before the first byte of the image moves.
        if (!commit_frame.empty() && (!host_io::write_all_at(log_fd, commit_at, commit_frame) || fdatasync(log_fd) != 0 ||
                                      !sync_folder_of(log_path)))
            return Copied::not_sealed;
        std::vector<std::uint8_t> bytes;
        auto to_copy = [&](std::size_t index) { return index >= copied_already.size() || !copied_already[index]; };
        std::optional<Copied> copied = for_runs(image_size, to_copy, [&](const Run& r) -> std::optional<Copied> {
            if (!r.whole) {
                bytes.resize(r.first.length);
                if (!host_io::read_all_at(log_fd, r.first.at, bytes) ||
                    !host_io::write_all_at(image_fd, r.block * store_block_bytes, bytes))
                    return Copied::failed;
                return std::nullopt;
            }
            new_bytes.resize((r.count - 1) * frame_bytes + store_block_bytes);
            bytes.resize(r.count * store_block_bytes);
            if (!host_io::read_all_at(log_fd, r.first.at, new_bytes)) return Copied::failed;
            for (std::size_t k = 0; k < r.count; ++k)
                std::memcpy(bytes.data() + k * store_block_bytes, new_bytes.data() + k * frame_bytes, store_block_bytes);
            if (!host_io::write_all_at(image_fd, r.block * store_block_bytes, bytes)) return Copied::failed;
            return std::nullopt;
        });
        if (copied) return *copied;
        if (fdatasync(image_fd) != 0) return Copied::failed;
        // Every change is in the image: the log goes. It is emptied first, so that a log
        // that outlasts its removal seals nothing.
        if (ftruncate(log_fd, 0) != 0 || fdatasync(log_fd) != 0) return Copied::failed;
        if (unlink(log_path.c_str()) == 0) sync_folder_of(log_path);
        return Copied::whole;
    };
    pid_t child = fork();
    if (child < 0) return run();
    if (child == 0) {
        // A session of its own, deaf to the signals that end the run: it finishes.
        setsid();
        for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) signal(s, SIG_IGN);
        _exit(static_cast<int>(run()));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return Copied::failed;
    if (!WIFEXITED(status) || WEXITSTATUS(status) > static_cast<int>(Copied::failed)) return Copied::failed;
    return static_cast<Copied>(WEXITSTATUS(status));
}

}  // namespace drive_model::redo_log
