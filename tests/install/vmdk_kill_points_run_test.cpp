// A typical run into VMDK disks (sparse and flat, made from one raw image by qemu-img):
// afterwards qemu-img finds them clean and identical to the raw image installed the same
// way. A run into a sparse one killed just before a write-side call of its own process or
// of the process that copies its commit in (support/preload/kill_at_call.cpp counts them):
// the file, read at once, is clean by qemu-img, holding the old start-up files when the
// run itself was killed; after the next start it holds the old tree or the installed one,
// fsck-clean, and a killed run's grains are cut off again. A sample of the calls here (the
// next start after every fourth kill of the run); MINSTALL_KILL_EVERY=1 (scripts/kill-sweep)
// takes every call and the next start after each.
#include <gtest/gtest.h>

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
using testing_support::DistributionSet;
using testing_support::HardDisk;
using testing_support::make_distribution_set;
using testing_support::Machine;

class VmdkKillPoints : public ::testing::Test {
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
        // A file of zeros, which qemu-img leaves in grains it does not allocate: the run's
        // files go after it, into new grains that hold some of its clusters too.
        ASSERT_TRUE(testing_support::put_file(raw_, "DOS/ZEROS.BIN", std::string(3u << 20, '\0')));
        fs::copy_file(raw_.image, raw_before_);
        ASSERT_TRUE(convert(raw_before_, before_, "monolithicSparse"));
        std::ofstream(keys_) << testing_support::typical_keys;
    }

    static bool convert(const fs::path& raw, const fs::path& vmdk, const std::string& subformat) {
        std::string output;
        const int status = testing_support::run_program(
            {"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=" + subformat, raw.string(), vmdk.string()}, output);
        EXPECT_EQ(status, 0) << output;
        return status == 0;
    }
    static bool to_raw(const fs::path& vmdk, const fs::path& raw) {
        std::string output;
        const int status =
            testing_support::run_program({"qemu-img", "convert", "-f", "vmdk", "-O", "raw", vmdk.string(), raw.string()}, output);
        EXPECT_EQ(status, 0) << output;
        return status == 0;
    }
    static void expect_clean(const fs::path& vmdk) {
        std::string output;
        EXPECT_EQ(testing_support::run_program({"qemu-img", "check", "-f", "vmdk", vmdk.string()}, output), 0) << output;
    }

    // One run of the typical keys into C=image, with the kill library preloaded and these
    // variables set (or, at_a_frozen_time, with the host's clock stopped at 10:00, so that
    // two runs write the same bytes); its exit status.
    int run(const fs::path& image, const std::vector<std::string>& variables, std::string* told = nullptr,
            bool at_a_frozen_time = false) {
        std::vector<std::string> argv =
            at_a_frozen_time ? std::vector<std::string>{"env", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", "faketime", "-f",
                                                        "1994-03-15 10:00:00"}
                             : std::vector<std::string>{"env", "LD_PRELOAD=" MINSTALL_KILL_LIBRARY,
                                                        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        argv.insert(argv.end(), variables.begin(), variables.end());
        argv.push_back(MINSTALL_BINARY);
        argv.insert(argv.end(), set_.drive_options.begin(), set_.drive_options.end());
        argv.insert(argv.end(), {"--drive", "C=" + image.string(), "--date", "1994-03-15", "--keys", keys_.string()});
        std::string output;
        const int status = testing_support::run_program(argv, output);
        if (told) *told = output;
        return status;
    }
    int run_sparse(const std::vector<std::string>& variables) {
        fs::copy_file(before_, image_, fs::copy_options::overwrite_existing);
        fs::remove(image_.string() + ".journal");
        const int status = run(image_, variables);
        testing_support::wait_until_unlocked(image_);
        return status;
    }

    // The sparse file as a reader finds it at once (the old start-up files when the run
    // itself was killed, the new ones when its commit process had already begun and went on
    // without it), then (and_next_start) after the next start.
    void expect_sound(const std::string& where, bool run_killed, bool and_next_start, bool commit_ran = false) {
        SCOPED_TRACE(where);
        expect_clean(image_);
        ASSERT_TRUE(to_raw(image_, raw_.image));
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

        const testing_support::RunResult next =
            testing_support::run_minstall(machine_, {"--drive", "C=" + image_.string(), "--start-drive", "C"}, "\"q\"");
        EXPECT_EQ(next.status, 0) << next.error_output;
        EXPECT_FALSE(fs::exists(image_.string() + ".journal"));
        expect_clean(image_);
        ASSERT_TRUE(to_raw(image_, raw_.image));
        const bool installed = testing_support::get_file(raw_, "MIVRA/BIN/CONFIG.MIV").has_value();
        EXPECT_EQ(testing_support::get_file(raw_, "CONFIG.SYS"), installed ? testing_support::new_config : testing_support::old_config);
        if (!installed) {
            EXPECT_TRUE(testing_support::list_names(raw_, "MIVRA").empty());
            EXPECT_EQ(fs::file_size(image_), fs::file_size(before_)) << "the killed run's grains are cut off";
        }
        std::string report;
        EXPECT_EQ(testing_support::check_volume(raw_, report), 0) << report;
    }

    Machine machine_;
    DistributionSet set_;
    HardDisk raw_;
    fs::path raw_before_ = machine_.root() / "before.img", before_ = machine_.root() / "before.vmdk",
             image_ = machine_.root() / "hd.vmdk", keys_ = machine_.root() / "typical.keys";
};

// The typical run into a raw image, a sparse VMDK and a flat one made from it: each VMDK
// clean and, to qemu-img, the same disk as the raw image afterwards; its volume fsck-clean
// with the installed files.
TEST_F(VmdkKillPoints, ATypicalRunLeavesEachVmdkTheDiskARawImageBecomes) {
    const fs::path raw = machine_.root() / "typical.img";
    fs::copy_file(raw_before_, raw);
    if (!testing_support::on_path("faketime")) GTEST_SKIP() << "faketime is not installed (scripts/install-packages)";
    ASSERT_EQ(run(raw, {}, nullptr, true), 0);
    for (const std::string subformat : {"monolithicSparse", "monolithicFlat"}) {
        SCOPED_TRACE(subformat);
        const fs::path vmdk = machine_.root() / (subformat + ".vmdk");
        ASSERT_TRUE(convert(raw_before_, vmdk, subformat));
        std::string told;
        ASSERT_EQ(run(vmdk, {}, &told, true), 0) << told;
        expect_clean(vmdk);
        std::string output;
        EXPECT_EQ(testing_support::run_program({"qemu-img", "compare", "-f", "raw", "-F", "vmdk", raw.string(), vmdk.string()}, output), 0)
            << output;
        ASSERT_TRUE(to_raw(vmdk, raw_.image));
        std::string report;
        EXPECT_EQ(testing_support::check_volume(raw_, report), 0) << report;
        EXPECT_TRUE(testing_support::get_file(raw_, "MIVRA/BIN/CONFIG.MIV").has_value());
        EXPECT_EQ(testing_support::get_file(raw_, "CONFIG.SYS"), testing_support::new_config);
    }
}

TEST_F(VmdkKillPoints, EveryKillOfTheRunOrItsCommitLeavesACleanSparseVmdk) {
    const fs::path counts = machine_.root() / "counts";
    ASSERT_EQ(run_sparse({"MINSTALL_KILL_COUNTS=" + counts.string()}), 0);
    const testing_support::KillCounts calls = testing_support::read_kill_counts(counts);
    RecordProperty("calls_of_the_run", static_cast<int>(calls.run));
    RecordProperty("calls_of_the_commit", static_cast<int>(calls.child));
    ASSERT_GT(fs::file_size(image_), fs::file_size(before_) + (64u << 10)) << "the run took no new grains";
    ASSERT_GT(calls.child, 0);
    for (long n : testing_support::kill_points(calls.run, 48)) {
        // Where the run's calls fall on either side of the start of its commit process varies
        // from run to run; that process tells its end in the counts.
        fs::remove(counts);
        run_sparse({"MINSTALL_KILL_RUN_AT=" + std::to_string(n), "MINSTALL_KILL_COUNTS=" + counts.string()});
        const bool commit_ran = testing_support::read_kill_counts(counts).child_ended;
        expect_sound("the run killed at call " + std::to_string(n) + " of " + std::to_string(calls.run), true,
                     n % 4 == 0 || testing_support::kill_every_call(), commit_ran);
    }
    for (long n : testing_support::kill_points(calls.child, 12)) {
        run_sparse({"MINSTALL_KILL_CHILD_AT=" + std::to_string(n)});
        expect_sound("the commit killed at call " + std::to_string(n) + " of " + std::to_string(calls.child), false, true);
    }
}

// A write-side call that fails (EIO, or ENOSPC) instead: the run either keeps the whole
// installation or ends with status 5, the old start-up files kept (or, when its commit's
// copy failed, finished by the next start); the file is clean whatever the call.
TEST_F(VmdkKillPoints, EveryFailedCallOfTheRunOrItsCommitLeavesACleanSparseVmdk) {
    const fs::path counts = machine_.root() / "counts";
    ASSERT_EQ(run_sparse({"MINSTALL_KILL_COUNTS=" + counts.string()}), 0);
    const testing_support::KillCounts calls = testing_support::read_kill_counts(counts);
    ASSERT_GT(calls.child, 0);
    for (const char* error : {"5", "28"}) {  // EIO, ENOSPC
        for (const bool in_commit : {false, true}) {
            for (long n : testing_support::kill_points(in_commit ? calls.child : calls.run, in_commit ? 3 : 6)) {
                const std::string where = std::string(in_commit ? "the commit's" : "the run's") + " call " + std::to_string(n) +
                                          " failed with errno " + error;
                SCOPED_TRACE(where);
                std::string told;
                fs::copy_file(before_, image_, fs::copy_options::overwrite_existing);
                fs::remove(image_.string() + ".journal");
                const int status = run(image_,
                                       {std::string(in_commit ? "MINSTALL_FAIL_CHILD_AT=" : "MINSTALL_FAIL_RUN_AT=") + std::to_string(n),
                                        std::string("MINSTALL_FAIL_ERRNO=") + error},
                                       &told);
                testing_support::wait_until_unlocked(image_);
                SCOPED_TRACE("status " + std::to_string(status) + ": " + told);
                expect_clean(image_);
                ASSERT_TRUE(to_raw(image_, raw_.image));
                const bool installed = testing_support::get_file(raw_, "MIVRA/BIN/CONFIG.MIV").has_value();
                if (status == 0) {
                    EXPECT_TRUE(installed) << told;
                    EXPECT_EQ(testing_support::get_file(raw_, "CONFIG.SYS"), testing_support::new_config);
                } else if (status == 5) {
                    // The commit failed (told), or a DOS call failed and the installation
                    // stopped, as its screen said.
                    if (!in_commit) {
                        EXPECT_FALSE(installed) << told;
                        EXPECT_EQ(testing_support::get_file(raw_, "CONFIG.SYS"), testing_support::old_config) << told;
                    }
                }
                if (!in_commit) {
                    std::string report;
                    EXPECT_EQ(testing_support::check_volume(raw_, report), 0) << report;
                }
                const testing_support::RunResult next =
                    testing_support::run_minstall(machine_, {"--drive", "C=" + image_.string(), "--start-drive", "C"}, "\"q\"");
                EXPECT_EQ(next.status, 0) << next.error_output;
                expect_clean(image_);
                ASSERT_TRUE(to_raw(image_, raw_.image));
                std::string report;
                EXPECT_EQ(testing_support::check_volume(raw_, report), 0) << report;
            }
        }
    }
}

}  // namespace
