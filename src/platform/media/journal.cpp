// The journal of an image store: the header that ties it to its image and generation,
// frames chained by checksum, and reading a journal back whole (its format is in journal.h).
#include "platform/media/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/host/byte_order.h"
#include "platform/host/host_io.h"
#include "platform/media/checksum.h"

namespace media::journal {

namespace {

constexpr char magic[16] = {'M', 'I', 'N', 'S', 'T', 'A', 'L', 'L', '-', 'R', 'E', 'D', 'O', 'L', 'O', 'G'};
constexpr std::uint64_t block_limit = std::uint64_t{1} << 40;  // blocks of an image, at most
constexpr std::uint64_t order_block_mask = (std::uint64_t{1} << 48) - 1;

void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t random_salt() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^ static_cast<std::uint64_t>(getpid());
}

void add_frame(ImageStore& store, std::uint64_t block, std::uint64_t before, std::uint32_t kind,
               std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    std::size_t start = out.size();
    put(out, block, 8);
    put(out, store.salt, 8);
    put(out, before, 8);
    put(out, bytes.size(), 4);
    put(out, kind, 4);
    store.chain = checksum(bytes.data(), bytes.size(), checksum(out.data() + start, frame_chain_at, store.chain));
    put(out, store.chain, 8);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Entries of entry_bytes each, as many frames as they need.
template <typename Put>
void add_list_frames(ImageStore& store, std::uint32_t kind, std::size_t count, std::size_t entry_bytes, Put put_entry,
                     std::vector<std::uint8_t>& out) {
    const std::size_t per_frame = store_block_bytes / entry_bytes;
    std::vector<std::uint8_t> bytes;
    for (std::size_t first = 0; first < count; first += per_frame) {
        const std::size_t n = std::min(per_frame, count - first);
        bytes.clear();
        for (std::size_t k = first; k < first + n; ++k) put_entry(k, bytes);
        add_frame(store, n, 0, kind, bytes, out);
    }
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
    store.chain = checksum(header.data(), header_chain_at);
    put(header, store.chain, 8);
    return header;
}

void add_block_frame(ImageStore& store, std::uint64_t block, std::uint64_t before, std::span<const std::uint8_t> bytes,
                     std::vector<std::uint8_t>& out) {
    add_frame(store, block, before, block_kind, bytes, out);
}

void add_step_frame(ImageStore& store, std::uint64_t block, std::uint32_t step, std::span<const std::uint8_t> bytes,
                    std::vector<std::uint8_t>& out) {
    add_frame(store, block, step, step_kind, bytes, out);
}

void add_order_frames(ImageStore& store, const std::vector<std::pair<std::uint64_t, std::uint32_t>>& steps,
                      std::vector<std::uint8_t>& out) {
    add_list_frames(
        store, order_kind, steps.size(), order_entry_bytes,
        [&](std::size_t k, std::vector<std::uint8_t>& bytes) {
            put(bytes, (steps[k].first & order_block_mask) | (static_cast<std::uint64_t>(steps[k].second) << 48), 8);
        },
        out);
}

void add_placed_frames(ImageStore& store, const std::vector<Placed>& placed, std::vector<std::uint8_t>& out) {
    add_list_frames(
        store, placed_kind, placed.size(), placed_entry_bytes,
        [&](std::size_t k, std::vector<std::uint8_t>& bytes) {
            put(bytes, placed[k].block, 8);
            put(bytes, placed[k].bytes, 4);
            put(bytes, placed[k].sum, 4);
        },
        out);
}

void add_commit_frame(ImageStore& store, std::vector<std::uint8_t>& out) {
    add_frame(store, store.frames, store.file_bytes, commit_kind, {}, out);
}

Reading read_back(int journal_fd, int image_fd) {
    struct stat journal {}, image {};
    if (fstat(journal_fd, &journal) != 0 || fstat(image_fd, &image) != 0) return foreign("it cannot be read");
    if (!S_ISREG(journal.st_mode)) return foreign("it is not a regular file");
    if (journal.st_uid != image.st_uid && journal.st_uid != geteuid()) return foreign("it belongs to another user");
    if (journal.st_mode & (S_IWGRP | S_IWOTH)) return foreign("other users can write it");
    const std::uint64_t size = static_cast<std::uint64_t>(journal.st_size);
    // A journal appears under its name with its header whole: anything shorter is not one.
    if (size == 0) return foreign("it is empty");
    std::uint8_t header[header_bytes];
    if (size < header_bytes) return foreign("it is not a journal of this program");
    if (!host_io::read_all_at(journal_fd, 0, header)) return foreign("it cannot be read");
    if (std::memcmp(header, magic, sizeof magic) != 0 || byte_order::get_le(header + header_version_at, 4) != version ||
        byte_order::get_le(header + header_block_bytes_at, 4) != store_block_bytes ||
        byte_order::get_le(header + header_chain_at, 8) != checksum(header, header_chain_at))
        return foreign("it is not a journal of this program");
    if (byte_order::get_le(header + header_device_at, 8) != static_cast<std::uint64_t>(image.st_dev) ||
        byte_order::get_le(header + header_inode_at, 8) != static_cast<std::uint64_t>(image.st_ino))
        return foreign("it was written for another image");
    const std::uint64_t salt = byte_order::get_le(header + header_salt_at, 8);
    std::uint64_t chain = byte_order::get_le(header + header_chain_at, 8);
    const std::uint64_t opened = byte_order::get_le(header + header_opened_bytes_at, 8);
    const std::uint64_t image_size = static_cast<std::uint64_t>(image.st_size);

    Reading reading;
    reading.kind = Reading::Kind::uncommitted;
    reading.opened_bytes = opened;
    std::uint64_t new_size = 0;
    std::uint64_t at = header_bytes, frames = 0;
    bool ordered = false;  // the commit's order has begun: no block frame follows
    std::vector<std::uint8_t> bytes;
    while (at + frame_header_bytes <= size) {
        std::uint8_t frame[frame_header_bytes];
        if (!host_io::read_all_at(journal_fd, at, frame)) return foreign("it cannot be read");
        const std::uint64_t block = byte_order::get_le(frame + frame_block_at, 8), before = byte_order::get_le(frame + frame_before_at, 8);
        const std::uint32_t length = static_cast<std::uint32_t>(byte_order::get_le(frame + frame_length_at, 4));
        const std::uint32_t kind = static_cast<std::uint32_t>(byte_order::get_le(frame + frame_kind_at, 4));
        // A frame of another generation or cut short ends what the journal holds, as a run that
        // was killed while it wrote leaves it. A whole frame of its own that fails its chain
        // is damage: what followed it is unknown.
        if (byte_order::get_le(frame + frame_salt_at, 8) != salt || length > store_block_bytes || at + frame_header_bytes + length > size)
            break;
        bytes.resize(length);
        if (!host_io::read_all_at(journal_fd, at + frame_header_bytes, bytes)) return foreign("it cannot be read");
        chain = checksum(bytes.data(), length, checksum(frame, frame_chain_at, chain));
        if (byte_order::get_le(frame + frame_chain_at, 8) != chain) {
            reading.damaged = true;
            break;
        }
        const std::uint64_t data_at = at + frame_header_bytes;
        at += frame_header_bytes + length;
        if (kind == commit_kind) {
            if (length == 0 && block == frames) reading.kind = Reading::Kind::committed;
            else reading.damaged = true;
            new_size = before;
            break;
        }
        if (kind == block_kind) {
            if (ordered || length == 0 || block > block_limit) return foreign("it holds a frame that does not fit the image");
            JournalBlock earlier;
            if (reading.blocks.find(block, earlier) && earlier.before != before) return foreign("its frames disagree");
            if (!reading.blocks.add(block, length, before)) return foreign("it holds a frame that does not fit the image");
            ++frames;
            continue;
        }
        ordered = true;
        if (kind == step_kind && length > 0 && block <= block_limit && before <= UINT32_MAX) {
            reading.order.step_bytes.push_back({block, static_cast<std::uint32_t>(before), data_at, length});
        } else if (kind == order_kind && block * order_entry_bytes == length) {
            for (std::size_t k = 0; k < length; k += order_entry_bytes) {
                const std::uint64_t entry = byte_order::get_le(bytes.data() + k, 8);
                reading.order.steps[entry & order_block_mask] = static_cast<std::uint32_t>(entry >> 48);
            }
        } else if (kind == placed_kind && block * placed_entry_bytes == length) {
            for (std::size_t k = 0; k < length; k += placed_entry_bytes) {
                Placed placed{byte_order::get_le(bytes.data() + k, 8), static_cast<std::uint32_t>(byte_order::get_le(bytes.data() + k + 8, 4)),
                              static_cast<std::uint32_t>(byte_order::get_le(bytes.data() + k + 12, 4))};
                if (placed.block > block_limit || placed.bytes == 0 || placed.bytes > 256 * store_block_bytes)
                    return foreign("it holds a frame that does not fit the image");
                reading.order.placed.push_back(placed);
            }
        } else {
            return foreign("it holds a frame that does not fit the image");
        }
    }
    if (reading.kind != Reading::Kind::committed) {
        // The file of an uncommitted journal never shrank (a dynamic VHD may have grown).
        if (image_size < opened) return foreign("it was written for another image");
        return reading;
    }
    // A copy that was stopped may have made the file longer, never shorter or past the end.
    if (image_size < opened || image_size > std::max(opened, new_size)) return foreign("it was written for another image");
    const std::uint64_t end = std::max(opened, new_size);
    JournalBlock journalled;
    for (std::uint64_t block = 0; reading.blocks.next(block, block); ++block)
        if (reading.blocks.find(block, journalled) && block * store_block_bytes + journalled.length > end)
            return foreign("it holds a frame that does not fit the image");
    for (const StepBytes& step : reading.order.step_bytes)
        if (!reading.blocks.holds(step.block) || step.block * store_block_bytes + step.length > end)
            return foreign("it holds a frame that does not fit the image");
    for (const Placed& placed : reading.order.placed)
        if (placed.block * store_block_bytes + placed.bytes > end)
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

}  // namespace media::journal
