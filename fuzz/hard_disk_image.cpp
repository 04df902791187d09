// Fuzz target: a hard-disk image mounted as drive C from a temporary file, a small
// installation written into it through the DOS services, and the run ended. Nothing may
// change outside the FAT volume, the file keeps its size, and no journal stays behind.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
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
    if (after.size() != before.size()) __builtin_trap();
    for (std::size_t i = 0; i < before.size(); ++i)
        if ((i < start || i >= end) && before[i] != after[i]) __builtin_trap();
    if (access((image + ".journal").c_str(), F_OK) == 0) __builtin_trap();
    unlink(image.c_str());
    rmdir(folder);
    return 0;
}
