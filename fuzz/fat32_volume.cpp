// Fuzz target: a bare FAT32 volume whose first 64 KiB (boot sector, FSInfo, backup boot
// sector, the head of the FATs and the root's first clusters) come from the input, the rest
// of its 34 MiB empty, mounted as drive C, written to and the run ended. The file keeps its
// size, no journal stays, and a volume that mounted keeps a sound FSInfo sound.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos/files.h"
#include "platform/host/byte_order.h"
#include "platform/media/fat_volume.h"
#include "platform/run/host_setup.h"
#include "scratch_machine.h"

using namespace fuzz_support;

namespace {

constexpr std::size_t head_bytes = 64 * 1024;
constexpr std::size_t volume_bytes = 34 * 1024 * 1024;

bool fsinfo_sound(const std::string& b, std::size_t at) {
    return at + 512 <= b.size() && byte_order::le32(b, at) == 0x41615252 && byte_order::le32(b, at + 484) == 0x61417272 &&
           byte_order::le32(b, at + 508) == 0xAA550000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace media;
    if (size > head_bytes) return 0;
    const std::string image = (fresh_folder("C") / "fat32.img").string();
    write_host_file(image, std::string_view(reinterpret_cast<const char*>(data), size));
    if (truncate(image.c_str(), volume_bytes) != 0) broken("cannot size the scratch image");
    std::string before(reinterpret_cast<const char*>(data), size);
    before.resize(head_bytes, '\0');
    const std::size_t fsinfo = size >= 50 ? (data[48] | (data[49] << 8)) * 512u : 0;

    host_reset();
    std::string reason;
    std::shared_ptr<FatVolume> volume = mount_hard_disk(image, 0, false, reason);
    bool mounted = volume != nullptr;
    if (volume) {
        insert_drive_c(image, std::move(volume));
        dos_make_directory("C:\\MIVRA");
        for (int i = 0; i < 20; ++i) {
            int handle = dos_create("C:\\F" + std::to_string(i) + ".DAT");
            if (handle < 0) break;
            dos_write(handle, std::string(700 * i, 'x'));
            dos_close(handle);
        }
        dos_rename("C:\\F3.DAT", "C:\\MIVRA\\F3.DAT");
        dos_delete("C:\\F5.DAT");
    }
    host_reset();

    require(fs::file_size(image) == volume_bytes, "the image keeps its size");
    std::string after(head_bytes, '\0');
    {
        std::ifstream in(image, std::ios::binary);
        in.read(after.data(), static_cast<std::streamsize>(after.size()));
    }
    require(!fs::exists(image + ".journal"), "no journal stays behind");
    if (mounted && fsinfo_sound(before, fsinfo)) require(fsinfo_sound(after, fsinfo), "a sound FSInfo stays sound");
    return 0;
}
