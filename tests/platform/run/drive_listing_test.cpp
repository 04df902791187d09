// --list-drives: the drives of the options and of a DOSBox configuration printed, touching
// nothing; and, through it, each line of a configuration that DOSBox 0.74 reads its own way
// checked against DOSBox 0.74 itself, which runs the same lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/disk_images.h"
#include "support/dosbox.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_host_file;
using testing_support::run_program;
using testing_support::write_host_file;

const std::string minstall = MINSTALL_BINARY;
const fs::path make_hard_disk = fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk";
const std::string header = "drive  medium    kind                     label             free bytes     total bytes  path\n";

// A FAT12 1.44M diskette image with a label, made by mkfs.fat.
void make_diskette(const fs::path& image, const std::string& label) {
    std::string output;
    ASSERT_EQ(run_program({testing_support::mkfs_fat(), "-C", "-n", label, image.string(), "1440"}, output), 0) << output;
}

// Every file below folder with its bytes and time, to see that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().string()] =
                read_host_file(entry.path()) + "@" + std::to_string(entry.last_write_time().time_since_epoch().count());
    return files;
}

TEST(ListDrives, DrivesOfTheOptionsAndTheBootDriveWithNothingTouched) {
    testing_support::Machine machine;
    const fs::path root = machine.root();
    make_diskette(root / "d1.img", "MV12M-OX-1");
    make_diskette(root / "d2.img", "MV12M-OX-2");
    std::string output;
    ASSERT_EQ(run_program({make_hard_disk.string(), "--output", (root / "hd.img").string(), "--size", "8", "--label", "HARD"},
                          output),
              0)
        << output;
    machine.make_boot_disk('D');
    const auto before = snapshot(root);
    const fs::path log = root / "never.log";
    ASSERT_EQ(run_program({minstall, "--drive", "A=" + (root / "d1.img").string(), "--drive", "A=" + (root / "d2.img").string(),
                           "--drive", "B=", "--drive", "C=" + (root / "hd.img").string(), "--drive",
                           "D=" + machine.drive('D').string() + ",free=1000000,total=2000000,label=work", "--log",
                           log.string(), "--keys", (root / "no-such.keys").string(), "--list-drives"},
                          output),
              0)
        << output;
    EXPECT_EQ(output, header +
                          "A:     1 of 2*   diskette image           MV12M-OX-1         1,457,664       1,457,664  " +
                          (root / "d1.img").string() + "\n" +
                          "A:     2 of 2    diskette image           MV12M-OX-2         1,457,664       1,457,664  " +
                          (root / "d2.img").string() + "\n" +
                          "B:               no diskette\n"
                          "C:               hard disk                HARD               8,716,288       8,716,288  " +
                          (root / "hd.img").string() + "\n" +
                          "D:               folder                   WORK               1,000,000       2,000,000  " +
                          machine.drive('D').string() + "\n" +
                          "(* the diskette in the drive when the program starts)\n"
                          "boot drive: D\n");
    EXPECT_EQ(snapshot(root), before);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(root / "hd.img.journal"));

    // None, and two; a lone diskette is no changer, so nothing explains a mark.
    ASSERT_EQ(run_program({minstall, "--drive", "A=" + (root / "d1.img").string(), "--drive", "C=" + (root / "hd.img").string(),
                           "--list-drives"},
                          output),
              0);
    EXPECT_EQ(output, header +
                          "A:     1 of 1*   diskette image           MV12M-OX-1         1,457,664       1,457,664  " +
                          (root / "d1.img").string() + "\n" +
                          "C:               hard disk                HARD               8,716,288       8,716,288  " +
                          (root / "hd.img").string() + "\n" +
                          "boot drive: none (no drive C to Z holds IO.SYS and MSDOS.SYS, or IBMBIO.COM and IBMDOS.COM)\n");
    machine.make_boot_disk('E');
    ASSERT_EQ(run_program({minstall, "--drive", "D=" + machine.drive('D').string(), "--drive",
                           "E=" + machine.drive('E').string(), "--list-drives"},
                          output),
              0);
    EXPECT_NE(output.find("\nboot drive: D (boot files on DE: the review asks, offering D)\n"), std::string::npos) << output;
    // A bad option is still one.
    EXPECT_EQ(run_program({minstall, "--drive", "C=" + (root / "none").string(), "--list-drives"}, output), 2);
}

// A hard disk in an emulator's container shows its format after its path.
TEST(ListDrives, AContainerShowsItsFormat) {
    if (!testing_support::on_path("qemu-img")) GTEST_SKIP() << "qemu-img is not installed (scripts/install-packages)";
    testing_support::Machine machine;
    const fs::path root = machine.root();
    struct Form {
        const char* format;
        const char* file;
        const char* shown;
    };
    for (const Form form : {Form{"vhd-dynamic", "hd.vhd", "dynamic VHD"}, Form{"vdi-fixed", "hd.vdi", "fixed VDI"},
                            Form{"vmdk-sparse", "hd.vmdk", "sparse VMDK"}, Form{"qcow2", "hd.qcow2", "qcow2"}}) {
        SCOPED_TRACE(form.format);
        std::string output;
        ASSERT_EQ(run_program({make_hard_disk.string(), "--output", (root / form.file).string(), "--size", "8", "--label", "HARD",
                               "--format", form.format},
                              output),
                  0)
            << output;
        ASSERT_EQ(run_program({minstall, "--drive", "C=" + (root / form.file).string(), "--list-drives"}, output), 0) << output;
        EXPECT_NE(output.find("C:               hard disk                HARD               8,716,288       8,716,288  " +
                              (root / form.file).string() + " (" + form.shown),
                  std::string::npos)
            << output;
    }
}

// The lines of the issue's table (and a few more), each on a drive of its own: DOSBox 0.74
// mounts a drive exactly where the listing has one, with the same free bytes; a line whose
// drive DOSBox refuses gives none, and standard error says why.
TEST(ListDrives, ConfigurationLinesGiveTheDrivesDosbox074Gives) {
    testing_support::Machine machine;
    const fs::path root = machine.root();
    for (int n = 1; n <= 3; ++n) make_diskette(root / ("d" + std::to_string(n) + ".img"), "DISK" + std::to_string(n));
    write_host_file(root / "DISK1.IMD", testing_support::make_imd(read_host_file(root / "d1.img"), 80, 2, 18));
    std::string output;
    fs::create_directories(root / "files");
    write_host_file(root / "files" / "README.TXT", "a file, so that DIR lists one\r\n");
    ASSERT_EQ(run_program({make_hard_disk.string(), "--output", (root / "whole.img").string(), "--size", "8", "--from",
                           (root / "files").string()},
                          output),
              0)
        << output;
    // A disk whose first entry is a Linux partition, its FAT one second.
    std::string table = read_host_file(root / "whole.img");
    table.replace(462, 16, table.substr(446, 16));
    table.replace(446, 16, std::string("\0\0\0\0\x83\0\0\0\x01\0\0\0\x3e\0\0\0", 16));
    write_host_file(root / "second.img", table);
    // 8 MiB: not whole cylinders of 16 heads of 63 sectors.
    testing_support::make_hard_disk(root / "odd.img", 8, true);
    fs::create_directories(root / "dos");
    fs::create_directories(root / "out");
    if (HasFailure()) return;
    const std::vector<std::string> lines = {
        "imgmount a d1.img d2.img d3.img -t floppy",
        "mount g dos -nocachedir",
        "imgmount 2 whole.img -t hdd -fs none",
        "imgmount b DISK1.IMD -t floppy",
        "mount d dos -freesize 3",
        "imgmount e odd.img -t hdd",
        "imgmount f second.img",
        "imgmount h whole.img -t hdd",
        "imgmount i d1.img -t floppy -ro",
    };
    std::string autoexec;
    for (const std::string& line : lines) autoexec += line + "\n";
    write_host_file(root / "dosbox.conf", "[autoexec]\n" + autoexec);
    ASSERT_EQ(run_program({"env", "-C", root.string(), minstall, "--dosbox-conf", "dosbox.conf", "--list-drives"}, output), 0)
        << output;
    std::map<char, std::string> listed;  // drive letter -> its free bytes
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        if (line.size() > 2 && line[1] == ':' && line[0] != 'Z') listed[line[0]] = line.size() > 70 ? line.substr(55, 15) : "";
    }

    if (!testing_support::dosbox_available()) GTEST_SKIP() << testing_support::dosbox_missing;
    std::string dos = testing_support::dosbox_quiet_settings + "[autoexec]\nmount c out\n";
    for (std::size_t n = 0; n < lines.size(); ++n) dos += lines[n] + " > c:\\L" + std::to_string(n) + ".TXT\n";
    for (char letter : std::string("ABDEFGHI")) dos += std::string("dir ") + letter + ":\\ > c:\\" + letter + ".TXT\n";
    write_host_file(root / "dos.conf", dos + "exit\n");
    ASSERT_EQ(testing_support::run_dosbox(root, {root / "dos.conf"}, output), 0) << output;
    for (char letter : std::string("ABDEFGHI")) {
        SCOPED_TRACE(std::string(1, letter) + ": " + read_host_file(root / "out" / (std::string(1, letter) + ".TXT")));
        const std::string dir = read_host_file(root / "out" / (std::string(1, letter) + ".TXT"));
        const bool dosbox_has = dir.find("Directory of ") != std::string::npos;
        EXPECT_EQ(listed.count(letter) == 1, dosbox_has) << output;
        // What DOSBox finds on the drive's medium: files (and free bytes) or none at all.
        if (!dosbox_has) continue;
        if (dir.find("not found") != std::string::npos) {
            EXPECT_EQ(listed[letter], "") << "DOSBox finds nothing on it: the listing has no diskette";
            continue;
        }
        const std::size_t bytes_free = dir.find(" Bytes free.");
        ASSERT_NE(bytes_free, std::string::npos);
        const std::size_t figure = dir.find_last_of(' ', bytes_free - 1) + 1;
        // A folder's free bytes are the host's, which DOSBox reports in its own way.
        if (letter != 'G') {
            EXPECT_EQ(listed[letter].substr(listed[letter].find_first_not_of(' ')), dir.substr(figure, bytes_free - figure));
        }
    }
    EXPECT_NE(read_host_file(root / "out" / "L2.TXT").find("Drive number 2 mounted"), std::string::npos);
    EXPECT_EQ(read_host_file(root / "out" / "L0.TXT"), "Using multiple files is only supported for cue/iso images.\r\n");
}

}  // namespace
