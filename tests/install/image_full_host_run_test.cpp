// A host disk that fills while a run writes into a hard-disk image whose blocks take room
// only once written (a dynamic VHD, which grows by whole blocks, and a sparse raw image):
// the room the image needs for a changed block is set aside when the DOS call writes it, so
// the full host fails that DOS call, never the copy of the committed changes into the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/disk_images.h"
#include "support/distribution_set.h"
#include "support/run.h"
#include "support/small_disk.h"
#include "support/typical_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DistributionSet;
using testing_support::make_distribution_set;
using testing_support::Machine;

// A copy of a file that takes room only for its blocks that are not all zeros.
void copy_sparse(const std::string& bytes, const fs::path& to) {
    {
        std::ofstream out(to, std::ios::binary);
    }
    fs::resize_file(to, bytes.size());
    std::fstream out(to, std::ios::binary | std::ios::in | std::ios::out);
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, bytes.size() - at);
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        if (std::all_of(first, first + static_cast<std::ptrdiff_t>(n), [](char c) { return c == '\0'; })) continue;
        out.seekp(static_cast<std::streamoff>(at));
        out.write(bytes.data() + at, static_cast<std::streamsize>(n));
    }
}

TEST(ImageFullHost, AFullHostFailsTheDosCallNotTheCopyAfterTheCommit) {
    if (!testing_support::on_path("qemu-img")) GTEST_SKIP() << "qemu-img is not installed (scripts/install-packages)";
    Machine machine;
    const fs::path folder = machine.root() / "small";
    testing_support::SmallDisk small(folder, 8u << 20);
    if (!small.mounted()) GTEST_SKIP() << "mounting a small file system needs the right to mount";
    DistributionSet set = make_distribution_set(machine);
    const fs::path raw = machine.root() / "hd.img";
    std::string output;
    ASSERT_EQ(testing_support::run_program({(fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk").string(),
                                            "--output", raw.string(), "--size", "32"},
                                           output),
              0)
        << output;
    // With DOS's boot files, so that a run with room reviews the start-up files and ends as a success.
    const testing_support::HardDisk disk{raw, 63 * 512, fs::file_size(raw) - 63 * 512};
    for (const char* name : {"IO.SYS", "MSDOS.SYS"}) ASSERT_TRUE(testing_support::put_file(disk, name, ""));
    ASSERT_TRUE(testing_support::put_file(disk, "CONFIG.SYS", testing_support::old_config));
    const fs::path vhd = machine.root() / "hd.vhd";
    ASSERT_EQ(testing_support::run_program({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
                                            "subformat=dynamic,force_size=on", raw.string(), vhd.string()},
                                           output),
              0)
        << output;
    const fs::path keys = machine.root() / "typical.keys";
    std::ofstream(keys) << testing_support::typical_keys;
    for (const fs::path& made : {vhd, raw}) {
        const std::string bytes = testing_support::read_host_file(made);
        // From a little room up, and all there is (0: no filler).
        std::vector<std::uint64_t> rooms;
        for (std::uint64_t left = 16 << 10; left <= (400u << 10); left += 48 << 10) rooms.push_back(left);
        rooms.push_back(0);
        for (std::uint64_t left : rooms) {
            SCOPED_TRACE(made.filename().string() + " with " + (left ? std::to_string(left) : "all the") + " bytes left on the host");
            for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
            const fs::path image = folder / made.filename();
            copy_sparse(bytes, image);
            if (left) {
                const std::uint64_t free = small.free_bytes();
                ASSERT_GT(free, left);
                testing_support::write_host_file(folder / "filler", std::string(free - left, 'f'));
            }
            std::vector<std::string> argv = {MINSTALL_BINARY};
            argv.insert(argv.end(), set.drive_options.begin(), set.drive_options.end());
            argv.insert(argv.end(), {"--drive", "C=" + image.string(), "--date", "1994-03-15", "--keys", keys.string()});
            const int status = testing_support::run_program(argv, output);
            testing_support::wait_until_unlocked(image);
            EXPECT_EQ(output.find("copying the committed changes into the image failed"), std::string::npos) << output;
            EXPECT_FALSE(fs::exists(image.string() + ".journal"));
            // The DOS call that found no room gave back what it took: the others' changes are kept.
            EXPECT_EQ(output.find("keeps none of this run's changes"), std::string::npos) << output;
            // The least room fails a DOS call; all of it is a whole installation.
            if (left == rooms.front()) {
                EXPECT_NE(status, 0) << output;
            }
            if (left == 0) {
                EXPECT_EQ(status, 0) << output;
            }
        }
    }
}

}  // namespace
