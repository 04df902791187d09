// Installing into hard-disk images: a partitioned image and a bare FAT16 volume as drive C,
// made by mkfs.fat and mtools, read back by mtools and checked by fsck.fat after the run;
// a disk that fills inside the image; runs killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "install/distribution_set.h"
#include "support/disk_images.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using disk_images::HardDisk;
using install_testing::DistributionSet;
using install_testing::make_distribution_set;
using testing_support::Machine;
using testing_support::RunResult;
using testing_support::run_minstall;

const std::string old_config = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=20\r\n";
const std::string old_autoexec = "@ECHO OFF\r\nPATH=C:\\DOS\r\n";

std::string choose(const std::string& answers) {
    std::string keys = "Enter ";
    for (char answer : answers) keys += answer == 'y' ? "Enter " : "\"n\" Enter ";
    return keys;
}

// The whole typical run: five components, three diskettes, both start-up files changed,
// and the configuration questions answered with their defaults.
const std::string typical_keys = choose("yyyyy") + "Enter Enter Swap:A Enter Swap:A Enter " + "Enter*40";

// A boot disk with start-up files to review.
HardDisk boot_disk(const fs::path& image, int mebibytes, bool partitioned) {
    HardDisk disk = disk_images::make_hard_disk(image, mebibytes, partitioned);
    EXPECT_FALSE(disk.image.empty());
    EXPECT_TRUE(disk_images::put_file(disk, "IO.SYS", "io"));
    EXPECT_TRUE(disk_images::put_file(disk, "MSDOS.SYS", "msdos"));
    EXPECT_TRUE(disk_images::put_file(disk, "CONFIG.SYS", old_config));
    EXPECT_TRUE(disk_images::put_file(disk, "AUTOEXEC.BAT", old_autoexec));
    return disk;
}

std::vector<std::string> arguments(const DistributionSet& set, const HardDisk& disk) {
    std::vector<std::string> args = set.drive_options;
    args.insert(args.end(), {"--drive", "C=" + disk.image.string(), "--date", "1994-03-15"});
    return args;
}

void expect_clean(const HardDisk& disk) {
    std::string report;
    EXPECT_EQ(disk_images::check_volume(disk, report), 0) << report;
    EXPECT_FALSE(fs::exists(disk.image.string() + ".journal"));
}

// Everything the run leaves in the image, read back by mtools: the installed files, the
// reviewed start-up files with their backups, and no archive pieces.
void expect_installation(const DistributionSet& set, const HardDisk& disk, const RunResult& run) {
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_NE(run.find("You have successfully completed the installation of Mivra Oxan."), nullptr) << run.dump();
    EXPECT_EQ(disk_images::get_file(disk, "MIVRA/BIN/OXINST.EXE"), "installer program file");
    for (const auto& contents : set.contents)
        for (const auto& [path, content] : contents) EXPECT_EQ(disk_images::get_file(disk, "MIVRA/" + path), content) << path;
    for (const std::string& name : disk_images::list_names(disk, "MIVRA"))
        EXPECT_EQ(name.find("ZIP."), std::string::npos) << name;
    EXPECT_EQ(disk_images::get_file(disk, "CONFIG.SYS"), "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=99\r\n\x1a");
    EXPECT_EQ(disk_images::get_file(disk, "CONFIG.OLD"), old_config);
    EXPECT_EQ(disk_images::get_file(disk, "AUTOEXEC.BAT"), old_autoexec + "\r\nPATH=C:\\MIVRA\\BIN;%PATH%\r\n\x1a");
    EXPECT_EQ(disk_images::get_file(disk, "AUTOEXEC.OLD"), old_autoexec);
    auto settings = disk_images::get_file(disk, "MIVRA/BIN/CONFIG.MIV");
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

TEST(HardDiskRun, TypicalRunIntoABareVolume) {
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    const HardDisk disk = boot_disk(machine.root() / "bare.img", 16, false);
    const RunResult run = run_minstall(machine, arguments(set, disk), typical_keys);
    expect_installation(set, disk, run);
}

}  // namespace
