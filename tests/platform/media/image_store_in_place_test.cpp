// Writing in place into a hard-disk image: the blocks of clusters free when the run began
// take the run's data at once, everything else goes through the journal. Runs in children that
// die before their commit, as a kill leaves them; the image is then read by mtools and
// fsck.fat with no run between.
#include "support/machine_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/dos.h"
#include "platform/media/image_store.h"
#include "platform/run/host_setup.h"
#include "support/disk_images.h"

using namespace testing_support;
using testing_support::HardDisk;

namespace {

// Runs steps in a child on drive C and ends it without a commit, as SIGKILL would. The
// child's exit status: 0, or the number of the step that failed.
int die_before_the_commit(const HardDisk& disk, const std::function<int()>& steps) {
    pid_t child = fork();
    if (child == 0) {
        std::string error;
        if (machine::mount_drive("C=" + disk.image.string(), error) != 0) _exit(100);
        _exit(steps());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

int write_file(const std::string& path, const std::string& content) {
    const int handle = dos_create(path);
    if (handle < 0) return -1;
    const int put = dos_write(handle, content);
    return dos_close(handle) == 0 && put == static_cast<int>(content.size()) ? 0 : -1;
}

std::string pattern(std::size_t bytes, int seed) {
    std::string text(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>((i * 131 + seed) >> 3);
    return text;
}

class WritingInPlace : public MachineTest {
protected:
    HardDisk disk;
    std::string before;
    fs::path journal;
    void make(int mebibytes, int fat_bits) {
        disk = testing_support::make_hard_disk(machine_.root() / "hd.img", mebibytes, true, "MIVRA-HD", fat_bits);
        ASSERT_FALSE(disk.image.empty());
        ASSERT_TRUE(testing_support::put_file(disk, "CONFIG.SYS", "FILES=20\r\n"));
        ASSERT_TRUE(testing_support::put_file(disk, "OLD/KEPT.BIN", pattern(70000, 1)));
        journal = disk.image.string() + ".journal";
    }
    void take_before() { before = read_host_file(disk.image); }
    // The file system the killed run found, read from the image itself.
    void expect_the_old_file_system() {
        std::string where;
        const std::string after = read_host_file(disk.image);
        EXPECT_TRUE(testing_support::same_outside_free_clusters(disk, before, after, where)) << where;
        std::string report;
        EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
        EXPECT_EQ(testing_support::get_file(disk, "OLD/KEPT.BIN"), pattern(70000, 1));
        EXPECT_EQ(testing_support::get_file(disk, "CONFIG.SYS"), "FILES=20\r\n");
        EXPECT_EQ(testing_support::list_names(disk, ""), std::vector<std::string>{"CONFIG.SYS"});
        EXPECT_EQ(testing_support::list_names(disk, "OLD"), std::vector<std::string>{"KEPT.BIN"});
    }
};

// A run that wrote 8 MiB of files and died before its commit: the data is in the image's
// free clusters, but the file system is the old one, and the journal holds only what a reader
// of it sees (FATs and directories), a small part of what was written. The next start
// drops the journal and leaves the image as it is. FAT16, FAT12 and FAT32.
TEST_F(WritingInPlace, KilledRunLeavesTheOldFileSystemAndALogOfItsMetadataOnly) {
    for (int fat_bits : {16, 12, 32}) {
        SCOPED_TRACE(fat_bits);
        host_reset();
        fs::remove(journal);
        make(fat_bits == 32 ? 40 : fat_bits == 12 ? 12 : 24, fat_bits);
        take_before();
        const std::size_t written = 8u << 20;
        const int failed = die_before_the_commit(disk, [&] {
            if (dos_make_directory("C:\\NEW") != 0) return 1;
            for (int i = 0; i < 4; ++i)
                if (write_file("C:\\NEW\\PART" + std::to_string(i) + ".BIN", pattern(written / 4, i)) != 0) return 2;
            if (write_file("C:\\CONFIG.SYS", "FILES=99\r\n") != 0) return 3;
            return 0;
        });
        ASSERT_EQ(failed, 0);
        ASSERT_TRUE(fs::exists(journal));
        EXPECT_NE(read_host_file(disk.image), before) << "the data went into the free clusters";
        EXPECT_LT(fs::file_size(journal), written / 16);
        expect_the_old_file_system();
        host_reset();
        std::string error;
        ASSERT_EQ(machine::mount_drive("C=" + disk.image.string(), error), 0) << error;
        host_reset();
        EXPECT_FALSE(fs::exists(journal));
        expect_the_old_file_system();
    }
}

// Clusters a file held when the run began, freed and taken again by another file in the
// run, still hold the old file's bytes when the run dies: they went to the journal. The volume
// is filled first, so that the new file can only take the old one's clusters.
TEST_F(WritingInPlace, ClustersInUseAtTheStartAreLoggedWhenTakenAgain) {
    make(8, 16);
    take_before();
    const int failed = die_before_the_commit(disk, [&] {
        DiskFree space;
        if (dos_disk_free(3, space) != 0) return 1;
        const std::size_t free_bytes = std::size_t{space.available_clusters} * space.sectors_per_cluster * space.bytes_per_sector;
        if (write_file("C:\\FILL.BIN", pattern(free_bytes, 7)) != 0) return 2;
        if (dos_delete("C:\\OLD\\KEPT.BIN") != 0) return 3;
        if (write_file("C:\\OLD\\NEW.BIN", pattern(70000, 9)) != 0) return 4;
        if (dos_disk_free(3, space) != 0 || space.available_clusters != 0) return 5;
        return 0;
    });
    ASSERT_EQ(failed, 0);
    expect_the_old_file_system();
}

// A file's last cluster, in use when the run began, shares a block with the free clusters
// after it where clusters are smaller than a block: a run that writes on from the file's end
// journals that block, and a kill leaves the file as it was. FAT12 and FAT16 of 1 KiB clusters.
TEST_F(WritingInPlace, BlocksAFileSharesWithFreeClustersAreLogged) {
    for (int fat_bits : {12, 16}) {
        SCOPED_TRACE(fat_bits);
        host_reset();
        fs::remove(journal);
        make(fat_bits == 12 ? 2 : 8, fat_bits);
        take_before();
        const int failed = die_before_the_commit(disk, [&] {
            const int handle = dos_open("C:\\OLD\\KEPT.BIN", dos_read_write);
            if (handle < 0 || dos_seek_end(handle) != 70000) return 1;
            const std::string more = pattern(600000, 2);  // more than is held back from the image
            return dos_write(handle, more) == static_cast<int>(more.size()) && dos_close(handle) == 0 ? 0 : 2;
        });
        ASSERT_EQ(failed, 0);
        expect_the_old_file_system();
    }
}

// A volume whose second FAT calls the first one's free clusters taken: a reader that goes
// by it may see them, so the volume is refused at the mount and the image is left as it
// was, byte for byte.
TEST_F(WritingInPlace, FatCopiesThatDifferLeaveEveryByteToTheLog) {
    make(8, 16);
    std::string image = read_host_file(disk.image);
    auto get16 = [&](std::uint64_t at) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(image[at]) | static_cast<std::uint8_t>(image[at + 1]) << 8);
    };
    const std::uint64_t first_fat = disk.offset + get16(disk.offset + 14) * 512ull;
    const std::uint64_t second_fat = first_fat + get16(disk.offset + 22) * 512ull;
    for (std::uint64_t n = 2; 2 * n < get16(disk.offset + 22) * 512ull; ++n)
        if (get16(first_fat + 2 * n) == 0) image[second_fat + 2 * n] = image[second_fat + 2 * n + 1] = '\xFF';
    write_host_file(disk.image, image);
    take_before();
    const int failed = die_before_the_commit(disk, [&] {
        if (dos_make_directory("C:\\NEW") != 0) return 1;
        return write_file("C:\\NEW\\DATA.BIN", pattern(1u << 20, 5)) != 0 ? 2 : 0;
    });
    ASSERT_EQ(failed, 100);
    EXPECT_TRUE(read_host_file(disk.image) == before);
    EXPECT_FALSE(fs::exists(disk.image.string() + ".journal"));
}

}  // namespace

// Writes in place are held in a few runs before they reach the image: reads see each write
// at once, whether it goes on from a run, falls within one, overlaps some or lands apart
// from all, and the image holds them all once they are moved out, blocks not free untouched.
TEST_F(WritingInPlace, HeldWritesAreReadBackAndReachTheImageWhole) {
    const fs::path raw = machine_.root() / "raw.img";
    std::string expected = pattern(1u << 20, 3);
    write_host_file(raw, expected);
    media::ImageStore store;
    std::string reason;
    ASSERT_EQ(media::open_file_store(store, raw.string(), true, reason), 0) << reason;
    media::store_mark_free(store, 0, 1u << 20);
    media::store_pin(store, 65536, 4096);  // one block journalled among them
    auto write = [&](std::uint64_t at, std::size_t bytes, int seed) {
        const std::string data = pattern(bytes, seed);
        std::copy(data.begin(), data.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
        ASSERT_TRUE(media::store_write(store, at, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), bytes)));
        std::vector<std::uint8_t> seen(1u << 20);
        ASSERT_TRUE(media::store_read(store, 0, seen));
        ASSERT_TRUE(std::string(seen.begin(), seen.end()) == expected) << "after " << at << "+" << bytes;
    };
    write(8192, 30000, 1);      // a run
    write(38192, 5000, 2);      // going on from its end
    write(10000, 32, 3);        // within it
    write(200000, 32, 4);       // apart
    write(200032, 100, 5);      // going on from that one
    write(43000, 4000, 6);      // over the end of the first run: what is held goes first
    write(60000, 12000, 7);     // over the journalled block
    for (int i = 0; i < 12; ++i) write(300000 + i * 50000, 700, 10 + i);  // more runs than are held apart
    for (int i = 0; i < 40; ++i) write(700000 + i * 8000, 8000, 40 + i);   // a run that fills up
    write(0, 1u << 20, 30);     // more than a run at once
    write(5000, 100, 31);
    ASSERT_TRUE(media::store_flush(store));
    EXPECT_TRUE(store.direct_written);
    std::string in_image = read_host_file(raw);
    // The journalled block is still the old one in the image; every other byte is the newest.
    const std::string old = pattern(1u << 20, 3);
    EXPECT_EQ(in_image.substr(65536, 4096), old.substr(65536, 4096));
    in_image.replace(65536, 4096, expected.substr(65536, 4096));
    EXPECT_TRUE(in_image == expected);
}

// A VHD holds its disk as a raw image does: its free clusters take the data in place. A
// fixed disk's footer stays; a dynamic disk's new blocks go past its end with a footer at
// every moment, the table that names them journalled: read from the end, the file a killed run
// leaves holds the old disk, and its journal only the table, FATs and directories.
TEST_F(WritingInPlace, FixedAndDynamicVhdWriteFreeClustersInPlace) {
    if (!on_path("qemu-img")) GTEST_SKIP() << "qemu-img is not installed (scripts/install-packages)";
    make(24, 16);
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed" : "dynamic");
        const fs::path vhd = machine_.root() / (fixed ? "fixed.vhd" : "dynamic.vhd");
        std::string output;
        ASSERT_EQ(run_program({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
                               std::string("subformat=") + (fixed ? "fixed" : "dynamic") + ",force_size=on",
                               disk.image.string(), vhd.string()},
                              output),
                  0)
            << output;
        const std::string old = read_host_file(vhd);
        const std::uint32_t written = 3u << 20;
        const int failed = die_before_the_commit(HardDisk{vhd, disk.offset, disk.bytes}, [&] {
            if (dos_make_directory("C:\\NEW") != 0) return 1;
            return write_file("C:\\NEW\\DATA.BIN", pattern(written, 5)) != 0 ? 2 : 0;
        });
        ASSERT_EQ(failed, 0);
        const std::string now = read_host_file(vhd);
        EXPECT_NE(now, old) << "the data went into the image";
        EXPECT_EQ(testing_support::vhd_fault(vhd), "");
        EXPECT_EQ(now.substr(now.size() - 512), old.substr(old.size() - 512)) << "the footer";
        EXPECT_LT(fs::file_size(vhd.string() + ".journal"), written / 16);
        // The disk as a reader of the file finds it, against the disk before the run.
        HardDisk in_vhd{vhd, disk.offset, disk.bytes};
        std::string before_disk = old, now_disk = now;
        if (!fixed) {
            const fs::path old_raw = machine_.root() / "old.raw", now_raw = machine_.root() / "now.raw";
            write_host_file(machine_.root() / "old.vhd", old);
            ASSERT_TRUE(testing_support::vhd_to_raw(machine_.root() / "old.vhd", old_raw, output)) << output;
            ASSERT_TRUE(testing_support::vhd_to_raw(vhd, now_raw, output)) << output;
            before_disk = read_host_file(old_raw);
            now_disk = read_host_file(now_raw);
            in_vhd.image = now_raw;
        }
        std::string where, report;
        EXPECT_TRUE(testing_support::same_outside_free_clusters(in_vhd, before_disk, now_disk, where)) << where;
        EXPECT_EQ(testing_support::check_volume(in_vhd, report), 0) << report;
        EXPECT_EQ(testing_support::get_file(in_vhd, "OLD/KEPT.BIN"), pattern(70000, 1));
        EXPECT_TRUE(testing_support::list_names(in_vhd, "NEW").empty());
    }
}
