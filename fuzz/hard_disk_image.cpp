// Fuzz target: a hard-disk image mounted as drive C from a temporary file, a small
// installation written into it through the DOS services, and the run ended. Nothing may
// change outside the FAT volume, the file keeps its size, and no journal stays behind.
// With MINSTALL_FUZZ_KEEP_VOLUMES naming a folder, each volume that mounted is kept there as
// it was before (N.before) and after (N.after) the writes, for scripts/fuzz to check with
// fsck.fat outside the hot loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/media/fat_volume.h"
#include "scratch_machine.h"

using namespace fuzz_support;

namespace {

void install_a_little() {
    dos_make_directory("C:\\MIVRA");
    dos_make_directory("C:\\MIVRA\\BIN");
    int handle = dos_create("C:\\MIVRA\\BIN\\OXINST.EXE");
    if (handle >= 0) {
        std::string block(3000, 'x');
        for (int i = 0; i < 4; ++i) dos_write(handle, block);
        dos_set_file_time(handle, 0x1C6F, 0x5000);
        dos_close(handle);
    }
    dos_rename("C:\\MIVRA\\BIN\\OXINST.EXE", "C:\\MIVRA\\OXINST.EXE");
    if (TextFile* text = text_open("C:\\CONFIG.SYS", "a+")) {
        text_puts("FILES=99\n", text);
        text_close(text);
    }
    dos_truncate("C:\\AUTOEXEC.BAT", 0);
    dos_delete("C:\\MIVRA\\OXINST.EXE");
    dos_remove_directory("C:\\MIVRA\\BIN");
}

// Keeps bytes [start, end) of an image under folder/N.suffix.
void keep_volume(const char* folder, int number, const std::string& image, std::uint64_t start, std::uint64_t end,
                 const char* suffix) {
    const std::string path = std::string(folder) + "/" + std::to_string(number) + "." + suffix;
    std::ofstream(path, std::ios::binary)
        .write(image.data() + start, static_cast<std::streamsize>(std::min<std::uint64_t>(end, image.size()) - start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace drive_model;
    const std::string image = (fresh_folder("C") / "hd.img").string();
    const std::string before(reinterpret_cast<const char*>(data), size);
    write_host_file(image, before);

    host_reset();
    std::string reason;
    std::shared_ptr<FatVolume> volume = mount_hard_disk(image, 0, false, reason);
    std::uint64_t start = 0, end = 0;
    if (volume) {
        start = volume->base;
        end = volume->base + volume->total_bytes;
        Medium medium;
        medium.kind = MediumKind::volume;
        medium.host_path = image;
        medium.volume = volume;
        volume.reset();
        Drive& drive = drives[2];
        drive = Drive{};
        drive.present = true;
        drive.inserted = 0;
        drive.media.push_back(std::move(medium));
        install_a_little();
    }
    host_reset();  // the end of the run: every change committed, every file closed

    const std::string after = read_host_file(image);
    static int kept = 0;
    if (const char* keep = std::getenv("MINSTALL_FUZZ_KEEP_VOLUMES"); keep && end > start) {
        ++kept;
        keep_volume(keep, kept, before, start, end, "before");
        keep_volume(keep, kept, after, start, end, "after");
    }
    require(after.size() == before.size(), "the image keeps its size");
    for (std::size_t i = 0; i < before.size(); ++i)
        if (i < start || i >= end) require(before[i] == after[i], "nothing changes outside the FAT volume");
    require(!fs::exists(image + ".journal"), "no journal stays behind");
    return 0;
}
