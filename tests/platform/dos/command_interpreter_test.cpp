// The built-in command interpreter: finding the program, and unpacking self-extracting
// archives into the current directory.
#include <archive.h>
#include <archive_entry.h>

#include <ctime>

#include "platform/dos.h"
#include "platform/run/host_setup.h"
#include "support/machine_fixture.h"

namespace {

using testing_support::MachineTest;
namespace fs = std::filesystem;

struct Entry {
    std::string name;  // as stored in the archive; a trailing "/" makes a folder
    std::string content;
};

la_ssize_t append_output(struct archive*, void* data, const void* buffer, size_t length) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

const std::time_t entry_time = testing_support::local_time(1991, 3, 4, 10, 20, 30);
constexpr std::uint16_t entry_dos_date = (11 << 9) | (3 << 5) | 4;
constexpr std::uint16_t entry_dos_time = (10 << 11) | (20 << 5) | 15;

std::string zip_data(const std::vector<Entry>& entries) {
    std::string out;
    struct archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_set_bytes_in_last_block(writer, 1);  // no padding after the archive
    archive_write_open(writer, &out, nullptr, append_output, nullptr);
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        const bool folder = !e.name.empty() && e.name.back() == '/';
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        archive_entry_set_size(entry, folder ? 0 : static_cast<la_int64_t>(e.content.size()));
        archive_entry_set_mtime(entry, entry_time, 0);
        archive_write_header(writer, entry);
        if (!folder) archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

const std::string stub =
    std::string("MZ\x90\x00", 4) + "a stub of our own" + std::string(300, '\0');

class CommandInterpreterTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        fs::create_directories(host('C', "DEST"));
        mount_folder('C');
        ASSERT_GT(dos_select_drive(3), 0);
        ASSERT_EQ(dos_change_directory("C:\\DEST"), 0);
    }
    // A self-extracting archive in C:\DEST, its offsets adjusted by zip -A when asked.
    void put_archive(const std::string& name, const std::vector<Entry>& entries,
                     bool adjusted = false) {
        write_host('C', "DEST/" + name, stub + zip_data(entries));
        if (adjusted) {
            std::string output;
            ASSERT_EQ(testing_support::run_program(
                          {"zip", "-q", "-A", host('C', "DEST/" + name).string()}, output),
                      0)
                << output;
        }
    }
    static void expect_dos_time(const std::string& path) {
        const int handle = dos_open(path, dos_read_only);
        ASSERT_GE(handle, 0) << path;
        std::uint16_t date = 0, time = 0;
        EXPECT_EQ(dos_get_file_time(handle, date, time), 0);
        EXPECT_EQ(date, entry_dos_date) << path;
        EXPECT_EQ(time, entry_dos_time) << path;
        dos_close(handle);
    }
};

const std::vector<Entry> product = {
    {"BIN/", ""},
    {"BIN/MIVRA.EXE", "the program"},
    {"readme.txt", std::string(100000, 'r')},
    {"DATA/SUB/long_name_file.text", "deep"},
};

TEST_F(CommandInterpreterTest, UnpacksFoldersNamesAndDatesWithOrWithoutAdjustedOffsets) {
    for (const bool adjusted : {false, true}) {
        const std::string folder = adjusted ? "ADJUSTED" : "PLAIN";
        SCOPED_TRACE(folder);
        ASSERT_EQ(dos_make_directory(folder), 0);
        ASSERT_EQ(dos_change_directory("C:\\DEST\\" + folder), 0);
        put_archive(folder + "/OXZIP.EXE", product, adjusted);
        EXPECT_EQ(dos_system("OXZIP.EXE -d -o >nul"), 0);
        EXPECT_EQ(read_host('C', "DEST/" + folder + "/BIN/MIVRA.EXE"), "the program");
        EXPECT_EQ(read_host('C', "DEST/" + folder + "/README.TXT"), std::string(100000, 'r'));
        EXPECT_EQ(read_host('C', "DEST/" + folder + "/DATA/SUB/LONG_NAM.TEX"), "deep");
        expect_dos_time("BIN\\MIVRA.EXE");
        expect_dos_time("DATA\\SUB\\LONG_NAM.TEX");
        EXPECT_EQ(screen().find_first_not_of('\n'), std::string::npos) << screen();
        ASSERT_EQ(dos_change_directory("C:\\DEST"), 0);
    }
}

TEST_F(CommandInterpreterTest, FindsTheProgramAsDosDoesAndPrintsWhatItUnpacks) {
    put_archive("OXZIP.EXE", product);
    EXPECT_EQ(dos_system("oxzip -o"), 0);  // no -d: names only, into the current directory
    EXPECT_EQ(read_host('C', "DEST/MIVRA.EXE"), "the program");
    EXPECT_EQ(read_host('C', "DEST/LONG_NAM.TEX"), "deep");
    EXPECT_FALSE(fs::exists(host('C', "DEST/BIN")));
    EXPECT_FALSE(fs::exists(host('C', "DEST/DATA")));
    EXPECT_NE(screen().find("inflating: MIVRA.EXE"), std::string::npos) << screen();
}

TEST_F(CommandInterpreterTest, OverwritesOnlyWithO) {
    put_archive("OXZIP.EXE", {{"README.TXT", "new"}});
    write_host('C', "DEST/README.TXT", "old");
    EXPECT_EQ(dos_system("OXZIP -d >nul"), 0);
    EXPECT_EQ(read_host('C', "DEST/README.TXT"), "old");
    EXPECT_EQ(dos_system("OXZIP -d -o >nul"), 0);
    EXPECT_EQ(read_host('C', "DEST/README.TXT"), "new");
}

TEST_F(CommandInterpreterTest, RefusesEntriesThatLandOutsideTheCurrentDirectory) {
    int case_number = 0;
    for (const std::string name : {"../X.TXT", "/X.TXT", "C:X.TXT", "C:\\X.TXT", "..\\X.TXT",
                                   "IN/../../X.TXT", "IN\\..\\..\\X.TXT", "NUL"}) {
        SCOPED_TRACE(name);
        const std::string folder = "CASE" + std::to_string(++case_number);
        fs::create_directories(host('C', folder + "/INNER"));
        ASSERT_EQ(dos_change_directory("C:\\" + folder + "\\INNER"), 0);
        write_host('C', folder + "/INNER/EVIL.EXE", stub + zip_data({{name, "escaped"}}));
        EXPECT_EQ(dos_system("EVIL -d -o >nul"), 2);
        for (const auto& file : fs::recursive_directory_iterator(machine_.root()))
            EXPECT_NE(file.path().filename(), "X.TXT") << file.path();
    }
}

// DOS takes a folder path of 66 characters (its current-directory limit) and a file path of
// 79: an entry that lands exactly there is unpacked, one character more is refused. From
// C:\DEST, six folders of eight characters and one of four make a folder of 66.
TEST_F(CommandInterpreterTest, PathsAtTheirDosLimitsAreTakenAndNoLonger) {
    const std::string six = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/";
    struct Case {
        std::string entry;
        int status;
    };
    const Case cases[] = {
        {six + "GGGG/ABCDEFGH.TXT", 0},  // folder 66, file path 79
        {six + "GGGGG/A.TXT", 2},        // folder 67
        {six + "GGG/ABCDEFGH.TXT", 0},   // folder 65, file path 78
    };
    // All archives are in place before the first run looks at the folder.
    for (std::size_t i = 0; i < std::size(cases); ++i) put_archive("DEEP" + std::to_string(i) + ".EXE", {{cases[i].entry, "deep"}});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].entry);
        EXPECT_EQ(dos_system("DEEP" + std::to_string(i) + " -d -o >nul"), cases[i].status);
        EXPECT_EQ(fs::exists(host('C', "DEST/" + cases[i].entry)), cases[i].status == 0);
    }
}

// A stored entry whose zip64 local header says it holds 5 GiB, with a little of its data.
std::string entry_of_five_gibibytes(const std::string& name) {
    std::string out = "PK\x03\x04";
    auto put = [&out](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(45, 2), put(0, 2), put(0, 2), put(0, 2), put(0x21, 2), put(0, 4);  // version .. crc
    put(0xFFFFFFFF, 4), put(0xFFFFFFFF, 4);                                 // sizes: see zip64
    put(name.size(), 2), put(20, 2);
    out += name;
    put(1, 2), put(16, 2), put(5ull << 30, 8), put(5ull << 30, 8);          // the zip64 sizes
    return out + std::string(4096, 'z');
}

// A file larger than DOS allows is refused before a byte of it is written.
TEST_F(CommandInterpreterTest, AnEntryLargerThanADosFileIsRefused) {
    write_host('C', "DEST/HUGE.EXE", stub + entry_of_five_gibibytes("HUGE.DAT"));
    machine::begin_console_capture();
    EXPECT_EQ(dos_system("HUGE -d -o"), 2);
    EXPECT_NE(machine::end_console_capture().find("error:  HUGE.DAT is larger than a DOS file can be: refused"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(host('C', "DEST/HUGE.DAT")));
}

std::string noise(std::size_t length) {
    std::string text;
    std::uint32_t state = 1;
    while (text.size() < length)
        text += static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    return text;
}

TEST_F(CommandInterpreterTest, DamagedArchiveFailsAndLeavesNoPartFile) {
    // Cut inside the data of its only file, and cut after it, as when a piece is lost.
    const std::string whole = stub + zip_data({{"BIG.DAT", noise(200000)}});
    write_host('C', "DEST/CUTDATA.EXE", whole.substr(0, whole.size() / 2));
    write_host('C', "DEST/CUTEND.EXE", whole.substr(0, whole.size() - 10));
    EXPECT_NE(dos_system("CUTDATA -d -o >nul"), 0);
    EXPECT_FALSE(fs::exists(host('C', "DEST/BIG.DAT")));
    EXPECT_NE(dos_system("CUTEND -d -o >nul"), 0);
}

// Archives as Info-ZIP's zip writes them, sizes in each local header: members stored and
// deflated, larger and smaller than a transfer block, come out whole; a member whose CRC,
// data or length is damaged, or that fills the disk, fails the archive and leaves no part
// file.
TEST_F(CommandInterpreterTest, ZipMadeArchivesComeOutWholeOrFailAtTheDamagedMember) {
    const fs::path content = machine_.root() / "content";
    std::string text;
    while (text.size() < 300000) text += "FILES=" + std::to_string(text.size()) + "\r\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"A.DAT", noise(70000)}, {"B.TXT", text}, {"SUB/C.TXT", "c"}, {"D.TXT", text.substr(0, 40000)}};
    for (const auto& [name, data] : files) {
        fs::create_directories((content / name).parent_path());
        testing_support::write_host_file(content / name, data);
    }
    std::string output;
    ASSERT_EQ(testing_support::run_program({"sh", "-c", "cd \"$1\" && zip -q -r ../made.zip .", "sh", content.string()},
                                           output),
              0)
        << output;
    const std::string whole = stub + testing_support::read_host_file(machine_.root() / "made.zip");
    std::size_t b = whole.find(std::string("PK\3\4", 4));
    while (b != std::string::npos && whole.compare(b + 30, 5, "B.TXT") != 0) b = whole.find(std::string("PK\3\4", 4), b + 1);
    ASSERT_NE(b, std::string::npos);
    const std::size_t data =
        b + 30 + 5 + (static_cast<unsigned char>(whole[b + 28]) | static_cast<unsigned char>(whole[b + 29]) << 8);
    std::string bad_crc = whole, bad_data = whole;
    bad_crc[b + 14] = static_cast<char>(bad_crc[b + 14] ^ 1);
    bad_data.replace(data + 1000, 64, noise(64));
    // All in place before the first program runs: DOS keeps what it has seen of the folder.
    const std::pair<const char*, std::string> damaged[] = {
        {"CRC", bad_crc}, {"DATA", bad_data}, {"CUT", whole.substr(0, data + 30000)}};
    for (const auto& [name, archive] : damaged) write_host('C', std::string("DEST/") + name + ".EXE", archive);
    write_host('C', "DEST/WHOLE.EXE", whole);
    for (const auto& [name, archive] : damaged) {
        SCOPED_TRACE(name);
        machine::begin_console_capture();
        EXPECT_NE(dos_system(std::string(name) + " -d -o"), 0);
        const std::string said = machine::end_console_capture();
        EXPECT_NE(said.find("is damaged at B.TXT"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(host('C', "DEST/B.TXT")));
    }
    EXPECT_EQ(dos_system("WHOLE -d -o >nul"), 0);
    for (const auto& [name, content] : files) EXPECT_EQ(read_host('C', "DEST/" + name), content) << name;

    // A disk that fills inside a member: the disk-full status, no part file.
    write_host('D', "FULL.EXE", whole);
    mount_folder('D', ",free=100000");
    ASSERT_GT(dos_select_drive(4), 0);
    EXPECT_EQ(dos_system("FULL -d -o >nul"), 50);
    EXPECT_FALSE(fs::exists(host('D', "B.TXT")));
}

TEST_F(CommandInterpreterTest, FullDiskFailsAndLeavesNoPartFile) {
    write_host('D', "FULL.EXE", stub + zip_data({{"NOISE.DAT", noise(300000)}}));
    mount_folder('D', ",free=100000");
    ASSERT_GT(dos_select_drive(4), 0);
    EXPECT_EQ(dos_system("FULL -d -o >nul"), 50);
    EXPECT_FALSE(fs::exists(host('D', "NOISE.DAT")));
}

TEST_F(CommandInterpreterTest, AnythingButAnArchiveIsABadCommand) {
    write_host('C', "DEST/PLAIN.EXE", "no stub here");
    write_host('C', "DEST/STUBONLY.COM", stub);
    write_host('C', "DEST/SETUP.BAT", "@echo off\r\n");
    write_host('C', "DEST/OXZIP.ZIP", zip_data({{"A.TXT", "a"}}));
    for (const std::string command :
         {"NOSUCH -d -o >nul", "PLAIN -d -o", "STUBONLY >nul", "SETUP", "OXZIP.ZIP -d -o", "DIR"}) {
        SCOPED_TRACE(command);
        host_reset();
        mount_folder('C');
        ASSERT_GT(dos_select_drive(3), 0);
        ASSERT_EQ(dos_change_directory("C:\\DEST"), 0);
        EXPECT_EQ(dos_system(command), 1);
        EXPECT_NE(screen().find("Bad command or file name"), std::string::npos)
            << screen();
    }
    EXPECT_FALSE(fs::exists(host('C', "DEST/A.TXT")));
}

TEST_F(CommandInterpreterTest, RunsOnlyWhenComspecNamesCommandCom) {
    put_archive("OXZIP.EXE", {{"A.TXT", "a"}});
    machine::set_environment("COMSPEC", "C:\\OTHER.EXE");
    EXPECT_EQ(dos_system("OXZIP -d -o >nul"), -1);
    machine::set_environment("COMSPEC", "");
    EXPECT_EQ(dos_system("OXZIP -d -o >nul"), -1);
    EXPECT_FALSE(fs::exists(host('C', "DEST/A.TXT")));
    machine::set_environment("COMSPEC", "c:\\command.com");
    EXPECT_EQ(dos_system("OXZIP -d -o > NUL"), 0);
    EXPECT_EQ(read_host('C', "DEST/A.TXT"), "a");
}

}  // namespace
