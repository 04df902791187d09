// Reading DOSBox configurations: the [autoexec] mount and imgmount lines as --drive
// arguments, the lines that are skipped and why, the lines that are refused, and the
// machine type as the display adapter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/run/dosbox_conf.h"
#include "platform/run/host_setup.h"
#include "support/run.h"

namespace {

struct Read {
    int status = -1;
    std::vector<std::string> arguments;  // "line:argument"
    std::vector<std::string> skipped;
    std::string error;
    int adapter_class = 0;
};

// A drive the reader gives, as the --drive argument that asks for the same.
std::string argument(const dosbox_conf::Drive& drive) {
    return machine::drive_argument_text({drive.letter, drive.path, drive.options, ""});
}

Read read(const std::string& text) {
    dosbox_conf::Reading reading;
    Read result;
    result.status = dosbox_conf::parse(text, "my.conf", "/conf", "/home/user", reading, result.error);
    for (const auto& drive : reading.drives) {
        EXPECT_EQ(argument(drive)[0], drive.letter);
        result.arguments.push_back(std::to_string(drive.line) + ":" + argument(drive));
    }
    result.skipped = reading.skipped;
    result.adapter_class = reading.adapter_class;
    return result;
}

const std::string staging = "# This is the configuration file for DOSBox Staging (0.80.1). (Please use the latest version)\n";
const std::string dosbox_x = "# This is the configuration file for DOSBox-X (2023.10.06). (Please use the latest version)\n";

TEST(DosboxConf, MountLinesAsUsersWriteThem) {
    struct Case {
        std::string autoexec;
        std::vector<std::string> arguments;
        std::string header = "";  // the writer's comment: DOSBox 0.74 without one
    };
    const std::vector<Case> cases = {
        {"mount c ~/dos", {"1:C=/home/user/dos"}},
        {"MOUNT C: dos", {"1:C=/conf/dos"}},
        {"@mount c \"my dos games\"", {"1:C=/conf/my dos games"}},
        {"  @ Mount d \"/abs/with space\"  ", {"1:D=/abs/with space"}},
        {"mount c a\"b", {"1:C=/conf/a\"b"}},  // a quote inside a word is part of it
        {"mount a ~/floppy -t floppy", {"1:A=/home/user/floppy,type=1.44M"}},
        {"mount a fl -T FLOPPY -freesize 700", {"1:A=/conf/fl,type=1.44M,free=716800"}},
        {"mount a fl -t floppy -freesize 1440", {"1:A=/conf/fl,type=1.44M,free=1457664"}},
        // DOSBox counts free space in clusters of 127 sectors, and 0.74 in a 32-bit product.
        {"mount c . -freesize 100", {"1:C=/conf/.,free=104818688"}},
        {"mount c . -freesize 99999", {"1:C=/conf/.,free=1777300992"}},
        {"mount c . -size 512,127,16513,1700", {"1:C=/conf/.,total=1073741312,free=110540800"}},
        {"mount c . -size 512,127,16513,1700 -freesize 5", {"1:C=/conf/.,total=1073741312,free=110540800"}},
        {"mount c . -label work", {"1:C=/conf/.,label=work"}},
        // Switches 0.74 does not know after the folder change nothing.
        {"mount c ~/dos -nocachedir -pr -q", {"1:C=/home/user/dos"}},
        {"mount w dir -ide", {"1:W=/conf/dir"}},
        {"mount c dos > nul", {"1:C=/conf/dos"}},
        {"mount c a,\"b", {"1:C=\"/conf/a,\"\"b\""}},
        {"z:\\mount.com c dos", {"1:C=/conf/dos"}},
        // 0.74 mounts the first partition of a hard disk's table.
        {"imgmount c hd.img -t hdd -fs fat", {"1:C=/conf/hd.img,partition=1"}},
        {"imgmount c hd.img -size 512,63,16,142", {"1:C=/conf/hd.img,partition=1"}},
        {"mount c one\nmount -u c\nmount c two", {"3:C=/conf/two"}},
        {"rem mount c x\n:: mount d y\n# mount e z\n% mount f w\n\nmount g v", {"6:G=/conf/v"}},
        // Staging and DOSBox-X: -ro, a changer of several diskette images, their harmless switches.
        {"mount c . -label work -ro", {"1:C=/conf/.,label=work,readonly"}, staging},
        {"mount c \"a,b\" -ro -nocachedir", {"1:C=\"/conf/a,b\",readonly"}, dosbox_x},
        {"imgmount c hd.img -size 512,63,16,142 -ro", {"1:C=/conf/hd.img,readonly"}, staging},
        {"IMGMOUNT A DISK1.IMG \"disk two.img\" ~/DISK3.IMG -t floppy",
         {"1:A=/conf/DISK1.IMG", "1:A=/conf/disk two.img", "1:A=/home/user/DISK3.IMG"}, staging},
        {"imgmount b d1.img d2.img -t floppy -ro", {"1:B=/conf/d1.img,readonly", "1:B=/conf/d2.img,readonly"}, dosbox_x},
    };
    for (const auto& c : cases) {
        const Read result = read(c.header + "[autoexec]\n" + c.autoexec + "\n");
        EXPECT_EQ(result.status, 0) << c.autoexec << ": " << result.error;
        // Lines count from the file's first: [autoexec] (and a header) come first.
        const int before = c.header.empty() ? 1 : 2;
        std::vector<std::string> expected;
        for (const auto& argument : c.arguments) {
            const std::size_t colon = argument.find(':');
            expected.push_back(std::to_string(std::stoi(argument.substr(0, colon)) + before) + argument.substr(colon));
        }
        EXPECT_EQ(result.arguments, expected) << c.autoexec;
        EXPECT_TRUE(result.skipped.empty()) << c.autoexec << ": " << result.skipped.front();
    }
}

TEST(DosboxConf, SectionsAndLineEndsAsDosboxReadsThem) {
    const Read result = read(
        "# DOSBox settings\r\n"
        "[sdl]\r\nfullscreen=false\r\n"
        "[AutoExec]\r\nmount c one\r\n"
        "[cpu]\r\nmount d not-a-command-here\r\n"
        "[unknown section]\r\nmount e nor-here\r\n"
        "[autoexec]\r\nmount f two\r\n");
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.arguments, (std::vector<std::string>{"5:C=/conf/one", "11:F=/conf/two"}));
    EXPECT_TRUE(result.skipped.empty());
}

TEST(DosboxConf, LinesThatCannotBeMappedAreToldOneEach) {
    const Read result = read(
        "[autoexec]\n"
        "@echo off\n"
        "mount d /dev/cdrom -t cdrom\n"
        "imgmount d game.iso -t iso\n"
        "imgmount e game.cue -t cdrom -fs iso\n"
        "imgmount 2 hd.img -fs none\n"
        "config -set \"cpu cycles=max\"\n"
        "mount c one\n"
        "mount c again\n"
        "mount x %HOME%\n"
        "mount y dir -t overlay\n"
        "mount w dir -ro\n"
        "imgmount d one.img two.img -t hdd\n"
        "mount z dir\n"
        "mount -u q\n"
        "c:\n"
        "mount\n"
        "imgmount a fl.img -t floppy -label X\n"
        "imgmount 2 hd.img -t hdd -size 512,63,16,142\n"
        "imgmount b fl.img -t floppy -ro\n"
        "boot c:\n");
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.arguments, (std::vector<std::string>{"8:C=/conf/one", "12:W=/conf/dir"}));
    const std::vector<std::string> expected = {
        "minstall: my.conf line 2: skipped: @echo off (not a mount or imgmount line)",
        "minstall: my.conf line 3: skipped: mount d /dev/cdrom -t cdrom (a CD-ROM drive)",
        "minstall: my.conf line 4: skipped: imgmount d game.iso -t iso (a CD-ROM drive)",
        "minstall: my.conf line 5: skipped: imgmount e game.cue -t cdrom -fs iso (a CD-ROM drive)",
        "minstall: my.conf line 6: skipped: imgmount 2 hd.img -fs none (a BIOS disk, no DOS drive)",
        "minstall: my.conf line 7: skipped: config -set \"cpu cycles=max\" (not a mount or imgmount line)",
        "minstall: my.conf line 9: skipped: mount c again (drive C is already mounted, and DOSBox keeps the first)",
        "minstall: my.conf line 10: skipped: mount x %HOME% (it uses a batch variable)",
        "minstall: my.conf line 11: skipped: mount y dir -t overlay (-t overlay is not a drive type this program models)",
        "minstall: my.conf line 12: -ro is no switch of DOSBox 0.74, which mounts the folder writable, and so does "
        "this program",
        "minstall: my.conf line 13: skipped: imgmount d one.img two.img -t hdd (DOSBox 0.74 takes several images only "
        "for a CD-ROM (\"Using multiple files is only supported for cue/iso images.\"))",
        "minstall: my.conf line 14: skipped: mount z dir (drive Z is DOSBox's own)",
        "minstall: my.conf line 15: skipped: mount -u q (drive Q is not mounted)",
        "minstall: my.conf line 16: skipped: c: (not a mount or imgmount line)",
        "minstall: my.conf line 17: skipped: mount (it lists the drives)",
        "minstall: my.conf line 18: skipped: imgmount a fl.img -t floppy -label X (DOSBox 0.74 takes -label for an "
        "image, and finds none (\"The image must be on a host or local drive.\"))",
        "minstall: my.conf line 19: skipped: imgmount 2 hd.img -t hdd -size 512,63,16,142 (DOSBox mounts an image as "
        "BIOS disk 2 only with -fs none (\"Must specify drive letter to mount image at.\"))",
        "minstall: my.conf line 20: skipped: imgmount b fl.img -t floppy -ro (DOSBox 0.74 takes -ro for an image, and "
        "finds none (\"The image must be on a host or local drive.\"))",
        "minstall: my.conf line 21: skipped: boot c: (DOSBox boots a DOS of its own here, whose start-up files are on "
        "the drive it boots from)",
    };
    EXPECT_EQ(result.skipped, expected);
}

TEST(DosboxConf, MalformedLinesAreRefusedWithTheirNumber) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mount c \"my dos", "a quote is not closed"},
        {"mount c", "mount needs a drive letter and a folder"},
        {"imgmount a", "imgmount needs a drive letter and an image"},
        {"mount cd dos", "'cd' is not a drive letter"},
        {"mount 1 dos", "'1' is not a drive letter"},
        {"mount c my dos", "mount takes one folder (quote a path with spaces)"},
        {"mount c dos -t", "-t needs a value"},
        {"mount c dos -freesize", "-freesize needs a value"},
        {"mount c dos -freesize lots", "-freesize takes a number (megabytes, or kilobytes for -t floppy)"},
        {"mount c dos -size 512,1,100", "-size takes four numbers: bytes per sector, sectors per cluster, "
                                        "total clusters, free clusters"},
        {"mount c dos -size 512,1,100,200", "-size gives more free clusters than total clusters"},
        {"imgmount c hd.img -size 512,x,16,142", "-size takes four numbers: bytes per sector, sectors, heads, cylinders"},
        {"mount c dos -label a,b", "-label holds a character DOS refuses in a volume label"},
        {"mount -u 7", "-u needs a drive letter"},
    };
    for (const auto& [line, reason] : cases) {
        const Read result = read("# settings\n[autoexec]\nmount e fine\n" + line + "\nmount f fine\n");
        EXPECT_EQ(result.status, 2) << line;
        EXPECT_EQ(result.error, "minstall: my.conf line 4: " + reason) << line;
    }
}

TEST(DosboxConf, MachineTypeIsTheDisplayAdapter) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"hercules", 1}, {"cga", 2}, {"tandy", 2}, {"pcjr", 2}, {"EGA", 3},
        {"vgaonly", 4},  {"svga_s3", 4}, {"vesa_nolfb", 4},
    };
    for (const auto& [machine, adapter] : cases) {
        const Read result = read("[dosbox]\nmemsize = 16\n machine = " + machine + "\n");
        EXPECT_EQ(result.adapter_class, adapter) << machine;
        EXPECT_TRUE(result.skipped.empty()) << machine;
    }
    const Read unknown = read("[dosbox]\nmachine=amstrad\n");
    EXPECT_EQ(unknown.adapter_class, 0);
    EXPECT_EQ(unknown.skipped, (std::vector<std::string>{
                                   "minstall: my.conf line 2: skipped: machine=amstrad (a machine type this program "
                                   "does not model)"}));
    EXPECT_EQ(read("[dos]\nmachine=hercules\n").adapter_class, 0);  // only [dosbox] names the machine
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using testing_support::Machine;

// Starts the machine in this process with these options; gives host_start's status.
int start(HostOptions options, std::string& error) {
    options.keys = "/dev/null";
    return host_start(options, error);
}

std::string label_of(char letter) {
    std::string label;
    return dos_find_volume_label(letter, label) == 0 ? label : "(none)";
}

TEST(DosboxConfRun, DriveOptionsOverrideAndAddAndTheStartDriveHolds) {
    Machine machine;
    const fs::path conf = machine.root() / "pc" / "dosbox.conf";
    fs::create_directories(conf.parent_path() / "disk, c");  // a comma too: --drive quotes it
    fs::create_directories(conf.parent_path() / "disk d");
    fs::create_directories(conf.parent_path() / "floppy");
    std::ofstream(conf.parent_path() / "floppy" / "FILE.DAT") << std::string(1000, 'x');
    std::ofstream(conf) << "[dosbox]\nmachine=hercules\n[autoexec]\n"
                           "mount c \"disk, c\" -label FROMCONF\nmount d \"disk d\" -label CONFD\n"
                           "mount b floppy -t floppy\n";
    HostOptions options;
    options.dosbox_conf = conf.string();
    options.start_drive = 'C';
    options.drives = {"D=" + machine.drive('D').string() + ",label=GIVEN", "E=" + machine.drive('E').string()};
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_EQ(start(options, error), 0) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "minstall: " + conf.string() + " line 5: drive D is taken from --drive instead\n");
    EXPECT_EQ(label_of('C'), "FROMCONF");
    EXPECT_EQ(label_of('D'), "GIVEN");
    EXPECT_TRUE(machine::drive_exists('E'));
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(bios_adapter_class(), 1);  // the configuration's machine
    // DOS sees the -t floppy folder as a 1.44M diskette, its free space what the folder holds.
    DiskFree space;
    ASSERT_EQ(dos_disk_free(2, space), 0);
    const std::uint32_t cluster = space.sectors_per_cluster * space.bytes_per_sector;
    EXPECT_EQ(space.total_clusters * cluster, 1457664u);
    EXPECT_EQ(space.available_clusters * cluster, 1457664u - 1024u);

    options.adapter = "ega";
    options.adapter_given = true;
    testing::internal::CaptureStderr();
    ASSERT_EQ(start(options, error), 0) << error;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bios_adapter_class(), 3);  // --adapter wins
    host_reset();
}

// imgmount finds an image on a drive that mount gave a folder, as DOS finds names: case-blind,
// and ".." never above the drive's root.
TEST(DosboxConfRun, ImagesOnAMountedDriveAreFoundInItsFolder) {
    Machine machine;
    const fs::path c = machine.root() / "disk c";
    fs::create_directories(c / "Set");
    std::ofstream(c / "Set" / "disk1.img").flush();
    dosbox_conf::Reading reading;
    std::string error;
    ASSERT_EQ(dosbox_conf::parse(staging + "[autoexec]\nmount c \"disk c\"\n"
                                 "imgmount a C:\\SET\\DISK1.IMG c:/set/../../..\\Set\\.\\Disk1.img c:\\NEW.IMG "
                                 "-t floppy\n"
                                 "imgmount d d:\\hd.img\n",  // no drive D yet: a host path
                                 "my.conf", machine.root().string(), "/home/user", reading, error),
              0)
        << error;
    ASSERT_EQ(reading.drives.size(), 5u);
    EXPECT_EQ(argument(reading.drives[1]), "A=" + (c / "Set" / "disk1.img").string());
    EXPECT_EQ(argument(reading.drives[2]), "A=" + (c / "Set" / "disk1.img").string());
    EXPECT_EQ(argument(reading.drives[3]), "A=" + (c / "NEW.IMG").string());
    EXPECT_EQ(argument(reading.drives[4]), "D=" + (machine.root() / "d:\\hd.img").string());
}

TEST(DosboxConfRun, FilesAndDrivesThatCannotBeUsedAreRefused) {
    Machine machine;
    const fs::path folder = machine.root();
    fs::create_directories(folder / "c");
    std::ofstream(folder / "hd.img") << std::string(4096, '\0');
    std::ofstream(folder / "large.conf") << std::string(dosbox_conf::size_limit + 1, '#');
    std::ofstream(folder / "cdrom.conf") << "[autoexec]\nmount c c\nmount d /dev/cdrom -t cdrom\n";
    std::ofstream(folder / "missing.conf") << "[autoexec]\nmount c c\n\nmount e no-such-folder\n";
    std::ofstream(folder / "file.conf") << "[autoexec]\nmount c hd.img\n";
    std::ofstream(folder / "folder.conf") << "[autoexec]\nimgmount c c\n";
    const std::vector<std::tuple<std::string, char, std::string>> cases = {
        {"no.conf", 'C', "minstall: --dosbox-conf " + (folder / "no.conf").string() + ": cannot read the file"},
        {"c", 'C', "minstall: --dosbox-conf " + (folder / "c").string() + ": a folder, not a configuration file"},
        {"large.conf", 'C',
         "minstall: --dosbox-conf " + (folder / "large.conf").string() + ": larger than 1024 KiB, too large for a configuration"},
        {"cdrom.conf", 'D',
         "minstall: " + (folder / "cdrom.conf").string() +
             " line 3: drive D, the start drive, was skipped, so the program cannot be started from it"},
        {"missing.conf", 'C',  // --drive's own reason follows
         "minstall: " + (folder / "missing.conf").string() + " line 4: E=" + (folder / "no-such-folder").string() + ": "},
        {"file.conf", 'C',
         "minstall: " + (folder / "file.conf").string() + " line 2: mount takes a folder: " + (folder / "hd.img").string()},
        {"folder.conf", 'C',
         "minstall: " + (folder / "folder.conf").string() + " line 2: imgmount takes an image file: " + (folder / "c").string()},
    };
    for (const auto& [name, start_drive, message] : cases) {
        HostOptions options;
        options.dosbox_conf = (folder / name).string();
        options.start_drive = start_drive;
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_EQ(start(options, error), 2) << name;
        testing::internal::GetCapturedStderr();
        if (message.ends_with(": ")) EXPECT_EQ(error.substr(0, message.size()), message) << name;
        else EXPECT_EQ(error, message) << name;
    }
    host_reset();
}

}  // namespace
