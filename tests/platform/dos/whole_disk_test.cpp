// --disk FILE: the whole disk given to the PC, lettered as DOS letters one disk (the first
// primary DOS partition C, the logical drives D, E, ...), every drive on one store and one
// commit: a run that changes C and D leaves both as it left them.
#include "support/machine_fixture.h"

#include "platform/dos.h"
#include "platform/media/image_store.h"
#include "platform/media/partition_table.h"
#include "platform/run/host_setup.h"
#include "support/disk_images.h"

using namespace testing_support;
using testing_support::HardDisk;

namespace {

class WholeDisk : public MachineTest {
protected:
    fs::path image;
    std::vector<HardDisk> volumes;  // in the order of the disk: primary, then logical drives

    // 40 MiB from make-hard-disk: C and two logical drives, each holding WHERE.TXT naming it.
    void SetUp() override {
        MachineTest::SetUp();
        image = machine_.root() / "disk.img";
        std::string output;
        ASSERT_EQ(run_program({(fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk").string(), "--output",
                               image.string(), "--size", "40", "--logical", "12", "--logical", "8"},
                              output),
                  0)
            << output;
        media::ImageStore store;
        std::string reason;
        ASSERT_EQ(media::open_file_store(store, image.string(), false, reason), 0) << reason;
        media::DiskLayout layout;
        ASSERT_EQ(media::read_disk_layout(store, layout, reason), 0) << reason;
        for (const auto& p : layout.primaries)
            if (media::is_dos_type(p.type)) volumes.push_back({image, p.first * 512, p.count * 512});
        for (const auto& p : layout.logicals) volumes.push_back({image, p.first * 512, p.count * 512});
        ASSERT_EQ(volumes.size(), 3u);
        for (std::size_t i = 0; i < volumes.size(); ++i)
            ASSERT_TRUE(testing_support::put_file(volumes[i], "WHERE.TXT", "volume " + std::to_string(i)));
    }
    int mount_disk(std::string& error) { return machine::mount_disk(image.string(), error); }
};

// One volume is one drive, however it is given: two drives on it would each keep a FAT of
// their own and undo each other's changes. Another volume of the same disk is a drive of its own.
TEST_F(WholeDisk, AVolumeIsNeverTwoDrives) {
    std::string error;
    ASSERT_EQ(machine::mount_drive("C=" + image.string(), error), 0) << error;
    EXPECT_EQ(machine::mount_drive("D=" + image.string() + ",partition=1", error), 2);
    EXPECT_NE(error.find("the same volume is already drive C"), std::string::npos) << error;
    EXPECT_FALSE(machine::drive_exists('D'));
    ASSERT_EQ(machine::mount_drive("D=" + image.string() + ",partition=5", error), 0) << error;
    EXPECT_EQ(read_dos("D:\\WHERE.TXT"), "volume 1");

    host_reset();
    ASSERT_EQ(mount_disk(error), 0) << error;
    EXPECT_EQ(machine::mount_drive("F=" + image.string() + ",partition=6", error), 2);
    EXPECT_NE(error.find("the same volume is already drive E"), std::string::npos) << error;
}

TEST_F(WholeDisk, DrivesAreLetteredAsDosLettersOneDisk) {
    std::string error;
    ASSERT_EQ(mount_disk(error), 0) << error;
    EXPECT_EQ(read_dos("C:\\WHERE.TXT"), "volume 0");
    EXPECT_EQ(read_dos("D:\\WHERE.TXT"), "volume 1");
    EXPECT_EQ(read_dos("E:\\WHERE.TXT"), "volume 2");
    EXPECT_FALSE(machine::drive_exists('F'));
    // A --drive for a letter the disk took is a drive given twice.
    EXPECT_EQ(machine::mount_drive("D=" + machine_.drive('D').string(), error), 2);
    EXPECT_NE(error.find("drive D is given twice"), std::string::npos) << error;

    // Without a primary DOS partition the logical drives start at C; a logical drive DOS does
    // not see takes no letter.
    host_reset();
    std::string bytes = read_host_file(image);
    bytes[446 + 4] = '\x83';
    write_host_file(image, bytes);
    ASSERT_EQ(mount_disk(error), 0) << error;
    EXPECT_EQ(read_dos("C:\\WHERE.TXT"), "volume 1");
    EXPECT_EQ(read_dos("D:\\WHERE.TXT"), "volume 2");
    EXPECT_FALSE(machine::drive_exists('E'));
    host_reset();
    for (const auto& volume : volumes) bytes[volume.offset - 63 * 512 + 446 + 4] = '\x83';  // every entry that names one
    write_host_file(image, bytes);
    EXPECT_EQ(mount_disk(error), 2);
    EXPECT_NE(error.find("--disk " + image.string() + ": no FAT partition or logical drive that DOS reads: partition 1 is of type 83h; "
                         "partition 2 is an extended partition whose logical drives are 5 (83h), 6 (83h)"),
              std::string::npos)
        << error;
}

// One run writes C and D: at its end both hold what it wrote, both volumes sound, no journal
// beside the image; one store holds the lock on the file for all three drives.
TEST_F(WholeDisk, OneRunChangesEveryDriveOfTheDiskTogether) {
    std::string error;
    ASSERT_EQ(mount_disk(error), 0) << error;
    ASSERT_EQ(write_dos("C:\\CONFIG.SYS", "FILES=30\r\n"), 10);
    ASSERT_EQ(dos_make_directory("D:\\MIVRA"), 0);
    ASSERT_EQ(write_dos("D:\\MIVRA\\DATA.BIN", std::string(100000, 'd')), 100000);
    ASSERT_EQ(write_dos("E:\\NOTE.TXT", "on E"), 4);
    host_reset();
    EXPECT_FALSE(fs::exists(image.string() + ".journal"));
    std::string report;
    for (const auto& volume : volumes) EXPECT_EQ(testing_support::check_volume(volume, report), 0) << report;
    EXPECT_EQ(testing_support::get_file(volumes[0], "CONFIG.SYS"), "FILES=30\r\n");
    EXPECT_EQ(testing_support::get_file(volumes[1], "MIVRA/DATA.BIN"), std::string(100000, 'd'));
    EXPECT_EQ(testing_support::get_file(volumes[2], "NOTE.TXT"), "on E");
    EXPECT_EQ(testing_support::get_file(volumes[1], "CONFIG.SYS"), std::nullopt);

    // Drives of one image given with --drive and partition= share that store as well.
    mount("C=" + image.string() + ",partition=1");
    mount("F=" + image.string() + ",partition=6");
    ASSERT_EQ(write_dos("F:\\NOTE.TXT", "on F"), 4);
    EXPECT_EQ(read_dos("C:\\CONFIG.SYS"), "FILES=30\r\n");
    host_reset();
    EXPECT_EQ(testing_support::get_file(volumes[2], "NOTE.TXT"), "on F");
    EXPECT_EQ(testing_support::check_volume(volumes[2], report), 0) << report;
}

// Disks partitioned by sfdisk, each volume formatted by mkfs.fat where it lies and holding
// WHERE.TXT that names its partition number.
class SfdiskDisk : public MachineTest {
protected:
    fs::path image;
    void make(const std::string& table, const std::vector<std::pair<int, std::uint64_t>>& volumes) {
        image = machine_.root() / "sfdisk.img";
        write_host_file(image, "");
        fs::resize_file(image, 64 << 20);
        std::string output;
        ASSERT_EQ(run_program({"sfdisk", "-q", image.string()}, output, "label: dos\nunit: sectors\n\n" + table), 0) << output;
        for (const auto& [number, first] : volumes) {
            ASSERT_EQ(run_program({testing_support::mkfs_fat(), "-F", "12", "--offset", std::to_string(first),
                                   image.string(), "2048"},
                                  output),
                      0)
                << output;
            ASSERT_TRUE(testing_support::put_file({image, first * 512, 4096 * 512}, "WHERE.TXT", std::to_string(number)));
        }
    }
    std::string letters() {
        std::string error, text;
        if (machine::mount_disk(image.string(), error) != 0) return error;
        for (char letter = 'C'; letter <= 'Z' && machine::drive_exists(letter); ++letter)
            text += std::string(text.empty() ? "" : " ") + letter + "=" + read_dos(std::string(1, letter) + ":\\WHERE.TXT");
        return text;
    }
};

// 06h + 06h + an extended partition with one logical drive: C, the logical drive D, the
// second primary E; the active primary is C.
TEST_F(SfdiskDisk, TheSecondPrimaryComesAfterTheLogicalDrives) {
    if (!on_path("sfdisk")) GTEST_SKIP() << "sfdisk is not installed (scripts/install-packages)";
    const std::string table = "start=2048, size=4096, type=6\nstart=6144, size=4096, type=6%s\n"
                              "start=10240, size=20480, type=5\nstart=12288, size=4096, type=6\n";
    auto with = [&](const char* flag) {
        std::string t = table;
        return t.replace(t.find("%s"), 2, flag);
    };
    make(with(""), {{1, 2048}, {2, 6144}, {5, 12288}});
    EXPECT_EQ(letters(), "C=1 D=5 E=2");
    host_reset();
    make(with(", bootable"), {{1, 2048}, {2, 6144}, {5, 12288}});
    EXPECT_EQ(letters(), "C=2 D=5 E=1");
}

// A logical drive that was never formatted takes its letter, as DOS gives it, and every call
// on it fails as DOS fails it (the critical error "unknown media type", 07h); C is usable.
TEST_F(SfdiskDisk, AnUnformattedLogicalDriveIsLetteredAndFailsAsDosFailsIt) {
    if (!on_path("sfdisk")) GTEST_SKIP() << "sfdisk is not installed (scripts/install-packages)";
    make("start=2048, size=4096, type=6\nstart=10240, size=20480, type=5\nstart=12288, size=4096, type=6\n"
         "start=18432, size=4096, type=6\n",
         {{1, 2048}, {6, 18432}});
    std::string error;
    ASSERT_EQ(machine::mount_disk(image.string(), error), 0) << error;
    EXPECT_EQ(read_dos("C:\\WHERE.TXT"), "1");
    EXPECT_EQ(read_dos("E:\\WHERE.TXT"), "6");
    ASSERT_TRUE(machine::drive_exists('D'));
    critical_errors.clear();
    DiskFree space{};
    EXPECT_EQ(dos_disk_free(4, space), -1);
    EXPECT_EQ(dos_make_directory("D:\\MIVRA"), -1);
    EXPECT_EQ(critical_errors, (std::vector<std::pair<int, int>>{{3, 7}, {3, 7}}));
    ASSERT_EQ(write_dos("C:\\NEW.TXT", "on C"), 4);
    host_reset();
    EXPECT_EQ(testing_support::get_file({image, 2048 * 512, 4096 * 512}, "NEW.TXT"), "on C");
    // Named by partition=, a drive that holds no FAT volume is refused.
    EXPECT_EQ(machine::mount_drive("D=" + image.string() + ",partition=5", error), 2);
    EXPECT_NE(error.find("no FAT boot sector"), std::string::npos) << error;
}

}  // namespace
