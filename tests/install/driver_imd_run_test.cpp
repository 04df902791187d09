// The installation from an ImageDisk set: the set builder's raw diskette images written as
// ImageDisk files with interleaved sectors and compressed records, or its own ImageDisk or
// TeleDisk set (--imd, --td0), installed into a
// hard-disk image; a diskette with a sector that holds no data aborts the run through the
// critical-error handler and leaves the hard disk sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/disk_images.h"
#include "support/run.h"
#include "support/typical_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Machine;
using testing_support::RunResult;
using testing_support::choose;

class ImdRun : public ::testing::Test {
protected:
    Machine machine;
    fs::path components = fs::path(MINSTALL_BINARY_DIR) / "demo" / "components";
    testing_support::HardDisk disk;

    void SetUp() override {
        const fs::path tool = fs::path(MINSTALL_BINARY_DIR) / "make_diskettes";
        if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not built";
        std::string output;
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        ASSERT_EQ(testing_support::run_program({tool.string(), "--output", (machine.root() / "set").string(),
                                                "--components", components.string(), "--format", "1.2M"},
                                               output),
                  0)
            << output;
        disk = testing_support::make_hard_disk(machine.root() / "hd.img", 40, true);
        ASSERT_TRUE(testing_support::put_file(disk, "IO.SYS", ""));
        ASSERT_TRUE(testing_support::put_file(disk, "MSDOS.SYS", ""));
    }
    // The set as ImageDisk files in drive A's changer, and the hard disk as C.
    std::vector<std::string> arguments(const testing_support::ImdOptions& second = {}) {
        std::vector<std::string> args;
        for (int n = 1; n <= 3; ++n) {
            std::ifstream in(machine.root() / "set" / ("DISK" + std::to_string(n) + ".IMG"), std::ios::binary);
            const std::string raw(std::istreambuf_iterator<char>(in), {});
            EXPECT_EQ(raw.size(), 1228800u);
            testing_support::ImdOptions options = n == 2 ? second : testing_support::ImdOptions{};
            options.interleave = 2;
            const fs::path imd = machine.root() / ("DISK" + std::to_string(n) + ".IMD");
            std::ofstream(imd, std::ios::binary) << testing_support::make_imd(raw, 80, 2, 15, options);
            args.insert(args.end(), {"--drive", "A=" + imd.string()});
        }
        args.insert(args.end(), {"--drive", "C=" + disk.image.string()});
        return args;
    }
    void expect_sound_disk() {
        std::string report;
        EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
        EXPECT_FALSE(fs::exists(disk.image.string() + ".journal"));
    }
    // The typical run with every component, and every file of the components on C.
    void expect_typical_run(const std::vector<std::string>& args) {
        const RunResult run =
            testing_support::run_minstall(machine, args, choose("yyyyy") + "Enter Enter Swap:A Enter Swap:A Enter Enter*40");
        EXPECT_EQ(run.status, 0) << run.dump();
        EXPECT_EQ(run.find("Insert the disk labeled Mivra Oxan System Disk 1"), nullptr) << run.dump();
        EXPECT_NE(run.find("Insert the disk labeled Mivra Oxan System Disk 3 in Drive A."), nullptr) << run.dump();
        EXPECT_EQ(run.find("Unable to copy files."), nullptr) << run.dump();
        for (const auto& component : fs::directory_iterator(components))
            for (const auto& file : fs::recursive_directory_iterator(component.path())) {
                if (!file.is_regular_file()) continue;
                const std::string relative = fs::relative(file.path(), component.path()).generic_string();
                std::ifstream in(file.path(), std::ios::binary);
                const std::string content(std::istreambuf_iterator<char>(in), {});
                EXPECT_EQ(testing_support::get_file(disk, "MIVRA/" + relative), content) << relative;
            }
        for (const std::string& name : testing_support::list_names(disk, "MIVRA"))
            EXPECT_EQ(name.find("ZIP."), std::string::npos) << name;
        expect_sound_disk();
    }
};

TEST_F(ImdRun, TypicalRunFromAnImageDiskSet) { expect_typical_run(arguments()); }

// make_diskettes --imd and --td0 write the set as ImageDisk or TeleDisk files themselves
// (500 kbps MFM tracks; TeleDisk's advanced compression), and no raw image beside them.
TEST_F(ImdRun, TypicalRunFromTheSetBuildersImageDiskAndTeleDiskSets) {
    struct Case {
        const char* option;
        const char* extension;
        std::size_t (*first_track)(const std::string& file);  // where the first track record is
        std::string begins;                                  // what the file holds there
    };
    const Case cases[] = {
        {"--imd", ".IMD", [](const std::string& file) { return file.find('\x1a') + 1; }, std::string("\x03\x00\x00\x0f\x02", 5)},
        {"--td0", ".TD0", [](const std::string&) { return std::size_t{0}; }, "td"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        std::string output;
        const fs::path set = machine.root() / (std::string("set") + c.extension);
        ASSERT_EQ(testing_support::run_program({(fs::path(MINSTALL_BINARY_DIR) / "make_diskettes").string(), "--output",
                                                set.string(), "--components", components.string(), "--format", "1.2M",
                                                c.option},
                                               output),
                  0)
            << output;
        std::vector<std::string> args;
        for (int n = 1; n <= 3; ++n) {
            const fs::path image = set / ("DISK" + std::to_string(n) + c.extension);
            EXPECT_NE(output.find("--drive A=" + image.string()), std::string::npos) << output;
            EXPECT_FALSE(fs::exists(set / ("DISK" + std::to_string(n) + ".IMG")));
            std::ifstream in(image, std::ios::binary);
            const std::string file(std::istreambuf_iterator<char>(in), {});
            const std::size_t first_track = c.first_track(file);
            ASSERT_LT(first_track + c.begins.size(), file.size());
            EXPECT_EQ(file.substr(first_track, c.begins.size()), c.begins);
            args.insert(args.end(), {"--drive", "A=" + image.string()});
        }
        args.insert(args.end(), {"--drive", "C=" + disk.image.string()});
        expect_typical_run(args);
        disk = testing_support::make_hard_disk(machine.root() / "hd.img", 40, true);
        ASSERT_TRUE(testing_support::put_file(disk, "IO.SYS", ""));
        ASSERT_TRUE(testing_support::put_file(disk, "MSDOS.SYS", ""));
    }
}

// The set builder's images kept as one .zip archive load the changer from the archive.
TEST_F(ImdRun, TypicalRunFromASetKeptInOneArchive) {
    const fs::path archive = machine.root() / "SET.zip";
    std::vector<std::string> zip = {"zip", "-q", "-X", "-j", archive.string()};
    for (int n : {2, 3, 1}) zip.push_back((machine.root() / "set" / ("DISK" + std::to_string(n) + ".IMG")).string());
    std::string output;
    ASSERT_EQ(testing_support::run_program(zip, output), 0) << output;
    expect_typical_run({"--drive", "A=" + archive.string(), "--drive", "C=" + disk.image.string()});
}

TEST_F(ImdRun, SectorWithoutDataAbortsAndLeavesTheHardDiskSound) {
    testing_support::ImdOptions damaged;
    for (std::size_t sector = 400; sector < 2400; sector += 50) damaged.unavailable.insert(sector);
    const RunResult run = testing_support::run_minstall(
        machine, arguments(damaged), choose("yyyyy") + "Enter Enter Swap:A Enter Swap:A Enter Enter*40");
    EXPECT_EQ(run.status, 4) << run.dump();
    EXPECT_NE(run.find("There is an unknown critical error o\nn Drive A.\nCanceling program..."), nullptr) << run.dump();
    EXPECT_TRUE(testing_support::get_file(disk, "MIVRA/BIN/OXINST.EXE").has_value());
    expect_sound_disk();
}

}  // namespace
