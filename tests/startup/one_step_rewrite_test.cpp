// What the one-step rewrite of CONFIG.SYS, AUTOEXEC.BAT and CONFIG.MIV leaves besides the new
// content: the user's own files of the scratch names untouched, and the attributes (on an
// image) or permissions (on a folder) of the old files on the new ones and their backups.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/disk_images.h"
#include "support/run.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// Introduction, five components, source and destination; yes and the "saved as" pause for
// CONFIG.SYS and AUTOEXEC.BAT; yes to the customisation, its three questions, the "saved
// as" pause and the final report.
const std::string whole_run = "Enter*8 Enter Space Enter Space Enter Enter Enter Enter Space Space";

std::vector<std::string> run_arguments(const Machine& machine, const std::string& c_medium) {
    return {"--drive", "A=" + machine.drive('A').string() + ",label=MV12M-OX-1,type=1.2M",
            "--drive", "C=" + c_medium, "--env", "MINSTALLNOCOPY=1", "--log",
            (machine.root() / "run.log").string()};
}

const std::string old_config = "FILES=20\r\n";
const std::string old_autoexec = "PATH=C:\\DOS\r\n";
const std::string old_settings = "MAXW=12\r\n";

TEST(OneStepRewrite, TheUsersScratchNamedFilesAreLeftAlone) {
    Machine machine;
    machine.make_boot_disk('C');
    machine.write('C', "CONFIG.SYS", old_config);
    machine.write('C', "AUTOEXEC.BAT", old_autoexec);
    machine.write('C', "MIVRA/BIN/CONFIG.MIV", old_settings);
    const std::vector<std::string> mine = {"CONFIG.$$$", "AUTOEXEC.$$$", "MIVRA/BIN/CONFIG.$$$"};
    for (const auto& name : mine) machine.write('C', name, "mine: " + name);
    RunResult result = run_minstall(machine, run_arguments(machine, machine.drive('C').string()), whole_run);
    EXPECT_EQ(result.status, 0) << result.dump();
    EXPECT_EQ(machine.read('C', "CONFIG.SYS"), "FILES=99\r\n\x1a");
    EXPECT_EQ(machine.read('C', "AUTOEXEC.BAT"), old_autoexec + "\r\nPATH=C:\\MIVRA\\BIN;%PATH%\r\n\x1a");
    EXPECT_NE(machine.read('C', "MIVRA/BIN/CONFIG.MIV").find("* Modified by MINSTALL"), std::string::npos);
    for (const auto& name : mine) EXPECT_EQ(machine.read('C', name), "mine: " + name);
    for (const char* name : {"CONFIG.$$2", "AUTOEXEC.$$2", "MIVRA/BIN/CONFIG.$$2"}) EXPECT_FALSE(machine.exists('C', name)) << name;
    const std::string log = read_host_file(machine.root() / "run.log");
    EXPECT_EQ(log.find("emptied"), std::string::npos) << log;
    EXPECT_NE(log.find("replaced C:\\CONFIG.SYS"), std::string::npos) << log;
}

// Hidden and system files on a FAT image come back hidden and system, and so do their backups.
TEST(OneStepRewrite, AttributesStayOnAnImage) {
    Machine machine;
    machine.drive('A');
    const auto disk = testing_support::make_hard_disk(machine.root() / "hd.img", 16, true);
    ASSERT_FALSE(disk.image.empty());
    ASSERT_TRUE(testing_support::put_file(disk, "IO.SYS", "io") && testing_support::put_file(disk, "MSDOS.SYS", "msdos"));
    ASSERT_TRUE(testing_support::put_file(disk, "CONFIG.SYS", old_config));
    ASSERT_TRUE(testing_support::put_file(disk, "AUTOEXEC.BAT", old_autoexec));
    ASSERT_TRUE(testing_support::put_file(disk, "MIVRA/BIN/CONFIG.MIV", old_settings));
    std::string output;
    const std::string image = disk.mtools();
    for (const char* name : {"::CONFIG.SYS", "::AUTOEXEC.BAT", "::MIVRA/BIN/CONFIG.MIV"})
        ASSERT_EQ(run_program({"mattrib", "-i", image, "+h", "+s", "-a", name}, output), 0) << output;
    RunResult result = run_minstall(machine, run_arguments(machine, disk.image.string()), whole_run);
    EXPECT_EQ(result.status, 0) << result.dump();
    for (const char* name : {"::CONFIG.SYS", "::CONFIG.OLD", "::AUTOEXEC.BAT", "::AUTOEXEC.OLD",
                             "::MIVRA/BIN/CONFIG.MIV", "::MIVRA/BIN/CONFIG.OLD"}) {
        ASSERT_EQ(run_program({"mattrib", "-i", image, name}, output), 0) << name << ": " << output;
        EXPECT_NE(output.find("SH"), std::string::npos) << name << ": " << output;
    }
    EXPECT_EQ(testing_support::get_file(disk, "CONFIG.SYS"), "FILES=99\r\n\x1a");
    EXPECT_EQ(testing_support::get_file(disk, "CONFIG.OLD"), old_config);
}

// On a folder the new files and the backups keep the old files' permissions.
TEST(OneStepRewrite, PermissionsStayOnAFolder) {
    Machine machine;
    machine.make_boot_disk('C');
    machine.write('C', "CONFIG.SYS", old_config);
    machine.write('C', "AUTOEXEC.BAT", old_autoexec);
    machine.write('C', "MIVRA/BIN/CONFIG.MIV", old_settings);
    const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms shared = owner_only | fs::perms::group_read | fs::perms::group_write | fs::perms::others_read;
    const std::pair<const char*, fs::perms> files[] = {
        {"CONFIG.SYS", owner_only}, {"AUTOEXEC.BAT", shared}, {"MIVRA/BIN/CONFIG.MIV", owner_only}};
    for (const auto& [name, perms] : files) fs::permissions(machine.drive('C') / name, perms);
    RunResult result = run_minstall(machine, run_arguments(machine, machine.drive('C').string()), whole_run);
    EXPECT_EQ(result.status, 0) << result.dump();
    EXPECT_EQ(machine.read('C', "CONFIG.SYS"), "FILES=99\r\n\x1a");
    const std::pair<const char*, fs::perms> expected[] = {
        {"CONFIG.SYS", owner_only},   {"CONFIG.OLD", owner_only},           {"AUTOEXEC.BAT", shared},
        {"AUTOEXEC.OLD", shared},     {"MIVRA/BIN/CONFIG.MIV", owner_only}, {"MIVRA/BIN/CONFIG.OLD", owner_only}};
    for (const auto& [name, perms] : expected)
        EXPECT_EQ(fs::status(machine.drive('C') / name).permissions(), perms) << name;
}

}  // namespace
