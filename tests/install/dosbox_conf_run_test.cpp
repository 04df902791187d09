// A DOSBox user's PC: an installation on the drives of a DOSBox configuration, written as
// users write them, shows the same screens and leaves the same files as one on the same
// drives given by --drive; and DOSBox, started with that configuration, runs the product.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/disk_images.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Machine;
using testing_support::on_path;
using testing_support::read_host_file;
using testing_support::RunResult;
using testing_support::run_minstall;
using testing_support::run_program;

const fs::path build = MINSTALL_BINARY_DIR;

// Every component, both start-up file changes and 25 work areas, from three diskettes.
const std::string install_keys =
    "Enter Enter*5 Enter Enter "  // introduction, five components, source and destination
    "Swap:A Enter Swap:A Enter "  // diskettes 2 and 3
    "Enter Enter Enter Enter "    // CONFIG.SYS and AUTOEXEC.BAT: yes, and their pauses
    "Enter Home \"25\" Enter "    // customise: 25 work areas
    "Enter Enter Enter";          // indexes, country, the report's pause

// The PC under root: the demo set as 1.2M images in "set" (the second named with a space),
// a hard disk folder "hard disk" with DOS boot files and start-up files, a floppy folder.
void make_pc(const fs::path& root) {
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    std::string output;
    ASSERT_EQ(run_program({(build / "make_diskettes").string(), "--output", (root / "set").string(), "--format", "1.2M"},
                          output),
              0)
        << output;
    fs::rename(root / "set" / "DISK2.IMG", root / "set" / "DISK 2.IMG");
    fs::create_directories(root / "hard disk");
    fs::create_directories(root / "floppy folder");
    std::ofstream(root / "hard disk" / "IO.SYS").flush();
    std::ofstream(root / "hard disk" / "MSDOS.SYS").flush();
    std::ofstream(root / "hard disk" / "CONFIG.SYS") << "FILES=20\r\n";
    std::ofstream(root / "hard disk" / "AUTOEXEC.BAT") << "@ECHO OFF\r\nPROMPT $P$G\r\nPATH=C:\\DOS\r\n";
}

void expect_same_screens(const RunResult& expected, const RunResult& actual) {
    ASSERT_EQ(actual.screens.size(), expected.screens.size()) << actual.dump();
    for (std::size_t i = 0; i < expected.screens.size(); ++i) {
        EXPECT_EQ(actual.screens[i].rows, expected.screens[i].rows)
            << "screen " << i + 1 << "\n" << testing_support::side_by_side(expected.screens[i].rows, actual.screens[i]);
        EXPECT_EQ(actual.screens[i].cursor_row, expected.screens[i].cursor_row) << "screen " << i + 1;
        EXPECT_EQ(actual.screens[i].cursor_column, expected.screens[i].cursor_column) << "screen " << i + 1;
    }
}

// The round trip: DOSBox with the user's configuration, and after it one that runs the
// product from the start-up file the installer changed, its output in C:\OUT.TXT. DOSBox
// takes relative paths from its working folder: the configuration's here.
void run_product_in_dosbox(const fs::path& conf) {
    const fs::path folder = conf.parent_path();
    const fs::path run_conf = folder / "run.conf";
    std::ofstream(run_conf) << "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncycles=max\n"
                               "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[autoexec]\n"
                               "c:\ncall C:\\AUTOEXEC.BAT\nmivra > C:\\OUT.TXT\nexit\n";
    std::string output;
    ASSERT_EQ(run_program({"env", "-C", folder.string(), "HOME=" + folder.string(), "SDL_VIDEODRIVER=dummy",
                           "SDL_AUDIODRIVER=dummy", "timeout", "-k", "10", "60", "dosbox", "-conf", conf.string(),
                           "-conf", run_conf.string()},
                          output),
              0)
        << output;
}

TEST(DosboxConfInstall, FolderPcGivesTheDrivesOfDriveOptionsAndDosboxRunsTheProduct) {
    Machine by_conf, by_options;
    make_pc(by_conf.root());
    make_pc(by_options.root());
    if (HasFailure()) return;
    const fs::path conf = by_conf.root() / "dosbox.conf";
    std::ofstream(conf) << "# My DOSBox PC\r\n"
                           "[sdl]\r\nfullscreen=false\r\n\r\n"
                           "[autoexec]\r\n"
                           "# The drives\r\n"
                           "@ECHO OFF\r\n"
                           "REM the hard disk, with 200 MB free\r\n"
                           "MOUNT C \"hard disk\" -freesize 200\r\n"
                           "  @imgmount a set/DISK1.IMG \"set/DISK 2.IMG\" set/DISK3.IMG -t floppy\r\n"
                           "Mount B \"floppy folder\" -t floppy -label SPARE\r\n"
                           "mount d /dev/cdrom -t cdrom\r\n";
    const RunResult conf_run = run_minstall(by_conf, {"--dosbox-conf", conf.string()}, install_keys);
    const fs::path root = by_options.root();
    const RunResult options_run = run_minstall(
        by_options,
        {"--drive", "A=" + (root / "set" / "DISK1.IMG").string(), "--drive", "A=" + (root / "set" / "DISK 2.IMG").string(),
         "--drive", "A=" + (root / "set" / "DISK3.IMG").string(), "--drive", "C=" + (root / "hard disk").string() + ",free=209715200",
         "--drive", "B=" + (root / "floppy folder").string() + ",type=1.44M,label=SPARE"},
        install_keys);
    ASSERT_EQ(options_run.status, 0) << options_run.dump() << options_run.error_output;
    EXPECT_EQ(conf_run.status, 0) << conf_run.error_output;
    EXPECT_EQ(conf_run.error_output,
              "minstall: " + conf.string() + " line 7: skipped: @ECHO OFF (not a mount or imgmount line)\n"
              "minstall: " + conf.string() + " line 12: skipped: mount d /dev/cdrom -t cdrom (a CD-ROM drive)\n");
    expect_same_screens(options_run, conf_run);
    for (const char* file : {"AUTOEXEC.BAT", "CONFIG.SYS", "MIVRA/BIN/CONFIG.MIV"})
        EXPECT_EQ(read_host_file(by_conf.root() / "hard disk" / file), read_host_file(root / "hard disk" / file)) << file;
    if (HasFailure()) return;  // DOSBox would only hang until its time is up

    if (!on_path("dosbox")) GTEST_SKIP() << "dosbox is not installed (scripts/install-packages)";
    run_product_in_dosbox(conf);
    const std::string out = read_host_file(by_conf.root() / "hard disk" / "OUT.TXT");
    EXPECT_NE(out.find("Settings read from C:\\MIVRA\\BIN\\CONFIG.MIV:\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  MAXWORKAREAS=25\r\n"), std::string::npos) << out;
}

// The hard disk as an image that DOSBox mounts with imgmount, named with a space.
TEST(DosboxConfInstall, HardDiskImagePcGivesTheDrivesOfDriveOptionsAndDosboxRunsTheProduct) {
    Machine by_conf, by_options;
    make_pc(by_conf.root());
    make_pc(by_options.root());
    std::string output;
    for (const Machine* machine : {&by_conf, &by_options})
        ASSERT_EQ(run_program({fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk", "--output",
                               machine->root() / "my disk.img", "--size", "32", "--from", machine->root() / "hard disk"},
                              output),
                  0)
            << output;
    const fs::path conf = by_conf.root() / "dosbox.conf";
    std::ofstream(conf) << "[autoexec]\n"
                           "imgmount C \"my disk.img\" -t hdd -fs fat\n"
                           "imgmount a set/DISK1.IMG \"set/DISK 2.IMG\" set/DISK3.IMG -t floppy\n";
    const RunResult conf_run = run_minstall(by_conf, {"--dosbox-conf", conf.string()}, install_keys);
    const fs::path root = by_options.root();
    const RunResult options_run = run_minstall(
        by_options,
        {"--drive", "A=" + (root / "set" / "DISK1.IMG").string(), "--drive", "A=" + (root / "set" / "DISK 2.IMG").string(),
         "--drive", "A=" + (root / "set" / "DISK3.IMG").string(), "--drive", "C=" + (root / "my disk.img").string()},
        install_keys);
    ASSERT_EQ(options_run.status, 0) << options_run.dump() << options_run.error_output;
    EXPECT_EQ(conf_run.status, 0) << conf_run.error_output;
    EXPECT_EQ(conf_run.error_output, "");
    expect_same_screens(options_run, conf_run);
    // make-hard-disk puts the partition at sector 63.
    const disk_images::HardDisk disk{by_conf.root() / "my disk.img", 63 * 512, 0};
    EXPECT_EQ(disk_images::get_file(disk, "MIVRA/BIN/CONFIG.MIV"),
              disk_images::get_file({root / "my disk.img", 63 * 512, 0}, "MIVRA/BIN/CONFIG.MIV"));
    if (HasFailure()) return;

    if (!on_path("dosbox")) GTEST_SKIP() << "dosbox is not installed (scripts/install-packages)";
    run_product_in_dosbox(conf);
    const std::optional<std::string> out = disk_images::get_file(disk, "OUT.TXT");
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(out->find("  MAXWORKAREAS=25\r\n"), std::string::npos) << *out;
}

// Paths that hold commas, quotes and spaces, as a DOSBox configuration writes them: the hard
// disk's image and a set whose folder holds a comma and whose third diskette a quote.
TEST(DosboxConfInstall, PathsWithCommasQuotesAndSpacesAreTheDrivesTheyName) {
    Machine machine;
    make_pc(machine.root());
    const fs::path root = machine.root();
    fs::rename(root / "set", root / "set,1");
    fs::rename(root / "set,1" / "DISK3.IMG", root / "set,1" / "DI\"SK3.IMG");
    fs::create_directories(root / "hd,old");
    std::string output;
    ASSERT_EQ(run_program({fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk", "--output",
                           root / "hd,old" / "my disk.img", "--size", "32", "--from", root / "hard disk"},
                          output),
              0)
        << output;
    const fs::path conf = root / "dosbox.conf";
    std::ofstream(conf) << "[autoexec]\n"
                           "imgmount C \"hd,old/my disk.img\" -t hdd -fs fat\n"
                           "imgmount a set,1/DISK1.IMG \"set,1/DISK 2.IMG\" set,1/DI\"SK3.IMG -t floppy\n";
    const RunResult run = run_minstall(machine, {"--dosbox-conf", conf.string()}, install_keys);
    EXPECT_EQ(run.status, 0) << run.dump() << run.error_output;
    EXPECT_EQ(run.error_output, "");
    const std::optional<std::string> settings =
        disk_images::get_file({root / "hd,old" / "my disk.img", 63 * 512, 0}, "MIVRA/BIN/CONFIG.MIV");
    ASSERT_TRUE(settings.has_value());
    EXPECT_NE(settings->find("MAXWORKAREAS=25\r\n"), std::string::npos) << *settings;
}

}  // namespace
