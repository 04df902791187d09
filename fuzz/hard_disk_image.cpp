// Fuzz target: a hard-disk image mounted as drive C from a temporary file, a small
// installation written into it through the DOS services, and the run ended. Nothing may
// change outside the FAT volume, the file keeps its size, and no journal stays behind. The
// image then mounts again (a commit is only made of a sound volume), its FAT copies are
// equal where they were before, and the files read back as the run last read them, or as
// they were when the image kept none of the run.
// With MINSTALL_FUZZ_KEEP_VOLUMES naming a folder, each volume that mounted is kept there as
// it was before (N.before) and after (N.after) the writes, for scripts/fuzz to check with
// fsck.fat outside the hot loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/machine.h"
#include "platform/media/fat_volume.h"
#include "platform/media/image_store.h"
#include "platform/run/host_setup.h"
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

// A file's content through the DOS services, or "<none>".
std::string read_dos(const std::string& path) {
    int handle = dos_open(path, dos_read_only);
    if (handle < 0) return "<none>";
    std::string content, block(4096, '\0');
    for (int n = 0; (n = dos_read(handle, block)) > 0;) content.append(block, 0, static_cast<std::size_t>(n));
    dos_close(handle);
    return content;
}

// True when every FAT copy of the volume holds the same bytes.
bool fat_copies_equal(media::FatVolume& volume) {
    using namespace media;
    const std::size_t bytes = static_cast<std::size_t>(volume.sectors_per_fat) * volume.bytes_per_sector;
    std::vector<std::uint8_t> first(bytes), copy(bytes);
    for (std::uint32_t n = 0; n < volume.fat_count; ++n) {
        const std::uint64_t at = volume.base + (static_cast<std::uint64_t>(volume.fat_sector) + std::uint64_t{n} * volume.sectors_per_fat) *
                                                   volume.bytes_per_sector;
        if (!store_read(*volume.store, at, n == 0 ? first : copy)) return false;
        if (n > 0 && copy != first) return false;
    }
    return true;
}

// Mounts the image read-only as drive C: the volume, or nullptr.
std::shared_ptr<media::FatVolume> mount_c(const std::string& image) {
    using namespace media;
    std::string reason;
    std::shared_ptr<FatVolume> volume = mount_hard_disk(image, 0, true, reason);
    if (!volume) return nullptr;
    insert_drive_c(image, volume, true);
    return volume;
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
    using namespace media;
    const std::string image = (fresh_folder("C") / "hd.img").string();
    const std::string before(reinterpret_cast<const char*>(data), size);
    write_host_file(image, before);

    host_reset();
    bool copies_were_equal = false;
    std::string config_before, config_run;
    if (auto old = mount_c(image)) {
        copies_were_equal = fat_copies_equal(*old);
        config_before = read_dos("C:\\CONFIG.SYS");
    }
    host_reset();
    std::string reason;
    std::shared_ptr<FatVolume> volume = mount_hard_disk(image, 0, false, reason);
    std::uint64_t start = 0, end = 0;
    if (volume) {
        start = volume->base;
        end = volume->base + volume->total_bytes;
        insert_drive_c(image, std::move(volume));
        install_a_little();
        config_run = read_dos("C:\\CONFIG.SYS");
    }
    // The end of the run: every change committed (or dropped, when the volume is not fit to
    // commit: bytes written into clusters free at the start may stay), every file closed.
    const bool changes_kept = machine::commit_images();
    host_reset();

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
    if (end > start) {
        auto again = mount_c(image);
        require(again != nullptr, "an image that mounted mounts again after the run");
        if (copies_were_equal) require(fat_copies_equal(*again), "FAT copies that were equal stay equal");
        require(read_dos("C:\\CONFIG.SYS") == (changes_kept ? config_run : config_before),
                "a file reads back as the run left it, or as it was when nothing was kept");
        again.reset();
        host_reset();
    }
    return 0;
}
