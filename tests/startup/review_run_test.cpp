// The review as a whole run reaches it: after an installation without diskette work, with
// the screens recorded at every key the program waits for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/run.h"

using namespace testing_support;

namespace {

// Introduction, five components, source drive and destination: the review comes next.
const std::string to_review = "Enter*8 ";

class ReviewRun : public ::testing::Test {
protected:
    Machine machine;
    RunResult run(const std::string& keys, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {
            "--drive", "A=" + machine.drive('A').string() + ",label=MV12M-OX-1,type=1.2M",
            "--drive", "C=" + machine.drive('C').string(),
            "--env", "MINSTALLNOCOPY=1"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run_minstall(machine, arguments, keys);
    }
};

TEST_F(ReviewRun, TwoBootDrivesThenBothChanges) {
    machine.make_boot_disk('C');
    machine.make_boot_disk('E');
    machine.write('C', "CONFIG.SYS", "FILES=30\r\n");
    machine.write('C', "AUTOEXEC.BAT", "PATH=C:\\DOS");
    RunResult result = run(to_review + "Enter Enter Space Enter Space",
                           {"--drive", "E=" + machine.drive('E').string()});

    const Screen* asked = result.find("Enter the drive letter on which DOS boots:");
    ASSERT_NE(asked, nullptr) << result.dump();
    EXPECT_EQ(asked->rows[4], "System boot files exist on these drives: CE.") << result.dump();
    EXPECT_EQ(asked->rows[5], "Enter the drive letter on which DOS boots: C");
    EXPECT_EQ(asked->cursor_row, 5);

    const Screen* saved = result.find("The original CONFIG.SYS file was saved as: C:\\CONFIG.OLD");
    ASSERT_NE(saved, nullptr) << result.dump();
    EXPECT_TRUE(saved->contains("Press any key to continue...")) << result.dump();

    // The AUTOEXEC.BAT question stands on the row below the explanation's blank line.
    const Screen* path_question = result.find("Do you want this program to modify your computer's AUTOEXEC.BAT");
    ASSERT_NE(path_question, nullptr) << result.dump();
    EXPECT_EQ(path_question->rows[5], "A PATH environmental variable located in your computer's AUTOEXEC.BAT file");
    EXPECT_EQ(path_question->rows[8], "");
    EXPECT_EQ(path_question->rows[9].rfind("Do you want this program", 0), 0u) << result.dump();

    EXPECT_NE(result.find("The original AUTOEXEC.BAT file was saved as: C:\\AUTOEXEC.OLD"), nullptr);
    EXPECT_EQ(machine.read('C', "CONFIG.SYS"), "FILES=99\r\n\x1a");
    EXPECT_EQ(machine.read('C', "AUTOEXEC.BAT"), "PATH=C:\\DOS\r\nPATH=C:\\MIVRA\\BIN;%PATH%\r\n\x1a");
    EXPECT_EQ(machine.read('C', "AUTOEXEC.OLD"), "PATH=C:\\DOS");
}

// The notices name the backups actually made, past names already taken.
// Without boot files the review's two notices are shown, and standard error and the log
// say why and how to give the boot drive.
TEST_F(ReviewRun, NoBootDriveIsExplainedAfterTheRun) {
    machine.write('C', "CONFIG.SYS", "FILES=20\r\n");
    const std::filesystem::path log = machine.root() / "install.log";
    RunResult result = run(to_review + "Enter Enter \"n\" Enter Enter", {"--log", log.string()});
    EXPECT_EQ(result.status, 5) << result.dump();
    EXPECT_NE(result.find("Cannot locate a drive upon which DOS boots."), nullptr) << result.dump();
    EXPECT_NE(result.find("No access to a boot drive. Cannot confirm values in AUTOEXEC.BAT and CONFIG.SYS."), nullptr);
    const std::string why =
        "minstall: no boot drive: no drive C to Z holds IO.SYS and MSDOS.SYS (or IBMBIO.COM and IBMDOS.COM), so "
        "CONFIG.SYS and AUTOEXEC.BAT were not reviewed; give the boot drive's folder or image as its drive "
        "(--drive C=PATH or --disk FILE), or the PC's DOSBox configuration (--dosbox-conf FILE)";
    EXPECT_EQ(result.error_output, why + "\n");
    EXPECT_NE(read_host_file(log).find(" notice   " + why + "\n"), std::string::npos) << read_host_file(log);
}

TEST_F(ReviewRun, NoticesNameTheBackupsMade) {
    machine.make_boot_disk('C');
    machine.write('C', "CONFIG.SYS", "FILES=30\r\n");
    machine.write('C', "CONFIG.OLD", "older");
    machine.write('C', "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
    machine.write('C', "AUTOEXEC.OLD", "older");
    machine.write('C', "AUTOEXEC.OL2", "older");
    RunResult result = run(to_review + "Enter Space Enter Space");
    EXPECT_NE(result.find("The original CONFIG.SYS file was saved as: C:\\CONFIG.OL2"), nullptr) << result.dump();
    EXPECT_NE(result.find("The original AUTOEXEC.BAT file was saved as: C:\\AUTOEXEC.OL3"), nullptr)
        << result.dump();
    EXPECT_EQ(machine.read('C', "CONFIG.OL2"), "FILES=30\r\n");
    EXPECT_EQ(machine.read('C', "AUTOEXEC.OL3"), "PATH=C:\\DOS\r\n");
}

TEST_F(ReviewRun, NothingToChangeShowsBothNoticesEachWithAPause) {
    machine.make_boot_disk('C');
    machine.write('C', "CONFIG.SYS", "FILES=150\r\n");
    machine.write('C', "AUTOEXEC.BAT", "SET PATH=C:\\MIVRA\\BIN;C:\\DOS\r\n");
    RunResult result = run(to_review + "Space Space");
    const Screen* first = result.find("Your AUTOEXEC.BAT file does not require any changes to the PATH environmental");
    ASSERT_NE(first, nullptr) << result.dump();
    EXPECT_FALSE(first->contains("CONFIG.SYS files does not require")) << result.dump();
    const Screen* second = result.find("Your computer's CONFIG.SYS files does not require any changes to run");
    ASSERT_NE(second, nullptr) << result.dump();
    EXPECT_GT(second->number, first->number);
    EXPECT_TRUE(second->contains("Mivra since it contains the line FILES=99 (or more than 99).")) << result.dump();
    EXPECT_EQ(machine.read('C', "CONFIG.SYS"), "FILES=150\r\n");
    EXPECT_FALSE(machine.exists('C', "CONFIG.OLD"));
}

}  // namespace

namespace {

// A drive's root as the home directory: every path built on it has one backslash.
TEST_F(ReviewRun, RootAsHomeDirectory) {
    struct Case {
        const char* name;
        std::string autoexec;
        std::string expected;  // AUTOEXEC.BAT afterwards
        std::string keys;      // from the AUTOEXEC.BAT question or notice on
    };
    const Case cases[] = {
        {"path gets C:\\BIN", "PATH=C:\\DOS\r\n", "PATH=C:\\DOS\r\n\r\nPATH=C:\\BIN;%PATH%\r\n\x1a",
         "Enter Space "},
        {"path holds C:\\BIN already", "PATH=C:\\BIN;C:\\DOS\r\n", "PATH=C:\\BIN;C:\\DOS\r\n",
         "Space "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine fresh;
        fresh.make_boot_disk('C');
        fresh.write('C', "CONFIG.SYS", "FILES=99\r\n");
        fresh.write('C', "AUTOEXEC.BAT", c.autoexec);
        fresh.write('C', "BIN/CONFIG.MIV", "MAXW=12\r\n\x1a");
        // Destination C:\, then the review, then No to the CONFIG.MIV question.
        RunResult result = run_minstall(
            fresh,
            {"--drive", "A=" + fresh.drive('A').string() + ",label=MV12M-OX-1,type=1.2M",
             "--drive", "C=" + fresh.drive('C').string(), "--env", "MINSTALLNOCOPY=1"},
            "Enter*7 Del*49 \"C:\\\\\" Enter " + c.keys + "Space \"n\" Enter Enter");
        EXPECT_EQ(fresh.read('C', "AUTOEXEC.BAT"), c.expected) << result.dump();
        EXPECT_EQ(result.find("\\\\"), nullptr) << result.dump();
        EXPECT_EQ(fresh.read('C', "BIN/CONFIG.MIV").rfind("MAXW=12\r\nMIVRAHOME=C:\\\r\nSHIFT-F2=", 0), 0u)
            << result.dump();
    }
}

}  // namespace

namespace {

// A backup copy that cannot be written stops the change, and its error stays on the screen
// until a key is pressed.
TEST_F(ReviewRun, FailedBackupCopyIsShownAndStopsTheChange) {
    machine.make_boot_disk('C');
    const std::string config = "FILES=20\r\n" + std::string(3000, 'R') + "\r\n";
    machine.write('C', "CONFIG.SYS", config);
    machine.write('C', "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
    std::vector<std::string> arguments = {
        "--drive", "A=" + machine.drive('A').string() + ",label=MV12M-OX-1,type=1.2M",
        "--drive", "C=" + machine.drive('C').string() + ",free=1024",
        "--drive", "D=" + machine.drive('D').string(), "--env", "MINSTALLNOCOPY=1"};
    // The product goes to drive D; the boot drive C has room for one cluster.
    RunResult result = run_minstall(machine, arguments,
                                    "Enter*7 Del*49 \"D:\\\\MIVRA\" Enter Enter Space \"n\" Enter Space");
    // The copy's message follows the answer and runs on into the next row.
    const Screen* shown = result.find("Error writing to\nfile: C:\\CONFIG.OLD\n\n"
                                      "No backup of C:\\CONFIG.SYS could be made, so it was not changed.\n"
                                      "Press any key to continue...");
    ASSERT_NE(shown, nullptr) << result.dump();
    EXPECT_EQ(machine.read('C', "CONFIG.SYS"), config);
    EXPECT_FALSE(machine.exists('C', "CONFIG.OLD"));
    EXPECT_EQ(result.find("AUTOEXEC.BAT file (Y/N)?"), nullptr) << result.dump();
    EXPECT_EQ(machine.read('C', "AUTOEXEC.BAT"), "PATH=C:\\DOS\r\n");
}

}  // namespace

namespace {

// Under a host file-size limit the backup copy of a large CONFIG.SYS fails as a write does,
// with its message, instead of the program being ended by the signal without a word.
TEST(ReviewRunLimits, AFileSizeLimitFailsTheWriteWithItsMessage) {
    Machine machine;
    machine.make_boot_disk('C');
    const std::string config = "FILES=20\r\n" + std::string(200000, 'R') + "\r\n";
    machine.write('C', "CONFIG.SYS", config);
    const std::string keys = (machine.root() / "keys").string();
    machine.write('A', "../keys", to_review + "Enter Space \"n\" Enter Space*5");
    const std::string log = (machine.root() / "run.log").string();
    const std::string screen = (machine.root() / "screen.txt").string();
    std::string output;
    const int status = run_program(
        {"prlimit", "--fsize=65536", MINSTALL_BINARY, "--drive",
         "A=" + machine.drive('A').string() + ",label=MV12M-OX-1,type=1.2M", "--drive",
         "C=" + machine.drive('C').string(), "--env", "MINSTALLNOCOPY=1", "--keys", keys, "--log", log,
         "--screen", screen},
        output);
    EXPECT_TRUE(status == 0 || status == 5) << status << ": " << output;
    EXPECT_EQ(machine.read('C', "CONFIG.SYS"), config);
    EXPECT_FALSE(machine.exists('C', "CONFIG.OLD"));
    EXPECT_NE(read_host_file(log).find("C:\\CONFIG.OLD"), std::string::npos);
    EXPECT_NE(read_host_file(screen).find("No backup of C:\\CONFIG.SYS could be made, so it was not changed."),
              std::string::npos);
}

}  // namespace

namespace {

// The start-up files of a DOSBox PC are its configuration's sections, reviewed as the boot
// drive's: DOSBox-X's [config] is the CONFIG.SYS, whose FILES line is raised in place.
TEST(ReviewDosboxRun, DosboxXConfigSectionIsItsConfigSys) {
    Machine machine;
    const std::filesystem::path conf = machine.root() / "dosbox-x.conf";
    const std::string old_conf =
        "# This is the configuration file for DOSBox-X 2023.10.06. (Please use the latest version of DOSBox-X)\n"
        "[config]\nrem the PC's CONFIG.SYS\nfiles=20\nlastdrive=z\n\n"
        "[autoexec]\n@echo off\nmount a \"" + machine.drive('A').string() + "\" -t floppy -label MV12M-OX-1\n"
        "mount c \"" + machine.drive('C').string() + "\"\nc:\n";
    write_host_file(conf, old_conf);
    const RunResult result =
        run_minstall(machine, {"--dosbox-conf", conf.string(), "--env", "MINSTALLNOCOPY=1"},
                     to_review + "Enter Enter Enter Enter \"n\" Enter Enter Enter");
    // Nothing was copied: C:\MIVRA\BIN is missing, so the key lines of the components cannot
    // go into its CONFIG.MIV, and the run is no whole success.
    EXPECT_NE(result.find("e: C:\\MIVRA\\BIN\\CONFIG.MIV"), nullptr) << result.dump();  // "Error opening fil" before it
    EXPECT_EQ(result.status, 5) << result.dump();
    EXPECT_NE(result.find("The original CONFIG.SYS file was saved as: Z:\\CONFIG.OLD"), nullptr) << result.dump();
    EXPECT_NE(result.find("The original AUTOEXEC.BAT file was saved as: Z:\\AUTOEXEC.OLD"), nullptr) << result.dump();
    std::string new_conf = old_conf;
    new_conf.replace(new_conf.find("files=20"), 8, "files=99");
    new_conf.insert(new_conf.find("c:\n"), "PATH=C:\\MIVRA\\BIN;%PATH%\n");
    EXPECT_EQ(read_host_file(conf), new_conf);
    EXPECT_EQ(read_host_file(conf.string() + ".OLD"), old_conf);
    EXPECT_FALSE(machine.exists('C', "CONFIG.SYS"));
    EXPECT_FALSE(machine.exists('C', "AUTOEXEC.BAT"));
    EXPECT_EQ(result.error_output, "minstall: " + conf.string() + " line 8: skipped: @echo off (not a mount or imgmount line)\n"
                                   "minstall: " + conf.string() + " line 11: skipped: c: (not a mount or imgmount line)\n"
                                   "minstall: --dosbox-conf " + conf.string() +
                                       ": its [config] section was changed; the file as it was is kept as " +
                                       conf.string() + ".OLD\n"
                                       "minstall: --dosbox-conf " + conf.string() + ": its [autoexec] section was changed\n");
}

// A configuration reached through a link changes where the link leads: the link stays a
// link, the file keeps its permissions and (where the run may give it) its owner, and its
// backup, made beside it under the first free number, has them too.
TEST(ReviewDosboxRun, LinkedConfigurationChangesItsTargetKeepingItsMode) {
    Machine machine;
    const std::filesystem::path real = machine.root() / "confs" / "dosbox.conf";
    const std::filesystem::path conf = machine.root() / "dosbox.conf";
    std::filesystem::create_directories(real.parent_path());
    const std::string old_conf = "[autoexec]\nmount a \"" + machine.drive('A').string() +
                                 "\" -t floppy -label MV12M-OX-1\nmount c \"" + machine.drive('C').string() + "\"\nc:\n";
    write_host_file(real, old_conf);
    using std::filesystem::perms;
    std::filesystem::permissions(real, perms::owner_read | perms::owner_write | perms::group_read);
    const bool may_give_owners = geteuid() == 0;
    const uid_t owner = 4321;
    const gid_t group = 4322;
    if (may_give_owners) {
        ASSERT_EQ(chown(real.c_str(), owner, group), 0);
    }
    std::filesystem::create_symlink("confs/dosbox.conf", conf);
    write_host_file(real.string() + ".OLD", "older");
    const RunResult result = run_minstall(machine, {"--dosbox-conf", conf.string(), "--env", "MINSTALLNOCOPY=1"},
                                          to_review + "Enter Enter \"n\" Enter Enter");
    EXPECT_TRUE(std::filesystem::is_symlink(conf)) << result.dump();
    std::string new_conf = old_conf;
    new_conf.insert(new_conf.find("c:\n"), "PATH=C:\\MIVRA\\BIN;%PATH%\n");
    EXPECT_EQ(read_host_file(real), new_conf) << result.error_output;
    EXPECT_EQ(std::filesystem::status(real).permissions(), perms::owner_read | perms::owner_write | perms::group_read);
    EXPECT_EQ(read_host_file(real.string() + ".OLD"), "older");
    EXPECT_EQ(read_host_file(real.string() + ".OL2"), old_conf);
    EXPECT_EQ(std::filesystem::status(real.string() + ".OL2").permissions(),
              perms::owner_read | perms::owner_write | perms::group_read);
    EXPECT_FALSE(std::filesystem::exists(conf.string() + ".OLD"));
    EXPECT_NE(result.error_output.find("; the file as it was is kept as " + real.string() + ".OL2\n"), std::string::npos)
        << result.error_output;
    for (const std::string& file : {real.string(), real.string() + ".OL2"}) {
        struct stat status {};
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        if (may_give_owners) {
            EXPECT_EQ(std::pair(status.st_uid, status.st_gid), std::pair(owner, group)) << file;
        }
    }
}

// A configuration whose write bit is clear is not changed: its AUTOEXEC.BAT is read-only.
TEST(ReviewDosboxRun, ReadOnlyConfigurationIsLeftAsItWas) {
    Machine machine;
    const std::filesystem::path conf = machine.root() / "dosbox.conf";
    const std::string old_conf = "[autoexec]\nmount a \"" + machine.drive('A').string() +
                                 "\" -t floppy -label MV12M-OX-1\nmount c \"" + machine.drive('C').string() + "\"\n";
    write_host_file(conf, old_conf);
    std::filesystem::permissions(conf, std::filesystem::perms::owner_read);
    const RunResult result = run_minstall(machine, {"--dosbox-conf", conf.string(), "--env", "MINSTALLNOCOPY=1"},
                                          to_review + "Enter Enter \"n\" Enter Enter");
    EXPECT_EQ(result.status, 5) << result.dump();
    EXPECT_NE(result.find("Erro\nr opening file: Z:\\AUTOEXEC.BAT"), nullptr) << result.dump();
    EXPECT_EQ(read_host_file(conf), old_conf);
    EXPECT_FALSE(std::filesystem::exists(conf.string() + ".OLD"));
}

// A configuration that boots a DOS of its own leaves the start-up files to that DOS: the
// review finds them by their boot files, and the configuration stays as it was.
TEST(ReviewDosboxRun, BootLineLeavesTheStartUpFilesToTheBootedDos) {
    Machine machine;
    machine.make_boot_disk('C');
    machine.write('C', "CONFIG.SYS", "FILES=99\r\n");
    const std::filesystem::path conf = machine.root() / "dosbox.conf";
    const std::string old_conf = "[autoexec]\nmount a \"" + machine.drive('A').string() +
                                 "\" -t floppy -label MV12M-OX-1\nmount c \"" + machine.drive('C').string() + "\"\nboot c:\n";
    write_host_file(conf, old_conf);
    const RunResult result = run_minstall(machine, {"--dosbox-conf", conf.string(), "--env", "MINSTALLNOCOPY=1"},
                                          to_review + "Enter Enter Enter \"n\" Enter Enter Enter");
    EXPECT_NE(result.find("Mivra since it contains the line FILES=99 (or more than 99)."), nullptr) << result.dump();
    EXPECT_EQ(machine.read('C', "AUTOEXEC.BAT"), "\r\nPATH=C:\\MIVRA\\BIN;%PATH%\r\n\x1a") << result.dump();
    EXPECT_EQ(read_host_file(conf), old_conf);
}

}  // namespace
