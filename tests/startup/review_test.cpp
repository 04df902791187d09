// The start-up file review run in-process: boot drive discovery, the questions, the notices
// in their order, the files and backups left behind, and write failures.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/run/host_setup.h"
#include "startup_fixture.h"
#include "support/small_disk.h"

namespace {

const std::string autoexec_notice = "Your AUTOEXEC.BAT file does not require any changes";
const std::string config_notice = "Your computer's CONFIG.SYS files does not require any changes";
const std::string config_question = "Do you want this program to modify your CONFIG.SYS file (Y/N)?";
const std::string autoexec_question = "Do you want this program to modify your computer's AUTOEXEC.BAT file (Y/N)?";
const std::string statement = "PATH=C:\\MIVRA\\BIN;%PATH%\r\n\x1a";

class Review : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        machine_.make_boot_disk('C');
    }
    int review(const std::string& script) {
        mount_folder('C');
        keys(script);
        clear_rows(4, 0);
        return review_startup_files();
    }
    static bool shows(const std::string& text) { return testing_support::screen_shows_wrapped(text); }
};

TEST_F(Review, ChangesBothFilesAfterKeepingBackups) {
    machine_.write('C', "CONFIG.SYS", "DEVICE=HIMEM.SYS\r\nFILES=20\r\n\x1a");
    machine_.write('C', "CONFIG.OLD", "an older backup");
    machine_.write('C', "AUTOEXEC.BAT", "@ECHO OFF\r\nPATH=C:\\DOS\r\n\x1a");
    // Yes, pause after "saved as", yes, pause after "saved as".
    EXPECT_EQ(review("Enter Space Enter Space"), 1);
    EXPECT_EQ(machine_.read('C', "CONFIG.SYS"), "DEVICE=HIMEM.SYS\r\nFILES=99\r\n\x1a");
    EXPECT_EQ(machine_.read('C', "CONFIG.OL2"), "DEVICE=HIMEM.SYS\r\nFILES=20\r\n\x1a");
    EXPECT_EQ(machine_.read('C', "CONFIG.OLD"), "an older backup");
    EXPECT_EQ(machine_.read('C', "AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH=C:\\DOS\r\n\r\n" + statement);
    EXPECT_EQ(machine_.read('C', "AUTOEXEC.OLD"), "@ECHO OFF\r\nPATH=C:\\DOS\r\n\x1a");
    EXPECT_TRUE(shows("The original AUTOEXEC.BAT file was saved as: C:\\AUTOEXEC.OLD")) << screen();
    EXPECT_TRUE(shows(autoexec_question)) << screen();
    EXPECT_FALSE(shows(autoexec_notice) || shows(config_notice)) << screen();
    EXPECT_EQ(startup_files_altered, 1);
}

TEST_F(Review, NothingToChange) {
    machine_.write('C', "CONFIG.SYS", "FILES=99\r\n");
    machine_.write('C', "AUTOEXEC.BAT", "PATH C:\\MIVRA\\BIN\r\n");
    EXPECT_EQ(review("Space Space"), 1);
    std::string text = screen();
    ASSERT_NE(text.find(autoexec_notice), std::string::npos) << text;
    EXPECT_LT(text.find(autoexec_notice), text.find(config_notice)) << text;
    EXPECT_EQ(machine_.read('C', "CONFIG.SYS"), "FILES=99\r\n");
    EXPECT_EQ(machine_.read('C', "AUTOEXEC.BAT"), "PATH C:\\MIVRA\\BIN\r\n");
    EXPECT_FALSE(machine_.exists('C', "CONFIG.OLD") || machine_.exists('C', "AUTOEXEC.OLD"));
    EXPECT_EQ(startup_files_altered, 0);
}

TEST_F(Review, NoToBoth) {
    machine_.write('C', "CONFIG.SYS", "FILES=20\r\n");
    machine_.write('C', "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
    EXPECT_EQ(review("\"n\" Enter \"n\" Enter"), 1);
    EXPECT_EQ(machine_.read('C', "CONFIG.SYS"), "FILES=20\r\n");
    EXPECT_EQ(machine_.read('C', "AUTOEXEC.BAT"), "PATH=C:\\DOS\r\n");
    EXPECT_FALSE(shows(autoexec_notice) || shows(config_notice)) << screen();
    EXPECT_FALSE(machine_.exists('C', "CONFIG.OLD") || machine_.exists('C', "AUTOEXEC.OLD"));
    EXPECT_EQ(startup_files_altered, 0);
}

TEST_F(Review, NeitherFileExists) {
    // Yes to both: nothing to keep, so no "saved as" pauses.
    EXPECT_EQ(review("Enter Enter"), 1);
    EXPECT_EQ(machine_.read('C', "CONFIG.SYS"), "FILES=99\r\n\x1a");
    EXPECT_EQ(machine_.read('C', "AUTOEXEC.BAT"), "\r\n" + statement);
    EXPECT_FALSE(machine_.exists('C', "CONFIG.OLD") || machine_.exists('C', "AUTOEXEC.OLD"));
    EXPECT_FALSE(shows("saved as")) << screen();
}

TEST_F(Review, PathTooLongToExtend) {
    machine_.write('C', "CONFIG.SYS", "FILES=99\r\n");
    machine::set_environment("PATH", "C:\\" + std::string(113, 'D'));
    // The limit notice's pause, then the CONFIG.SYS notice's pause.
    EXPECT_EQ(review("Space Space"), 1);
    EXPECT_TRUE(shows("exceed the DOS limit of 128 characters")) << screen();
    EXPECT_TRUE(shows(config_notice)) << screen();
    EXPECT_FALSE(shows(autoexec_question) || shows(autoexec_notice)) << screen();
    EXPECT_FALSE(machine_.exists('C', "AUTOEXEC.BAT"));
}

TEST_F(Review, BootFilesOnlyOnD) {
    std::filesystem::remove(machine_.drive('C') / "IO.SYS");
    machine_.write('D', "IBMBIO.COM", "");
    machine_.write('D', "IBMDOS.COM", "");
    machine_.write('D', "AUTOEXEC.BAT", "PATH=C:\\MIVRA\\BIN\r\n");
    mount_folder('D');
    EXPECT_EQ(review("Enter Space"), 1);
    EXPECT_EQ(machine_.read('D', "CONFIG.SYS"), "FILES=99\r\n\x1a");
    EXPECT_FALSE(machine_.exists('C', "CONFIG.SYS"));
}

TEST_F(Review, NoBootDrive) {
    // IO.SYS with IBMDOS.COM is neither pair.
    std::filesystem::remove(machine_.drive('C') / "MSDOS.SYS");
    machine_.write('C', "IBMDOS.COM", "");
    machine_.write('C', "CONFIG.SYS", "FILES=20\r\n");
    EXPECT_EQ(review("Space Space"), 0);
    std::string text = screen();
    std::size_t first = text.find("Cannot locate a drive upon which DOS boots.");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_LT(first, text.find("No access to a boot drive. Cannot confirm values in AUTOEXEC.BAT and")) << text;
    EXPECT_EQ(machine_.read('C', "CONFIG.SYS"), "FILES=20\r\n");
}

TEST_F(Review, TwoBootDrivesListStaysInSightWhileAsked) {
    machine_.make_boot_disk('E');
    mount_folder('C');
    mount_folder('E');
    keys("\"e\" Enter");
    set_cursor(15, 0);  // where an installation may have left the cursor
    std::string boot_drive;
    find_boot_drive(boot_drive);
    EXPECT_EQ(boot_drive, "E");
    EXPECT_EQ(host_screen_row(4), "System boot files exist on these drives: CE.");
    EXPECT_EQ(host_screen_row(5), "Enter the drive letter on which DOS boots: e");
}

TEST_F(Review, TwoBootDrivesFirstOffered) {
    machine_.make_boot_disk('E');
    machine_.write('C', "CONFIG.SYS", "FILES=99\r\n");
    machine_.write('C', "AUTOEXEC.BAT", "PATH C:\\MIVRA\\BIN\r\n");
    mount_folder('E');
    EXPECT_EQ(review("Enter Space Space"), 1);
    EXPECT_TRUE(shows(config_notice)) << screen();
}

TEST_F(Review, BlankBootDriveAnswer) {
    machine_.make_boot_disk('E');
    mount_folder('E');
    EXPECT_EQ(review("Space Enter Space"), 0);
    EXPECT_TRUE(shows("No access to a boot drive.")) << screen();
}

TEST_F(Review, AllBackupNamesTakenRefusesTheChange) {
    machine_.write('C', "CONFIG.SYS", "FILES=20\r\n");
    machine_.write('C', "CONFIG.OLD", "old");
    for (int n = 2; n <= 99; ++n) machine_.write('C', (n < 10 ? "CONFIG.OL" : "CONFIG.O") + std::to_string(n), "old");
    machine_.write('C', "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
    EXPECT_EQ(review("Enter Space"), 0);
    EXPECT_TRUE(shows("No backup of C:\\CONFIG.SYS could be made, so it was not changed.")) << screen();
    EXPECT_EQ(machine_.read('C', "CONFIG.SYS"), "FILES=20\r\n");
    EXPECT_EQ(machine_.read('C', "CONFIG.O99"), "old");
    EXPECT_FALSE(shows(autoexec_question)) << screen();
    EXPECT_EQ(startup_files_altered, 0);
}

TEST_F(Review, AllAutoexecBackupNamesTakenRefusesTheChange) {
    machine_.write('C', "CONFIG.SYS", "FILES=99\r\n");
    machine_.write('C', "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
    machine_.write('C', "AUTOEXEC.OLD", "old");
    for (int n = 2; n <= 99; ++n) machine_.write('C', (n < 10 ? "AUTOEXEC.OL" : "AUTOEXEC.O") + std::to_string(n), "old");
    EXPECT_EQ(review("Enter Space Space Space"), 0);
    EXPECT_TRUE(shows("No backup of C:\\AUTOEXEC.BAT could be made, so it was not changed.")) << screen();
    EXPECT_EQ(machine_.read('C', "AUTOEXEC.BAT"), "PATH=C:\\DOS\r\n");
    EXPECT_EQ(startup_files_altered, 0);
}

TEST_F(Review, ConfigSysThatIsADirectoryStopsTheReview) {
    machine_.write('C', "CONFIG.SYS/INSIDE", "");
    machine_.write('C', "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
    EXPECT_EQ(review("Space Enter Space Space"), 0);
    EXPECT_TRUE(shows("Error opening file: C:\\CONFIG.SYS")) << screen();
    EXPECT_FALSE(shows(autoexec_question)) << screen();
    EXPECT_EQ(machine_.read('C', "AUTOEXEC.BAT"), "PATH=C:\\DOS\r\n");
    EXPECT_FALSE(machine_.exists('C', "CONFIG.OLD"));
    EXPECT_EQ(startup_files_altered, 0);
}

// A CONFIG.SYS that the host holds as a symbolic link (to a file inside the drive or out of
// it) or as a FIFO exists for DOS but does not open: the review stops at the open error,
// and the link, its target and the FIFO stay as they were.
TEST_F(Review, ConfigSysThatIsALinkOrAFifoIsLeftAlone) {
    const std::filesystem::path outside = machine_.root() / "outside.sys";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a link out of the drive", [&] { std::filesystem::create_symlink(outside, machine_.drive('C') / "CONFIG.SYS"); }},
        {"a link inside the drive", [&] { std::filesystem::create_symlink("REAL.SYS", machine_.drive('C') / "CONFIG.SYS"); }},
        {"a link to a device", [&] { std::filesystem::create_symlink("/dev/zero", machine_.drive('C') / "CONFIG.SYS"); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo((machine_.drive('C') / "CONFIG.SYS").c_str(), 0644), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(machine_.drive('C'));
        machine_.make_boot_disk('C');
        machine_.write('C', "REAL.SYS", "FILES=20\r\n");
        machine_.write('C', "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
        {
            std::ofstream(outside) << "FILES=20\r\n";
        }
        c.make();
        const auto type = std::filesystem::symlink_status(machine_.drive('C') / "CONFIG.SYS").type();
        EXPECT_EQ(review("Enter Space Enter Space"), 0);
        EXPECT_TRUE(shows("Error opening file: C:\\CONFIG.SYS")) << screen();
        EXPECT_EQ(std::filesystem::symlink_status(machine_.drive('C') / "CONFIG.SYS").type(), type);
        EXPECT_EQ(machine_.read('C', "REAL.SYS"), "FILES=20\r\n");
        EXPECT_EQ(testing_support::read_host_file(outside), "FILES=20\r\n");
        EXPECT_FALSE(machine_.exists('C', "CONFIG.OLD") || machine_.exists('C', "CONFIG.$$$"));
        EXPECT_EQ(startup_files_altered, 0);
        host_reset();
    }
}

// 300 lines with bare line feeds: the rewrite needs 300 more bytes than the file had.
std::string long_config() {
    std::string text = "FILES=20\n";
    for (int i = 0; i < 300; ++i) text += "REM line " + std::to_string(1000 + i) + "\n";
    return text;
}

TEST_F(Review, FullDiskDuringRewriteKeepsTheOldContent) {
    const std::string old = long_config();
    machine_.write('C', "CONFIG.SYS", old);
    mount_folder('C', ",free=" + std::to_string(old.size() + 64));
    keys("Enter Space");
    clear_rows(4, 0);
    EXPECT_EQ(review_startup_files(), 0);
    EXPECT_TRUE(shows("Error writing to file: C:\\CONFIG.SYS")) << screen();
    EXPECT_EQ(machine_.read('C', "CONFIG.SYS"), old);
    EXPECT_EQ(machine_.read('C', "CONFIG.OLD"), old);
    EXPECT_FALSE(machine_.exists('C', "CONFIG.$$$"));  // the new content that failed goes
    EXPECT_FALSE(shows("saved as")) << screen();
    EXPECT_EQ(startup_files_altered, 0);
}

// Short lines with bare line feeds: the rewrite, with CR LF, is a quarter longer, so a disk
// with room for the file and its backup fills in the middle of the rewrite, while the
// stream still buffers.
TEST_F(Review, FullDiskInTheMiddleOfABufferedRewriteKeepsTheOldContent) {
    std::string old = "FILES=20\n";
    while (old.size() < 120000) old += "abc\n";
    for (bool real_disk : {false, true}) {
        SCOPED_TRACE(real_disk ? "small file system" : "free=");
        host_reset();
        std::unique_ptr<testing_support::SmallDisk> small;
        if (real_disk) {
            small = std::make_unique<testing_support::SmallDisk>(machine_.drive('C'), 256 * 1024);
            if (!small->mounted()) continue;
            machine_.make_boot_disk('C');
        }
        std::filesystem::remove(machine_.drive('C') / "CONFIG.OLD");
        machine_.write('C', "CONFIG.SYS", old);
        mount_folder('C', real_disk ? "" : ",free=" + std::to_string(old.size() + 10000));
        keys("Enter Space");
        clear_rows(4, 0);
        EXPECT_EQ(review_startup_files(), 0);
        EXPECT_TRUE(shows("Error writing to file: C:\\CONFIG.SYS")) << screen();
        EXPECT_FALSE(shows("saved as")) << screen();
        EXPECT_TRUE(machine_.read('C', "CONFIG.SYS") == old);
        EXPECT_TRUE(machine_.read('C', "CONFIG.OLD") == old);
        EXPECT_FALSE(machine_.exists('C', "CONFIG.$$$"));
        EXPECT_EQ(startup_files_altered, 0);
        host_reset();
    }
}

TEST_F(Review, FullDiskDuringAppendCutsItBack) {
    const std::string old_autoexec = "@ECHO OFF\r\n" + std::string(2000, 'R') + "\r\n\x1a";
    machine_.write('C', "CONFIG.SYS", "FILES=99\r\n");
    machine_.write('C', "AUTOEXEC.BAT", old_autoexec);
    // Room for the backup copy and a little more, not for the whole statement.
    mount_folder('C', ",free=" + std::to_string(old_autoexec.size() + 10));
    keys("Enter Space");
    clear_rows(4, 0);
    EXPECT_EQ(review_startup_files(), 0);
    EXPECT_TRUE(shows("Error writing to file: C:\\AUTOEXEC.BAT")) << screen();
    EXPECT_EQ(machine_.read('C', "AUTOEXEC.BAT"), old_autoexec);
    EXPECT_FALSE(machine_.exists('C', "AUTOEXEC.$$$"));
    EXPECT_EQ(startup_files_altered, 0);
}

// A start-up file with the read-only attribute does not open for writing: the change is
// refused with the open error of that path, the file keeps its content, and nothing counts
// as altered.
TEST_F(Review, ReadOnlyStartupFileIsLeftAsItWas) {
    struct Case {
        const char* what;
        const char* file;
        std::string config_sys;
        std::string autoexec_bat;
        std::string message;
    };
    const Case cases[] = {
        {"CONFIG.SYS rewritten", "CONFIG.SYS", "DEVICE=HIMEM.SYS\r\nFILES=20\r\n\x1a", "PATH=C:\\DOS\r\n",
         "(Y/N)? Error opening file.Press any key"},
        {"CONFIG.SYS appended to", "CONFIG.SYS", "DEVICE=HIMEM.SYS\r\n\x1a", "PATH=C:\\DOS\r\n",
         "(Y/N)? Error opening file: C:\\CONFIG.SYSPress any key"},
        {"AUTOEXEC.BAT appended to", "AUTOEXEC.BAT", "FILES=99\r\n", "@ECHO OFF\r\nPATH=C:\\DOS\r\n\x1a",
         "(Y/N)? Error opening file: C:\\AUTOEXEC.BATPress any key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(machine_.drive('C'));
        machine_.make_boot_disk('C');
        machine_.write('C', "CONFIG.SYS", c.config_sys);
        machine_.write('C', "AUTOEXEC.BAT", c.autoexec_bat);
        const std::string old = machine_.read('C', c.file);
        std::filesystem::permissions(machine_.drive('C') / c.file, std::filesystem::perms::owner_read);
        // Yes, then the pause after the error.
        EXPECT_EQ(review("Enter Space"), 0);
        EXPECT_TRUE(shows(c.message)) << screen();
        EXPECT_FALSE(shows("Error writing")) << screen();
        EXPECT_EQ(machine_.read('C', c.file), old);
        EXPECT_FALSE(machine_.exists('C', "CONFIG.$$$") || machine_.exists('C', "AUTOEXEC.$$$"));
        EXPECT_FALSE(shows("saved as")) << screen();
        EXPECT_EQ(startup_files_altered, 0);
        host_reset();
    }
}

// The appended line lands after the text and before an early Ctrl-Z wherever the Ctrl-Z
// falls against the program's transfer blocks; the backup keeps every byte.
TEST_F(Review, AppendFindsTheEndOfTheTextAcrossTransferBlocks) {
    const auto text = [](std::size_t bytes) {
        std::string filler;
        while (filler.size() < bytes) filler += "REM a line of the file\r\n";
        filler.resize(bytes);
        return filler;  // no FILES line; it may end inside a line
    };
    struct Case {
        const char* what;
        std::string text, rest;  // the file is text + rest
    };
    const Case cases[] = {
        {"Ctrl-Z ending a block and the file", text(block_bytes - 1), "\x1a"},
        {"Ctrl-Z ending a block, text hidden behind it", text(block_bytes - 1), "\x1ahidden"},
        {"Ctrl-Z opening the second block, text hidden behind it", text(block_bytes), "\x1ahidden"},
        {"no Ctrl-Z, a whole block", text(block_bytes), ""},
        {"no Ctrl-Z, text ending its line", text(block_bytes - 5) + "\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(machine_.drive('C'));
        machine_.make_boot_disk('C');
        machine_.write('C', "CONFIG.SYS", c.text + c.rest);
        machine_.write('C', "AUTOEXEC.BAT", "PATH C:\\MIVRA\\BIN\r\n");
        // Yes, the pause after "saved as", the pause of the AUTOEXEC.BAT notice.
        EXPECT_EQ(review("Enter Space Space"), 1);
        const std::string line_end = c.text.ends_with("\r\n") ? "" : "\r\n";
        EXPECT_TRUE(machine_.read('C', "CONFIG.SYS") == c.text + line_end + "FILES=99\r\n\x1a");
        EXPECT_TRUE(machine_.read('C', "CONFIG.OLD") == c.text + c.rest);
        EXPECT_FALSE(machine_.exists('C', "CONFIG.$$$"));
        host_reset();
    }
}

TEST_F(Review, FullDiskCreatingConfigSysLeavesNoFile) {
    mount_folder('C', ",free=4");
    keys("Enter Space");
    clear_rows(4, 0);
    EXPECT_EQ(review_startup_files(), 0);
    EXPECT_TRUE(shows("Error writing to file: C:\\CONFIG.SYS")) << screen();
    EXPECT_FALSE(machine_.exists('C', "CONFIG.SYS"));
    EXPECT_FALSE(machine_.exists('C', "CONFIG.$$$"));
}

}  // namespace
