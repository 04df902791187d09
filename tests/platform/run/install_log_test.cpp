// The installation log line by line: each DOS call that changes a drive gives one line
// with the full DOS path, calls that fail or only read give none, and the end line names
// the status.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "platform/dos.h"
#include "platform/run/records.h"
#include "support/disk_images.h"
#include "support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MachineTest;

class InstallLogTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        mount_folder('C');
        mount_folder('A', ",readonly");
        log_path_ = machine_.root() / "install.log";
        std::string error;
        ASSERT_EQ(machine::open_install_log(log_path_.string(), error), 0) << error;
        machine::log_run_start("minstall test");
    }
    // The log so far, each line without its date and time.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(log_path_);
        for (std::string line; std::getline(in, line);) {
            EXPECT_GT(line.size(), 20u) << line;
            out.push_back(line.substr(20));
        }
        return out;
    }
    // The changes of EveryChangeIsOneLineWithItsFullPath on drive letter (C or D), and what
    // fails there; the log's lines for them, without the start and end lines.
    static std::vector<std::string> change_files(char letter) {
        const std::string drive(1, letter);
        dos_select_drive(letter - 'A' + 1);
        EXPECT_EQ(dos_make_directory("MIVRA"), 0);
        EXPECT_EQ(dos_change_directory("MIVRA"), 0);
        EXPECT_EQ(write_dos("notes.txt", "twelve bytes"), 12);
        EXPECT_EQ(write_dos("NOTES.TXT", "again"), 5);
        EXPECT_EQ(dos_truncate("NOTES.TXT", 2), 0);
        EXPECT_EQ(dos_rename("NOTES.TXT", drive + ":\\MIVRA\\NOTES.OLD"), 0);
        // A handle opened for writing but never written gives no line.
        const int handle = dos_open("NOTES.OLD", dos_write_only);
        EXPECT_GE(handle, 0);
        dos_close(handle);
        // What fails changes nothing and is not logged: a second directory of the same name,
        // a missing file, a write-protected drive.
        EXPECT_NE(dos_make_directory(drive + ":\\MIVRA"), 0);
        EXPECT_NE(dos_delete("MISSING.TXT"), 0);
        EXPECT_LT(dos_create("A:\\NEW.TXT"), 0);
        EXPECT_EQ(dos_delete("..\\MIVRA\\NOTES.OLD"), 0);
        EXPECT_EQ(dos_change_directory("\\"), 0);
        EXPECT_EQ(dos_remove_directory(drive + ":MIVRA"), 0);
        const std::string at = drive + ":\\MIVRA";
        return {
            "mkdir    " + at,
            "created  " + at + "\\NOTES.TXT",
            "written  " + at + "\\NOTES.TXT 12 bytes",
            "emptied  " + at + "\\NOTES.TXT",
            "written  " + at + "\\NOTES.TXT 5 bytes",
            "cut      " + at + "\\NOTES.TXT to 2 bytes",
            "renamed  " + at + "\\NOTES.TXT to " + at + "\\NOTES.OLD",
            "deleted  " + at + "\\NOTES.OLD",
            "rmdir    " + at,
        };
    }
    fs::path log_path_;
};

TEST_F(InstallLogTest, EveryChangeIsOneLineWithItsFullPath) {
    std::vector<std::string> expected = {"started  minstall test"};
    for (const auto& line : change_files('C')) expected.push_back(line);
    machine::log_run_end(4);
    expected.push_back("ended    status 4 (aborted after a critical error)");
    EXPECT_EQ(lines(), expected);
}

// A hard-disk image logs the same lines as a folder, its written sizes included.
TEST_F(InstallLogTest, AHardDiskImageGivesTheSameLines) {
    const auto disk = testing_support::make_hard_disk(machine_.root() / "hd.img", 16, true);
    ASSERT_FALSE(disk.image.empty());
    mount("D=" + disk.image.string());
    std::vector<std::string> expected = {"started  minstall test"};
    for (const auto& line : change_files('D')) expected.push_back(line);
    EXPECT_EQ(lines(), expected);
}

TEST_F(InstallLogTest, ProgramLinesNameBothFilesInFull) {
    write_host('C', "CONFIG.SYS", "FILES=20\r\n");
    dos_select_drive(3);
    log_backup("config.sys", "C:CONFIG.OLD");
    log_copied("A:\\OXZIP.001", "OXZIP.001");
    const std::vector<std::string> expected = {
        "started  minstall test",
        "backup   C:\\CONFIG.OLD of C:\\CONFIG.SYS",
        "copied   C:\\OXZIP.001 from A:\\OXZIP.001",  // no such file: no size
    };
    EXPECT_EQ(lines(), expected);
    log_unpacked("CONFIG.SYS", "OXZIP.EXE");
    EXPECT_EQ(lines().back(), "unpacked C:\\CONFIG.SYS 10 bytes from C:\\OXZIP.EXE");
}

// Each line begins with the host's local date and time of the change, year, month, day,
// hour, minute, second ("1994-03-15 13:45:30 "), read back here as that local time.
TEST_F(InstallLogTest, EachLineBeginsWithItsLocalDateAndTime) {
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(write_dos("C:\\NOTES.TXT", "twelve bytes"), 12);
    const std::time_t after = std::time(nullptr);
    std::ifstream in(log_path_);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        SCOPED_TRACE(line);
        std::tm t{};
        char end = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                              &t.tm_min, &t.tm_sec, &end),
                  7);
        EXPECT_EQ(line.substr(4, 1) + line.substr(7, 1) + line.substr(10, 1) + line.substr(13, 1) + line.substr(16, 1), "-- ::");
        EXPECT_EQ(end, ' ');
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        t.tm_isdst = -1;
        const std::time_t when = std::mktime(&t);
        EXPECT_GE(when, before - 1);
        EXPECT_LE(when, after + 1);
    }
    EXPECT_GE(count, 2);  // the start and the file written
}

}  // namespace
