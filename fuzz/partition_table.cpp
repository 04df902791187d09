// Fuzz target: the partition table and the chains of extended boot records of a hard-disk
// image held in memory, read whole (every slot of every record, every extended partition);
// the drives DOS letters, every partition number chosen, and the disk described. A chain
// must end (loops and links astray included), whatever is chosen lies in the file, and no
// two drives of a disk that is taken share a sector.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/media/image_store.h"
#include "platform/media/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace media;
    ImageStore store;
    store.memory.assign(data, data + size);
    store.size = size;
    store.sector_errors.assign((size + store_sector_bytes - 1) / store_sector_bytes, 0);
    DiskLayout layout;
    std::string reason;
    if (read_disk_layout(store, layout, reason) != 0) return 0;
    describe_disk(layout);
    no_dos_drive(layout);
    const std::uint64_t sectors = size / store_sector_bytes;
    for (const auto& p : layout.logicals)
        if (p.first + p.count > sectors || p.first <= p.record) std::abort();
    const DosLettering letters = dos_lettering(layout);
    if (letters.drives.size() > 24) std::abort();
    for (std::size_t i = 0; i < letters.drives.size(); ++i) {
        const DiskPartition& a = letters.drives[i];
        if (!is_dos_type(a.type) || a.first + a.count > sectors) std::abort();
        for (std::size_t j = i + 1; j < letters.drives.size(); ++j) {
            const DiskPartition& b = letters.drives[j];
            if (a.first < b.first + b.count && b.first < a.first + a.count) std::abort();
        }
    }
    for (int partition = 0; partition <= 40; ++partition) {
        VolumePlace place;
        if (find_fat_volume(store, partition, place, reason) == 0 && place.offset + place.bytes > size) std::abort();
    }
    return 0;
}
