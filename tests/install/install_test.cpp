// The installation step run whole: the program headless against a distribution set of
// diskette folders in drive A's changer and a fixed disk C, checked by its screens and by
// the files it leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "support/distribution_set.h"
#include "support/run.h"
#include "support/typical_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DistributionSet;
using testing_support::make_distribution_set;
using testing_support::SetOptions;
using testing_support::Machine;
using testing_support::RunResult;
using testing_support::run_minstall;
using testing_support::choose;

// Key script text that types entry into a field, after blanking what the field shows.
std::string retype(const std::string& entry) {
    // Backslashes and quotes are escaped because the entry travels inside a quoted string of the
    // key script. The entry C:\MIVRA, for example, goes into the script with its one backslash
    // doubled.
    std::string quoted;
    for (char c : entry) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    // The 49 deletions match the longest directory entry the tests allow for, so a shorter default
    // or an earlier refused entry is cleared whole. The result holds one Enter, which submits the
    // field, and ends in a space so that callers can append more keys. Where the entry is expected
    // to be refused, they add a second Enter to dismiss the message.
    return "Del*49 \"" + quoted + "\" Enter ";
}

// The set's own drive options come first, then drive C without a free= figure, then the extra
// options. Tests that need a fixed amount of free space build the list themselves instead.
std::vector<std::string> arguments(const Machine& machine, const DistributionSet& set,
                                   const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = set.drive_options;
    args.push_back("--drive");
    args.push_back("C=" + machine.drive('C').string());
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A screen counts once however often the text stands on it, since contains adds 0 or 1. A result
// of 1 therefore means that a single recorded screen showed the text.
int count_screens(const RunResult& run, const std::string& needle) {
    int count = 0;
    for (const auto& screen : run.screens) count += screen.contains(needle);
    return count;
}

// Files left in a folder whose names are those of archive pieces or joined archives.
std::vector<std::string> archives_left(const fs::path& folder) {
    std::vector<std::string> left;
    // Iterating over a missing folder would throw, so a missing folder gives an empty list. An
    // empty result alone does not prove an installation took place, which is why the tests also
    // check the installed files.
    if (!fs::exists(folder)) return left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The match takes in numbered pieces such as OXZIP.001 as well as joined archives such as
        // EXZIP.EXE. It is case-sensitive, and the iterator does not descend into subfolders.
        if (name.find("ZIP.") != std::string::npos) left.push_back(name);
    }
    return left;
}

// Compares every file of one component, given by its row in the set's contents, with what was
// unpacked below the home directory.
void expect_installed(const Machine& machine, const DistributionSet& set, int row,
                      const RunResult& run) {
    for (const auto& [path, content] : set.contents[row]) {
        // A missing file ends this helper before the read below. ASSERT returns from the helper
        // alone, so the calling test goes on, and a loop over several rows still reports on the
        // later ones.
        ASSERT_TRUE(machine.exists('C', "MIVRA/" + path)) << path << "\n" << run.dump();
        EXPECT_EQ(machine.read('C', "MIVRA/" + path), content) << path;
    }
}

TEST(InstallRun, TypicalRunOnTwelveMegabyteSet) {
    Machine machine;
    machine.make_boot_disk();
    const DistributionSet set = make_distribution_set(machine);
    // The key script below holds exactly two swaps, so it fits only a set of three diskettes.
    // Stopping here gives a clearer failure than a script that runs out of step.
    ASSERT_EQ(set.diskettes.size(), 3u);
    // The letters given to choose answer for the components in order; the other tests show the
    // first to be the system, the second Help, the third the example and the fourth the report
    // writer. The first two Enters accept the default source and destination, and each swap
    // answers one diskette prompt.
    const RunResult run = run_minstall(machine, arguments(machine, set),
                                       choose("yyyyy") + "Enter Enter Swap:A Enter Swap:A Enter");

    EXPECT_EQ(run.find("Insert the disk labeled Mivra Oxan System Disk 1"), nullptr) << run.dump();
    // Exactly one screen for each later diskette means that the swap was accepted at the first
    // try, with no repeated prompt.
    EXPECT_EQ(count_screens(run, "Insert the disk labeled Mivra Oxan System Disk 2 in Drive A."), 1)
        << run.dump();
    EXPECT_EQ(count_screens(run, "Insert the disk labeled Mivra Oxan System Disk 3 in Drive A."), 1)
        << run.dump();
    EXPECT_EQ(run.find("Incorrectly labeled disk."), nullptr);
    EXPECT_EQ(run.find("Unable to copy files."), nullptr);
    EXPECT_EQ(machine.read('C', "MIVRA/BIN/OXINST.EXE"), "installer program file");
    for (int row = 0; row < component_count; ++row) expect_installed(machine, set, row, run);
    // After a good unpacking neither the numbered pieces nor the joined archive may remain in the
    // home directory.
    EXPECT_TRUE(archives_left(machine.drive('C') / "MIVRA").empty());
}

// What the run writes into a folder carries the DOS date of --date, as on an image: the
// start-up files it rewrites and the CONFIG.MIV it makes; a copied file keeps its source's
// date and an unpacked one its archive entry's.
TEST(InstallRun, WhatARunWritesIntoAFolderCarriesTheDosDate) {
    Machine machine;
    machine.make_boot_disk();
    machine.write('C', "CONFIG.SYS", testing_support::old_config);
    machine.write('C', "AUTOEXEC.BAT", testing_support::old_autoexec);
    const DistributionSet set = make_distribution_set(machine);
    const RunResult run =
        run_minstall(machine, arguments(machine, set, {"--date", "1994-03-15"}), testing_support::typical_keys);
    ASSERT_EQ(run.status, 0) << run.error_output << run.dump();
    auto date_of = [](std::time_t when) {
        std::tm t{};
        localtime_r(&when, &t);
        return std::to_string(t.tm_year + 1900) + "-" + std::to_string(t.tm_mon + 1) + "-" + std::to_string(t.tm_mday);
    };
    auto local_date = [&](const std::string& path) {
        const auto written = fs::last_write_time(machine.drive('C') / path);
        return date_of(std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written)));
    };
    for (const char* written : {"CONFIG.SYS", "AUTOEXEC.BAT", "MIVRA/BIN/CONFIG.MIV"})
        EXPECT_EQ(local_date(written), "1994-3-15") << written;
    EXPECT_NE(local_date("MIVRA/BIN/OXINST.EXE"), "1994-3-15");
    EXPECT_EQ(local_date("MIVRA/" + set.contents[0].begin()->first), date_of(946684800));  // the entries' time
}

// Diskette 1 is in the drive at the start but holds nothing this choice needs, so the first prompt
// must name diskette 2. The prompt depends on where the chosen pieces lie, not on a fixed sequence
// beginning at 1.
TEST(InstallRun, FirstDisketteOfARunIsAskedForWhenAnotherIsInTheDrive) {
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    // Only the report writer, which lies on diskettes 2 and 3: its files come out whole
    // only when piece 1 came from diskette 2 and piece 2 from diskette 3.
    const RunResult run = run_minstall(machine, arguments(machine, set),
                                       choose("nnnyn") + "Enter Enter Swap:A Enter Swap:A Enter");
    EXPECT_NE(run.find("Insert the disk labeled Mivra Oxan System Disk 2"), nullptr) << run.dump();
    EXPECT_NE(run.find("Insert the disk labeled Mivra Oxan System Disk 3"), nullptr) << run.dump();
    expect_installed(machine, set, report_writer_row, run);
    EXPECT_FALSE(machine.exists('C', "MIVRA/BIN/MIVRA.EXE"));
    EXPECT_TRUE(archives_left(machine.drive('C') / "MIVRA").empty());
}

TEST(InstallRun, DisketteNotReadyWrongLabelAndQuit) {
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    std::vector<std::string> args = arguments(machine, set);
    fs::create_directories(machine.root() / "WRONG");
    args.push_back("--drive");
    args.push_back(testing_support::diskette_drive(machine.root() / "WRONG", "MV12M-OX-9"));
    // Only the system component; at the prompt for diskette 2: no diskette, then the
    // wrong one (medium 4), then Q.
    const RunResult run = run_minstall(
        machine, args,
        choose("ynnnn") + "Enter Enter Eject:A Enter Insert:A=4 Enter \"q\" Enter Enter");

    const auto* not_ready = run.find("Drive A is not ready.");
    ASSERT_NE(not_ready, nullptr) << run.dump();
    EXPECT_TRUE(not_ready->contains(
        "Make sure the diskette is inserted properly and the drive door is closed.\n"
        "Insert the disk labeled Mivra Oxan System Disk 2 in Drive A."));
    EXPECT_NE(run.find("Incorrectly labeled disk.\nInsert the disk labeled Mivra Oxan System Disk 2"),
              nullptr)
        << run.dump();
    EXPECT_NE(run.find("Unable to copy files."), nullptr);
    EXPECT_NE(run.find("Error installing Mivra Oxan."), nullptr) << run.dump();
    EXPECT_EQ(run.status, 5);  // the installation did not complete
    // The first piece stays where it was copied; nothing was unpacked.
    EXPECT_TRUE(machine.exists('C', "MIVRA/OXZIP.001"));
    EXPECT_FALSE(machine.exists('C', "MIVRA/BIN/MIVRA.EXE"));
}

// Each case fixes the free space and compares the whole calculation shown: the shortfall is the
// required bytes less the free bytes, less any credit for files that would be overwritten.
TEST(InstallRun, SpaceShortageShowsTheFiguresAndQuits) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::size_t>> existing;  // files and sizes
        std::string keys;  // after the destination's Enter
        std::vector<std::string> lines;
        // Whether the line about overwritable files is expected. It is checked in both directions,
        // so a credit line that appears without cause fails too.
        bool credit_line;
        std::string components = "yyyyy";
    };
    // With an empty drive, 8029049 - 1048576 = 6980473 bytes are lacking. The existing files add
    // up to 1000 + 24 + 476 = 1500, which lowers that to 6978973. Without the system component,
    // 4812950 - 1048576 = 3764374 are lacking, although the same files are present.
    const Case cases[] = {
        {"empty drive", {}, "\"q\" Enter ",
         {"   8029049 bytes total are required to install Mivra, and",
          "   1048576 bytes are available on the drive you entered.",
          "   6980473 bytes more are required."},
         false},
        // An existing installation is overwritten, so its files count as room.
        {"existing installation",
         {{"MIVRA/BIN/MIVRA.EXE", 1000}, {"MIVRA/BIN/MIVRA.HLX", 24}, {"MIVRA/BIN/OXINST.EXE", 476}},
         "\"y\" Enter \"q\" Enter ",
         {"   8029049 bytes total are required to install Mivra, and",
          "   1048576 bytes are available on the drive you entered.",
          "At least       1500 bytes of existing Mivra system files can be overwritten.",
          "   6978973 bytes more are required."},
         true},
        // Without the system component the same files are no credit.
        {"existing installation, system not chosen",
         {{"MIVRA/BIN/MIVRA.EXE", 1000}, {"MIVRA/BIN/MIVRA.HLX", 24}, {"MIVRA/BIN/OXINST.EXE", 476}},
         "\"q\" Enter ",
         {"   4812950 bytes total are required to install Mivra, and",
          "   1048576 bytes are available on the drive you entered.",
          "   3764374 bytes more are required."},
         false, "nyyyy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        for (const auto& [path, size] : c.existing) machine.write('C', path, std::string(size, 'x'));
        const DistributionSet set = make_distribution_set(machine);
        std::vector<std::string> args = set.drive_options;
        args.push_back("--drive");
        // The free= figure overrides what the host's disk would report, so the numbers on the
        // screen do not depend on the machine running the test. The existing files do not reduce
        // it either.
        args.push_back("C=" + machine.drive('C').string() + ",free=1048576");
        const RunResult run = run_minstall(machine, args, choose(c.components) + "Enter Enter " + c.keys);

        const auto* shortage = run.find("bytes more are required.");
        ASSERT_NE(shortage, nullptr) << run.dump();
        // The leading blanks belong to the match, as the figures are right-aligned in ten columns.
        // The added line break makes sure that nothing follows the expected text.
        for (const auto& line : c.lines) EXPECT_TRUE(shortage->contains(line + "\n")) << line << "\n" << shortage->text();
        EXPECT_EQ(shortage->contains("At least"), c.credit_line);
        EXPECT_TRUE(shortage->contains("Press Q to quit or any other key to continue..."));
        EXPECT_NE(run.find("Error installing Mivra Oxan."), nullptr) << run.dump();
        // The other cases create the home directory themselves through their existing files, so
        // its absence can be checked only here.
        if (c.existing.empty()) {
            EXPECT_FALSE(machine.exists('C', "MIVRA"));  // quitting makes no directory
        }
    }
}

// Where the credit for an existing installation decides: the required bytes less the
// credit fit in the free bytes, to the byte, while the required bytes alone do not.
TEST(InstallRun, TheCreditForAnExistingInstallationDecidesAtTheByte) {
    // 8,029,049 bytes are required, 8,028,160 (245 clusters of 32 KiB) are free: 889 short.
    for (const std::size_t credit : {889u, 888u}) {
        SCOPED_TRACE(credit);
        Machine machine;
        // The other two files take 24 + 476 = 500 bytes, so this one gets the remaining 389 or 388
        // and the three together equal the credit exactly.
        machine.write('C', "MIVRA/BIN/MIVRA.EXE", std::string(credit - 500, 'x'));
        machine.write('C', "MIVRA/BIN/MIVRA.HLX", std::string(24, 'x'));
        machine.write('C', "MIVRA/BIN/OXINST.EXE", std::string(476, 'x'));
        const DistributionSet set = make_distribution_set(machine);
        std::vector<std::string> args = set.drive_options;
        args.push_back("--drive");
        args.push_back("C=" + machine.drive('C').string() + ",free=8028160");
        // The y agrees to overwrite the old installation, and the q ends the run at the shortage.
        // With a credit of 889 there is no shortage to take the q, so it meets a later prompt
        // instead.
        const RunResult run = run_minstall(machine, args, choose("yyyyy") + "Enter Enter \"y\" Enter \"q\" Enter ");
        const auto* shortage = run.find("bytes more are required.");
        // At 889 the credit covers the gap exactly, 8029049 - 889 = 8028160, and equality must
        // count as enough. At 888 one byte is lacking, and the message must say so.
        if (credit == 889) {
            EXPECT_EQ(shortage, nullptr) << run.dump();
        } else {
            ASSERT_NE(shortage, nullptr) << run.dump();
            EXPECT_TRUE(shortage->contains("At least        888 bytes of existing Mivra system files can be overwritten.\n"
                                           "         1 bytes more are required.\n"))
                << shortage->text();
        }
    }
}

// Runs into a shortage on C, dismisses it with a key other than Q and then types a destination on
// D, where no free= limit is set.
TEST(InstallRun, AnyOtherKeyAtAShortageAsksForTheDestinationAgain) {
    // PgDn's scan code is the code of "Q": an extended key is any other key.
    for (const std::string key : {"Enter", "PgDn", "\"n\""}) {
        SCOPED_TRACE(key);
        Machine machine;
        const DistributionSet set = make_distribution_set(machine);
        std::vector<std::string> args = set.drive_options;
        args.push_back("--drive");
        args.push_back("C=" + machine.drive('C').string() + ",free=1048576");
        args.push_back("--drive");
        args.push_back("D=" + machine.drive('D').string());
        args.push_back("--env");
        // With this variable set the run makes the directories but copies nothing, so the test can
        // end at the accepted destination without swapping diskettes.
        args.push_back("MINSTALLNOCOPY=1");
        const RunResult run =
            run_minstall(machine, args, choose("yyyyy") + "Enter Enter " + key + " " + retype("D:\\MIVRA"));
        EXPECT_NE(run.find("bytes more are required."), nullptr) << run.dump();
        // The directory on D can exist only if the destination was asked for again. Its absence on
        // C shows that the space check comes before any directory is made.
        EXPECT_TRUE(machine.exists('D', "MIVRA")) << run.dump();
        EXPECT_FALSE(machine.exists('C', "MIVRA"));
    }
}

TEST(InstallRun, ExistingInstallationIsAskedAboutOnlyForTheSystem) {
    // The text stops just before the answer field, so adding N or Y to it tells the default answer
    // from the one typed.
    const std::string question =
        "A copy of Mivra Oxan has been installed in this directory (it contains\n"
        "the file BIN\\MIVRA.EXE). Do you want to overwrite the copy (Y/N)? ";
    {
        SCOPED_TRACE("system selected: No asks for the destination again, Yes goes on");
        Machine machine;
        machine.write('C', "MIVRA/BIN/MIVRA.EXE", "old");
        const DistributionSet set = make_distribution_set(machine);
        const RunResult run =
            run_minstall(machine, arguments(machine, set, {"--env", "MINSTALLNOCOPY=1"}),
                         choose("yyyyy") + "Enter Enter Enter Enter \"y\" Enter");
        // The third Enter accepts the default N and the fourth confirms the destination once more,
        // which brings the question back with N. That makes two such screens before the y is
        // typed.
        EXPECT_EQ(count_screens(run, question + "N"), 2) << run.dump();
        EXPECT_NE(run.find(question + "Y"), nullptr) << run.dump();
        EXPECT_EQ(machine.read('C', "MIVRA/BIN/MIVRA.EXE"), "old");  // nothing was copied
    }
    {
        SCOPED_TRACE("system not selected: no question");
        Machine machine;
        // The old program file is present here as well, so the missing question can be due only to
        // the choice of components.
        machine.write('C', "MIVRA/BIN/MIVRA.EXE", "old");
        const DistributionSet set = make_distribution_set(machine);
        const RunResult run =
            run_minstall(machine, arguments(machine, set, {"--env", "MINSTALLNOCOPY=1"}),
                         choose("nyyyy") + "Enter Enter");
        EXPECT_EQ(run.find("Do you want to overwrite the copy"), nullptr) << run.dump();
    }
}

// One run takes all the bad entries in turn. This works because each refusal returns to the same
// field, so a wrongly accepted entry would put every later key out of step.
TEST(InstallRun, RefusedSourceAndDestinationEntries) {
    struct Case {
        std::string entry;
        std::string message;
    };
    const Case sources[] = {
        {"B", "Drive B is invalid."},  // one diskette drive
        {"Z", "Drive Z is invalid."},  // no such drive
        {"1", "Drive 1 is invalid."},
    };
    // Drive A is refused as a destination because the script has just chosen it as the source, and
    // CMIVRA because its second character is no colon. The last two entries differ in where the
    // obstacle stands: at the final directory itself, or at its parent.
    const Case destinations[] = {
        {"A:\\MIVRA", "Enter a valid drive letter (A-Z excluding the source drive) followed by a colon."},
        {"CMIVRA", "Enter a valid drive letter (A-Z excluding the source drive) followed by a colon."},
        {"B:\\MIVRA", "Cannot find Drive B. Enter a valid drive letter."},
        {"Q:\\MIVRA", "Invalid drive letter."},
        {"C:\\MY DIR", "Invalid directory name. Directory names cannot include an embedded space."},
        {"C:\\A+B", "Invalid directory name. Directory names cannot include the + character."},
        // The earlier forbidden character is reported, wherever it stands.
        {"C:\\A*B+C", "Invalid directory name. Directory names cannot include the + character."},
        {"C:\\A;B", "Invalid directory name. Directory names cannot include the ; character."},
        // A user's file where a directory of the path should be is kept.
        {"C:\\CONFIG.SYS", "Unable to create the directory C:\\CONFIG.SYS since a file of that name exists."},
        {"C:\\MIVRA\\NEW", "Unable to create the directory C:\\MIVRA since a file of that name exists."},
    };
    Machine machine;
    machine.write('C', "CONFIG.SYS", "FILES=20\r\n");
    machine.write('C', "MIVRA", "a user's file");
    const DistributionSet set = make_distribution_set(machine);
    std::string keys = choose("yyyyy");
    // The first Enter submits the drive letter and the second dismisses the message. The valid A
    // that follows the loop needs just one.
    for (const auto& c : sources) keys += "\"" + c.entry + "\" Enter Enter ";
    keys += "\"A\" Enter ";
    for (const auto& c : destinations) keys += retype(c.entry) + "Enter ";
    keys += retype("C:\\GOOD");
    const RunResult run =
        run_minstall(machine, arguments(machine, set, {"--env", "MINSTALLNOCOPY=1"}), keys);

    for (const auto& c : sources) {
        const auto* screen = run.find(c.message);
        ASSERT_NE(screen, nullptr) << c.message << "\n" << run.dump();
        EXPECT_TRUE(screen->contains("Drive to copy files from: " + c.entry)) << c.entry;
    }
    // Several entries share a message, so the first screen found might belong to another entry.
    // Every screen is searched for one that shows both this entry and its message, and the line
    // break after the entry keeps a longer entry from matching.
    for (const auto& c : destinations) {
        bool shown = false;
        for (const auto& screen : run.screens)
            shown |= screen.contains("Drive and directory to copy files to: " + c.entry + "\n") &&
                     screen.contains(c.message);
        EXPECT_TRUE(shown) << c.entry << ": " << c.message << "\n" << run.dump();
    }
    EXPECT_TRUE(machine.exists('C', "GOOD"));
    EXPECT_FALSE(machine.exists('C', "MY DIR"));
    // Both user files must keep their contents, not merely exist, since a refused path may not
    // replace or empty them.
    EXPECT_EQ(machine.read('C', "CONFIG.SYS"), "FILES=20\r\n");
    EXPECT_EQ(machine.read('C', "MIVRA"), "a user's file");
}

// The default source drive is the drive the program was started from, A when that is C.
TEST(InstallRun, SourceDriveDefaultIsTheStartDrive) {
    for (const char start : {'B', 'D'}) {
        SCOPED_TRACE(start);
        Machine machine;
        const std::string letter(1, start);
        // The keys end with the choice of components, so the run stops at the source field with
        // its default untouched. That is why this test expects status 3 and looks at the last
        // screen.
        const RunResult run = run_minstall(
            machine,
            {"--drive", "A=" + machine.drive('A').string(), "--drive", "B=" + machine.drive('B').string(),
             "--drive", "C=" + machine.drive('C').string(), "--drive", "D=" + machine.drive('D').string(),
             "--start-drive", letter},
            choose("yyyyy"));
        EXPECT_EQ(run.status, 3) << run.dump();
        // The whole row is compared, so nothing may stand after the letter.
        EXPECT_EQ(run.last().rows[7], "Drive to copy files from: " + letter) << run.dump();
    }
}

// B is a source drive only where there are two diskette drives; an empty destination
// drive fails both space readings.
TEST(InstallRun, SecondDisketteDriveAsSourceAndAsEmptyDestination) {
    // With B chosen as the source, A becomes a permitted destination letter, but it holds no
    // diskette. The run has to report this and ask again, after which the entry on C is accepted.
    Machine machine;
    const RunResult run = run_minstall(
        machine,
        {"--drive", "A=", "--drive", "B=" + machine.drive('B').string() + ",label=MV12M-OX-1,type=1.2M",
         "--drive", "C=" + machine.drive('C').string(), "--env", "MINSTALLNOCOPY=1"},
        choose("yyyyy") + "\"B\" Enter " + retype("A:\\MIVRA") + "Enter " + retype("C:\\MIVRA"));
    EXPECT_EQ(run.find("Drive B is invalid."), nullptr) << run.dump();
    const auto* failed = run.find("A hardware error occurred on Drive A. Unable to copy files.");
    ASSERT_NE(failed, nullptr) << run.dump();
    EXPECT_TRUE(failed->contains("Drive A is not ready.\n"
                                 "Make sure the diskette is inserted properly and the drive door is closed.\n"
                                 "A hardware error occurred on Drive A. Unable to copy files.\n"
                                 "Press any key to continue..."))
        << run.dump();
    EXPECT_TRUE(fs::is_directory(machine.drive('C') / "MIVRA")) << run.dump();
}

TEST(InstallRun, RelativeEntryIsTakenUnderTheCurrentDirectory) {
    Machine machine;
    // The directory must exist beforehand: the first entry enters it and then fails at A.B.C, a
    // name with two dots, which DOS does not allow.
    fs::create_directories(machine.drive('C') / "APPS");
    const DistributionSet set = make_distribution_set(machine);
    // A failed walk leaves C:\APPS as drive C's current directory; a relative entry that
    // would pass 49 characters there is refused; a short one lands under C:\APPS.
    const std::string too_long = "C:ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEF";
    const RunResult run = run_minstall(
        machine, arguments(machine, set, {"--env", "MINSTALLNOCOPY=1"}),
        choose("yyyyy") + "Enter " + retype("C:\\APPS\\A.B.C") + "Enter " + retype(too_long) +
            "Enter " + retype("C:MIVRA"));

    EXPECT_NE(run.find("Unable to create the directory C:\\APPS\\A.B.C."), nullptr) << run.dump();
    EXPECT_NE(run.find("Invalid directory name. C:\\APPS\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEF has"),
              nullptr)
        << run.dump();
    EXPECT_NE(run.find("Creating directory C:\\APPS\\MIVRA."), nullptr) << run.dump();
    EXPECT_TRUE(fs::is_directory(machine.drive('C') / "APPS" / "MIVRA"));
    // The length is checked on the complete path before the first directory is made, so no part of
    // the refused path may be left.
    EXPECT_FALSE(machine.exists('C', "APPS/ABCDEFGH"));
}

TEST(InstallRun, NoCopyMakesTheDirectoriesAndReadsNoDiskette) {
    Machine machine;
    // Drive A holds no diskette: any reading of it would show the not-ready message.
    const RunResult run = run_minstall(
        machine,
        {"--drive", "A=", "--drive", "C=" + machine.drive('C').string(), "--start-drive", "C",
         "--env", "MINSTALLNOCOPY=1"},
        choose("yyyyy") + "Enter " + retype("C:\\PROD\\MIVRA"));
    // Started from C, the program offers A as the source.
    EXPECT_NE(run.find("Drive to copy files from: A"), nullptr) << run.dump();
    // DOS makes one directory level at a time, so the parent has to be created and announced
    // before the child.
    EXPECT_NE(run.find("Creating directory C:\\PROD.\nCreating directory C:\\PROD\\MIVRA."), nullptr)
        << run.dump();
    EXPECT_TRUE(fs::is_directory(machine.drive('C') / "PROD" / "MIVRA"));
    EXPECT_EQ(run.find("not ready"), nullptr) << run.dump();
    EXPECT_EQ(run.find("Insert the disk"), nullptr);
    EXPECT_TRUE(fs::is_empty(machine.drive('C') / "PROD" / "MIVRA"));
}

TEST(InstallRun, MissingThirdPieceStopsTheCopy) {
    Machine machine;
    SetOptions options;
    options.format = "360K";
    // The smaller format spreads Help over three diskettes, so the loss of the last piece comes
    // after two good copies. Index 5 below is diskette 6, as the vector counts from 0 while
    // Insert:A=4 counts from 1.
    const DistributionSet set = make_distribution_set(machine, options);
    // On 360K diskettes Help lies on diskettes 4 to 6.
    fs::remove(set.diskettes[5] / "HLPZIP.003");
    const RunResult run = run_minstall(
        machine, arguments(machine, set),
        choose("nynnn") + "Enter Enter Insert:A=4 Enter Swap:A Enter Swap:A Enter Enter Enter");

    EXPECT_NE(run.find("Copying A:HLPZIP.003 to C:\\MIVRA\\HLPZIP.003...Error opening file."),
              nullptr)
        << run.dump();
    EXPECT_NE(run.find("Unable to copy files."), nullptr);
    // Pieces already copied stay after the failure. The unpacked file must be missing, because the
    // archive can be joined only when all its pieces are there.
    EXPECT_TRUE(machine.exists('C', "MIVRA/HLPZIP.001"));
    EXPECT_TRUE(machine.exists('C', "MIVRA/HLPZIP.002"));
    EXPECT_FALSE(machine.exists('C', "MIVRA/HLPZIP.003"));
    EXPECT_FALSE(machine.exists('C', "MIVRA/BIN/MIVRA.HLF"));
}

TEST(InstallRun, FullDiskDuringACopyIsNoGoodCopy) {
    Machine machine;
    SetOptions options;
    // Only the example is chosen: 936,965 bytes are required, and the drive has a little
    // more than that, but the installer file on this diskette is bigger.
    options.installer = std::string(1100000, 'i');
    const DistributionSet set = make_distribution_set(machine, options);
    std::vector<std::string> args = set.drive_options;
    args.push_back("--drive");
    args.push_back("C=" + machine.drive('C').string() + ",free=1048576");
    // The space check passes, with 1048576 - 936965 = 111611 bytes to spare, yet the installer
    // file alone is 51424 bytes larger than the drive. The error appears during writing. Its copy
    // line takes 50 columns and the words before the path 23, so only C:\MIVR fits into the 80
    // columns of the row.
    const RunResult run = run_minstall(machine, args, choose("nnynn") + "Enter Enter Enter Enter");

    // The message follows the copy line and runs on into the next row.
    EXPECT_NE(run.find("OXINST.EXE...Error writing to file: C:\\MIVR\nA\\BIN\\OXINST.EXE\n"), nullptr)
        << run.dump();
    EXPECT_NE(run.find("Unable to copy files."), nullptr);
    EXPECT_EQ(run.status, 5);
    // The partly written file must be removed, so that a cut-off program cannot be taken for a
    // good one.
    EXPECT_FALSE(machine.exists('C', "MIVRA/BIN/OXINST.EXE"));
    EXPECT_EQ(run.find("Copying Mivra Oxan System Disk 2"), nullptr);
}

TEST(InstallRun, FailedUnpackKeepsTheArchive) {
    struct Case {
        const char* name;
        std::string archive;  // the example's whole archive
        std::string error;    // how the archive program's error line starts
    };
    const Case cases[] = {
        {"not an archive", "MZ this is no archive at all", ""},
        {"entry escaping its folder",
         testing_support::make_archive({{"../ESCAPED.TXT", "out"}, {"EXAMPLE/A.TXT", "in"}}),
         "error:  ../ESCAPED.TXT does not name"},
        // Both names cut to AVERYVER.TEX: the second must not overwrite the first.
        {"two names cut to one",
         testing_support::make_archive({{"EXAMPLE/averyveryverylongname.textfile", "one"},
                                        {"EXAMPLE/averyveryverylongname.textfile2", "two"}}),
         "error:  EXAMPLE/averyveryverylongname.textfile2 would overwrite"},
        // C:\MIVRA\ and seven folders of eight characters: past the 66 that DOS allows.
        {"a path longer than DOS allows",
         testing_support::make_archive({{"FOLDER01/FOLDER02/FOLDER03/FOLDER04/FOLDER05/FOLDER06/FOLDER07/A.TXT", "deep"}}),
         "error:  FOLDER01/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        const DistributionSet set = make_distribution_set(machine);
        // The example lies whole on diskette 2.
        {
            std::ofstream out(set.diskettes[1] / "EXZIP.001", std::ios::binary);
            out << c.archive;
        }
        const RunResult run = run_minstall(machine, arguments(machine, set),
                                           choose("nnynn") + "Enter Enter Swap:A Enter Enter Enter");
        EXPECT_NE(run.find("Error unzipping EXZIP.EXE. Files may be missing."), nullptr)
            << run.dump();
        EXPECT_EQ(run.find("Erasing EXZIP.EXE"), nullptr);
        // The archive program's error starts a line of its own.
        if (!c.error.empty()) {
            EXPECT_NE(run.find("\nUnzipping files...\n" + c.error), nullptr) << run.dump();
        }
        EXPECT_EQ(machine.read('C', "MIVRA/EXZIP.EXE"), c.archive);
        EXPECT_NE(run.find("Error installing Mivra Oxan."), nullptr) << run.dump();
        EXPECT_FALSE(fs::exists(machine.drive('C') / "ESCAPED.TXT"));
        EXPECT_FALSE(fs::exists(machine.root() / "ESCAPED.TXT"));
        if (machine.exists('C', "MIVRA/EXAMPLE/AVERYVER.TEX")) {
            EXPECT_EQ(machine.read('C', "MIVRA/EXAMPLE/AVERYVER.TEX"), "one");
        }
        EXPECT_FALSE(machine.exists('C', "MIVRA/FOLDER01/FOLDER02/FOLDER03/FOLDER04/FOLDER05/FOLDER06"));
    }
}

TEST(InstallRun, SourceDriveThatCannotBeMeasuredAsksForDiskOne) {
    Machine machine;
    // The script accepts the source, ejects the diskette and then confirms the destination, so the
    // size of the source drive is first wanted when the drive is empty. Diskette 1 answers that
    // request, and the later swap brings diskette 2 with the example.
    const DistributionSet set = make_distribution_set(machine);
    // The diskette comes out before the destination is confirmed.
    const RunResult run =
        run_minstall(machine, arguments(machine, set),
                     choose("nnynn") + "Enter Eject:A Enter Insert:A=1 Enter Swap:A Enter");
    const auto* asked = run.find("Insert the disk labeled Mivra Oxan System Disk 1 in Drive A.");
    ASSERT_NE(asked, nullptr) << run.dump();
    EXPECT_TRUE(asked->contains("Drive A is not ready."));
    expect_installed(machine, set, example_row, run);
}

TEST(InstallRun, SourceDrivesTooSmallForTheSetAreRefused) {
    struct Case {
        const char* total;
        std::string message;
    };
    const Case cases[] = {
        // The system archive would need ten pieces.
        {"150000",
         "The Mivra Oxan System files would take 10 diskettes of this size; a component\n"
         "can have at most 9 pieces."},
        {"60000", "Drive A holds only 60000 bytes, too few for a distribution diskette."},
    };
    // The total= figure sets the capacity of drive A. At 150000 bytes the plan fails on the number
    // of pieces, 10 against a limit of 9; at 60000 the diskette itself is refused. Both must
    // happen before any diskette is asked for.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        Machine machine;
        machine.write('A', "OXINST.EXE", "installer");
        // A drive of no known format: the labels carry no type.
        const RunResult run = run_minstall(
            machine,
            {"--drive", "A=" + machine.drive('A').string() + ",label=MV-OX-1,total=" + c.total,
             "--drive", "C=" + machine.drive('C').string()},
            choose("ynnnn") + "Enter Enter Enter Enter");
        EXPECT_NE(run.find(c.message), nullptr) << run.dump();
        EXPECT_NE(run.find("Unable to copy files."), nullptr);
        EXPECT_EQ(run.find("Insert the disk labeled"), nullptr);
        EXPECT_NE(run.find("Error installing Mivra Oxan."), nullptr);
    }
}

// The Overview's run on a set built by the set builder: FAT12 images of the demo
// components, their archives padded to the catalogue's sizes so that the diskettes fill
// as the plan says.
TEST(InstallRun, TypicalRunOnBuiltImageSet) {
    const fs::path tool = fs::path(MINSTALL_BINARY_DIR) / "make_diskettes";
    // The set builder is a separate program, and the test is skipped rather than failed where it
    // has not been built.
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not built";
    Machine machine;
    machine.make_boot_disk();
    const fs::path components = fs::path(MINSTALL_BINARY_DIR) / "demo" / "components";
    std::string output;
    // The variable tells mtools to leave out its sanity checks on disk images. It must be set
    // before the builder starts, since a child process inherits the environment as it is then.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ASSERT_EQ(testing_support::run_program({tool.string(), "--output", (machine.root() / "set").string(),
                                            "--components", components.string(), "--format", "1.2M"},
                                           output),
              0)
        << output;
    std::vector<std::string> args;
    // Repeating the option for drive A fills its changer in order, so the first image is in the
    // drive at the start and each swap moves to the next.
    for (int n = 1; n <= 3; ++n) {
        const fs::path image = machine.root() / "set" / ("DISK" + std::to_string(n) + ".IMG");
        ASSERT_TRUE(fs::exists(image)) << output;
        args.push_back("--drive");
        args.push_back("A=" + image.string());
    }
    args.push_back("--drive");
    args.push_back("C=" + machine.drive('C').string());
    const RunResult run = run_minstall(machine, args,
                                       choose("yyyyy") + "Enter Enter Swap:A Enter Swap:A Enter");

    EXPECT_EQ(run.find("Insert the disk labeled Mivra Oxan System Disk 1"), nullptr) << run.dump();
    EXPECT_EQ(count_screens(run, "Insert the disk labeled Mivra Oxan System Disk 2 in Drive A."), 1);
    EXPECT_EQ(count_screens(run, "Insert the disk labeled Mivra Oxan System Disk 3 in Drive A."), 1);
    EXPECT_EQ(run.find("Unable to copy files."), nullptr) << run.dump();
    // Starting from 0 turns a missing file into a plain mismatch below, where file_size would
    // throw.
    std::uintmax_t installer_bytes = 0;
    if (machine.exists('C', "MIVRA/BIN/OXINST.EXE"))
        installer_bytes = fs::file_size(machine.drive('C') / "MIVRA" / "BIN" / "OXINST.EXE");
    EXPECT_EQ(installer_bytes, installer_size);
    // Every demo file lands under the home directory with its folders.
    for (const auto& component : fs::directory_iterator(components))
        for (const auto& file : fs::recursive_directory_iterator(component.path())) {
            // The recursive walk also yields the folders, which are covered by the paths of the
            // files in them.
            if (!file.is_regular_file()) continue;
            // The path is taken relative to the component's folder, so that folder's own name does
            // not appear under the home directory. The generic form has forward slashes, as the
            // paths given to the machine do.
            const std::string relative = fs::relative(file.path(), component.path()).generic_string();
            EXPECT_TRUE(machine.exists('C', "MIVRA/" + relative)) << relative;
        }
    EXPECT_TRUE(archives_left(machine.drive('C') / "MIVRA").empty());
}

}  // namespace
