// Fuzz target: a hard-disk image mounted as drive C from a temporary file, a small
// installation written into it through the DOS services, and the run ended. Nothing may
// change outside the FAT volume, the file keeps its size, and no journal stays behind.
// With MINSTALL_FUZZ_KEEP_VOLUMES naming a folder, each volume that mounted is kept there as
// it was before (N.before) and after (N.after) the writes, for scripts/fuzz to check with
// fsck.fat outside the hot loop.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/fat_volume.h"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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
    char folder[] = "/tmp/hard-disk-fuzz-XXXXXX";
    if (!mkdtemp(folder)) return 0;
    const std::string image = std::string(folder) + "/hd.img";
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const std::string before = read_all(image);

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

    const std::string after = read_all(image);
    static int kept = 0;
    if (const char* keep = std::getenv("MINSTALL_FUZZ_KEEP_VOLUMES"); keep && end > start) {
        ++kept;
        keep_volume(keep, kept, before, start, end, "before");
        keep_volume(keep, kept, after, start, end, "after");
    }
    if (after.size() != before.size()) __builtin_trap();
    for (std::size_t i = 0; i < before.size(); ++i)
        if ((i < start || i >= end) && before[i] != after[i]) __builtin_trap();
    if (access((image + ".journal").c_str(), F_OK) == 0) __builtin_trap();
    unlink(image.c_str());
    rmdir(folder);
    return 0;
}
