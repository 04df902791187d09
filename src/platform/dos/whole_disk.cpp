// --disk FILE: a whole hard disk given to the PC, its drives lettered as DOS 5 and later
// letter one disk (dos_lettering: C, the logical drives in chain order, the other primaries).
// Each becomes a drive as --drive L=FILE,partition=N makes it, all on the one image; a
// partition that holds no FAT boot sector (never formatted) is lettered all the same, and
// every call on it fails as DOS fails it.
#include <array>

#include "platform/machine.h"
#include "platform/dos/drives.h"
#include "platform/media/image_store.h"
#include "platform/media/partition_table.h"

namespace machine {

int mount_disk(const std::string& path, std::string& error) {
    using namespace dos;
    auto fail = [&](const std::string& reason) {
        error = "minstall: --disk " + path + ": " + reason;
        return 2;
    };
    struct Letter {
        char letter;
        int partition;     // 0: a bare volume
        bool unformatted;  // its first sector is no FAT boot sector
    };
    std::vector<Letter> letters;
    // The one store of the image, held while its drives are mounted on it.
    std::string reason;
    std::shared_ptr<ImageStore> store = open_shared_store(path, true, reason);
    // A log found beside the image is told as --disk, whatever becomes of the disk.
    take_image_notices("--disk " + path, path);
    if (!store) return fail("not a usable hard-disk image (" + reason + ")");
    {
        DiskLayout layout;
        if (read_disk_layout(*store, layout, reason) != 0) return fail("not a usable hard-disk image (" + reason + ")");
        char letter = 'C';
        if (layout.bare) letters.push_back({letter, 0, false});
        for (const auto& drive : dos_lettering(layout).drives) {
            std::array<std::uint8_t, store_sector_bytes> boot{};
            store_pin(*store, drive.first * store_sector_bytes, store_sector_bytes);
            const bool formatted = store_read(*store, drive.first * store_sector_bytes, boot) && looks_like_boot_sector(boot);
            letters.push_back({letter++, drive.number, !formatted});
        }
        if (letters.empty()) return fail(no_dos_drive(layout));
    }
    for (const auto& [letter, partition, unformatted] : letters) {
        DriveRequest request{letter, path, {}, "--disk " + path};
        request.options.partition = partition;
        MountRefusal refusal;
        if ((unformatted ? mount_unformatted(request, refusal) : mount_request(request, refusal)) != 0)
            return fail(std::string("drive ") + letter + (partition > 4 ? " (logical drive " : " (partition ") +
                        std::to_string(partition) + "): " + refusal.reason);
    }
    return 0;
}

}  // namespace machine
