// The distribution-set builder: diskette images with the set's labels and the pieces of the
// installer's own plan, whose archives unpack to the component folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "install/catalogue.h"
#include "platform/dos.h"
#include "platform/run/host_setup.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Machine;
using testing_support::read_host_file;
using testing_support::run_program;

const fs::path tool = fs::path(MINSTALL_BINARY_DIR) / "make_diskettes";
// The demo components as the build puts them together, assembled programs included.
const fs::path demo = fs::path(MINSTALL_BINARY_DIR) / "demo" / "components";

int make_set(const std::vector<std::string>& arguments, std::string& output) {
    std::vector<std::string> argv = {tool.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv, output);
}

// Every file below folder, by its path with "/", and its content.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).generic_string()] = read_host_file(entry.path());
    return files;
}

// The names on an image, as mtools lists them bare.
std::vector<std::string> image_names(const fs::path& image) {
    std::string listing;
    EXPECT_EQ(run_program({"mdir", "-b", "-i", image.string(), "::"}, listing), 0) << listing;
    std::vector<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("::/", 0) == 0) line.erase(0, 3);
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

class DisketteSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(tool)) << tool << " is not built";
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
    }
    void TearDown() override { host_reset(); }
    fs::path output() const { return machine_.root() / "set"; }
    // A headless machine with these drives and no keys to type.
    void start(const std::vector<std::string>& drives, char start_drive) {
        std::ofstream(machine_.root() / "keys") << "";
        HostOptions options;
        options.drives = drives;
        options.start_drive = start_drive;
        options.keys = (machine_.root() / "keys").string();
        std::string error;
        ASSERT_EQ(host_start(options, error), 0) << error;
    }
    Machine machine_;
};

struct DisketteFiles {
    std::vector<std::pair<std::string, std::uint32_t>> files;  // name and size, in order
};

TEST_F(DisketteSetTest, OneTwoMegabyteSetHoldsThePlansPiecesUnderItsLabels) {
    std::string out;
    ASSERT_EQ(
        make_set({"--output", output().string(), "--format", "1.2M", "--components", demo.string()},
                 out),
        0)
        << out;
    const DisketteFiles expected[] = {
        {{{"OXINST.EXE", 65812}, {"OXZIP.001", 1147904}}},
        {{{"OXZIP.002", 220201},
          {"HLPZIP.001", 442191},
          {"EXZIP.001", 200575},
          {"KOWZIP.001", 350208}}},
        {{{"KOWZIP.002", 236762}, {"FLZIP.001", 495615}}},
    };
    EXPECT_FALSE(fs::exists(output() / "DISK4.IMG"));
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("diskette " + std::to_string(n));
        const fs::path image = output() / ("DISK" + std::to_string(n) + ".IMG");
        start({"A=" + image.string()}, 'A');
        std::string label;
        ASSERT_EQ(dos_find_volume_label('A', label), 0);
        EXPECT_EQ(label, "MV12M-OX.-" + std::to_string(n));  // as DOS gives a label of 10
        DiskFree space;
        ASSERT_EQ(dos_disk_free(1, space), 0);
        EXPECT_EQ(std::uint64_t{space.total_clusters} * space.sectors_per_cluster *
                      space.bytes_per_sector,
                  1213952u);
        std::vector<std::string> names;
        for (const auto& [name, size] : expected[n - 1].files) {
            names.push_back(name);
            std::uint32_t actual = 0;
            EXPECT_EQ(dos_file_size("A:" + name, actual), 0) << name;
            EXPECT_EQ(actual, size) << name;
        }
        EXPECT_EQ(image_names(image), names);
    }
    EXPECT_NE(out.find("--drive A=" + fs::absolute(output() / "DISK3.IMG").string()),
              std::string::npos)
        << out;
}

TEST_F(DisketteSetTest, JoinedPiecesUnpackToTheComponentFolders) {
    std::string out;
    ASSERT_EQ(make_set({"--output", output().string(), "--format", "720K", "--folders",
                        "--components", demo.string()},
                       out),
              0)
        << out;
    EXPECT_NE(out.find("--drive A=" + fs::absolute(output() / "DISK5").string() +
                       ",label=MV720-OX-5,type=720K"),
              std::string::npos)
        << out;

    const fs::path home = machine_.drive('C') / "HOME";
    fs::create_directories(home);
    start({"C=" + machine_.drive('C').string()}, 'C');
    ASSERT_GT(dos_select_drive(3), 0);
    for (const auto& row : components) {
        const std::string code(row.code);
        SCOPED_TRACE(code);
        // The pieces lie on the diskettes of the 720K plan, in order.
        std::string archive;
        for (int k = 1;; ++k) {
            bool found = false;
            for (int n = 1; n <= 5 && !found; ++n) {
                const fs::path piece =
                    output() / ("DISK" + std::to_string(n)) / (code + "ZIP.00" + std::to_string(k));
                if (fs::exists(piece)) {
                    archive += read_host_file(piece);
                    found = true;
                }
            }
            if (!found) break;
        }
        EXPECT_EQ(archive.size(), row.archive_size);
        const fs::path unpacked = home / code;
        fs::create_directories(unpacked);
        std::ofstream(unpacked / (code + "ZIP.EXE"), std::ios::binary) << archive;
        ASSERT_EQ(dos_change_directory("C:\\HOME\\" + code), 0);
        EXPECT_EQ(dos_system(code + "ZIP -d -o >nul"), 0);
        fs::remove(unpacked / (code + "ZIP.EXE"));
        EXPECT_EQ(tree(unpacked), tree(demo / code));
    }
}

// The whole installation from a built image set in drive A's changer: diskette 1 is taken
// without a prompt, 2 and 3 are asked for, and every component unpacks with its folders.
TEST_F(DisketteSetTest, TheInstallerInstallsEverythingFromABuiltImageSet) {
    std::string out;
    ASSERT_EQ(make_set({"--output", output().string(), "--components", demo.string()}, out), 0)
        << out;
    machine_.make_boot_disk('C');
    machine_.write('C', "CONFIG.SYS", "FILES=20\r\n");
    machine_.write('C', "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
    std::vector<std::string> arguments;
    for (int n = 1; n <= 3; ++n)
        arguments.insert(
            arguments.end(),
            {"--drive", "A=" + (output() / ("DISK" + std::to_string(n) + ".IMG")).string()});
    arguments.insert(arguments.end(), {"--drive", "C=" + machine_.drive('C').string()});
    const auto result = testing_support::run_minstall(
        machine_, arguments, "Enter Enter*5 Enter Enter Swap:A Enter Swap:A Enter Enter*30");
    ASSERT_EQ(result.status, 0) << result.dump();
    EXPECT_EQ(result.find("System Disk 1"), nullptr) << result.dump();
    EXPECT_NE(result.find("Insert the disk labeled Mivra Oxan System Disk 2 in Drive A."), nullptr);
    EXPECT_NE(result.find("Insert the disk labeled Mivra Oxan System Disk 3 in Drive A."), nullptr);

    const fs::path home = machine_.drive('C') / "MIVRA";
    auto installed = tree(home);
    EXPECT_EQ(installed.erase("BIN/OXINST.EXE"), 1u);
    installed.erase("BIN/CONFIG.MIV");
    std::map<std::string, std::string> expected;
    for (const auto& row : components) expected.merge(tree(demo / std::string(row.code)));
    EXPECT_EQ(installed, expected);  // no piece or archive left beside the files
}

TEST_F(DisketteSetTest, WhatTheOutputFolderHeldStaysWhetherTheSetIsMadeOrRefused) {
    const std::map<std::string, std::string> own = {{"work/notes.txt", "mine\n"}, {"README.TXT", "also mine\n"}};
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "made");
        const fs::path folder = machine_.root() / (refused ? "refused" : "made");
        for (const auto& [path, content] : own) {
            fs::create_directories((folder / path).parent_path());
            std::ofstream(folder / path) << content;
        }
        const fs::path wrong_installer = machine_.root() / "SHORT.EXE";
        std::ofstream(wrong_installer) << "MZ";
        std::vector<std::string> arguments = {"--output", folder.string(), "--components", demo.string()};
        if (refused) arguments.insert(arguments.end(), {"--installer", wrong_installer.string()});
        std::string out;
        EXPECT_EQ(make_set(arguments, out), refused ? 1 : 0) << out;
        std::map<std::string, std::string> left = tree(folder);
        for (int n = 1; n <= 3; ++n) EXPECT_EQ(left.erase("DISK" + std::to_string(n) + ".IMG"), refused ? 0u : 1u);
        EXPECT_EQ(left, own);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), refused ? 2 : 5);
    }
}

TEST_F(DisketteSetTest, EveryFormatFitsItsImagesAndContentTooLargeIsRefused) {
    const std::pair<const char*, int> sets[] = {{"160K", 20}, {"180K", 18}, {"320K", 10}, {"360K", 9},
                                                {"720K", 5},  {"1.2M", 3},  {"1.44M", 3}};
    for (const auto& [format, diskettes] : sets) {
        SCOPED_TRACE(format);
        const fs::path folder = machine_.root() / format;
        std::string out;
        EXPECT_EQ(make_set({"--output", folder.string(), "--format", format, "--components",
                            demo.string()},
                           out),
                  0)
            << out;
        EXPECT_TRUE(fs::exists(folder / ("DISK" + std::to_string(diskettes) + ".IMG"))) << out;
        EXPECT_FALSE(fs::exists(folder / ("DISK" + std::to_string(diskettes + 1) + ".IMG"))) << out;
    }

    // Example content that cannot be packed into the catalogue's 200,575 bytes.
    const fs::path components_folder = machine_.root() / "big";
    fs::copy(demo, components_folder, fs::copy_options::recursive);
    std::string noise;
    std::uint32_t state = 7;
    while (noise.size() < 250000)
        noise += static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    std::ofstream(components_folder / "EX" / "NOISE.DAT", std::ios::binary) << noise;
    std::string out;
    EXPECT_EQ(make_set({"--output", (machine_.root() / "refused").string(), "--components",
                        components_folder.string()},
                       out),
              1);
    EXPECT_NE(out.find("the archive of EX takes"), std::string::npos) << out;
    EXPECT_NE(out.find("more than the 200575"), std::string::npos) << out;
}

// Every format's images report what a folder of that type= reports, and hold the labels of
// the installer's own plan; written as ImageDisk or TeleDisk files they read the same. Where
// clusters larger than a sector cannot hold the plan's pieces, the set is refused saying so,
// and the archives at their own size fit.
TEST_F(DisketteSetTest, EveryFormatsImagesReportWhatItsFolderTypeReports) {
    const char* formats[] = {"160K", "180K", "320K", "360K", "720K", "1.2M", "1.44M", "1.68M", "1.72M", "2.88M"};
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        const bool large_clusters = std::string(format) == "1.68M" || std::string(format) == "1.72M" ||
                                    std::string(format) == "2.88M";
        const fs::path folder = machine_.root() / format;
        std::string out;
        if (large_clusters) {
            EXPECT_EQ(make_set({"--output", folder.string(), "--format", format}, out), 1) << out;
            EXPECT_NE(out.find("the diskette plan cuts pieces in whole sectors, and clusters of "), std::string::npos) << out;
        }
        const bool every_kind = std::string(format) == "160K" || std::string(format) == "1.68M" ||
                                std::string(format) == "2.88M";
        for (const char* kind : {"", "--imd", "--td0"}) {
            if (*kind && !every_kind) continue;
            std::vector<std::string> arguments = {"--output", folder.string(), "--format", format};
            if (large_clusters) arguments.push_back("--no-pad");
            if (*kind) arguments.push_back(kind);
            ASSERT_EQ(make_set(arguments, out), 0) << kind << out;
            const std::string extension = *kind == 0 ? ".IMG" : std::string(kind) == "--imd" ? ".IMD" : ".TD0";
            fs::create_directories(machine_.root() / "empty");
            start({"A=" + (folder / ("DISK1" + extension)).string(),
                   "B=" + (machine_.root() / "empty").string() + ",type=" + format},
                  'A');
            DiskFree image{}, typed{};
            ASSERT_EQ(dos_disk_free(1, image), 0) << kind;
            ASSERT_EQ(dos_disk_free(2, typed), 0) << kind;
            EXPECT_EQ(std::uint64_t{image.total_clusters} * image.sectors_per_cluster * image.bytes_per_sector,
                      std::uint64_t{typed.total_clusters} * typed.sectors_per_cluster * typed.bytes_per_sector)
                << kind;
            EXPECT_EQ(image.sectors_per_cluster * image.bytes_per_sector, typed.sectors_per_cluster * typed.bytes_per_sector)
                << kind;
            std::string label;
            ASSERT_EQ(dos_find_volume_label('A', label), 0) << kind;
            EXPECT_EQ(label.rfind("MV", 0), 0u) << label;
            host_reset();
        }
    }
}

// Names the installer would refuse, mangle or overwrite are refused before anything is
// packed, in one line naming the file and the rule; the example component gets each one.
TEST_F(DisketteSetTest, NamesDosCannotTakeAreRefusedInOneLine) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // below EX, beside the demo's own
        std::string message;             // after the components folder; "" for a good set
    };
    // C:\MIVRA and six folders of eight characters: 62 characters.
    const std::string deep = "FOLDER01/FOLDER02/FOLDER03/FOLDER04/FOLDER05/FOLDER06/";
    const Case cases[] = {
        {"UTF-8 in a name", {"EXAMPLE/r\xC3\xA9sum\xC3\xA9.txt"},
         "/EX/EXAMPLE/r\xC3\xA9sum\xC3\xA9.txt: a byte above 0x7F; DOS names here are plain ASCII"},
        {"a space", {"my file.txt"}, "/EX/my file.txt: a space; DOS names have none"},
        {"a character DOS refuses", {"a+b.txt"}, "/EX/a+b.txt: the character +, which DOS refuses in names"},
        {"two dots", {"notes.old.txt"}, "/EX/notes.old.txt: more than one dot; a DOS name has one"},
        {"no name before the dot", {".keep"}, "/EX/.keep: no name before the dot"},
        {"a device", {"EXAMPLE/CON.TXT"}, "/EX/EXAMPLE/CON.TXT: the name of the DOS device CON"},
        {"two long names cut to one",
         {"EXAMPLE/averyveryverylongname.textfile", "EXAMPLE/averyveryverylongname.textfile2"},
         "/EX/EXAMPLE/averyveryverylongname.textfile2: in 8.3 it is AVERYVER.TEX, as "},
        {"names apart only in case", {"EXAMPLE/readme.txt"}, "/EX/EXAMPLE/readme.txt: in 8.3 it is README.TXT, as "},
        {"a folder of 66 characters", {deep + "ABC/A.TXT"}, ""},
        {"a folder of 67 characters", {deep + "ABCD/A.TXT"},
         "/EX/" + deep + "ABCD: installed as C:\\MIVRA\\FOLDER01\\FOLDER02\\FOLDER03\\FOLDER04\\FOLDER05\\"
         "FOLDER06\\ABCD, a folder of 67 characters; DOS allows 66"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path components_folder = machine_.root() / "components";
        fs::remove_all(components_folder);
        fs::copy(demo, components_folder, fs::copy_options::recursive);
        for (const auto& file : c.files) {
            fs::create_directories((components_folder / "EX" / file).parent_path());
            std::ofstream(components_folder / "EX" / file) << "text\r\n";
        }
        const fs::path folder = machine_.root() / "set";
        fs::remove_all(folder);
        std::string out;
        const int status = make_set({"--output", folder.string(), "--components", components_folder.string()}, out);
        if (c.message.empty()) {
            EXPECT_EQ(status, 0) << out;
            continue;
        }
        EXPECT_EQ(status, 1) << out;
        EXPECT_EQ(out.rfind("make_diskettes: " + components_folder.string() + c.message, 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_FALSE(fs::exists(folder / "DISK1.IMG"));
    }

    // A component folder with nothing to pack.
    const fs::path components_folder = machine_.root() / "empty";
    fs::copy(demo, components_folder, fs::copy_options::recursive);
    fs::remove_all(components_folder / "HLP");
    fs::create_directories(components_folder / "HLP" / "HELP");
    std::string out;
    EXPECT_EQ(make_set({"--output", (machine_.root() / "none").string(), "--components", components_folder.string()}, out), 1);
    EXPECT_EQ(out, "make_diskettes: the component folder " + (components_folder / "HLP").string() +
                       " holds no files; each component needs at least one\n");
}


// --help is for standard output; a bad argument tells its fault on standard error only.
TEST_F(DisketteSetTest, HelpGoesToStandardOutput) {
    const struct {
        const char* argument;
        int status;
        bool usage_on_output;
    } cases[] = {{"--help", 0, true}, {"-h", 0, true}, {"--bogus", 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        std::string out;
        EXPECT_EQ(run_program({"sh", "-c", "exec \"$0\" \"$1\" 2>/dev/null", tool.string(), c.argument}, out), c.status);
        EXPECT_EQ(out.rfind("usage: make_diskettes --output DIR", 0) == 0, c.usage_on_output) << out;
        if (!c.usage_on_output) {
            EXPECT_EQ(out, "");
        }
    }
}

// The drive options it prints are words a shell reads back as they were meant, for a
// folder with a blank, a comma and a quote in its name, and minstall installs the whole set
// from them; the [autoexec] section it prints mounts diskette 1 for minstall's
// --dosbox-conf and for DOSBox itself.
TEST_F(DisketteSetTest, PrintsDriveOptionsForAShellAndAnAutoexecSectionForDosbox) {
    const std::string install_keys =
        "Enter Enter*5 Enter Enter Swap:A Enter Swap:A Enter Enter Enter Enter Enter Enter Enter Enter Enter Enter";
    for (const bool folders : {false, true}) {
        SCOPED_TRACE(folders ? "folders" : "images");
        Machine pc;
        pc.make_boot_disk();
        const fs::path set = pc.root() / "my set, 'one'";
        std::vector<std::string> arguments = {"--output", set.string(), "--components", demo.string()};
        if (folders) arguments.push_back("--folders");
        std::string out;
        ASSERT_EQ(make_set(arguments, out), 0) << out;
        const std::size_t options_at = out.find("\nDrive options: ");
        ASSERT_NE(options_at, std::string::npos) << out;
        const std::size_t options_end = out.find('\n', options_at + 1);
        const std::string options_line = out.substr(options_at + 16, options_end - options_at - 16);

        // The words as bash takes them apart.
        std::string words;
        ASSERT_EQ(run_program({"bash", "-c", "eval \"set -- $1\"; printf '%s\\n' \"$@\"", "bash", options_line}, words),
                  0)
            << words;
        std::vector<std::string> drive_arguments;
        std::istringstream lines(words);
        for (std::string line; std::getline(lines, line);) drive_arguments.push_back(line);
        ASSERT_EQ(drive_arguments.size(), 6u) << words;
        const std::string first = folders ? "DISK1\",label=MV12M-OX-1,type=1.2M" : "DISK1.IMG\"";
        EXPECT_EQ(drive_arguments[1], "A=\"" + (set / first).string());
        drive_arguments.insert(drive_arguments.end(), {"--drive", "C=" + pc.drive('C').string()});
        const testing_support::RunResult run = run_minstall(pc, drive_arguments, install_keys);
        EXPECT_EQ(run.status, 0) << run.dump() << run.error_output;
        EXPECT_TRUE(pc.exists('C', "MIVRA/BIN/CONFIG.MIV"));

        // The section, last in the output, as a DOSBox configuration of its own.
        const std::size_t section = out.find("\n[autoexec]\n");
        ASSERT_NE(section, std::string::npos) << out;
        const std::string mount_line = out.substr(section + 12);
        const std::string expected = folders ? "mount a \"" + (set / "DISK1").string() + "\" -t floppy -label MV12M-OX-1\n"
                                             : "imgmount a \"" + (set / "DISK1.IMG").string() + "\" -t floppy\n";
        EXPECT_EQ(mount_line, expected);
        const fs::path conf = pc.root() / "dosbox.conf";
        pc.make_boot_disk('D');  // C holds the product now
        std::ofstream(conf) << "[autoexec]\n" << mount_line << "mount c \"" << pc.drive('D').string() << "\"\n";
        const testing_support::RunResult by_conf = run_minstall(pc, {"--dosbox-conf", conf.string()}, "Enter Enter*5 Enter Enter");
        EXPECT_EQ(by_conf.status, 3);  // at the prompt for diskette 2: diskette 1 was read
        EXPECT_EQ(by_conf.error_output.rfind("minstall: key script ran out at: ", 0), 0u) << by_conf.error_output;
        EXPECT_NE(by_conf.last().text().find("Insert the disk labeled"), std::string::npos) << by_conf.dump();
        if (folders || !testing_support::on_path("dosbox")) continue;
        fs::create_directories(pc.root() / "out");
        std::ofstream(pc.root() / "dir.conf") << "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[autoexec]\n" << mount_line
                                              << "mount d \"" << (pc.root() / "out").string()
                                              << "\"\ndir a: > d:\\dir.txt\nexit\n";
        std::string dosbox;
        EXPECT_EQ(run_program({"env", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + pc.root().string(),
                               "timeout", "-k", "10", "60", "dosbox", "-conf", (pc.root() / "dir.conf").string()},
                              dosbox),
                  0)
            << dosbox;
        EXPECT_NE(read_host_file(pc.root() / "out" / "DIR.TXT").find("OXINST   EXE"), std::string::npos) << dosbox;
    }
}


}  // namespace
