// Fuzz target: an image file that may be a VMDK (a sparse header, its descriptor, grain
// directories and tables; or a descriptor file naming an extent beside it, in a folder with
// a file outside it) opened as a writable store; sectors read, written across grains
// (allocating grains and tables) and committed, then opened again. A VMDK taken once stays
// one of the same disk size, what was written reads back, a refused file is left as it
// was, and no file outside the descriptor's folder is ever the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/media/image_store.h"
#include "platform/media/vmdk_format.h"
#include "scratch_machine.h"

using namespace fuzz_support;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace media;
    if (size > 1 << 20) return 0;
    const fs::path root = fresh_folder("K");
    const fs::path folder = root / "in";
    fs::create_directories(folder);
    const std::string image = (folder / "disk.vmdk").string();
    const std::string before(reinterpret_cast<const char*>(data), size);
    write_host_file(image, before);
    // A descriptor may name these: an extent beside it, and a file outside its folder.
    const std::string extent(64 * 1024, '\0'), outside(64 * 1024, 'o');
    write_host_file(folder / "disk-flat.vmdk", extent);
    write_host_file(root / "outside.img", outside);
    std::uint64_t disk_bytes = 0;
    std::vector<std::uint8_t> pattern(1500);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 13 + 1);
    std::vector<std::uint64_t> places;
    {
        ImageStore store;
        std::string reason;
        const int opened = open_file_store(store, image, true, reason);
        require(read_host_file(root / "outside.img") == outside, "a file outside the folder is never written");
        require(store.fd < 0 || store.path.rfind(folder.string() + "/", 0) == 0, "the image is within the descriptor's folder");
        if (opened != 0) {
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
    require(!fs::exists(image + ".journal") && !fs::exists(folder / "disk-flat.vmdk.journal"), "no journal stays behind");
    require(read_host_file(root / "outside.img") == outside, "a file outside the folder is never written");
    ImageStore again;
    std::string reason;
    require(open_file_store(again, image, false, reason) == 0, "a VMDK that was written opens again");
    require(again.container && again.size == disk_bytes, "it is a VMDK of the same disk size");
    std::vector<std::uint8_t> back(pattern.size());
    // Later writes may overlap earlier ones; the last one written must read back.
    if (!places.empty()) require(store_read(again, places.back(), back) && back == pattern, "what was written reads back");
    return 0;
}
