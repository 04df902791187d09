// A DOSBox user's PC: an installation on the drives of a DOSBox configuration, written as
// users write them, shows the same screens and leaves the same files as one on the same
// drives given by --drive, up to the start-up files: those are the configuration's, whose
// [autoexec] gains the PATH line; and DOSBox 0.74, started with that configuration, runs the
// product with no path typed.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/disk_images.h"
#include "support/dosbox.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Machine;
using testing_support::dosbox_available;
using testing_support::dosbox_missing;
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

// The same on a DOSBox PC: its configuration's [autoexec] is the AUTOEXEC.BAT, and DOSBox
// 0.74 has no FILES setting to ask about.
const std::string conf_install_keys =
    "Enter Enter*5 Enter Enter Swap:A Enter Swap:A Enter "
    "Enter Enter "              // AUTOEXEC.BAT: yes, and its pause
    "Enter Home \"25\" Enter Enter Enter Enter";

const std::string path_line = "PATH=C:\\MIVRA\\BIN;%PATH%";

// What standard error tells of the configuration's change.
std::string told_change(const fs::path& conf) {
    return "minstall: --dosbox-conf " + conf.string() + ": its [autoexec] section was changed; the file as it was is kept as " +
           conf.string() + ".OLD\n";
}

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

// The screens of both runs are the same up to the start-up file review (the first screen of
// the --drive run that asks about CONFIG.SYS); the configuration's run then asks about
// AUTOEXEC.BAT alone.
void expect_same_screens_until_review(const RunResult& expected, const RunResult& actual) {
    std::size_t review = 0;
    const std::string config_question = "Do you want this program to modify your CONFIG.SYS file (Y/N)?";
    while (review < expected.screens.size() && !expected.screens[review].contains(config_question)) ++review;
    ASSERT_LT(review, expected.screens.size()) << expected.dump();
    ASSERT_GT(actual.screens.size(), review) << actual.dump();
    for (std::size_t i = 0; i < review; ++i) {
        EXPECT_EQ(actual.screens[i].rows, expected.screens[i].rows)
            << "screen " << i + 1 << "\n" << testing_support::side_by_side(expected.screens[i].rows, actual.screens[i]);
        EXPECT_EQ(actual.screens[i].cursor_row, expected.screens[i].cursor_row) << "screen " << i + 1;
        EXPECT_EQ(actual.screens[i].cursor_column, expected.screens[i].cursor_column) << "screen " << i + 1;
    }
    EXPECT_NE(actual.find("Do you want this program to modify your computer's AUTOEXEC.BAT file (Y/N)?"), nullptr);
    EXPECT_EQ(actual.find(config_question), nullptr) << actual.dump();
    EXPECT_EQ(actual.find("CONFIG.SYS files does not require any changes"), nullptr) << actual.dump();
}

// DOSBox started with the user's configuration, then the product run from the PATH with
// no path typed: its output in C:\OUT.TXT, the path in C:\PATH.TXT. DOSBox takes relative
// paths from its working folder: the configuration's here.
void run_product_in_dosbox(const fs::path& conf) {
    const fs::path folder = conf.parent_path();
    const fs::path run_conf = folder / "run.conf";
    std::ofstream(run_conf) << testing_support::dosbox_quiet_settings
                            << "[autoexec]\nmivra > C:\\OUT.TXT\necho %PATH% > C:\\PATH.TXT\n"
                               "dir C:\\MIVRA\\BIN > C:\\DIR.TXT\nexit\n";
    std::string output;
    ASSERT_EQ(testing_support::run_dosbox(folder, {conf, run_conf}, output), 0) << output;
}

TEST(DosboxConfInstall, FolderPcGivesTheDrivesOfDriveOptionsAndDosboxRunsTheProduct) {
    Machine by_conf, by_options;
    make_pc(by_conf.root());
    make_pc(by_options.root());
    if (HasFailure()) return;
    const fs::path conf = by_conf.root() / "dosbox.conf";
    const std::string old_conf =
        "# My DOSBox PC\r\n"
        "[sdl]\r\nfullscreen=false\r\n\r\n"
        "[autoexec]\r\n"
        "# The drives\r\n"
        "@ECHO OFF\r\n"
        "REM the hard disk, with 200 MB free\r\n"
        "MOUNT C \"hard disk\" -freesize 200\r\n"
        "  @imgmount a set/DISK1.IMG -t floppy\r\n"
        "Mount B \"floppy folder\" -t floppy -label SPARE\r\n"
        "mount d /dev/cdrom -t cdrom\r\n"
        "echo Ready.\r\n";
    testing_support::write_host_file(conf, old_conf);
    // DOSBox 0.74 has no changer of diskette images: --drive loads one in the place of its A.
    const fs::path set = by_conf.root() / "set";
    const RunResult conf_run =
        run_minstall(by_conf,
                     {"--dosbox-conf", conf.string(), "--drive", "A=" + (set / "DISK1.IMG").string(), "--drive",
                      "A=" + (set / "DISK 2.IMG").string(), "--drive", "A=" + (set / "DISK3.IMG").string()},
                     conf_install_keys);
    const fs::path root = by_options.root();
    // 200 MB free, in DOSBox's clusters of 127 sectors.
    const RunResult options_run = run_minstall(
        by_options,
        {"--drive", "A=" + (root / "set" / "DISK1.IMG").string(), "--drive", "A=" + (root / "set" / "DISK 2.IMG").string(),
         "--drive", "A=" + (root / "set" / "DISK3.IMG").string(), "--drive", "C=" + (root / "hard disk").string() + ",free=209702400",
         "--drive", "B=" + (root / "floppy folder").string() + ",type=1.44M,label=SPARE"},
        install_keys);
    ASSERT_EQ(options_run.status, 0) << options_run.dump() << options_run.error_output;
    EXPECT_EQ(conf_run.status, 0) << conf_run.dump() << conf_run.error_output;
    EXPECT_EQ(conf_run.error_output,
              "minstall: " + conf.string() + " line 7: skipped: @ECHO OFF (not a mount or imgmount line)\n"
              "minstall: " + conf.string() + " line 12: skipped: mount d /dev/cdrom -t cdrom (a CD-ROM drive)\n"
              "minstall: " + conf.string() + " line 13: skipped: echo Ready. (not a mount or imgmount line)\n"
              "minstall: " + conf.string() + " line 10: drive A is taken from --drive instead\n" +
                  told_change(conf));
    expect_same_screens_until_review(options_run, conf_run);
    EXPECT_EQ(read_host_file(by_conf.root() / "hard disk" / "MIVRA/BIN/CONFIG.MIV"),
              read_host_file(root / "hard disk" / "MIVRA/BIN/CONFIG.MIV"));
    // The PC's start-up files are its configuration's: the folder's own are left alone, and
    // the configuration gains one line after its mount lines, with a backup beside it.
    EXPECT_EQ(read_host_file(by_conf.root() / "hard disk" / "AUTOEXEC.BAT"), "@ECHO OFF\r\nPROMPT $P$G\r\nPATH=C:\\DOS\r\n");
    EXPECT_EQ(read_host_file(by_conf.root() / "hard disk" / "CONFIG.SYS"), "FILES=20\r\n");
    std::string new_conf = old_conf;
    new_conf.insert(new_conf.find("echo Ready."), path_line + "\r\n");
    EXPECT_EQ(read_host_file(conf), new_conf);
    EXPECT_EQ(read_host_file(conf.string() + ".OLD"), old_conf);
    if (HasFailure()) return;  // DOSBox would only hang until its time is up

    if (!dosbox_available()) GTEST_SKIP() << dosbox_missing;
    run_product_in_dosbox(conf);
    const std::string out = read_host_file(by_conf.root() / "hard disk" / "OUT.TXT");
    EXPECT_NE(out.find("Settings read from C:\\MIVRA\\BIN\\CONFIG.MIV:\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  MAXWORKAREAS=25\r\n"), std::string::npos) << out;
    // Z:\, where DOSBox keeps MOUNT and its other programs, stays on the path.
    EXPECT_EQ(read_host_file(by_conf.root() / "hard disk" / "PATH.TXT"), "C:\\MIVRA\\BIN;Z:\\\r\n");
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
    // DOSBox Staging loads a changer of the diskette images.
    const std::string old_conf = "# This is the configuration file for DOSBox Staging (0.80.1).\n"
                                 "[autoexec]\n"
                                 "imgmount C \"my disk.img\" -t hdd -fs fat\n"
                                 "imgmount a set/DISK1.IMG \"set/DISK 2.IMG\" set/DISK3.IMG -t floppy\n";
    testing_support::write_host_file(conf, old_conf);
    const RunResult conf_run = run_minstall(by_conf, {"--dosbox-conf", conf.string()}, conf_install_keys);
    const fs::path root = by_options.root();
    const RunResult options_run = run_minstall(
        by_options,
        {"--drive", "A=" + (root / "set" / "DISK1.IMG").string(), "--drive", "A=" + (root / "set" / "DISK 2.IMG").string(),
         "--drive", "A=" + (root / "set" / "DISK3.IMG").string(), "--drive", "C=" + (root / "my disk.img").string()},
        install_keys);
    ASSERT_EQ(options_run.status, 0) << options_run.dump() << options_run.error_output;
    EXPECT_EQ(conf_run.status, 0) << conf_run.dump() << conf_run.error_output;
    EXPECT_EQ(conf_run.error_output, told_change(conf));
    expect_same_screens_until_review(options_run, conf_run);
    EXPECT_EQ(read_host_file(conf), old_conf + path_line + "\n");
    // make-hard-disk puts the partition at sector 63.
    const testing_support::HardDisk disk{by_conf.root() / "my disk.img", 63 * 512, 0};
    EXPECT_EQ(testing_support::get_file(disk, "MIVRA/BIN/CONFIG.MIV"),
              testing_support::get_file({root / "my disk.img", 63 * 512, 0}, "MIVRA/BIN/CONFIG.MIV"));
    EXPECT_EQ(testing_support::get_file(disk, "AUTOEXEC.BAT"), "@ECHO OFF\r\nPROMPT $P$G\r\nPATH=C:\\DOS\r\n");
    if (HasFailure()) return;

    if (!dosbox_available()) GTEST_SKIP() << dosbox_missing;
    run_product_in_dosbox(conf);
    const std::optional<std::string> out = testing_support::get_file(disk, "OUT.TXT");
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(out->find("  MAXWORKAREAS=25\r\n"), std::string::npos) << *out;
    // DOSBox's DIR shows the date each file was made in the image: today's.
    const std::optional<std::string> dir = testing_support::get_file(disk, "DIR.TXT");
    ASSERT_TRUE(dir.has_value());
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    char date[16];
    std::strftime(date, sizeof date, "%m-%d-%Y", &today);
    char day_first[16];
    std::strftime(day_first, sizeof day_first, "%d-%m-%Y", &today);
    const std::size_t mivra = dir->find("MIVRA    EXE");
    ASSERT_NE(mivra, std::string::npos) << *dir;
    const std::string line = dir->substr(mivra, dir->find('\r', mivra) - mivra);
    EXPECT_TRUE(line.find(date) != std::string::npos || line.find(day_first) != std::string::npos) << line;
}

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
    std::ofstream(conf) << "# This is the configuration file for DOSBox Staging (0.80.1).\n[autoexec]\n"
                           "imgmount C \"hd,old/my disk.img\" -t hdd -fs fat\n"
                           "imgmount a set,1/DISK1.IMG \"set,1/DISK 2.IMG\" set,1/DI\"SK3.IMG -t floppy\n";
    const RunResult run = run_minstall(machine, {"--dosbox-conf", conf.string()}, conf_install_keys);
    EXPECT_EQ(run.status, 0) << run.dump() << run.error_output;
    EXPECT_EQ(run.error_output, told_change(conf));
    const std::optional<std::string> settings =
        testing_support::get_file({root / "hd,old" / "my disk.img", 63 * 512, 0}, "MIVRA/BIN/CONFIG.MIV");
    ASSERT_TRUE(settings.has_value());
    EXPECT_NE(settings->find("MAXWORKAREAS=25\r\n"), std::string::npos) << *settings;
}

// While DOSBox runs with the hard-disk image mounted, it holds the image open for writing:
// the program names it and refuses the image before it writes anything.
TEST(DosboxConfInstall, ImageThatARunningDosboxHoldsIsRefused) {
    if (!dosbox_available()) GTEST_SKIP() << dosbox_missing;
    Machine machine;
    make_pc(machine.root());
    std::string output;
    ASSERT_EQ(run_program({fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk", "--output",
                           machine.root() / "my disk.img", "--size", "8", "--from", machine.root() / "hard disk"},
                          output),
              0)
        << output;
    const fs::path conf = machine.root() / "dosbox.conf";
    testing_support::write_host_file(conf, testing_support::dosbox_quiet_settings +
                                               "[autoexec]\nimgmount c \"my disk.img\" -t hdd\n"
                                               "imgmount a set/DISK1.IMG -t floppy\nc:\n");
    const std::string before = read_host_file(machine.root() / "my disk.img");
    const int dosbox = testing_support::start_dosbox(machine.root(), conf);
    ASSERT_TRUE(testing_support::wait_until_held(dosbox, machine.root() / "my disk.img"));
    const RunResult run = run_minstall(machine, {"--dosbox-conf", conf.string()}, conf_install_keys);
    testing_support::stop_dosbox(dosbox);
    EXPECT_EQ(run.status, 2) << run.error_output;
    EXPECT_NE(run.error_output.find("holds it open for writing"), std::string::npos) << run.error_output;
    EXPECT_NE(run.error_output.find("dosbox"), std::string::npos) << run.error_output;
    EXPECT_EQ(read_host_file(machine.root() / "my disk.img"), before);
    EXPECT_FALSE(fs::exists(machine.root() / "my disk.img.journal"));
    EXPECT_EQ(read_host_file(conf).find("PATH="), std::string::npos);
}

}  // namespace
