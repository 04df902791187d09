// Fuzz target: an image file that may be a qcow2 (header, extensions, L1 and L2 tables,
// refcount table and blocks, compressed clusters) opened as a writable store; sectors read,
// written across clusters (allocating them, over compressed and zero clusters too) and
// committed, then opened again. A qcow2 taken once stays one of the same disk size that this
// program's own checks take again (every cluster named once, within the file, counted), what
// was written reads back, a run that keeps nothing leaves the file as it was, and a refused
// file is left as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/media/image_store.h"
#include "scratch_machine.h"

using namespace fuzz_support;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace media;
    if (size > 1 << 20 || size < 4 || std::string_view(reinterpret_cast<const char*>(data), 4) != "QFI\xfb") return 0;
    const std::string image = (fresh_folder("Q") / "disk.qcow2").string();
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
            return 0;
        }
        if (!store.container) return 0;
        disk_bytes = store.size;
        std::vector<std::uint8_t> sector(512);
        for (std::uint64_t at = 0; at + 512 <= store.size && at < 64 * 512; at += 512) store_read(store, at, sector);
        for (std::uint64_t at : {std::uint64_t{0}, store.size / 3, store.size / 2 + 700, store.size - std::min<std::uint64_t>(store.size, 1500)})
            if (at + pattern.size() <= store.size && store_write(store, at, pattern)) places.push_back(at);
        std::string why;
        if (finish_store(store, why) != StoreEnd::kept) {
            require(read_host_file(image) == before, "a run that keeps nothing leaves the file as it was");
            return 0;
        }
    }
    require(!fs::exists(image + ".journal"), "no journal stays behind");
    ImageStore again;
    std::string reason;
    require(open_file_store(again, image, false, reason) == 0, "a qcow2 that was written opens again");
    require(again.container && again.size == disk_bytes, "it is a qcow2 of the same disk size");
    std::vector<std::uint8_t> back(pattern.size());
    if (!places.empty()) require(store_read(again, places.back(), back) && back == pattern, "what was written reads back");
    return 0;
}
