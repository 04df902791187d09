// A typical run into qcow2 disks that qemu-img made from the same raw disk (versions 2 and
// 3, clusters of 512 bytes to 2 MiB, compressed clusters): qemu-img check clean, qemu-img
// compare says each holds what the same run leaves in the raw disk, and the disk it holds is
// fsck-clean with the files there. Then the run, or the process that copies its commit in,
// killed just before a write-side call (support/preload/kill_at_call.cpp counts them): the
// file, read at once, passes qemu-img check (a leaked cluster allowed, status 3), holding the
// old start-up files when the run itself was killed; after the next start it holds the old
// tree or the installed one, check-clean with no leak, and a killed run's clusters are cut
// off again. A sample of the calls here; MINSTALL_KILL_EVERY=1 (scripts/kill-sweep) takes
// every call and the next start after each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/byte_order.h"
#include "support/disk_images.h"
#include "support/distribution_set.h"
#include "support/kill_points.h"
#include "support/run.h"
#include "support/typical_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HardDisk;
using testing_support::DistributionSet;
using testing_support::make_distribution_set;
using testing_support::Machine;

class Qcow2Runs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::on_path("qemu-img")) GTEST_SKIP() << "qemu-img is not installed (scripts/install-packages)";
        set_ = make_distribution_set(machine_);
        raw_ = testing_support::make_hard_disk(machine_.root() / "hd.img", 40, true);
        for (const auto& [name, content] : {std::pair<std::string, std::string>{"IO.SYS", "io"},
                                            {"MSDOS.SYS", "msdos"},
                                            {"CONFIG.SYS", testing_support::old_config},
                                            {"AUTOEXEC.BAT", testing_support::old_autoexec}})
            ASSERT_TRUE(testing_support::put_file(raw_, name, content));
        // A file of zeros, which qemu-img leaves in clusters it does not allocate: the run's
        // files go after it, into new clusters that hold some of its clusters too.
        ASSERT_TRUE(testing_support::put_file(raw_, "DOS/ZEROS.BIN", std::string(3u << 20, '\0')));
        // Text the compressed disks hold in compressed clusters that the run writes over.
        std::string text;
        for (int line = 0; text.size() < (1u << 20); ++line) text += "line " + std::to_string(line) + " of the old notes\r\n";
        ASSERT_TRUE(testing_support::put_file(raw_, "DOS/NOTES.TXT", text));
        fs::copy_file(raw_.image, raw_before_);
        std::ofstream(keys_) << testing_support::typical_keys;
    }

    // The raw disk made into a qcow2 at before_ by qemu-img convert with these options.
    void make_qcow2(const std::vector<std::string>& options) {
        std::vector<std::string> argv = {"qemu-img", "convert", "-f", "raw", "-O", "qcow2"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {raw_before_.string(), before_.string()});
        fs::remove(before_);
        std::string output;
        ASSERT_EQ(testing_support::run_program(argv, output), 0) << output;
    }

    // One run on image with the kill library preloaded and these variables set; its status.
    // With frozen_clock the time of day stands still (libfaketime), so that two runs stamp
    // their files alike.
    int run(const fs::path& image, const std::vector<std::string>& variables, std::string* told = nullptr) {
        std::vector<std::string> argv = {"env", "LD_PRELOAD=" MINSTALL_KILL_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        if (frozen_clock) {
            argv[1] += ":" + faketime_library;
            argv.insert(argv.end(), {"FAKETIME=1994-03-15 10:00:00", "FAKETIME_DONT_FAKE_MONOTONIC=1", "NO_FAKE_STAT=1"});
        }
        argv.insert(argv.end(), variables.begin(), variables.end());
        argv.push_back(MINSTALL_BINARY);
        argv.insert(argv.end(), set_.drive_options.begin(), set_.drive_options.end());
        argv.insert(argv.end(), {"--drive", "C=" + image.string(), "--date", "1994-03-15", "--keys", keys_.string()});
        std::string output;
        const int status = testing_support::run_program(argv, output);
        testing_support::wait_until_unlocked(image);
        if (told) *told = output;
        return status;
    }
    int run_fresh(const std::vector<std::string>& variables, std::string* told = nullptr) {
        fs::copy_file(before_, image_, fs::copy_options::overwrite_existing);
        fs::remove(image_.string() + ".journal");
        return run(image_, variables, told);
    }

    // qemu-img check's status on the image (0 clean, 3 leaked clusters only), its report.
    int check(std::string& report) { return testing_support::run_program({"qemu-img", "check", image_.string()}, report); }
    bool to_raw(std::string& output) {
        fs::remove(raw_.image);
        return testing_support::run_program({"qemu-img", "convert", "-f", "qcow2", "-O", "raw", image_.string(), raw_.image.string()},
                                            output) == 0;
    }

    bool frozen_clock = false;
    const std::string faketime_library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    Machine machine_;
    DistributionSet set_;
    HardDisk raw_;
    fs::path raw_before_ = machine_.root() / "raw-before.img", before_ = machine_.root() / "before.qcow2",
             image_ = machine_.root() / "hd.qcow2", keys_ = machine_.root() / "typical.keys";
};

TEST_F(Qcow2Runs, ATypicalRunLeavesWhatItLeavesInTheRawDisk) {
    if (!fs::exists(faketime_library)) GTEST_SKIP() << "libfaketime is not installed (scripts/install-packages)";
    frozen_clock = true;
    const fs::path raw_installed = machine_.root() / "raw-installed.img";
    fs::copy_file(raw_before_, raw_installed);
    ASSERT_EQ(run(raw_installed, {}), 0);
    const std::vector<std::vector<std::string>> variants = {
        {},                                  // version 3, 64 KiB clusters
        {"-o", "compat=0.10"},               // version 2
        {"-o", "cluster_size=512"},
        {"-o", "cluster_size=2M"},
        {"-c"},                              // compressed clusters
        {"-c", "-o", "cluster_size=4096,compat=0.10"},
        {"-c", "-o", "compression_type=zstd"},
        {"-o", "cluster_size=16k,refcount_bits=1"},
    };
    for (const auto& options : variants) {
        std::string named;
        for (const std::string& option : options) named += option + " ";
        SCOPED_TRACE("qemu-img convert -O qcow2 " + named);
        make_qcow2(options);
        std::string told, report;
        ASSERT_EQ(run_fresh({}, &told), 0) << told;
        EXPECT_FALSE(fs::exists(image_.string() + ".journal"));
        if (named.find("2M") == std::string::npos) {  // a 2 MiB cluster already holds all the run writes
            EXPECT_GT(fs::file_size(image_), fs::file_size(before_)) << "the run took new clusters";
        }
        EXPECT_EQ(check(report), 0) << report;
        EXPECT_EQ(testing_support::run_program({"qemu-img", "compare", "-f", "raw", "-F", "qcow2", raw_installed.string(), image_.string()},
                                               report),
                  0)
            << report;
        ASSERT_TRUE(to_raw(report)) << report;
        EXPECT_EQ(testing_support::check_volume(raw_, report), 0) << report;
        EXPECT_EQ(testing_support::get_file(raw_, "CONFIG.SYS"), testing_support::new_config);
        EXPECT_TRUE(testing_support::get_file(raw_, "MIVRA/BIN/CONFIG.MIV").has_value());
    }
}

class Qcow2KillPoints : public Qcow2Runs {
protected:
    // The write-side calls of a whole run: its own and its commit's.
    void count(long& own, long& commit) {
        const fs::path counts = machine_.root() / "counts";
        fs::remove(counts);
        ASSERT_EQ(run_fresh({"MINSTALL_KILL_COUNTS=" + counts.string()}), 0);
        const testing_support::KillCounts calls = testing_support::read_kill_counts(counts);
        own = calls.run;
        commit = calls.child;
    }

    // The file as a reader finds it at once, then (and_next_start) after the next start.
    void expect_sound(const std::string& where, bool run_killed, bool and_next_start, bool commit_ran = false) {
        SCOPED_TRACE(where);
        std::string report;
        const int status = check(report);
        EXPECT_TRUE(status == 0 || status == 3) << "status " << status << ": " << report;
        if (status == 3) {
            // A leaked cluster, which qemu-img check -r leaks gives back.
            const fs::path mended = machine_.root() / "mended.qcow2";
            fs::copy_file(image_, mended, fs::copy_options::overwrite_existing);
            testing_support::run_program({"qemu-img", "check", "-q", "-r", "leaks", mended.string()}, report);
            EXPECT_EQ(testing_support::run_program({"qemu-img", "check", mended.string()}, report), 0) << report;
        }
        ASSERT_TRUE(to_raw(report)) << report;
        // The volume at this moment: old or new on every directory sector, nothing worse than
        // a moment of the commit leaves.
        EXPECT_EQ(testing_support::fault_beyond_a_moment(raw_), "");
        if (run_killed) {
            const auto config = testing_support::get_file(raw_, "CONFIG.SYS");
            EXPECT_TRUE(config == (commit_ran ? testing_support::new_config : testing_support::old_config)) << config.value_or("(none)");
            EXPECT_EQ(testing_support::get_file(raw_, "MIVRA/BIN/CONFIG.MIV").has_value(), commit_ran);
        }
        if (!and_next_start) return;
        const testing_support::RunResult next =
            testing_support::run_minstall(machine_, {"--drive", "C=" + image_.string(), "--start-drive", "C"}, "\"q\"");
        EXPECT_EQ(next.status, 0) << next.error_output;
        EXPECT_FALSE(fs::exists(image_.string() + ".journal"));
        EXPECT_EQ(check(report), 0) << report;
        ASSERT_TRUE(to_raw(report)) << report;
        const bool installed = testing_support::get_file(raw_, "MIVRA/BIN/CONFIG.MIV").has_value();
        EXPECT_EQ(testing_support::get_file(raw_, "CONFIG.SYS"), installed ? testing_support::new_config : testing_support::old_config);
        if (!installed) {
            EXPECT_TRUE(testing_support::list_names(raw_, "MIVRA").empty());
            EXPECT_EQ(fs::file_size(image_), fs::file_size(before_)) << "the killed run's clusters are cut off";
        }
        EXPECT_EQ(testing_support::check_volume(raw_, report), 0) << report;
    }

    void sweep(long run_samples, long commit_samples) {
        long own = 0, commit = 0;
        count(own, commit);
        ASSERT_GT(commit, 0);
        const fs::path counts = machine_.root() / "counts";
        for (long n : testing_support::kill_points(own, run_samples)) {
            fs::remove(counts);
            run_fresh({"MINSTALL_KILL_RUN_AT=" + std::to_string(n), "MINSTALL_KILL_COUNTS=" + counts.string()});
            const bool commit_ran = testing_support::read_kill_counts(counts).child_ended;
            expect_sound("the run killed at call " + std::to_string(n) + " of " + std::to_string(own), true,
                         n % 4 == 0 || testing_support::kill_every_call(), commit_ran);
        }
        for (long n : testing_support::kill_points(commit, commit_samples)) {
            run_fresh({"MINSTALL_KILL_CHILD_AT=" + std::to_string(n)});
            expect_sound("the commit killed at call " + std::to_string(n) + " of " + std::to_string(commit), false, true);
        }
    }
};

TEST_F(Qcow2KillPoints, EveryKillOfTheRunOrItsCommitLeavesASoundQcow2) {
    make_qcow2({});
    sweep(32, 16);
}

// Compressed clusters (written over into new clusters, their refcounts given back after the
// map), and small ones: several to a 4 KiB block of the file, new refcount blocks, and a
// disk so full that the run outgrows the refcount table (of one 512-byte cluster, which
// counts 8 MiB of the file) and makes a new one.
TEST_F(Qcow2KillPoints, CompressedAndSmallClustersAreSoundAtEveryKill) {
    SCOPED_TRACE("compressed");
    make_qcow2({"-c"});
    sweep(12, 12);
    SCOPED_TRACE("512-byte clusters");
    std::string filler(7u << 20, '\0');
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 2654435761u) >> 13);
    ASSERT_TRUE(testing_support::put_file(HardDisk{raw_before_, raw_.offset, raw_.bytes}, "DOS/FILLER.BIN", filler));
    make_qcow2({"-o", "cluster_size=512"});
    ASSERT_EQ(run_fresh({}), 0);
    const std::string header = testing_support::read_host_file(image_).substr(0, 64);
    ASSERT_GT(static_cast<unsigned char>(header[59]), 1) << "the run made a larger refcount table";
    sweep(16, 16);
}

// The root directory full up to a 4 KiB block of the disk, so that the run's new entries go
// into a block of zeros, which qemu-img leaves to no cluster: the new cluster that takes
// them is named at the map step of the commit, before the volume's steps, so the entries must
// reach it only at the volume's directory step, after their clusters' FAT; a reader at any
// call of the commit finds no entry before its clusters.
TEST_F(Qcow2KillPoints, NewEntriesInASectorOfZerosComeOnlyAfterTheirClusters) {
    const HardDisk before{raw_before_, raw_.offset, raw_.bytes};
    // The label, four files and DOS, then 58 more: the 64 entries of 32 bytes before the
    // root's first 4 KiB boundary.
    for (int n = 0; n < 58; ++n) ASSERT_TRUE(testing_support::put_file(before, "F" + std::to_string(n) + ".TXT", "x"));
    const std::string bytes = testing_support::read_host_file(raw_before_);
    const std::uint64_t boot = raw_.offset, sector = byte_order::le16(bytes, boot + 11);
    const std::uint64_t root = boot + (byte_order::le16(bytes, boot + 14) + bytes[boot + 16] * byte_order::le16(bytes, boot + 22)) * sector;
    ASSERT_EQ((root + 64 * 32) % 4096, 0u);
    ASSERT_NE(bytes[root + 63 * 32], '\0') << "the root is full to the boundary";
    ASSERT_TRUE(bytes.compare(root + 64 * 32, 4096, std::string(4096, '\0')) == 0) << "the block past it holds nothing";
    make_qcow2({"-o", "cluster_size=512"});
    long own = 0, commit = 0;
    count(own, commit);
    sweep(4, commit);
}

// A write-side call that fails (EIO, or ENOSPC) instead: the run either keeps the whole
// installation or ends with status 5 and a message, the old file system kept (or, when its
// commit's copy failed, finished by the next start); the file is a sound qcow2 whatever the call.
TEST_F(Qcow2KillPoints, EveryFailedCallLeavesASoundQcow2AndIsTold) {
    make_qcow2({});
    long own = 0, commit = 0;
    count(own, commit);
    for (const char* error : {"5", "28"}) {
        for (const bool in_commit : {false, true}) {
            // Every call of the run for EIO (each step of a new cluster's placing can fail), a
            // sample for the rest.
            const bool every = !in_commit && std::string(error) == "5";
            for (long n : testing_support::kill_points(in_commit ? commit : own, every ? own : in_commit ? 4 : 8)) {
                const std::string where = std::string(in_commit ? "the commit's" : "the run's") + " call " + std::to_string(n) +
                                          " failed with errno " + error;
                std::string told;
                const int status = run_fresh({std::string(in_commit ? "MINSTALL_FAIL_CHILD_AT=" : "MINSTALL_FAIL_RUN_AT=") + std::to_string(n),
                                              std::string("MINSTALL_FAIL_ERRNO=") + error},
                                             &told);
                SCOPED_TRACE(where + ", status " + std::to_string(status) + ": " + told);
                if (status == 5) {
                    EXPECT_NE(told, "");
                }
                expect_sound(where, false, true);
            }
        }
    }
}

}  // namespace
