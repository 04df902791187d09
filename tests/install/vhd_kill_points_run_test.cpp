// A typical run into a dynamic VHD killed just before a write-side call of its own process
// or of the process that copies its commit in (support/preload/kill_at_call.cpp counts
// them): the file, read at once, is a sound VHD from its end, by vhdiinfo and by qemu-img,
// holding the old start-up files when the run itself was killed; after the next start it holds the old tree
// or the installed one, fsck-clean, and a killed run's blocks are cut off again. A sample of
// the calls here (the next start after every fourth kill of the run); MINSTALL_KILL_EVERY=1
// (scripts/kill-sweep) takes every call and the next start after each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

class VhdKillPoints : public ::testing::Test {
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
        // A file of zeros, which qemu-img leaves in blocks it does not allocate: the run's
        // files go after it, into new blocks that hold some of its clusters too.
        ASSERT_TRUE(testing_support::put_file(raw_, "DOS/ZEROS.BIN", std::string(3u << 20, '\0')));
        std::string output;
        ASSERT_EQ(testing_support::run_program({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
                                                "subformat=dynamic,force_size=on", raw_.image.string(), before_.string()},
                                               output),
                  0)
            << output;
        std::ofstream(keys_) << testing_support::typical_keys;
    }

    // One run with the kill library preloaded and these variables set; its exit status.
    int run(const std::vector<std::string>& variables, std::string* told = nullptr) {
        fs::copy_file(before_, image_, fs::copy_options::overwrite_existing);
        fs::remove(image_.string() + ".journal");
        std::vector<std::string> argv = {"env", "LD_PRELOAD=" MINSTALL_KILL_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        argv.insert(argv.end(), variables.begin(), variables.end());
        argv.push_back(MINSTALL_BINARY);
        argv.insert(argv.end(), set_.drive_options.begin(), set_.drive_options.end());
        argv.insert(argv.end(), {"--drive", "C=" + image_.string(), "--date", "1994-03-15", "--keys", keys_.string()});
        std::string output;
        const int status = testing_support::run_program(argv, output);
        testing_support::wait_until_unlocked(image_);
        if (told) *told = output;
        return status;
    }

    // The write-side calls of a whole run: its own and its commit's.
    void count(long& own, long& commit) {
        const fs::path counts = machine_.root() / "counts";
        fs::remove(counts);
        ASSERT_EQ(run({"MINSTALL_KILL_COUNTS=" + counts.string()}), 0);
        const testing_support::KillCounts calls = testing_support::read_kill_counts(counts);
        own = calls.run;
        commit = calls.child;
    }

    // The file as a reader finds it at once (the old start-up files when the run itself was
    // killed, the new ones when its commit process had already begun and went on without it),
    // then (and_next_start) after the next start; a
    // run that ended early (told of a failed call, it gave up) keeps what it did, the blocks
    // it took too.
    void expect_sound(const std::string& where, bool run_killed, bool and_next_start, bool ended_early = false,
                      bool commit_ran = false) {
        SCOPED_TRACE(where);
        std::string output;
        EXPECT_EQ(testing_support::vhd_fault(image_), "");
        if (testing_support::on_path("vhdiinfo")) {
            EXPECT_EQ(testing_support::run_program({"vhdiinfo", image_.string()}, output), 0) << output;
        }
        ASSERT_TRUE(testing_support::vhd_to_raw(image_, raw_.image, output)) << output;
        // The volume at this moment: old or new on every directory sector, nothing worse than
        // a moment of the commit leaves.
        EXPECT_EQ(testing_support::fault_beyond_a_moment(raw_), "");
        if (run_killed) {
            const auto config = testing_support::get_file(raw_, "CONFIG.SYS");
            EXPECT_TRUE(config == (commit_ran ? testing_support::new_config : testing_support::old_config))
                << config.value_or("(none)");
            EXPECT_EQ(testing_support::get_file(raw_, "MIVRA/BIN/CONFIG.MIV").has_value(), commit_ran);
        }
        if (!and_next_start) return;

        const testing_support::RunResult next = testing_support::run_minstall(machine_, {"--drive", "C=" + image_.string(), "--start-drive", "C"}, "\"q\"");
        EXPECT_EQ(next.status, 0) << next.error_output;
        EXPECT_FALSE(fs::exists(image_.string() + ".journal"));
        EXPECT_EQ(testing_support::vhd_fault(image_), "");
        ASSERT_TRUE(testing_support::vhd_to_raw(image_, raw_.image, output)) << output;
        const bool installed = testing_support::get_file(raw_, "MIVRA/BIN/CONFIG.MIV").has_value();
        EXPECT_EQ(testing_support::get_file(raw_, "CONFIG.SYS"), installed ? testing_support::new_config : testing_support::old_config);
        if (!installed && !ended_early) {
            EXPECT_TRUE(testing_support::list_names(raw_, "MIVRA").empty());
            EXPECT_EQ(fs::file_size(image_), fs::file_size(before_)) << "the killed run's blocks are cut off";
        }
        std::string report;
        EXPECT_EQ(testing_support::check_volume(raw_, report), 0) << report;
    }

    Machine machine_;
    DistributionSet set_;
    HardDisk raw_;
    fs::path before_ = machine_.root() / "before.vhd", image_ = machine_.root() / "hd.vhd", keys_ = machine_.root() / "typical.keys";
};

TEST_F(VhdKillPoints, EveryKillOfTheRunOrItsCommitLeavesASoundVhd) {
    long own = 0, commit = 0;
    count(own, commit);
    RecordProperty("calls_of_the_run", static_cast<int>(own));
    RecordProperty("calls_of_the_commit", static_cast<int>(commit));
    ASSERT_GT(fs::file_size(image_), fs::file_size(before_) + (2u << 20)) << "the run took no new blocks";
    ASSERT_GT(commit, 0);
    const fs::path counts = machine_.root() / "counts";
    for (long n : testing_support::kill_points(own, 64)) {
        // Where the run's calls fall on either side of the start of its commit process varies
        // from run to run; that process tells its end in the counts.
        fs::remove(counts);
        run({"MINSTALL_KILL_RUN_AT=" + std::to_string(n), "MINSTALL_KILL_COUNTS=" + counts.string()});
        const bool commit_ran = testing_support::read_kill_counts(counts).child_ended;
        expect_sound("the run killed at call " + std::to_string(n) + " of " + std::to_string(own), true,
                     n % 4 == 0 || testing_support::kill_every_call(), false, commit_ran);
    }
    for (long n : testing_support::kill_points(commit, 16)) {
        run({"MINSTALL_KILL_CHILD_AT=" + std::to_string(n)});
        expect_sound("the commit killed at call " + std::to_string(n) + " of " + std::to_string(commit), false, true);
    }
}

// A write-side call that fails (EIO, or ENOSPC) instead: the run either keeps the whole
// installation or ends with status 5 and a message, the old file system kept (or, when its
// commit's copy failed, finished by the next start); the file is a sound VHD whatever the call.
TEST_F(VhdKillPoints, EveryFailedCallOfTheRunOrItsCommitLeavesASoundVhdAndIsTold) {
    long own = 0, commit = 0;
    count(own, commit);
    ASSERT_GT(commit, 0);
    for (const char* error : {"5", "28"}) {  // EIO, ENOSPC
        for (const bool in_commit : {false, true}) {
            for (long n : testing_support::kill_points(in_commit ? commit : own, in_commit ? 4 : 8)) {
                const std::string where = std::string(in_commit ? "the commit's" : "the run's") + " call " + std::to_string(n) +
                                          " failed with errno " + error;
                SCOPED_TRACE(where);
                std::string told, output;
                const int status = run({std::string(in_commit ? "MINSTALL_FAIL_CHILD_AT=" : "MINSTALL_FAIL_RUN_AT=") +
                                            std::to_string(n),
                                        std::string("MINSTALL_FAIL_ERRNO=") + error},
                                       &told);
                SCOPED_TRACE("status " + std::to_string(status) + ": " + told);
                EXPECT_EQ(testing_support::vhd_fault(image_), "");
                ASSERT_TRUE(testing_support::vhd_to_raw(image_, raw_.image, output)) << output;
                const bool installed = testing_support::get_file(raw_, "MIVRA/BIN/CONFIG.MIV").has_value();
                if (status == 0) {
                    EXPECT_TRUE(installed) << told;
                    EXPECT_EQ(testing_support::get_file(raw_, "CONFIG.SYS"), testing_support::new_config);
                } else if (status == 5) {
                    EXPECT_NE(told, "");
                    if (!in_commit) {
                        EXPECT_FALSE(installed) << told;
                        EXPECT_EQ(testing_support::get_file(raw_, "CONFIG.SYS"), testing_support::old_config) << told;
                    }
                }
                std::string report;
                if (!in_commit) {
                    EXPECT_EQ(testing_support::check_volume(raw_, report), 0) << report;
                }
                expect_sound(where, false, true, status != 0 && status != 5);
            }
        }
    }
}

}  // namespace
