// Fuzz target: ImageDisk decoding and the read-only volume mounted from what it decodes,
// with every file of the root directory read through.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/media/fat_volume.h"
#include "platform/media/image_store.h"
#include "platform/media/imd_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace media;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> sector_errors;
    std::string reason;
    if (!decode_imd(std::span<const std::uint8_t>(data, size), bytes, sector_errors, reason)) return 0;
    if (sector_errors.size() * store_sector_bytes != bytes.size()) __builtin_trap();
    auto volume = mount_memory_diskette(std::move(bytes), std::move(sector_errors), reason);
    if (!volume) return 0;
    for (const char* name : {"OXINST.EXE", "OXZIP.001", "README.TXT", "SUB"}) {
        VolumeEntry entry;
        bool found = false;
        if (volume_locate(*volume, {name}, entry, found) != 0 || !found) continue;
        std::vector<char> buffer(4096);
        for (std::uint32_t at = 0; at < entry.entry.size && at < 1 << 20;) {
            int n = volume_read(*volume, entry, at, buffer);
            if (n <= 0) break;
            at += static_cast<std::uint32_t>(n);
        }
    }
    return 0;
}
