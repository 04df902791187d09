// A typical run into a raw hard-disk image on FAT12, FAT16 and FAT32, killed just before a
// write-side call of its own process or of the process that copies its commit in
// (support/preload/kill_at_call.cpp counts them), the image read at once by a reader that
// knows nothing of the journal: mtools finds the tree of files as it was or as a whole run
// leaves it, byte for byte, and fsck.fat finds nothing worse than lost clusters, FAT copies
// that differ only between the writes of one step of the commit, or FSInfo's free count
// unknown. After the next start, the tree is still old or new. A sample of the calls here;
// MINSTALL_KILL_EVERY=1 (scripts/kill-sweep) takes every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

// Every folder and file of the volume with its bytes, as mtools copies them out; a line
// that says so when mtools cannot read it.
std::map<std::string, std::string> tree_of(const HardDisk& disk, const fs::path& scratch) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    std::string output;
    std::map<std::string, std::string> tree;
    const std::string at = disk.image.string() + "@@" + std::to_string(disk.offset);
    if (testing_support::run_program({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-s", "-n", "-i", at, "::*", scratch.string() + "/"},
                                     output) != 0) {
        tree["(mtools)"] = output;
        return tree;
    }
    for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
        const std::string name = fs::relative(entry.path(), scratch).string();
        tree[name] = entry.is_directory() ? "(folder)" : testing_support::read_host_file(entry.path());
    }
    return tree;
}

struct Layout {
    const char* name;
    int mebibytes;
    int fat_bits;
};

class FatKillPoints : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        set_ = make_distribution_set(machine_);
        const Layout& layout = GetParam();
        disk_ = testing_support::make_hard_disk(before_, layout.mebibytes, true, "MIVRA-HD", layout.fat_bits);
        for (const auto& [name, content] : {std::pair<std::string, std::string>{"IO.SYS", "io"},
                                            {"MSDOS.SYS", "msdos"},
                                            {"CONFIG.SYS", testing_support::old_config},
                                            {"AUTOEXEC.BAT", testing_support::old_autoexec}})
            ASSERT_TRUE(testing_support::put_file(disk_, name, content));
        disk_.image = image_;
        fs::copy_file(before_, image_, fs::copy_options::overwrite_existing);
        old_tree_ = tree_of(disk_, scratch_);
        std::ofstream(keys_) << testing_support::typical_keys;
    }

    int run(const std::vector<std::string>& variables) {
        fs::copy_file(before_, image_, fs::copy_options::overwrite_existing);
        fs::remove(image_.string() + ".journal");
        std::vector<std::string> argv = {"env", "LD_PRELOAD=" MINSTALL_KILL_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                         "XDG_STATE_HOME=" + (machine_.root() / "state").string()};
        argv.insert(argv.end(), variables.begin(), variables.end());
        argv.push_back(MINSTALL_BINARY);
        argv.insert(argv.end(), set_.drive_options.begin(), set_.drive_options.end());
        argv.insert(argv.end(), {"--drive", "C=" + image_.string(), "--date", "1994-03-15", "--keys", keys_.string()});
        std::string output;
        const int status = testing_support::run_program(argv, output);
        testing_support::wait_until_unlocked(image_);
        return status;
    }

    void count(long& own, long& commit) {
        const fs::path counts = machine_.root() / "counts";
        fs::remove(counts);
        ASSERT_EQ(run({"MINSTALL_KILL_COUNTS=" + counts.string()}), 0);
        new_tree_ = tree_of(disk_, scratch_);
        ASSERT_NE(new_tree_, old_tree_);
        const testing_support::KillCounts calls = testing_support::read_kill_counts(counts);
        own = calls.run;
        commit = calls.child;
    }

    void expect_old_or_new(const std::string& where, bool and_next_start) {
        SCOPED_TRACE(where);
        auto tree = tree_of(disk_, scratch_);
        EXPECT_TRUE(tree == old_tree_ || tree == new_tree_) << "the tree is neither as it was nor as the run leaves it";
        EXPECT_EQ(testing_support::fault_beyond_a_moment(disk_), "");
        if (!and_next_start) return;
        const testing_support::RunResult next = testing_support::run_minstall(
            machine_, {"--drive", "C=" + image_.string(), "--start-drive", "C"}, "\"q\"");
        EXPECT_EQ(next.status, 0) << next.error_output;
        EXPECT_FALSE(fs::exists(image_.string() + ".journal"));
        tree = tree_of(disk_, scratch_);
        EXPECT_TRUE(tree == old_tree_ || tree == new_tree_) << "after the next start";
        EXPECT_EQ(testing_support::fault_beyond_a_moment(disk_), "");
    }

    Machine machine_;
    DistributionSet set_;
    HardDisk disk_;
    fs::path before_ = machine_.root() / "before.img", image_ = machine_.root() / "hd.img";
    fs::path keys_ = machine_.root() / "typical.keys", scratch_ = machine_.root() / "tree";
    std::map<std::string, std::string> old_tree_, new_tree_;
};

TEST_P(FatKillPoints, EveryKillOfTheRunOrItsCommitLeavesTheOldTreeOrTheNew) {
    long own = 0, commit = 0;
    count(own, commit);
    ASSERT_GT(commit, 0);
    for (long n : testing_support::kill_points(commit, 1000)) {
        run({"MINSTALL_KILL_CHILD_AT=" + std::to_string(n)});
        expect_old_or_new("the commit killed at call " + std::to_string(n) + " of " + std::to_string(commit), true);
    }
    for (long n : testing_support::kill_points(own, 8)) {
        run({"MINSTALL_KILL_RUN_AT=" + std::to_string(n)});
        expect_old_or_new("the run killed at call " + std::to_string(n) + " of " + std::to_string(own), n % 3 == 0);
    }
}

// A write-side call of the end of the run (FSInfo's, the journal's last frames, the syncs)
// or of its commit's copy that fails (EIO, or ENOSPC as a full host gives): the run ends
// with status 0 and the new tree, or with status 5 and a message; the image is read as the
// old tree or the new at once and after the next start, and a run that failed before its
// seal leaves the old tree. (A call that fails earlier fails its DOS call, which the
// installation answers in its own way.)
TEST_P(FatKillPoints, EveryFailedCallEndsWithTheNewTreeOrStatusFiveAndAMessage) {
    if (GetParam().fat_bits != 32) GTEST_SKIP() << "FAT32, whose FSInfo the commit writes too, is enough";
    long own = 0, commit = 0;
    count(own, commit);
    constexpr long end_of_run_calls = 10;
    for (const char* error : {"EIO", "ENOSPC"})
        for (bool in_commit : {false, true})
            for (long n = in_commit ? commit : own; n >= 1 && n > (in_commit ? 0 : own - end_of_run_calls); --n) {
                const std::string where = std::string(in_commit ? "the commit's" : "the run's") + " call " + std::to_string(n) + " failing with " + error;
                SCOPED_TRACE(where);
                std::string output;
                const int status = run({std::string(in_commit ? "MINSTALL_FAIL_CHILD_AT=" : "MINSTALL_FAIL_RUN_AT=") + std::to_string(n),
                                        std::string("MINSTALL_FAIL_ERRNO=") + error});
                EXPECT_TRUE(status == 0 || status == 5) << status;
                const auto tree = tree_of(disk_, scratch_);
                if (status == 0) {
                    EXPECT_TRUE(tree == new_tree_) << "a success that was not kept";
                } else if (!in_commit) {
                    EXPECT_TRUE(tree == old_tree_) << "a failed run changed the tree";
                }
                expect_old_or_new(where, true);
            }
}

// A commit whose copy was killed leaves its journal for the next start. That start uses it only
// on the image as the killed run left it: an image restored from a copy made before the
// run (over it, in place with dd, or removed and copied again) sets the journal aside with a
// line that says why, and keeps the old tree. Through another name of the image (a hard
// link) the journal is found and finished. A key script that cannot be parsed is refused before
// the journal is touched.
TEST_P(FatKillPoints, ALogIsUsedOnlyOnTheImageItWasWrittenForThroughAnyOfItsNames) {
    if (GetParam().fat_bits != 16) GTEST_SKIP() << "one FAT type is enough";
    long own = 0, commit = 0;
    count(own, commit);
    const fs::path journal_file = image_.string() + ".journal";
    // The last write-side calls of the commit: the image's last sync, the journal's removal, the
    // folder's sync, the marker's removal. Killed before the sync: all copied, the journal left.
    const long last_sync = commit - 3;
    auto next_start = [&](const fs::path& image, const std::string& keys) {
        std::string output;
        const std::vector<std::string> argv = {"env", "XDG_STATE_HOME=" + (machine_.root() / "state").string(), MINSTALL_BINARY,
                                               "--drive", "C=" + image.string(), "--start-drive", "C", "--keys", "-"};
        const int status = testing_support::run_program(argv, output, keys);
        return std::pair{status, output};
    };
    struct Restore {
        const char* name;
        std::vector<std::string> command;
    };
    const std::vector<Restore> restores = {
        {"cp over it", {"cp", before_.string(), image_.string()}},
        {"dd conv=notrunc", {"dd", "if=" + before_.string(), "of=" + image_.string(), "conv=notrunc", "status=none"}},
        {"rm, then cp", {"sh", "-c", "rm -f \"$1\" && cp \"$0\" \"$1\"", before_.string(), image_.string()}},
    };
    for (const Restore& restore : restores) {
        SCOPED_TRACE(restore.name);
        for (const auto& entry : fs::directory_iterator(machine_.root()))
            if (entry.path().filename().string().starts_with("hd.img.journal.")) fs::remove(entry.path());
        run({"MINSTALL_KILL_CHILD_AT=" + std::to_string(last_sync)});
        ASSERT_TRUE(fs::exists(journal_file));
        std::string output;
        ASSERT_EQ(testing_support::run_program(restore.command, output), 0) << output;
        const auto [status, told] = next_start(image_, "\"q\"");
        EXPECT_EQ(status, 0) << told;
        EXPECT_NE(told.find("set aside " + fs::canonical(journal_file.parent_path()).string() + "/hd.img.journal as "), std::string::npos) << told;
        EXPECT_FALSE(fs::exists(journal_file));
        EXPECT_TRUE(tree_of(disk_, scratch_) == old_tree_) << told;
    }

    run({"MINSTALL_KILL_CHILD_AT=" + std::to_string(last_sync)});
    const std::string journal_bytes = testing_support::read_host_file(journal_file);
    const std::string image_bytes = testing_support::read_host_file(image_);
    const auto [refused, refusal] = next_start(image_, "\"q\" Bogus:Token");
    EXPECT_EQ(refused, 2) << refusal;
    EXPECT_EQ(testing_support::read_host_file(journal_file), journal_bytes) << "a refused key script touched the journal";
    EXPECT_EQ(testing_support::read_host_file(image_), image_bytes);
    std::string output;
    EXPECT_EQ(testing_support::run_program({MINSTALL_BINARY, "--drive", "C=" + image_.string(), "--drive",
                                            "D=" + machine_.root().string() + ",bogus", "--start-drive", "C", "--keys", "-"},
                                           output, "\"q\""),
              2)
        << output;
    EXPECT_NE(output.find("--drive D="), std::string::npos) << output;
    EXPECT_EQ(testing_support::read_host_file(journal_file), journal_bytes) << "a refused --drive touched the journal";

    const fs::path other_name = machine_.root() / "other.img";
    fs::create_hard_link(image_, other_name);
    const auto [status, told] = next_start(other_name, "\"q\"");
    EXPECT_EQ(status, 0) << told;
    EXPECT_NE(told.find("finished copying the committed changes of an earlier run from "), std::string::npos) << told;
    EXPECT_NE(told.find("(another name of the image)"), std::string::npos) << told;
    EXPECT_FALSE(fs::exists(journal_file));
    EXPECT_TRUE(tree_of(disk_, scratch_) == new_tree_);
}

INSTANTIATE_TEST_SUITE_P(Types, FatKillPoints,
                         ::testing::Values(Layout{"Fat12", 12, 12}, Layout{"Fat16", 40, 16}, Layout{"Fat32", 40, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
