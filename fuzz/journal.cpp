// Fuzz target: a hostile journal beside an image when its store opens (its format in
// platform/media/journal.h). The journal is tied to the image first (its header given the
// magic, version, block size, the image's device, inode and length and a true checksum),
// and, when the first input byte is odd, every frame's chain is made true as well, so that
// frames of any content reach the checks behind them. Whatever the journal holds, the open
// settles it: the journal is gone (dropped, or finished and removed) or set aside (and the
// image then perhaps refused), never left in place; the image is unchanged unless the open
// says it finished a commit, and then each block that changed holds the bytes of the journal's
// newest frame for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/media/journal.h"
#include "scratch_machine.h"

using namespace fuzz_support;

namespace {

constexpr std::size_t input_limit = 64 * 1024;
constexpr std::size_t image_bytes = 8 * media::store_block_bytes;

void put(std::string& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
std::uint64_t get(const std::string& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}
std::uint64_t sum(const std::string& b, std::size_t at, std::size_t n, std::uint64_t h) {
    return media::journal::checksum(reinterpret_cast<const std::uint8_t*>(b.data()) + at, n, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media;
    if (size < 1 || size > input_limit) return 0;
    const bool fix_chain = data[0] & 1;
    std::string journal_file(reinterpret_cast<const char*>(data) + 1, size - 1);

    const fs::path folder = fresh_folder("L");
    const fs::path image = folder / "hd.img";
    std::string original(image_bytes, '\0');
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 7 + i / 4096);
    write_host_file(image, original);
    struct stat status {};
    if (stat(image.c_str(), &status) != 0) return 0;

    using namespace journal;
    constexpr std::size_t header = header_bytes, frame = frame_header_bytes;
    std::map<std::uint64_t, std::string> newest;  // block: its newest frame's bytes, as far as the chain holds
    if (journal_file.size() >= header) {
        std::copy_n("MINSTALL-REDOLOG", header_version_at, journal_file.begin());
        put(journal_file, header_version_at, version, 4);
        put(journal_file, header_block_bytes_at, store_block_bytes, 4);
        put(journal_file, header_device_at, static_cast<std::uint64_t>(status.st_dev), 8);
        put(journal_file, header_inode_at, static_cast<std::uint64_t>(status.st_ino), 8);
        put(journal_file, header_opened_bytes_at, image_bytes, 8);
        put(journal_file, header_chain_at, sum(journal_file, 0, header_chain_at, 0), 8);
        std::uint64_t chain = get(journal_file, header_chain_at, 8);
        for (std::size_t at = header; at + frame <= journal_file.size();) {
            const std::size_t length = static_cast<std::size_t>(get(journal_file, at + frame_length_at, 4));
            if (length > store_block_bytes || at + frame + length > journal_file.size()) break;
            if (fix_chain) put(journal_file, at + frame_salt_at, get(journal_file, header_salt_at, 8), 8);
            if (get(journal_file, at + frame_salt_at, 8) != get(journal_file, header_salt_at, 8)) break;
            chain = sum(journal_file, at + frame, length, sum(journal_file, at, frame_chain_at, chain));
            if (fix_chain) put(journal_file, at + frame_chain_at, chain, 8);
            if (get(journal_file, at + frame_chain_at, 8) != chain) break;
            // The commit's order, the commit frame, or one the open refuses: no block follows.
            if (get(journal_file, at + frame_kind_at, 4) != block_kind) break;
            newest[get(journal_file, at + frame_block_at, 8)] = journal_file.substr(at + frame, length);
            at += frame + length;
        }
    }
    const fs::path journal = folder / "hd.img.journal";
    write_host_file(journal, journal_file);
    chmod(journal.c_str(), 0600);

    store_notices.clear();
    {
        ImageStore store;
        std::string reason;
        open_file_store(store, image.string(), true, reason);
    }
    bool finished = false;
    for (const std::string& notice : store_notices) finished |= notice.starts_with("finished copying");
    require(!fs::exists(journal), "a log found at open does not stay where it was");
    const std::string after = read_host_file(image);
    if (!finished) {
        require(after == original, "an image whose log was not finished is unchanged");
        return 0;
    }
    require(after.size() >= original.size(), "a finished log never shortens the image");
    for (std::size_t block = 0; block * store_block_bytes < after.size(); ++block) {
        const std::size_t at = block * store_block_bytes;
        const std::string now = after.substr(at, store_block_bytes);
        if (at < original.size() && now == original.substr(at, store_block_bytes)) continue;
        auto logged = newest.find(block);
        require(logged != newest.end() && now.compare(0, logged->second.size(), logged->second) == 0,
                "a block that changed holds its newest frame's bytes");
    }
    return 0;
}
