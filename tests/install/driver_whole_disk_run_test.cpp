// Installing onto a whole disk given with --disk: the product into the logical drive D, the
// start-up files reviewed on C, both partitions of one image made by make-hard-disk; runs
// killed at random moments leave C and D old together or new together.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/media/image_store.h"
#include "platform/media/partition_table.h"
#include "support/disk_images.h"
#include "support/distribution_set.h"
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
using testing_support::new_config;
using testing_support::old_config;

// Every component, the destination retyped as D:\MIVRA, both start-up files changed.
const std::string keys_to_d = "Enter Enter*5 Enter Del*49 \"D:\\\\MIVRA\" Enter Swap:A Enter Swap:A Enter Enter*40";

struct WholeDisk {
    fs::path image;
    HardDisk c, d;
};

// 40 MiB: C of 20 MiB with boot files and start-up files, the logical drive D of 20 MiB.
WholeDisk make_disk(const Machine& machine) {
    WholeDisk disk{machine.root() / "disk.img", {}, {}};
    std::string output;
    EXPECT_EQ(testing_support::run_program({(fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk").string(),
                                            "--output", disk.image.string(), "--size", "40", "--logical", "20"},
                                           output),
              0)
        << output;
    media::ImageStore store;
    std::string reason;
    media::DiskLayout layout;
    EXPECT_EQ(media::open_file_store(store, disk.image.string(), false, reason), 0) << reason;
    EXPECT_EQ(media::read_disk_layout(store, layout, reason), 0) << reason;
    if (layout.primaries.empty() || layout.logicals.empty()) return disk;
    disk.c = {disk.image, layout.primaries[0].first * 512, layout.primaries[0].count * 512};
    disk.d = {disk.image, layout.logicals[0].first * 512, layout.logicals[0].count * 512};
    EXPECT_TRUE(testing_support::put_file(disk.c, "IO.SYS", "io"));
    EXPECT_TRUE(testing_support::put_file(disk.c, "MSDOS.SYS", "msdos"));
    EXPECT_TRUE(testing_support::put_file(disk.c, "CONFIG.SYS", old_config));
    EXPECT_TRUE(testing_support::put_file(disk.c, "AUTOEXEC.BAT", "@ECHO OFF\r\n"));
    return disk;
}

std::vector<std::string> arguments(const DistributionSet& set, const WholeDisk& disk) {
    std::vector<std::string> args = set.drive_options;
    args.insert(args.end(), {"--disk", disk.image.string(), "--date", "1994-03-15"});
    return args;
}

TEST(WholeDiskRun, ProductOnDStartUpFilesOnC) {
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    const WholeDisk disk = make_disk(machine);
    const RunResult run = run_minstall(machine, arguments(set, disk), keys_to_d);
    EXPECT_EQ(run.status, 0) << run.dump();
    for (const auto& contents : set.contents)
        for (const auto& [path, content] : contents) EXPECT_EQ(testing_support::get_file(disk.d, "MIVRA/" + path), content) << path;
    EXPECT_EQ(testing_support::get_file(disk.c, "CONFIG.SYS"), new_config);
    EXPECT_EQ(testing_support::get_file(disk.c, "AUTOEXEC.BAT"), "@ECHO OFF\r\n\r\nPATH=D:\\MIVRA\\BIN;%PATH%\r\n\x1a");
    EXPECT_TRUE(testing_support::list_names(disk.c, "MIVRA").empty());
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk.c, report), 0) << report;
    EXPECT_EQ(testing_support::check_volume(disk.d, report), 0) << report;
    EXPECT_FALSE(fs::exists(disk.image.string() + ".journal"));
}

// A logical drive never formatted is D all the same, as DOS letters it, and every call on it
// meets DOS's critical error "unknown media type": the product goes onto C, and the search
// for the boot drive (which looks for D:\IO.SYS) then cancels the program as it would on DOS;
// asked for D, the program meets the error there at once.
TEST(WholeDiskRun, AnUnformattedLogicalDriveFailsAsOnDos) {
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    const WholeDisk disk = make_disk(machine);
    std::string bytes = testing_support::read_host_file(disk.image);
    bytes.replace(disk.d.offset, 512, std::string(512, '\0'));
    testing_support::write_host_file(disk.image, bytes);
    std::string keys_to_c = keys_to_d;
    keys_to_c.replace(keys_to_c.find("D:"), 2, "C:");
    RunResult run = run_minstall(machine, arguments(set, disk), keys_to_c);
    EXPECT_EQ(run.status, 4) << run.dump() << run.error_output;
    EXPECT_NE(run.find("There is an unknown critical error on Drive D."), nullptr) << run.dump();
    EXPECT_EQ(testing_support::get_file(disk.c, "MIVRA/" + set.contents[0].begin()->first), set.contents[0].begin()->second);
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk.c, report), 0) << report;

    run = run_minstall(machine, arguments(set, disk), keys_to_d);
    EXPECT_EQ(run.status, 4) << run.dump();
    EXPECT_NE(run.find("There is an unknown critical error on Drive D."), nullptr) << run.dump();
    EXPECT_EQ(testing_support::read_host_file(disk.image).substr(disk.d.offset, disk.d.bytes),
              bytes.substr(disk.d.offset, disk.d.bytes));
}

// A disk with overlapping drives, or a drive whose FAT copies differ, is refused before the
// dialogue in one line that says how to mend it, and nothing of the image changes.
TEST(WholeDiskRun, OverlapsAndFatCopiesThatDifferAreRefusedBeforeTheDialogue) {
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    const WholeDisk disk = make_disk(machine);
    const std::string original = testing_support::read_host_file(disk.image);
    const std::uint64_t ebr = disk.d.offset / 512 - 63;
    const auto get16 = [&](std::uint64_t at) {
        return static_cast<std::uint8_t>(original[at]) | static_cast<std::uint8_t>(original[at + 1]) << 8;
    };
    // The second FAT starts after the reserved sectors and the first FAT.
    const std::uint64_t second_fat = disk.d.offset + (get16(disk.d.offset + 14) + get16(disk.d.offset + 22)) * 512;
    struct Case {
        const char* name;
        std::uint64_t at;  // the byte changed
        std::string told;
    };
    const Case cases[] = {
        {"D from its own extended boot record", ebr * 512 + 446 + 8,
         "not a usable hard-disk image (logical drive 5 covers the extended boot record at sector " + std::to_string(ebr) +
             ": set them apart with fdisk, then check their volumes with fsck.fat or SCANDISK; nothing was written)"},
        {"D's second FAT unlike its first", second_fat + 100,
         "drive D (logical drive 5): not a usable hard-disk image (its FAT copies differ, as a crash between DOS's "
         "writes of them leaves them: a disk check makes them alike (fsck.fat -a, SCANDISK); nothing was written)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = original;
        bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x3F);
        testing_support::write_host_file(disk.image, bytes);
        const RunResult run = run_minstall(machine, arguments(set, disk), keys_to_d);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.screens.empty()) << run.dump();
        EXPECT_EQ(run.error_output, "minstall: --disk " + disk.image.string() + ": " + c.told + "\n");
        EXPECT_EQ(testing_support::read_host_file(disk.image), bytes);
        EXPECT_FALSE(fs::exists(disk.image.string() + ".journal"));
    }
}

// A disk image whose path holds a comma, a quote and a space is the disk all the same.
TEST(WholeDiskRun, APathWithACommaAQuoteAndASpaceIsTheDisk) {
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    WholeDisk disk = make_disk(machine);
    const fs::path odd = machine.root() / "sets,old" / "my \"disk\".img";
    fs::create_directories(odd.parent_path());
    fs::rename(disk.image, odd);
    disk.image = disk.c.image = disk.d.image = odd;
    const RunResult run = run_minstall(machine, arguments(set, disk), keys_to_d);
    EXPECT_EQ(run.status, 0) << run.dump() << run.error_output;
    EXPECT_EQ(testing_support::get_file(disk.c, "CONFIG.SYS"), new_config);
    EXPECT_EQ(testing_support::get_file(disk.d, "MIVRA/" + set.contents[0].begin()->first), set.contents[0].begin()->second);
}

// A log found beside the disk's image is told as --disk, the option given, whether the disk
// is then used or refused (told before the refusal), never as a drive of the disk or of a
// --drive that comes later.
TEST(WholeDiskRun, ALogFoundBesideTheDiskIsToldAsTheDisk) {
    Machine machine;
    const WholeDisk disk = make_disk(machine);
    const fs::path blank = machine.root() / "blank.img";  // an MBR that holds no partition
    std::string bytes(2 << 20, '\0');
    bytes[510] = '\x55';
    bytes[511] = '\xAA';
    testing_support::write_host_file(blank, bytes);
    fs::create_directories(machine.root() / "e");
    struct Case {
        fs::path image;
        int status;
    };
    for (const Case& c : {Case{disk.image, 0}, Case{blank, 2}}) {
        SCOPED_TRACE(c.image.string());
        const std::string journal = c.image.string() + ".journal";
        testing_support::leave_uncommitted_journal(c.image);
        const RunResult run = run_minstall(
            machine, {"--disk", c.image.string(), "--drive", "E=" + (machine.root() / "e").string(), "--start-drive", "C"},
            "\"q\"");
        EXPECT_EQ(run.status, c.status) << run.error_output;
        const std::string told = "minstall: --disk " + c.image.string() + ": dropped " + journal +
                                 ", the uncommitted changes of a run that did not end\n";
        EXPECT_EQ(run.error_output.rfind(told, 0), 0u) << run.error_output;
        EXPECT_EQ(run.error_output.find("--drive"), std::string::npos) << run.error_output;
        EXPECT_FALSE(fs::exists(journal));
    }
}

// A commit that fails is told as --disk too: the seal's sync made to fail, the whole disk
// keeps none of the run, and the one line says so for the disk the user gave.
TEST(WholeDiskRun, ACommitThatFailsIsToldAsTheDisk) {
    if (!testing_support::on_path("strace")) GTEST_SKIP() << "strace is not installed (scripts/install-packages)";
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    const WholeDisk disk = make_disk(machine);
    const fs::path keys = machine.root() / "to-d.keys";
    std::ofstream(keys) << keys_to_d;
    // The leak check of a sanitizer build cannot run under ptrace, and would change the status.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv = {"env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0",
                                     "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fdatasync", "-e",
                                     "inject=fdatasync:error=EIO:when=1", MINSTALL_BINARY, "--keys", keys.string()};
    for (const std::string& argument : arguments(set, disk)) argv.push_back(argument);
    std::string output;
    EXPECT_EQ(testing_support::run_program(argv, output), 5) << output;
    EXPECT_NE(output.find("minstall: --disk " + disk.image.string() + ": writing failed; the image keeps none of this run's changes\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("--drive"), std::string::npos) << output;
    // Both drives as they were (the data the run put into free clusters is no file's).
    EXPECT_EQ(testing_support::get_file(disk.c, "CONFIG.SYS"), old_config);
    EXPECT_TRUE(testing_support::list_names(disk.d, "MIVRA").empty());
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk.c, report), 0) << report;
    EXPECT_EQ(testing_support::check_volume(disk.d, report), 0) << report;
}

// Killed at random moments: C's start-up files are new exactly when D holds the product.
TEST(WholeDiskRun, KillsLeaveCAndDOldOrNewTogether) {
    Machine machine;
    testing_support::SetOptions options;
    options.installer = std::string(1100000, 'i');  // blocks reach the log well before the end
    const DistributionSet set = make_distribution_set(machine, options);
    const WholeDisk disk = make_disk(machine);
    const fs::path before = machine.root() / "before.img";
    fs::copy_file(disk.image, before);
    const fs::path keys = machine.root() / "to-d.keys";
    std::ofstream(keys) << keys_to_d;
    std::vector<std::string> args = arguments(set, disk);
    args.insert(args.end(), {"--keys", keys.string()});

    const long whole = testing_support::whole_run_microseconds(args);
    ASSERT_GT(whole, 0);

    // A host whose speed changes may let every kill come after the end: then the rounds are
    // run again over half the time, twice at most.
    constexpr int rounds = 12;
    std::mt19937 random(1919);
    int finished_rounds = rounds;
    long span = whole;
    for (int attempt = 0; attempt < 3 && finished_rounds == rounds; ++attempt, span /= 2) {
        const long stretch = span / rounds;
        std::uniform_int_distribution<long> within(0, stretch);
        finished_rounds = 0;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            fs::copy_file(before, disk.image, fs::copy_options::overwrite_existing);
            fs::remove(disk.image.string() + ".journal");
            // However long runs take here, some kills fall as soon as the run's log begins.
            ASSERT_GE(testing_support::run_and_kill(args, disk.image.string() + ".journal", round % 4 == 1,
                                                    round * stretch + within(random)),
                      0);
            testing_support::wait_until_unlocked(disk.image);
            const RunResult next = run_minstall(machine, {"--disk", disk.image.string(), "--start-drive", "C"}, "\"q\"");
            EXPECT_EQ(next.status, 0) << next.error_output;
            const bool finished = testing_support::get_file(disk.d, "MIVRA/BIN/CONFIG.MIV").has_value();
            finished_rounds += finished;
            EXPECT_EQ(testing_support::get_file(disk.c, "CONFIG.SYS"), finished ? new_config : old_config);
            if (!finished) {
                EXPECT_TRUE(testing_support::list_names(disk.d, "MIVRA").empty());
            }
            std::string report;
            EXPECT_EQ(testing_support::check_volume(disk.c, report), 0) << report;
            EXPECT_EQ(testing_support::check_volume(disk.d, report), 0) << report;
        }
    }
    EXPECT_LT(finished_rounds, rounds) << "no kill fell inside a run";
}

}  // namespace
