// Copying a file and joining archive pieces, run on the hosted machine inside the test.
#include <gtest/gtest.h>

#include <fstream>

#include "console/console.h"
#include "platform/run/host_setup.h"
#include "support/distribution_set.h"
#include "install/install.h"
#include "support/machine_fixture.h"
#include "support/run.h"
#include "support/small_disk.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Machine;

// The bytes run through all the values 0 to 250 and repeat every 251; byte 36, for example, is 252
// % 251 = 1. As 251 is prime, the pattern does not line up with blocks of a power of two: data
// taken from 512 bytes too far on differs, since 512 % 251 is 10.
std::string pattern(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(i * 7 % 251);
    return text;
}

// Drive C (current, its root current) and drive D, both folders; C may be nearly full.
class HostedFiles : public testing_support::MachineTest {
protected:
    // c_options is added straight after the C folder, so it must bring its own comma, as in
    // ",free=65536". An ASSERT that fails in here leaves only this function, and the calling test
    // carries on.
    void start(const std::string& c_options = "") {
        // The unnamed stream is closed at the end of this statement, so the key file is complete
        // before host_start is given its name.
        std::ofstream(machine_.root() / "keys.txt") << "Enter*20";
        HostOptions options;
        options.drives = {"C=" + machine_.drive('C').string() + c_options,
                          "D=" + machine_.drive('D').string()};
        options.start_drive = 'C';
        options.keys = (machine_.root() / "keys.txt").string();
        std::string error;
        ASSERT_EQ(host_start(options, error), 0) << error;
        // keep_going is shared by the whole process and a failed join leaves it at 0, so it is set
        // again for each test.
        keep_going = 1;
    }
    // Returns false if the file cannot be opened or its time cannot be read; once opened, the
    // handle is closed in both cases.
    static bool stamp(const std::string& path, std::uint16_t& date, std::uint16_t& time) {
        const int handle = dos_open(path, dos_read_only);
        if (handle < 0) return false;
        const bool ok = dos_get_file_time(handle, date, time) == 0;
        dos_close(handle);
        return ok;
    }
};

TEST_F(HostedFiles, CopyReplacesTheDestinationWithDataDateAndTime) {
    const std::string data = pattern(3 * block_bytes + 17);  // several blocks and a bit
    machine_.write('D', "SOURCE.DAT", data);
    const fs::path source = machine_.drive('D') / "SOURCE.DAT";
    // The source is made 400 days older so that a copy stamped with the current time cannot match
    // by chance.
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(24 * 400));
    // The old destination is longer than the source, five blocks against three and 17 bytes, so
    // any old data left behind the new end would show.
    machine_.write('C', "COPY.DAT", std::string(5 * block_bytes, 'x'));
    start();

    EXPECT_EQ(copy_file("D:\\SOURCE.DAT", "C:\\COPY.DAT"), 1);
    EXPECT_EQ(machine_.read('C', "COPY.DAT"), data);
    std::uint16_t source_date = 0, source_time = 0, copy_date = 0, copy_time = 0;
    ASSERT_TRUE(stamp("D:\\SOURCE.DAT", source_date, source_time));
    ASSERT_TRUE(stamp("C:\\COPY.DAT", copy_date, copy_time));
    EXPECT_EQ(copy_date, source_date);
    EXPECT_EQ(copy_time, source_time);
}

TEST_F(HostedFiles, EmptySourceGivesAnEmptyCopy) {
    machine_.write('D', "EMPTY.DAT", "");
    start();
    EXPECT_EQ(copy_file("D:\\EMPTY.DAT", "C:\\EMPTY.DAT"), 1);
    // Existence is checked apart from the content, to tell an empty copy from no copy.
    EXPECT_TRUE(machine_.exists('C', "EMPTY.DAT"));
    EXPECT_EQ(machine_.read('C', "EMPTY.DAT"), "");
}

TEST_F(HostedFiles, MissingSourceLeavesNoCopy) {
    start();
    EXPECT_EQ(copy_file("D:\\NONE.DAT", "C:\\NONE.DAT"), 0);
    EXPECT_NE(screen().find("Error opening file."), std::string::npos) << screen();
    EXPECT_FALSE(machine_.exists('C', "NONE.DAT"));
}

TEST_F(HostedFiles, FullDiskFailsTheCopyAndLeavesNoTruncatedFile) {
    machine_.write('D', "BIG.DAT", pattern(200000));
    // The source has 200,000 bytes and the drive 65,536 free, so the copy cannot be completed, and
    // the part already written must be gone afterwards.
    start(",free=65536");
    EXPECT_EQ(copy_file("D:\\BIG.DAT", "C:\\BIG.DAT"), 0);
    EXPECT_NE(screen().find("Error writing to file: C:\\BIG.DAT"), std::string::npos) << screen();
    EXPECT_FALSE(machine_.exists('C', "BIG.DAT"));
}

TEST_F(HostedFiles, FullHostDiskFailsTheCopyAndGivesBackItsSpace) {
    // The small disk must be in place before anything is put on C. Its 262,144 bytes are too few
    // for BIG.DAT with 400,000 but enough for FITS.DAT with 200,000. No free= option is given, so
    // the failure comes from the host's own file system.
    testing_support::SmallDisk small(machine_.drive('C'), 256 * 1024);
    if (!small.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
    const std::uint64_t free_before = small.free_bytes();
    machine_.write('D', "BIG.DAT", pattern(400000));
    machine_.write('D', "FITS.DAT", pattern(200000));
    start();
    EXPECT_EQ(copy_file("D:\\BIG.DAT", "C:\\BIG.DAT"), 0);
    EXPECT_NE(screen().find("Error writing to file: C:\\BIG.DAT"), std::string::npos) << screen();
    EXPECT_FALSE(machine_.exists('C', "BIG.DAT"));
    EXPECT_EQ(small.free_bytes(), free_before);
    // A copy that fits keeps no more space than its data.
    EXPECT_EQ(copy_file("D:\\FITS.DAT", "C:\\FITS.DAT"), 1) << screen();
    // Comparing inside EXPECT_TRUE keeps 200,000 bytes of data out of a failure message.
    EXPECT_TRUE(machine_.read('C', "FITS.DAT") == pattern(200000));
    EXPECT_LE(free_before - small.free_bytes(), 200000u + 65536u);
    // The host is reset while small still exists, as small is destroyed only when the test body
    // ends.
    host_reset();
}

TEST_F(HostedFiles, JoinStopsAtAMissingPieceAndKeepsWhatItJoined) {
    machine_.write('C', "EXZIP.001", "first piece|");
    machine_.write('C', "EXZIP.002", "second piece|");
    // The older archive must be replaced, not added to: the result below holds only the two
    // pieces.
    machine_.write('C', "EXZIP.EXE", "an older archive");
    start();
    // The number is the count of pieces expected and "EX" the start of their names, giving
    // EXZIP.001 to EXZIP.003 in the current directory, the root of C.
    join_and_unpack(3, "EX");
    EXPECT_EQ(keep_going, 0);
    EXPECT_NE(screen().find("Error opening file: EXZIP.003"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("Unzipping"), std::string::npos);
    EXPECT_EQ(machine_.read('C', "EXZIP.EXE"), "first piece|second piece|");
    EXPECT_FALSE(machine_.exists('C', "EXZIP.001"));
    EXPECT_FALSE(machine_.exists('C', "EXZIP.002"));
}

TEST_F(HostedFiles, JoinOfThreePiecesUnpacksAndErasesTheArchive) {
    const testing_support::Files files = {{"EXAMPLE/ONE.TXT", "one"}, {"TWO.TXT", pattern(40000)}};
    const std::string archive = testing_support::make_archive(files);
    // The division rounds down and the last piece takes the rest: 100 bytes would be cut into 33,
    // 33 and 34. The cuts ignore the archive's structure, so it is whole again only when joined in
    // order.
    const std::size_t third = archive.size() / 3;
    machine_.write('C', "EXZIP.001", archive.substr(0, third));
    machine_.write('C', "EXZIP.002", archive.substr(third, third));
    machine_.write('C', "EXZIP.003", archive.substr(2 * third));
    start();
    join_and_unpack(3, "EX");
    EXPECT_EQ(keep_going, 1) << screen();
    for (const auto& [path, content] : files) EXPECT_EQ(machine_.read('C', path), content) << path;
    for (const char* name : {"EXZIP.001", "EXZIP.002", "EXZIP.003", "EXZIP.EXE"})
        EXPECT_FALSE(machine_.exists('C', name)) << name;
}

TEST_F(HostedFiles, FullDiskDuringTheJoinStopsBeforeUnpacking) {
    // The pieces need not form a real archive, as unpacking is never reached. The first fits in
    // the free space and the second, with 300,000 bytes against 131,072, does not.
    machine_.write('C', "EXZIP.001", pattern(10000));
    machine_.write('C', "EXZIP.002", pattern(300000));
    start(",free=131072");
    join_and_unpack(2, "EX");
    EXPECT_EQ(keep_going, 0);
    EXPECT_NE(screen().find("Error writing to file: EXZIP.EXE"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("Unzipping"), std::string::npos);
    // Unlike a failed copy_file, a failed join leaves its incomplete output on the disk.
    EXPECT_TRUE(machine_.exists('C', "EXZIP.EXE"));
}

}  // namespace

namespace {

int not_ready_count = 0;
// Counts the drive-not-ready errors, looking only at the low byte of the code, and then hands each
// error on to on_critical_error, whose answer is returned unchanged.
CriticalAction counting_handler(int drive, int error_code) {
    if ((error_code & 0xFF) == dos_error_not_ready) ++not_ready_count;
    return on_critical_error(drive, error_code);
}

// The space of a destination drive is read a second time when the first reading fails;
// an empty diskette drive fails both, and the destination is asked for again.
TEST(DestinationSpace, AFailedReadingIsTriedOnceMore) {
    Machine machine;
    HostOptions options;
    options.drives = {"A=" + machine.drive('A').string(), "B=", "C=" + machine.drive('C').string()};
    options.start_drive = 'A';
    options.keys = "/dev/null";
    std::string error;
    ASSERT_EQ(host_start(options, error), 0) << error;
    // Del*49 clears the offered text before a path is typed, first for B and then for C. The four
    // backslashes are two in the key script, which stand for the single one in C:\MIVRA.
    ASSERT_EQ(host_set_key_script("Del*49 \"B:\\\\MIVRA\" Enter Enter Del*49 \"C:\\\\MIVRA\" Enter", error), 0)
        << error;
    for (auto& row : components) row.selected = 0;
    install_system = 0;
    keep_going = 1;
    source_drive = "A";
    dos_set_critical_handler(counting_handler);
    not_ready_count = 0;
    choose_destination();
    // Both counts come from B: the first reading and its one repeat. Drive C must add none.
    EXPECT_EQ(not_ready_count, 2);
    EXPECT_EQ(home_dir, "C:\\MIVRA");
    EXPECT_TRUE(fs::is_directory(machine.drive('C') / "MIVRA"));
    host_reset();
}

}  // namespace
