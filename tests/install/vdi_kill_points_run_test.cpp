// A typical run into a dynamic VDI killed just before a write-side call of its own process
// or of the process that copies its commit in (support/preload/kill_at_call.cpp counts
// them): the file, read at once, is checked clean by qemu-img (its count of allocated blocks
// the number of entries that name one, every entry once), holds the old start-up files when
// the run itself was killed; after the next start it holds the old tree or the installed
// one, fsck-clean, and a killed run's blocks are cut off again. The disk's block map lies
// in the file's third 4 KiB block, apart from the header's count, as the format lets a
// writer place it: every new block changes both, and not the block between them. A sample of the calls here (the next
// start after every fourth kill of the run); MINSTALL_KILL_EVERY=1 (scripts/kill-sweep)
// takes every call and the next start after each.
#include <gtest/gtest.h>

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

std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}
void put_le32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// The VDI that qemu-img made, its block map moved to map_at and its data area to data_at
// (zeros between them), its header of header_size bytes (400 takes the geometry fields too).
std::string laid_out(const std::string& vdi, std::uint32_t map_at, std::uint32_t data_at, std::uint32_t header_size = 384) {
    const std::uint32_t old_map_at = le32(vdi, 340), old_data_at = le32(vdi, 344), blocks = le32(vdi, 384);
    std::string moved = vdi.substr(0, 72 + 384);
    moved.resize(map_at, '\0');
    moved += vdi.substr(old_map_at, blocks * 4);
    moved.resize(data_at, '\0');
    moved += vdi.substr(old_data_at);
    put_le32(moved, 72, header_size);
    put_le32(moved, 340, map_at);
    put_le32(moved, 344, data_at);
    return moved;
}
// Its map in the file's third 4 KiB block, apart from the header's count.
std::string with_map_apart(const std::string& vdi) { return laid_out(vdi, 8192, 8192 + (le32(vdi, 384) * 4 + 511) / 512 * 512); }
// As VirtualBox lays out a small disk: a header of 400 bytes, the map after it, the data area
// at 1 MiB (its blocks on 4 KiB boundaries of the file).
std::string as_virtualbox_lays_it_out(const std::string& vdi) { return laid_out(vdi, 512, 1u << 20, 400); }

// Where the disk's block map lies apart from the header's count.
enum class Layout {
    map_apart,  // a 40 MiB disk, its map moved to the file's third 4 KiB block
    data_aligned,  // a 40 MiB disk as VirtualBox lays it out, its data area at 1 MiB
    far_end,    // a 2 GiB disk as qemu-img lays it out (the map's entries of the disk's last
                // blocks in the file's third 4 KiB block), its partition at 1950 MiB
};

// The disk at raw (an MBR and one partition), its partition moved to start at sector
// start of a sparse disk of bytes: the partition table entry and the boot sector's hidden
// sectors made to say so.
HardDisk moved_partition(const HardDisk& raw, const fs::path& to, std::uint64_t bytes, std::uint32_t start) {
    const std::string from = testing_support::read_host_file(raw.image);
    std::string mbr = from.substr(0, 512), volume = from.substr(raw.offset, raw.bytes);
    put_le32(mbr, 446 + 8, start);
    mbr.replace(446 + 1, 3, "\xFE\xFF\xFF");  // past what CHS can name
    mbr.replace(446 + 5, 3, "\xFE\xFF\xFF");
    put_le32(volume, 28, start);
    {
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        out << mbr;
        out.seekp(static_cast<std::streamoff>(start) * 512);
        out << volume;
    }
    fs::resize_file(to, bytes);
    return HardDisk{to, std::uint64_t{start} * 512, raw.bytes};
}

// The runs of these tests: a typical install into a dynamic VDI made from a disk that holds
// old start-up files, with or without the kill library.
class VdiRuns : public ::testing::Test {
protected:
    void prepare(Layout layout) {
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
        if (layout == Layout::far_end) raw_ = moved_partition(raw_, machine_.root() / "far.img", 2ull << 30, (1950u << 20) / 512);
        std::string output;
        ASSERT_EQ(testing_support::run_program({"qemu-img", "convert", "-f", "raw", "-O", "vdi", raw_.image.string(), before_.string()},
                                               output),
                  0)
            << output;
        if (layout == Layout::map_apart)
            testing_support::write_host_file(before_, with_map_apart(testing_support::read_host_file(before_)));
        if (layout == Layout::data_aligned)
            testing_support::write_host_file(before_, as_virtualbox_lays_it_out(testing_support::read_host_file(before_)));
        ASSERT_EQ(check(before_, output), 0) << output;
        std::ofstream(keys_) << testing_support::typical_keys;
    }

    static int check(const fs::path& vdi, std::string& output) {
        return testing_support::run_program({"qemu-img", "check", "-f", "vdi", vdi.string()}, output);
    }
    bool to_raw(std::string& output) {
        return testing_support::run_program({"qemu-img", "convert", "-f", "vdi", "-O", "raw", image_.string(), raw_.image.string()},
                                            output) == 0;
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

    void count(long& own, long& commit) {
        const fs::path counts = machine_.root() / "counts";
        fs::remove(counts);
        std::string told;
        ASSERT_EQ(run({"MINSTALL_KILL_COUNTS=" + counts.string()}, &told), 0) << told;
        const testing_support::KillCounts calls = testing_support::read_kill_counts(counts);
        own = calls.run;
        commit = calls.child;
    }

    // The file as a reader finds it at once (the old start-up files when the run itself was
    // killed, the new ones when its commit process had already begun and went on without
    // it), then (and_next_start) after the next start.
    void expect_sound(const std::string& where, bool run_killed, bool and_next_start, bool ended_early = false,
                      bool commit_ran = false) {
        SCOPED_TRACE(where);
        std::string output;
        EXPECT_EQ(check(image_, output), 0) << output;
        ASSERT_TRUE(to_raw(output)) << output;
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
        EXPECT_EQ(check(image_, output), 0) << output;
        ASSERT_TRUE(to_raw(output)) << output;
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
    fs::path before_ = machine_.root() / "before.vdi", image_ = machine_.root() / "hd.vdi", keys_ = machine_.root() / "typical.keys";
};

class VdiKillPoints : public VdiRuns, public ::testing::WithParamInterface<Layout> {
protected:
    void SetUp() override { prepare(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(Layouts, VdiKillPoints, ::testing::Values(Layout::map_apart, Layout::data_aligned, Layout::far_end),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param == Layout::map_apart      ? "MapApart"
                                                : info.param == Layout::data_aligned ? "DataAligned"
                                                                                     : "FarEnd");
                         });

class VdiInstall : public VdiRuns {
protected:
    void SetUp() override { prepare(Layout::map_apart); }
};

TEST_P(VdiKillPoints, EveryKillOfTheRunOrItsCommitLeavesASoundVdi) {
    long own = 0, commit = 0;
    count(own, commit);
    RecordProperty("calls_of_the_run", static_cast<int>(own));
    RecordProperty("calls_of_the_commit", static_cast<int>(commit));
    ASSERT_GE(fs::file_size(image_), fs::file_size(before_) + (1u << 20)) << "the run took no new blocks";
    ASSERT_GT(commit, 0);
    const fs::path counts = machine_.root() / "counts";
    for (long n : testing_support::kill_points(own, 32)) {
        // Where the run's calls fall on either side of the start of its commit process varies
        // from run to run; that process tells its end in the counts.
        fs::remove(counts);
        run({"MINSTALL_KILL_RUN_AT=" + std::to_string(n), "MINSTALL_KILL_COUNTS=" + counts.string()});
        const bool commit_ran = testing_support::read_kill_counts(counts).child_ended;
        expect_sound("the run killed at call " + std::to_string(n) + " of " + std::to_string(own), true,
                     n % 4 == 0 || testing_support::kill_every_call(), false, commit_ran);
    }
    // Every call of the commit: the header's count and the map's entries reach the image
    // at one of them.
    for (long n : testing_support::kill_points(commit, commit)) {
        run({"MINSTALL_KILL_CHILD_AT=" + std::to_string(n)});
        expect_sound("the commit killed at call " + std::to_string(n) + " of " + std::to_string(commit), false, true);
    }
}

// A write-side call that fails (EIO, or ENOSPC) instead: the run either keeps the whole
// installation or ends with status 5 and a message, the old file system kept (or, when its
// commit's copy failed, finished by the next start); qemu-img finds the file clean whatever
// the call.
TEST_P(VdiKillPoints, EveryFailedCallOfTheRunOrItsCommitLeavesASoundVdiAndIsTold) {
    long own = 0, commit = 0;
    count(own, commit);
    ASSERT_GT(commit, 0);
    for (const char* error : {"5", "28"}) {  // EIO, ENOSPC
        for (const bool in_commit : {false, true}) {
            for (long n : testing_support::kill_points(in_commit ? commit : own, in_commit ? 4 : 6)) {
                const std::string where = std::string(in_commit ? "the commit's" : "the run's") + " call " + std::to_string(n) +
                                          " failed with errno " + error;
                SCOPED_TRACE(where);
                std::string told, output;
                const int status = run({std::string(in_commit ? "MINSTALL_FAIL_CHILD_AT=" : "MINSTALL_FAIL_RUN_AT=") + std::to_string(n),
                                        std::string("MINSTALL_FAIL_ERRNO=") + error},
                                       &told);
                SCOPED_TRACE("status " + std::to_string(status) + ": " + told);
                EXPECT_EQ(check(image_, output), 0) << output;
                ASSERT_TRUE(to_raw(output)) << output;
                const bool installed = testing_support::get_file(raw_, "MIVRA/BIN/CONFIG.MIV").has_value();
                if (status == 0) {
                    EXPECT_TRUE(installed) << told;
                    EXPECT_EQ(testing_support::get_file(raw_, "CONFIG.SYS"), testing_support::new_config);
                } else if (status == 5 && !in_commit) {
                    EXPECT_NE(told, "");
                    EXPECT_FALSE(installed) << told;
                    EXPECT_EQ(testing_support::get_file(raw_, "CONFIG.SYS"), testing_support::old_config) << told;
                }
                expect_sound(where, false, true, status != 0 && status != 5);
            }
        }
    }
}

// A typical run into a VDI as qemu-img and make-hard-disk make it (dynamic and fixed), as
// VirtualBox lays it out, and one whose map lies apart from its header, with the host's
// clock held still: each
// disk is then byte for byte the raw image that the same run installed into, checked clean,
// its volume fsck-clean and the files there.
TEST_F(VdiInstall, ATypicalInstallLeavesTheDiskOfTheSameRunIntoARawImage) {
    if (!testing_support::on_path("faketime")) GTEST_SKIP() << "faketime is not installed (scripts/install-packages)";
    auto install = [&](const fs::path& image) {
        std::vector<std::string> argv = {"env", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", "faketime", "-f",
                                         "1994-03-15 10:20:30", MINSTALL_BINARY};
        argv.insert(argv.end(), set_.drive_options.begin(), set_.drive_options.end());
        argv.insert(argv.end(), {"--drive", "C=" + image.string(), "--keys", keys_.string()});
        std::string output;
        EXPECT_EQ(testing_support::run_program(argv, output), 0) << output;
    };
    const fs::path raw = machine_.root() / "installed.img";
    fs::copy_file(raw_.image, raw);
    install(raw);
    std::string output;
    struct Form {
        const char* name;
        std::vector<std::string> options;
        std::string (*layout)(const std::string&);
    };
    for (const Form& form : {Form{"dynamic", {}, nullptr}, Form{"fixed", {"-o", "static=on"}, nullptr},
                             Form{"map apart", {}, with_map_apart}, Form{"as VirtualBox lays it out", {}, as_virtualbox_lays_it_out},
                             Form{"fixed, as VirtualBox lays it out", {"-o", "static=on"}, as_virtualbox_lays_it_out}}) {
        SCOPED_TRACE(form.name);
        std::vector<std::string> convert = {"qemu-img", "convert", "-f", "raw", "-O", "vdi"};
        convert.insert(convert.end(), form.options.begin(), form.options.end());
        convert.insert(convert.end(), {raw_.image.string(), image_.string()});
        ASSERT_EQ(testing_support::run_program(convert, output), 0) << output;
        if (form.layout) testing_support::write_host_file(image_, form.layout(testing_support::read_host_file(image_)));
        install(image_);
        EXPECT_EQ(check(image_, output), 0) << output;
        EXPECT_EQ(testing_support::run_program({"qemu-img", "compare", "-f", "vdi", "-F", "raw", image_.string(), raw.string()}, output), 0)
            << output;
        const HardDisk disk{machine_.root() / "back.img", raw_.offset, raw_.bytes};
        ASSERT_EQ(testing_support::run_program({"qemu-img", "convert", "-f", "vdi", "-O", "raw", image_.string(), disk.image.string()},
                                               output),
                  0)
            << output;
        std::string report;
        EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
        EXPECT_EQ(testing_support::get_file(disk, "CONFIG.SYS"), testing_support::new_config);
        EXPECT_TRUE(testing_support::get_file(disk, "MIVRA/BIN/CONFIG.MIV").has_value());
    }
}

}  // namespace
