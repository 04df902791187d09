// The floor under a folder install: what any program must do to install the set, done as
// plainly as the host allows. The pieces of each archive copied from the diskette folders
// and joined (copy_file_range), every member inflated by the fastest inflater Debian
// packages (ISA-L), streaming through the installer's own 26,624-byte read block, its CRC-32
// checked, written into a new file and stamped; the pieces and the archive removed. With
// threads > 1 the members of each archive are shared among that many threads.
#pragma once

#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace bench_floor {

namespace fs = std::filesystem;

constexpr std::size_t read_block = 26624;
constexpr std::size_t write_block = 256 * 1024;

struct Member {
    std::string name;
    std::uint64_t data = 0;  // offset of its data in the archive
    std::uint32_t method = 0, crc = 0, packed = 0, size = 0;
};

inline std::uint32_t le(const unsigned char* p, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// The members of a self-extracting archive from its local headers (sizes in each header, as
// Info-ZIP's zip writes them to a file); false when one cannot be read.
inline bool members_of(int fd, std::vector<Member>& members) {
    char stub[4096];
    const ssize_t got = pread(fd, stub, sizeof stub, 0);
    std::uint64_t at = 0;
    for (; at + 4 <= static_cast<std::uint64_t>(got); ++at)
        if (stub[at] == 'P' && stub[at + 1] == 'K' && stub[at + 2] == 3 && stub[at + 3] == 4) break;
    for (;;) {
        unsigned char header[30];
        if (pread(fd, header, sizeof header, static_cast<off_t>(at)) != 30) return false;
        if (le(header, 4) != 0x04034B50) return true;
        if (le(header + 6, 2) & 8) return false;
        Member member;
        member.method = le(header + 8, 2);
        member.crc = le(header + 14, 4);
        member.packed = le(header + 18, 4);
        member.size = le(header + 22, 4);
        const std::uint32_t name_bytes = le(header + 26, 2), extra = le(header + 28, 2);
        member.name.resize(name_bytes);
        if (pread(fd, member.name.data(), name_bytes, static_cast<off_t>(at + 30)) != name_bytes) return false;
        member.data = at + 30 + name_bytes + extra;
        at = member.data + member.packed;
        members.push_back(std::move(member));
    }
}

// One member into destination: inflated, checked and written.
inline bool unpack_member(int fd, const Member& member, const fs::path& destination) {
    const fs::path path = destination / member.name;
    if (member.name.ends_with('/')) {
        fs::create_directories(path);
        return true;
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return false;
    std::vector<unsigned char> in(read_block), buffer(write_block);
    inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP_NO_HDR;
    std::uint64_t left = member.packed, from = member.data;
    bool ok = member.method == 8 || member.method == 0;
    std::uint32_t stored_crc = 0;
    while (ok && (left > 0 || (member.method == 8 && state.block_state != ISAL_BLOCK_FINISH))) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
        const ssize_t got = pread(fd, in.data(), want, static_cast<off_t>(from));
        if (got <= 0 && left > 0) return close(out), false;
        from += static_cast<std::uint64_t>(std::max<ssize_t>(got, 0));
        left -= static_cast<std::uint64_t>(std::max<ssize_t>(got, 0));
        if (member.method == 0) {
            stored_crc = crc32_gzip_refl(stored_crc, in.data(), static_cast<std::uint64_t>(got));
            ok = write(out, in.data(), static_cast<std::size_t>(got)) == got;
            continue;
        }
        state.next_in = in.data();
        state.avail_in = static_cast<std::uint32_t>(std::max<ssize_t>(got, 0));
        do {
            state.next_out = buffer.data();
            state.avail_out = static_cast<std::uint32_t>(buffer.size());
            if (isal_inflate(&state) != ISAL_DECOMP_OK) ok = false;
            const std::size_t made = buffer.size() - state.avail_out;
            if (made > 0 && write(out, buffer.data(), made) != static_cast<ssize_t>(made)) ok = false;
        } while (ok && state.avail_out == 0);
        if (got <= 0 && state.block_state != ISAL_BLOCK_FINISH) ok = false;
    }
    ok = ok && (member.method == 0 ? stored_crc : state.crc) == member.crc;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {946684800, 0}};
    futimens(out, times);
    return close(out) == 0 && ok;
}

inline bool unpack_archive(const fs::path& archive, const fs::path& destination, int threads) {
    const int fd = open(archive.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::vector<Member> members;
    bool ok = members_of(fd, members);
    // Folders first, so that the threads only make files.
    for (const Member& member : members)
        if (ok && member.name.ends_with('/')) ok = unpack_member(fd, member, destination);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> all{ok};
    auto worker = [&] {
        for (std::size_t i; (i = next++) < members.size();)
            if (!members[i].name.ends_with('/') && !unpack_member(fd, members[i], destination)) all = false;
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (auto& thread : pool) thread.join();
    close(fd);
    return all;
}

// Appends the whole of from to the open file out.
inline bool append_file(int out, const fs::path& from) {
    const int in = open(from.c_str(), O_RDONLY);
    if (in < 0) return false;
    bool ok = true;
    for (ssize_t moved; (moved = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0)) != 0;)
        if (moved < 0) {
            ok = false;
            break;
        }
    close(in);
    return ok;
}

// The whole floor: every archive of the set in diskettes into destination.
inline int run(const fs::path& diskettes, const fs::path& destination, int threads) {
    const char* const codes[] = {"OX", "HLP", "EX", "KOW", "FL"};
    fs::create_directories(destination);
    for (const char* code : codes) {
        std::vector<fs::path> pieces;
        for (int piece = 1; piece <= 9; ++piece)
            for (int disk = 1; disk <= 99; ++disk) {
                const fs::path from =
                    diskettes / ("DISK" + std::to_string(disk)) / (std::string(code) + "ZIP.00" + std::to_string(piece));
                if (fs::exists(from)) {
                    const fs::path copy = destination / from.filename();
                    const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (out < 0 || !append_file(out, from) || close(out) != 0) return 1;
                    pieces.push_back(copy);
                    break;
                }
            }
        if (pieces.empty()) return 1;
        const fs::path archive = destination / (std::string(code) + "ZIP.EXE");
        const int out = open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) return 1;
        for (const fs::path& piece : pieces)
            if (!append_file(out, piece)) return 1;
        close(out);
        for (const fs::path& piece : pieces) fs::remove(piece);
        if (!unpack_archive(archive, destination, threads)) return 1;
        fs::remove(archive);
    }
    return 0;
}

}  // namespace bench_floor
