// Image stores: an image file changed in place under a rollback journal (each block's
// original saved beside the image before its first change, put back if a run dies), and
// diskettes held in memory with sectors that may be missing.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_io.h"
#include "platform/media/fat_volume.h"

namespace drive_model {

namespace {

// Journal layout: a header (magic, image size, block size, checksum), then records of a
// block number, a byte count, a checksum and the block's original bytes. Records are
// appended and made durable before the blocks they save are changed, so a torn record at
// the end saves a block that never changed.
constexpr char journal_magic[16] = {'M', 'I', 'N', 'S', 'T', 'A', 'L', 'L', '-', 'J', 'O', 'U', 'R', 'N', 'A', 'L'};
// The journal of an image that the run may make longer (a dynamic VHD): its image may be
// found longer than it was, and a rollback cuts it back.
constexpr char growing_magic[16] = {'M', 'I', 'N', 'S', 'T', 'A', 'L', 'L', '-', 'G', 'R', 'O', 'W', 'I', 'N', 'G'};
constexpr std::size_t header_bytes = 32;
constexpr std::size_t record_header_bytes = 16;
constexpr std::size_t dirty_limit_bytes = 1024 * 1024;  // written out beyond this

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t get_le(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// FNV-1a, enough to tell a whole record from a torn one.
std::uint32_t checksum(const std::uint8_t* p, std::size_t n, std::uint32_t h = 2166136261u) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// The folder holding a path, synced so that a journal's creation or removal lasts; false
// when that failed.
bool sync_folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

std::vector<std::uint8_t> journal_header(std::uint64_t image_size, bool growing) {
    const char* magic = growing ? growing_magic : journal_magic;
    std::vector<std::uint8_t> header(magic, magic + sizeof journal_magic);
    put64(header, image_size);
    put32(header, store_block_bytes);
    put32(header, checksum(header.data(), header.size()));
    return header;
}

// Bytes of a block within a file of size bytes.
std::size_t block_length(std::uint64_t size, std::uint64_t block) {
    std::uint64_t start = block * store_block_bytes;
    return start >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(store_block_bytes, size - start));
}

// Puts back every whole record of the journal at journal_path into the image, then
// removes the journal. 0, or -1 with a reason (the journal is then kept).
int roll_back(int image_fd, std::uint64_t image_size, const std::string& journal_path, std::string& reason) {
    int fd = open(journal_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        reason = "its journal cannot be read";
        return -1;
    }
    struct stat status {};
    fstat(fd, &status);
    std::uint64_t journal_size = static_cast<std::uint64_t>(status.st_size);
    std::uint8_t header[header_bytes];
    bool header_whole = S_ISREG(status.st_mode) && journal_size >= header_bytes &&
                        host_io::read_all_at(fd, 0, std::span<std::uint8_t>(header, header_bytes)) &&
                        (std::memcmp(header, journal_magic, sizeof journal_magic) == 0 ||
                         std::memcmp(header, growing_magic, sizeof growing_magic) == 0) &&
                        get_le(header + 28, 4) == checksum(header, 28);
    // A run may have made the file longer (a dynamic VHD grows), never shorter.
    const bool growing = header_whole && std::memcmp(header, growing_magic, sizeof growing_magic) == 0;
    const std::uint64_t original_size = header_whole ? get_le(header + 16, 8) : image_size;
    if (header_whole && ((growing ? original_size > image_size : original_size != image_size) ||
                         get_le(header + 24, 4) != store_block_bytes)) {
        close(fd);
        reason = "its journal " + journal_path + " belongs to another image";
        return -1;
    }
    // A torn header is written before any block changes: nothing to put back.
    std::uint64_t at = header_bytes;
    std::vector<std::uint8_t> data;
    bool wrote = false;
    while (header_whole && at + record_header_bytes <= journal_size) {
        std::uint8_t record[record_header_bytes];
        if (!host_io::read_all_at(fd, at, std::span<std::uint8_t>(record, record_header_bytes))) break;
        std::uint64_t block = get_le(record, 8);
        std::uint32_t length = static_cast<std::uint32_t>(get_le(record + 8, 4));
        std::uint32_t sum = static_cast<std::uint32_t>(get_le(record + 12, 4));
        if (length == 0 || length > store_block_bytes || at + record_header_bytes + length > journal_size ||
            block * store_block_bytes + length > original_size)
            break;
        data.resize(length);
        if (!host_io::read_all_at(fd, at + record_header_bytes, std::span<std::uint8_t>(data.data(), length))) break;
        if (checksum(data.data(), length, checksum(record, 12)) != sum) break;
        if (!host_io::write_all_at(image_fd, block * store_block_bytes, std::span<const std::uint8_t>(data.data(), length))) {
            close(fd);
            reason = "cannot be written to roll back its journal";
            return -1;
        }
        wrote = true;
        at += record_header_bytes + length;
    }
    close(fd);
    if (original_size < image_size) {
        if (ftruncate(image_fd, static_cast<off_t>(original_size)) != 0) {
            reason = "cannot be written to roll back its journal";
            return -1;
        }
        wrote = true;
    }
    if (wrote && fdatasync(image_fd) != 0) {
        reason = "cannot be written to roll back its journal";
        return -1;
    }
    if (unlink(journal_path.c_str()) != 0) {
        reason = "its journal cannot be removed";
        return -1;
    }
    sync_folder_of(journal_path);
    return 0;
}

}  // namespace

ImageStore::~ImageStore() { close_store(*this); }

int open_file_store(ImageStore& store, const std::string& given_path, bool writable, std::string& reason) {
    // A symbolic link to the image is followed: the journal goes beside the image itself.
    char* real = realpath(given_path.c_str(), nullptr);
    std::string path = real ? real : given_path;
    std::free(real);
    store.path = path;
    store.journal_path = path + ".journal";
    store.writable = writable;
    struct stat journal_status {};
    bool journal_left = lstat(store.journal_path.c_str(), &journal_status) == 0;
    // A journal left behind must be rolled back, which needs the image writable.
    store.fd = open(path.c_str(), (writable || journal_left ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (store.fd < 0) {
        reason = !writable && journal_left ? "has a journal to roll back but cannot be written"
                 : writable                ? "cannot be opened for writing (readonly uses it read-only)"
                                           : "cannot be read";
        return -1;
    }
    struct stat status {};
    if (fstat(store.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = "not a regular file";
        return -1;
    }
    if (flock(store.fd, (writable || journal_left ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        reason = "in use by another run";
        return -1;
    }
    if (roll_back(store.fd, static_cast<std::uint64_t>(status.st_size), store.journal_path, reason) != 0) return -1;
    if (fstat(store.fd, &status) != 0) {
        reason = "cannot be read";
        return -1;
    }
    store.size = store.file_bytes = store.opened_bytes = store.written_bytes = static_cast<std::uint64_t>(status.st_size);
    VhdLayout vhd;
    int format = probe_disk_format(store.fd, store.file_bytes, vhd, reason);
    if (format < 0) return -1;
    if (format == 1) {
        store.vhd = std::make_shared<VhdLayout>(std::move(vhd));
        store.size = store.vhd->disk_bytes;
    }
    if (writable) {
        // The journal goes beside the image: its folder must take a new file.
        std::size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (access(folder.c_str(), W_OK | X_OK) != 0) {
            reason = "its folder cannot take the journal (readonly uses it read-only)";
            return -1;
        }
    }
    return 0;
}

bool store_read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > store.size || out.size() > store.size - offset) return false;
    if (store.fd < 0) {
        for (std::uint64_t s = offset / store_sector_bytes; s * store_sector_bytes < offset + out.size(); ++s)
            if (s < store.missing.size() && store.missing[s]) return false;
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
        if (changed != store.dirty.end()) {
            std::copy_n(changed->second.begin() + static_cast<std::ptrdiff_t>(within), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        } else {
            // A run of blocks that have not changed is one read.
            std::size_t run = take;
            while (done + run < out.size() && !store.dirty.count((at + run) / store_block_bytes))
                run = std::min(out.size() - done, run + store_block_bytes);
            if (!host_io::read_all_at(store.fd, at, std::span<std::uint8_t>(out.data() + done, run))) return false;
            take = run;
        }
        done += take;
    }
    return true;
}

bool store_write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!store.writable || store.failed || store.fd < 0) return false;
    if (offset > store.size || data.size() > store.size - offset) return false;
    return store.vhd ? vhd_write(store, offset, data) : raw_write(store, offset, data);
}

bool raw_write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!store.writable || store.failed || store.fd < 0 || offset > store.file_bytes) return false;
    if (data.size() > store.file_bytes - offset) {
        if (!store.vhd || !store.vhd->dynamic) return false;
        store.file_bytes = offset + data.size();  // a dynamic VHD grows by a block and its footer
    }
    std::size_t done = 0;
    while (done < data.size()) {
        std::uint64_t at = offset + done;
        std::uint64_t block = at / store_block_bytes;
        std::size_t within = static_cast<std::size_t>(at % store_block_bytes);
        std::size_t take = std::min(data.size() - done, store_block_bytes - within);
        auto changed = store.dirty.find(block);
        if (changed == store.dirty.end()) {
            std::vector<std::uint8_t> bytes(block_length(store.written_bytes, block));
            if (!host_io::read_all_at(store.fd, block * store_block_bytes, bytes)) return false;
            // The original, for the journal, before its first change: only what the file held
            // when it was opened (a rollback cuts off what lies beyond).
            std::size_t original = std::min(bytes.size(), block_length(store.opened_bytes, block));
            if (original > 0 && store.journaled.insert(block).second) {
                std::size_t start = store.pending.size();
                put64(store.pending, block);
                put32(store.pending, static_cast<std::uint32_t>(original));
                std::uint32_t sum = checksum(bytes.data(), original, checksum(store.pending.data() + start, 12));
                put32(store.pending, sum);
                store.pending.insert(store.pending.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(original));
            }
            changed = store.dirty.emplace(block, std::move(bytes)).first;
        }
        if (changed->second.size() < within + take) changed->second.resize(block_length(store.file_bytes, block), 0);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), take, changed->second.begin() + static_cast<std::ptrdiff_t>(within));
        done += take;
    }
    if (store.dirty.size() * store_block_bytes > dirty_limit_bytes) return store_flush(store);
    return true;
}

bool store_flush(ImageStore& store) {
    if (store.fd < 0 || store.dirty.empty()) return !store.failed;
    if (store.failed) return false;
    if (!store.pending.empty()) {
        std::uint64_t at = 0;
        if (store.journal_fd < 0) {
            store.journal_fd = open(store.journal_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            std::vector<std::uint8_t> header = journal_header(store.opened_bytes, store.vhd && store.vhd->dynamic);
            // A journal that a crash could take away before the blocks change is no journal.
            if (store.journal_fd < 0 || !host_io::write_all_at(store.journal_fd, 0, header) ||
                !sync_folder_of(store.journal_path)) {
                store.failed = true;
                return false;
            }
        }
        struct stat status {};
        if (fstat(store.journal_fd, &status) == 0) at = static_cast<std::uint64_t>(status.st_size);
        if (at < header_bytes || !host_io::write_all_at(store.journal_fd, at, store.pending) ||
            fdatasync(store.journal_fd) != 0) {
            store.failed = true;
            return false;
        }
        store.pending.clear();
    }
    std::vector<std::uint64_t> blocks;
    blocks.reserve(store.dirty.size());
    for (const auto& [block, bytes] : store.dirty) blocks.push_back(block);
    std::sort(blocks.begin(), blocks.end());
    for (std::uint64_t block : blocks) {
        const auto& bytes = store.dirty[block];
        if (!host_io::write_all_at(store.fd, block * store_block_bytes, bytes)) {
            store.failed = true;
            return false;
        }
        store.written_bytes = std::max<std::uint64_t>(store.written_bytes, block * store_block_bytes + bytes.size());
    }
    store.dirty.clear();
    return true;
}

bool store_commit(ImageStore& store) {
    if (store.fd < 0 || !store.writable) return true;
    if (!store_flush(store)) return false;
    if (store.journal_fd < 0) return true;  // nothing changed
    if (fdatasync(store.fd) != 0) {
        store.failed = true;
        return false;
    }
    // Every change is in the image: the journal goes. It is emptied first, for a journal
    // that outlasts the run (its folder refuses the removal, or the host stops before the
    // removal lasts) would undo this run at the next open; empty, it puts nothing back.
    if (ftruncate(store.journal_fd, 0) != 0 || fdatasync(store.journal_fd) != 0) return false;
    close(store.journal_fd);
    store.journal_fd = -1;
    if (unlink(store.journal_path.c_str()) == 0) sync_folder_of(store.journal_path);
    store.journaled.clear();
    return true;
}

bool finish_store(ImageStore& store) {
    if (store.fd < 0 || !store.writable) return true;
    if (store_commit(store)) return true;
    bool lost = store.journal_fd >= 0 || !store.dirty.empty();
    if (store.journal_fd >= 0) {
        // A write failed part way: what reached the image goes back to how it was.
        close(store.journal_fd);
        store.journal_fd = -1;
        std::string reason;
        store.dirty.clear();
        roll_back(store.fd, store.written_bytes, store.journal_path, reason);
        store.file_bytes = store.written_bytes = store.opened_bytes;
    }
    store.failed = true;
    store.dirty.clear();
    store.pending.clear();
    store.journaled.clear();
    return !lost;
}

void close_store(ImageStore& store) {
    finish_store(store);
    if (store.journal_fd >= 0) close(store.journal_fd);
    store.journal_fd = -1;
    if (store.fd >= 0) close(store.fd);
    store.fd = -1;
}

}  // namespace drive_model
