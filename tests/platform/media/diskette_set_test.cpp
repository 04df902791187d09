// A distribution set kept as one .zip or .7z archive: the set builder's images (raw,
// ImageDisk, TeleDisk) stored in any order among other files load drive A's changer in the
// order of their numbers, read from the archive with nothing written beside it; archives
// that hold no sound set are refused with one line.
#include "support/machine_fixture.h"

#include "platform/dos.h"
#include "platform/media/diskette_set.h"
#include "support/disk_images.h"

using namespace testing_support;
using testing_support::run_program;

namespace {

class DisketteSets : public MachineTest {
protected:
    const fs::path tool = fs::path(MINSTALL_BINARY_DIR) / "make_diskettes";

    // The 1.2M set as the builder writes it (extension ".IMG", ".IMD" or ".TD0"), in folder.
    fs::path build_set(const std::string& extension) {
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        const fs::path folder = machine_.root() / ("set" + extension);
        std::vector<std::string> arguments = {tool.string(), "--output", folder.string(), "--format", "1.2M"};
        if (extension == ".IMD") arguments.push_back("--imd");
        if (extension == ".TD0") arguments.push_back("--td0");
        std::string output;
        EXPECT_EQ(run_program(arguments, output), 0) << output;
        return folder;
    }
    // An archive made by a host tool in folder, of the names given, in that order.
    fs::path pack(const fs::path& folder, const std::string& archive, const std::vector<std::string>& names) {
        const fs::path path = folder / archive;
        std::vector<std::string> arguments = archive.ends_with(".7z")
                                                 ? std::vector<std::string>{"bsdtar", "--format", "7zip", "-cf",
                                                                            path.string(), "-C", folder.string()}
                                                 : std::vector<std::string>{"zip", "-q", "-X", "-j", path.string()};
        for (const std::string& name : names)
            arguments.push_back(archive.ends_with(".7z") ? name : (folder / name).string());
        std::string output;
        EXPECT_EQ(run_program(arguments, output), 0) << output;
        return path;
    }
    std::vector<std::string> labels_in_changer() {
        std::vector<std::string> labels;
        const int count = machine::changer_media_count('A');
        for (int n = 1; n <= count; ++n) {
            EXPECT_EQ(machine::changer_insert('A', n), 0);
            std::string label;
            EXPECT_EQ(dos_find_volume_label('A', label), 0);
            labels.push_back(label);
        }
        return labels;
    }
};

TEST_F(DisketteSets, AnArchiveOfImagesLoadsTheChangerInTheOrderOfTheirNumbers) {
    const std::vector<std::string> in_order = {"MV12M-OX.-1", "MV12M-OX.-2", "MV12M-OX.-3"};
    for (const char* extension : {".IMG", ".IMD", ".TD0"})
        for (const char* archive : {"SET.zip", "SET.7z"}) {
            SCOPED_TRACE(std::string(extension) + " in " + archive);
            const fs::path folder = build_set(extension);
            std::ofstream(folder / "README.TXT") << "the set";
            const std::string e = extension;
            const fs::path set = pack(folder, archive, {"DISK3" + e, "README.TXT", "DISK1" + e, "DISK2" + e});
            const auto before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
            host_reset();
            mount("A=" + set.string());
            EXPECT_EQ(labels_in_changer(), in_order);
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), before);
            EXPECT_NE(machine::drive_status_line().find("A: MV12M-OX-3 (3 of 3)"), std::string::npos)
                << machine::drive_status_line();
            EXPECT_EQ(dos_create("A:\\NEW.TXT"), -1);  // read-only, as every diskette image
        }
}

TEST_F(DisketteSets, ArchivesWithoutASoundSetAreRefused) {
    const fs::path folder = build_set(".IMG");
    std::ofstream(folder / "README.TXT") << "no diskettes here";
    fs::copy_file(folder / "DISK2.IMG", folder / "DISK02.IMG");
    std::ofstream(folder / "DISK4.IMG", std::ios::binary) << std::string(5 * 1024 * 1024, '\xF6');
    std::ofstream(folder / "DISK5.IMG", std::ios::binary) << std::string(368640, '\xF6');
    std::string output;
    ASSERT_EQ(run_program({"zip", "-q", "-j", "-P", "secret", (folder / "locked.zip").string(), (folder / "DISK1.IMG").string()},
                          output),
              0)
        << output;
    std::ofstream(folder / "cut.zip", std::ios::binary) << std::string("PK\x03\x04", 4) << std::string(100, 'x');
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {pack(folder, "none.zip", {"README.TXT"}), "it holds no diskette images (DISK1.IMG, DISK2.IMG, ...)"},
        {pack(folder, "twice.zip", {"DISK1.IMG", "DISK2.IMG", "DISK02.IMG"}),
         "two diskette images are number 2 (DISK2.IMG and DISK02.IMG)"},
        {pack(folder, "large.zip", {"DISK1.IMG", "DISK4.IMG"}), "DISK4.IMG is larger than any diskette"},
        {folder / "locked.zip", "DISK1.IMG is encrypted"},
    };
    for (const auto& [archive, reason] : cases) {
        SCOPED_TRACE(archive.filename().string());
        std::string error;
        EXPECT_EQ(machine::mount_drive("A=" + archive.string(), error), 2);
        EXPECT_EQ(error, "minstall: --drive A=" + archive.string() + ": not a usable set of diskette images (" + reason + ")");
        EXPECT_FALSE(machine::drive_exists('A'));
    }
    std::string error;
    const fs::path unsound = pack(folder, "unsound.zip", {"DISK1.IMG", "DISK5.IMG"});
    EXPECT_EQ(machine::mount_drive("A=" + unsound.string(), error), 2);
    EXPECT_EQ(error.rfind("minstall: --drive A=" + unsound.string() +
                              ": DISK5.IMG in the archive: not a sound FAT diskette image (",
                          0),
              0u)
        << error;
    EXPECT_EQ(machine::mount_drive("A=" + (folder / "cut.zip").string(), error), 2);
    EXPECT_EQ(error.rfind("minstall: --drive A=" + (folder / "cut.zip").string() + ": not a usable set of diskette images (", 0),
              0u)
        << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// A member is a diskette image when its name is letters, '_' or '-', then a number of one to
// three digits, then .IMG, .IMA, .IMD or .TD0 in any case; a set holds at most 99 of them.
TEST_F(DisketteSets, OnlyNamesThatNumberADisketteAreTakenAndNinetyNineAtMost) {
    const fs::path folder = machine_.root() / "names";
    fs::create_directories(folder);
    const std::vector<std::string> names = {"DISK1.IMG", "disk_2.ima", "MV-3.IMD", "4.TD0",   "DISK0005.IMG",
                                            "OLD COPY6.IMG", "DISK7.BAK", "DISK.IMG", "A.B8.IMG"};
    for (const std::string& name : names) std::ofstream(folder / name) << name;
    std::vector<media::SetDiskette> set;
    std::string reason;
    ASSERT_TRUE(media::read_diskette_set(pack(folder, "names.zip", names).string(), set, reason)) << reason;
    std::vector<std::pair<int, std::string>> taken;
    for (const auto& diskette : set) taken.emplace_back(diskette.number, diskette.name);
    EXPECT_EQ(taken, (std::vector<std::pair<int, std::string>>{{1, "DISK1.IMG"}, {2, "disk_2.ima"}, {3, "MV-3.IMD"}, {4, "4.TD0"}}));

    std::vector<std::string> hundred;
    for (int n = 1; n <= 100; ++n) {
        hundred.push_back("DISK" + std::to_string(n) + ".IMG");
        std::ofstream(folder / hundred.back()) << n;
    }
    EXPECT_FALSE(media::read_diskette_set(pack(folder, "hundred.zip", hundred).string(), set, reason));
    EXPECT_EQ(reason, "it holds more than 99 diskette images");
    hundred.pop_back();
    EXPECT_TRUE(media::read_diskette_set(pack(folder, "ninety-nine.zip", hundred).string(), set, reason)) << reason;
}

}  // namespace
