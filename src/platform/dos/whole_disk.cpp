// --disk FILE: a whole hard disk given to the PC, its drives lettered as DOS 3.3 to 6.22
// letters one disk: the first primary DOS partition is C, then the logical drives of the
// extended partition in the order of its chain (FAT32 ones too, as DOS 7.1 sees them). With
// no primary DOS partition the logical drives start at C. Each becomes a drive as
// --drive L=FILE,partition=N makes it, all on the one image.
#include "platform/machine.h"
#include "platform/media/fat_volume.h"

namespace machine {

int mount_disk(const std::string& path, std::string& error) {
    using namespace drive_model;
    auto fail = [&](const std::string& reason) {
        error = "minstall: --disk " + path + ": " + reason;
        return 2;
    };
    std::vector<std::pair<char, int>> letters;  // drive letter, partition number (0: bare volume)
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
        if (layout.bare) {
            letters.emplace_back(letter, 0);
        } else {
            if (const DiskPartition* primary = first_dos_primary(layout)) letters.emplace_back(letter++, primary->number);
            for (const auto& logical : layout.logicals)
                if (is_dos_type(logical.type) && letter <= 'Z') letters.emplace_back(letter++, logical.number);
        }
        if (letters.empty()) return fail("no DOS drive on the disk (" + describe_disk(layout) + ")");
    }
    for (const auto& [letter, partition] : letters) {
        DriveRequest request{letter, path, {}, "--disk " + path};
        request.options.partition = partition;
        MountRefusal refusal;
        if (mount_request(request, refusal) != 0)
            return fail(std::string("drive ") + letter + (partition > 4 ? " (logical drive " : " (partition ") +
                        std::to_string(partition) + "): " + refusal.reason);
    }
    return 0;
}

}  // namespace machine
