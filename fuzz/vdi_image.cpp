// Fuzz target: an image file that may be a VDI (pre-header, header, block map) opened as a
// writable store; sectors read, written across blocks (allocating them) and committed, then
// opened again. A VDI taken once stays one of the same disk size whose count of allocated
// blocks is the number of map entries that name one, each index once and within the file;
// what was written reads back, and a refused file is left as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/byte_order.h"
#include "platform/media/image_store.h"
#include "platform/media/vdi_format.h"
#include "scratch_machine.h"

using namespace fuzz_support;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace media;
    namespace f = media::vdi_format;
    if (size > 1 << 20) return 0;
    const std::string image = (fresh_folder("I") / "disk.vdi").string();
    const std::string before(reinterpret_cast<const char*>(data), size);
    write_host_file(image, before);
    std::uint64_t disk_bytes = 0;
    std::vector<std::uint8_t> pattern(1500);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 13 + 1);
    std::vector<std::uint64_t> places;
    {
        ImageStore store;
        std::string reason;
        if (open_file_store(store, image, true, reason) != 0) {
            require(read_host_file(image) == before, "a refused image is left as it was");
            require(reason.find('\n') == std::string::npos, "a refusal is one line");
            return 0;
        }
        if (!store.container) return 0;
        disk_bytes = store.size;
        std::vector<std::uint8_t> sector(512);
        for (std::uint64_t at = 0; at + 512 <= store.size && at < 64 * 512; at += 512) store_read(store, at, sector);
        for (std::uint64_t at : {std::uint64_t{0}, store.size / 3, store.size / 2 + 700, store.size - std::min<std::uint64_t>(store.size, 1500)})
            if (at + pattern.size() <= store.size && store_write(store, at, pattern)) places.push_back(at);
        std::string why;
        if (finish_store(store, why) != StoreEnd::kept) return 0;
    }
    require(!fs::exists(image + ".journal"), "no journal stays behind");
    // The count is the entries that name a block, each index below it once, within the file.
    const std::string after = read_host_file(image);
    if (after.size() >= f::header_end && byte_order::le32(after, f::signature_at) == f::signature) {
        const std::uint32_t blocks = byte_order::le32(after, f::blocks_at), allocated = byte_order::le32(after, f::allocated_at);
        const std::uint64_t map = byte_order::le32(after, f::map_offset_at), data_at = byte_order::le32(after, f::data_offset_at);
        require(map + 4ull * blocks <= after.size(), "the map is within the file");
        std::vector<bool> used(allocated, false);
        std::uint32_t named = 0;
        for (std::uint32_t b = 0; b < blocks; ++b) {
            const std::uint32_t entry = byte_order::le32(after, static_cast<std::size_t>(map + 4 * b));
            if (!f::allocated(entry)) continue;
            require(entry < allocated && !used[entry], "each index in use once, below the count");
            used[entry] = true;
            require(data_at + std::uint64_t{entry} * f::block_bytes < after.size(), "each block within the file");
            ++named;
        }
        require(named == allocated, "the count is the entries that name a block");
    }
    ImageStore again;
    std::string reason;
    require(open_file_store(again, image, false, reason) == 0, "a VDI that was written opens again");
    require(again.container && again.size == disk_bytes, "it is a VDI of the same disk size");
    std::vector<std::uint8_t> back(pattern.size());
    if (!places.empty()) require(store_read(again, places.back(), back) && back == pattern, "what was written reads back");
    return 0;
}
