// Fuzz target: an image file that may be a VHD (footer, dynamic header, block table) opened
// as a writable store; sectors read, written across blocks (allocating them) and committed,
// then opened again. A VHD taken once stays one of the same disk size that ends with a sound
// footer, what was written reads back, and a refused file is left as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/media/image_store.h"
#include "platform/media/vhd_format.h"
#include "scratch_machine.h"

using namespace fuzz_support;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace media;
    if (size > 1 << 20) return 0;
    const std::string image = (fresh_folder("V") / "disk.vhd").string();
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
        // Other containers (a VMDK, ...) have fuzz targets of their own.
        if (!store.container || store.container->format_name().find("VHD") == std::string_view::npos) return 0;
        disk_bytes = store.size;
        std::vector<std::uint8_t> sector(512);
        for (std::uint64_t at = 0; at + 512 <= store.size && at < 64 * 512; at += 512) store_read(store, at, sector);
        for (std::uint64_t at : {std::uint64_t{0}, store.size / 3, store.size / 2 + 700, store.size - std::min<std::uint64_t>(store.size, 1500)})
            if (at + pattern.size() <= store.size && store_write(store, at, pattern)) places.push_back(at);
        std::string why;
        if (finish_store(store, why) != StoreEnd::kept) return 0;
    }
    require(!fs::exists(image + ".journal"), "no journal stays behind");
    // The file ends with a sound footer.
    {
        namespace f = media::vhd_format;
        const std::string after = read_host_file(image);
        require(after.size() >= f::footer_bytes, "the file holds a footer");
        const auto* footer = reinterpret_cast<const std::uint8_t*>(after.data() + after.size() - f::footer_bytes);
        std::uint32_t stored = 0;
        for (int i = 0; i < 4; ++i) stored = stored << 8 | footer[f::footer_checksum + i];
        require(std::memcmp(footer + f::footer_cookie, "conectix", 8) == 0 &&
                    f::checksum(footer, f::footer_bytes, f::footer_checksum) == stored,
                "the file ends with a sound footer");
    }
    ImageStore again;
    std::string reason;
    require(open_file_store(again, image, false, reason) == 0, "a VHD that was written opens again");
    require(again.container && again.size == disk_bytes, "it is a VHD of the same disk size");
    std::vector<std::uint8_t> back(pattern.size());
    for (std::uint64_t at : places) {
        // Later writes may overlap earlier ones; the last one written must read back.
        if (at != places.back()) continue;
        require(store_read(again, at, back) && back == pattern, "what was written reads back");
    }
    return 0;
}
