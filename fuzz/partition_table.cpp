// Fuzz target: the partition table and the chain of extended boot records of a hard-disk
// image held in memory, read whole; every partition number chosen, and the disk described.
// A chain must end (loops and links astray included) and whatever is chosen lies in the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/media/fat_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace drive_model;
    ImageStore store;
    store.memory.assign(data, data + size);
    store.size = size;
    store.sector_errors.assign((size + store_sector_bytes - 1) / store_sector_bytes, 0);
    DiskLayout layout;
    std::string reason;
    if (read_disk_layout(store, layout, reason) != 0) return 0;
    describe_disk(layout);
    for (const auto& p : layout.logicals)
        if (p.first + p.count > size / store_sector_bytes) std::abort();
    for (int partition = 0; partition <= 30; ++partition) {
        VolumePlace place;
        if (find_fat_volume(store, partition, place, reason) == 0 && place.offset + place.bytes > size) std::abort();
    }
    return 0;
}
