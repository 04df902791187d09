// Installing into hard-disk images: a partitioned image, a bare FAT16 volume, a FAT32
// partition and a dynamic VHD as drive C, made by mkfs.fat, mtools and qemu-img, read back by
// mtools and checked by fsck.fat after the run; a disk that fills inside the image; runs
// killed at random moments, in a raw image and in a dynamic VHD.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/distribution_set.h"
#include "support/disk_images.h"
#include "support/run.h"
#include "support/typical_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HardDisk;
using testing_support::DistributionSet;
using testing_support::make_distribution_set;
using testing_support::Machine;
using testing_support::RunResult;
using testing_support::run_minstall;
using testing_support::choose;
using testing_support::old_autoexec;
using testing_support::old_config;
using testing_support::typical_keys;

// A boot disk with start-up files to review.
HardDisk boot_disk(const fs::path& image, int mebibytes, bool partitioned, int fat_bits = 16) {
    HardDisk disk = testing_support::make_hard_disk(image, mebibytes, partitioned, "MIVRA-HD", fat_bits);
    EXPECT_FALSE(disk.image.empty());
    EXPECT_TRUE(testing_support::put_file(disk, "IO.SYS", "io"));
    EXPECT_TRUE(testing_support::put_file(disk, "MSDOS.SYS", "msdos"));
    EXPECT_TRUE(testing_support::put_file(disk, "CONFIG.SYS", old_config));
    EXPECT_TRUE(testing_support::put_file(disk, "AUTOEXEC.BAT", old_autoexec));
    return disk;
}

std::vector<std::string> arguments(const DistributionSet& set, const HardDisk& disk) {
    std::vector<std::string> args = set.drive_options;
    args.insert(args.end(), {"--drive", "C=" + disk.image.string(), "--date", "1994-03-15"});
    return args;
}

void expect_clean(const HardDisk& disk) {
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
    EXPECT_FALSE(fs::exists(disk.image.string() + ".journal"));
}

// Everything the run leaves in the image, read back by mtools: the installed files, the
// reviewed start-up files with their backups, and no archive pieces.
void expect_installation(const DistributionSet& set, const HardDisk& disk, const RunResult& run) {
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_NE(run.find("You have successfully completed the installation of Mivra Oxan."), nullptr) << run.dump();
    EXPECT_EQ(testing_support::get_file(disk, "MIVRA/BIN/OXINST.EXE"), "installer program file");
    for (const auto& contents : set.contents)
        for (const auto& [path, content] : contents) EXPECT_EQ(testing_support::get_file(disk, "MIVRA/" + path), content) << path;
    for (const std::string& name : testing_support::list_names(disk, "MIVRA"))
        EXPECT_EQ(name.find("ZIP."), std::string::npos) << name;
    EXPECT_EQ(testing_support::get_file(disk, "CONFIG.SYS"), "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=99\r\n\x1a");
    EXPECT_EQ(testing_support::get_file(disk, "CONFIG.OLD"), old_config);
    EXPECT_EQ(testing_support::get_file(disk, "AUTOEXEC.BAT"), old_autoexec + "\r\nPATH=C:\\MIVRA\\BIN;%PATH%\r\n\x1a");
    EXPECT_EQ(testing_support::get_file(disk, "AUTOEXEC.OLD"), old_autoexec);
    auto settings = testing_support::get_file(disk, "MIVRA/BIN/CONFIG.MIV");
    ASSERT_TRUE(settings.has_value());
    EXPECT_NE(settings->find("MIVRAHOME=C:\\MIVRA\r\n"), std::string::npos) << *settings;
    expect_clean(disk);
}

TEST(HardDiskRun, TypicalRunIntoAPartitionedImage) {
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    const HardDisk disk = boot_disk(machine.root() / "hd.img", 40, true);
    const RunResult run = run_minstall(machine, arguments(set, disk), typical_keys);
    expect_installation(set, disk, run);
    // What the installation screens showed came from the image's own FAT.
    EXPECT_EQ(run.find("bytes more are required."), nullptr);
}

// A disk that DOS left with a fault that a disk check finds and mends, a lost cluster (taken
// in the FAT, held by no file) or a file whose chain is longer than its size, is installed
// into as any other: the run is kept, and the fault stays as it was, for the disk check.
TEST(HardDiskRun, FaultsADiskCheckMendsDoNotStopTheCommit) {
    struct Case {
        const char* fault;
        const char* told;  // by fsck.fat afterwards
    };
    for (const Case& c : {Case{"lost", "Reclaimed 1 unused cluster"}, Case{"overlong", "Truncating file to 100 bytes"}}) {
        SCOPED_TRACE(c.fault);
        Machine machine;
        const DistributionSet set = make_distribution_set(machine);
        const HardDisk disk = boot_disk(machine.root() / "hd.img", 40, true);
        ASSERT_TRUE(testing_support::put_file(disk, "LONG.DAT", std::string(100, 'l')));
        std::string image = testing_support::read_host_file(disk.image);
        const auto byte = [&](std::uint64_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(image[disk.offset + at])); };
        const std::uint64_t reserved = byte(14) | byte(15) << 8, copies = byte(16), per_fat = byte(22) | byte(23) << 8;
        // FAT16: two bytes an entry, in every copy.
        const auto set_entry = [&](std::uint64_t cluster, std::uint64_t value) {
            for (std::uint64_t copy = 0; copy < copies; ++copy) {
                const std::uint64_t at = disk.offset + (reserved + copy * per_fat) * 512 + 2 * cluster;
                image[at] = static_cast<char>(value);
                image[at + 1] = static_cast<char>(value >> 8);
            }
        };
        constexpr std::uint64_t far = 3000;  // free on the new disk
        if (std::string(c.fault) == "lost") {
            set_entry(far, 0xFFFF);
        } else {
            const std::size_t slot = image.find("LONG    DAT", disk.offset + (reserved + copies * per_fat) * 512);
            ASSERT_NE(slot, std::string::npos);
            set_entry(byte(slot - disk.offset + 26) | byte(slot - disk.offset + 27) << 8, far);
            set_entry(far, 0xFFFF);
        }
        testing_support::write_host_file(disk.image, image);
        const RunResult run = run_minstall(machine, arguments(set, disk), typical_keys);
        EXPECT_EQ(run.status, 0) << run.dump() << run.error_output;
        EXPECT_NE(run.find("You have successfully completed the installation of Mivra Oxan."), nullptr) << run.dump();
        EXPECT_TRUE(testing_support::get_file(disk, "MIVRA/BIN/CONFIG.MIV").has_value());
        EXPECT_EQ(testing_support::get_file(disk, "LONG.DAT"), std::string(100, 'l'));
        std::string report;
        testing_support::check_volume(disk, report);
        EXPECT_NE(report.find(c.told), std::string::npos) << report;
    }
}

// FAT32 as DOS 7.1 formats it: read back by mtools and fsck.fat (DOSBox 0.74 mounts no FAT32
// image, so the installed product is not run there).
TEST(HardDiskRun, TypicalRunIntoAFat32Partition) {
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    const HardDisk disk = boot_disk(machine.root() / "fat32.img", 40, true, 32);
    const RunResult run = run_minstall(machine, arguments(set, disk), typical_keys);
    expect_installation(set, disk, run);
}

// A dynamic VHD (as 86Box and VirtualBox keep disks): the same run, read back through
// qemu-img's conversion to raw.
TEST(HardDiskRun, TypicalRunIntoADynamicVhd) {
    std::string output;
    if (testing_support::run_program({"sh", "-c", "command -v qemu-img"}, output) != 0)
        GTEST_SKIP() << "qemu-img is not installed (scripts/install-packages)";
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    HardDisk disk = boot_disk(machine.root() / "hd.img", 40, true);
    const fs::path vhd = machine.root() / "hd.vhd";
    ASSERT_EQ(testing_support::run_program({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
                                            "subformat=dynamic,force_size=on", disk.image.string(), vhd.string()},
                                           output),
              0)
        << output;
    const RunResult run = run_minstall(machine, arguments(set, HardDisk{vhd, 0, 0}), typical_keys);
    EXPECT_FALSE(fs::exists(vhd.string() + ".journal"));
    ASSERT_EQ(testing_support::run_program({"qemu-img", "convert", "-f", "vpc", "-O", "raw", vhd.string(),
                                            disk.image.string()},
                                           output),
              0)
        << output;
    expect_installation(set, disk, run);
}

TEST(HardDiskRun, TypicalRunIntoABareVolume) {
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    const HardDisk disk = boot_disk(machine.root() / "bare.img", 16, false);
    const RunResult run = run_minstall(machine, arguments(set, disk), typical_keys);
    expect_installation(set, disk, run);
}

// A run that ends early leaves a sound volume holding what it wrote so far.
TEST(HardDiskRun, EveryEarlyEndLeavesASoundVolume) {
    struct Case {
        const char* name;
        std::string keys;
        int status;
        bool installer_copied;
    };
    const Case cases[] = {
        {"Q at the introduction", "\"q\"", 0, false},
        {"exit question answered yes", choose("yyyyy") + "Enter Enter Break \"y\" Enter", 1, true},
        {"key script runs out", choose("yyyyy") + "Enter Enter", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        const DistributionSet set = make_distribution_set(machine);
        const HardDisk disk = boot_disk(machine.root() / "hd.img", 40, true);
        const RunResult run = run_minstall(machine, arguments(set, disk), c.keys);
        EXPECT_EQ(run.status, c.status) << run.dump();
        EXPECT_EQ(testing_support::get_file(disk, "MIVRA/BIN/OXINST.EXE"),
                  c.installer_copied ? std::optional<std::string>("installer program file") : std::nullopt);
        EXPECT_EQ(testing_support::get_file(disk, "CONFIG.SYS"), old_config);
        expect_clean(disk);
    }
}

// The free bytes mtools reports for the volume.
std::uint64_t free_bytes(const HardDisk& disk) {
    std::string output;
    testing_support::run_program({"mdir", "-i", disk.mtools(), "::"}, output);
    std::size_t end = output.find(" bytes free");
    std::string digits;
    for (std::size_t i = output.rfind('\n', end) + 1; i < end; ++i)
        if (std::isdigit(static_cast<unsigned char>(output[i]))) digits += output[i];
    return digits.empty() ? 0 : std::stoull(digits);
}

// The example alone needs 936,965 bytes; the volume has a little more, but the installer
// file on diskette 1 is bigger: the copy meets a full disk part way.
TEST(HardDiskRun, DiskThatFillsDuringACopy) {
    Machine machine;
    testing_support::SetOptions options;
    options.installer = std::string(1100000, 'i');
    const DistributionSet set = make_distribution_set(machine, options);
    const HardDisk disk = boot_disk(machine.root() / "small.img", 8, false);
    const std::string filler(free_bytes(disk) - 1000000, 'f');
    ASSERT_TRUE(testing_support::put_file(disk, "FILLER.DAT", filler));
    const std::uint64_t free_before = free_bytes(disk);
    const RunResult run = run_minstall(machine, arguments(set, disk), choose("nnynn") + "Enter Enter Enter Enter");

    EXPECT_NE(run.find("OXINST.EXE...Error writing to file: C:\\MIVR\nA\\BIN\\OXINST.EXE\n"), nullptr) << run.dump();
    EXPECT_NE(run.find("Unable to copy files."), nullptr);
    EXPECT_EQ(testing_support::get_file(disk, "MIVRA/BIN/OXINST.EXE"), std::nullopt);
    EXPECT_EQ(testing_support::get_file(disk, "FILLER.DAT"), filler);
    // The clusters of the partial copy went back to the FAT: only the two new
    // directories hold any.
    EXPECT_GE(free_bytes(disk) + 2 * 1024, free_before);
    expect_clean(disk);
}

// Runs killed at random moments: the image, read at once by fsck.fat and mtools with no
// run between (a dynamic VHD through qemu-img's raw conversion), holds the file system of
// before the run or the whole one of its end, never a mixture, and a dynamic VHD ends with
// a sound footer. A killed run leaves at most its uncommitted log, which the
// next start drops and tells. DOSBox reads a few of the images as well.
void kill_at_random_moments(bool in_vhd, int rounds) {
    Machine machine;
    // An installer file of 1.1 MB: the run writes more than is kept in memory, so that
    // blocks reach the log well before the end.
    testing_support::SetOptions options;
    options.installer = std::string(1100000, 'i');
    const DistributionSet set = make_distribution_set(machine, options);
    const HardDisk disk = boot_disk(machine.root() / "hd.img", 40, true);
    std::string output;
    const fs::path image = in_vhd ? machine.root() / "hd.vhd" : disk.image;
    if (in_vhd) {
        ASSERT_EQ(testing_support::run_program({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
                                                "subformat=dynamic,force_size=on", disk.image.string(), image.string()},
                                               output),
                  0)
            << output;
    }
    const fs::path before = machine.root() / "before.img";
    fs::copy_file(image, before);
    const fs::path keys = machine.root() / "typical.keys";
    std::ofstream(keys) << typical_keys;
    std::vector<std::string> args = arguments(set, HardDisk{image, 0, 0});
    args.insert(args.end(), {"--keys", keys.string()});

    // How long a whole run takes here, so that the kills fall inside one.
    const long whole = testing_support::whole_run_microseconds(args);
    ASSERT_GT(whole, 0);

    // The kills are spread over the whole run, each at a random moment of its own stretch.
    const long stretch = whole / rounds;
    std::mt19937 random(1221);
    std::uniform_int_distribution<long> within(0, stretch);
    int logs_left = 0;
    const fs::path journal = image.string() + ".journal";
    // DOSBox is in scripts/install-packages; without it only fsck.fat and mtools read.
    const bool dosbox = testing_support::on_path("dosbox");
    int dosbox_reads = 0;
    bool dosbox_saw_new = false;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::copy_file(before, image, fs::copy_options::overwrite_existing);
        fs::remove(journal);
        // However long runs take here, some kills fall once the run has begun writing.
        ASSERT_GE(testing_support::run_and_kill(args, journal, round % 4 == 1, round * stretch + within(random)), 0);
        // A commit that was being copied in is finished by the process the run left for it.
        testing_support::wait_until_unlocked(image);
        if (in_vhd) {
            // Read from its end, as emulators read it, and by libvhdi and qemu-img.
            EXPECT_EQ(testing_support::vhd_fault(image), "");
            if (testing_support::on_path("vhdiinfo")) {
                EXPECT_EQ(testing_support::run_program({"vhdiinfo", image.string()}, output), 0) << output;
            }
            ASSERT_TRUE(testing_support::vhd_to_raw(image, disk.image, output)) << output;
        }
        const bool finished = testing_support::get_file(disk, "MIVRA/BIN/CONFIG.MIV").has_value();
        EXPECT_EQ(testing_support::get_file(disk, "CONFIG.SYS"),
                  finished ? "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=99\r\n\x1a" : old_config);
        EXPECT_EQ(testing_support::get_file(disk, "AUTOEXEC.BAT"),
                  finished ? old_autoexec + "\r\nPATH=C:\\MIVRA\\BIN;%PATH%\r\n\x1a" : old_autoexec);
        if (!finished) {
            EXPECT_TRUE(testing_support::list_names(disk, "MIVRA").empty());
            EXPECT_EQ(testing_support::get_file(disk, "MIVRA.EXE"), std::nullopt);
        }
        std::string report;
        EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
        // A few of the images, read at once by DOSBox too: the same tree, its files whole. The
        // first new one, and killed runs that had written (their log left beside the image).
        const bool read_by_dosbox = dosbox && !in_vhd && dosbox_reads < 3 &&
                                    (finished ? !dosbox_saw_new : fs::exists(journal) && dosbox_reads - dosbox_saw_new < 2);
        if (read_by_dosbox) {
            const auto read = testing_support::dosbox_read(disk.image, machine.root() / "dosbox",
                                                       {"config.sys", "autoexec.bat", "mivra\\bin\\oxinst.exe",
                                                        "mivra\\bin\\config.miv"});
            ASSERT_TRUE(read.has_value()) << "DOSBox did not run to its end";
            EXPECT_EQ((*read)[0], testing_support::get_file(disk, "CONFIG.SYS"));
            EXPECT_EQ((*read)[1], testing_support::get_file(disk, "AUTOEXEC.BAT"));
            EXPECT_TRUE((*read)[2] == (finished ? std::optional<std::string>(options.installer) : std::nullopt));
            EXPECT_EQ((*read)[3].has_value(), finished);
            ++dosbox_reads;
            dosbox_saw_new = dosbox_saw_new || finished;
        }
        if (!fs::exists(journal)) continue;
        ++logs_left;
        // The log holds what changed, never a copy of the disk.
        EXPECT_LT(fs::file_size(journal), fs::file_size(disk.image) / 4);
        if (logs_left == 1) {
            const std::string image_bytes = testing_support::read_host_file(image);
            const RunResult next = run_minstall(machine, {"--drive", "C=" + image.string(), "--start-drive", "C"}, "\"q\"");
            EXPECT_EQ(next.status, 0) << next.error_output;
            EXPECT_EQ(next.error_output, "minstall: --drive C=" + image.string() + ": dropped " + journal.string() +
                                             ", the uncommitted changes of a run that did not end\n");
            EXPECT_FALSE(fs::exists(journal));
            if (in_vhd) {
                // The blocks the killed run placed past the end are cut off again.
                EXPECT_EQ(fs::file_size(image), fs::file_size(before));
                EXPECT_EQ(testing_support::vhd_fault(image), "");
            } else {
                EXPECT_TRUE(testing_support::read_host_file(image) == image_bytes);
            }
        }
    }
    EXPECT_GT(logs_left, 0) << "no kill fell inside a run";
    if (dosbox && !in_vhd) {
        EXPECT_GT(dosbox_reads, 0) << "DOSBox read no killed run's image";
    }
}

TEST(HardDiskRun, KillsAtRandomMomentsLeaveTheImageOldOrNew) { kill_at_random_moments(false, 24); }

TEST(HardDiskRun, KillsAtRandomMomentsLeaveADynamicVhdOldOrNew) {
    std::string output;
    if (testing_support::run_program({"sh", "-c", "command -v qemu-img"}, output) != 0)
        GTEST_SKIP() << "qemu-img is not installed (scripts/install-packages)";
    kill_at_random_moments(true, 12);
}

}  // namespace
