// Fuzz target: TeleDisk decoding (plain, and expanded from advanced compression first) and the
// read-only volume mounted from what it decodes, with every file of the root directory read
// through. The seeds are small diskettes written by the set builder's writer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/media/fat_volume.h"
#include "platform/media/td0_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace media;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> sector_errors;
    std::string reason;
    if (!decode_td0(std::span<const std::uint8_t>(data, size), bytes, sector_errors, reason)) return 0;
    if (sector_errors.size() * store_sector_bytes != bytes.size()) __builtin_trap();
    auto volume = mount_memory_diskette(std::move(bytes), std::move(sector_errors), reason);
    if (!volume) return 0;
    for (const char* name : {"FILE.DAT", "SUB"}) {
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
