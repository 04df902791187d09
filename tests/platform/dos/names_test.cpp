// DOS names and paths on a host folder: case-blind lookup, the 8.3 cut of created names,
// refused characters, current drive and directories, and ".." or a link never leaving the
// drive's folder.
#include "support/machine_fixture.h"

#include "platform/dos.h"
#include "platform/dos/names.h"
#include "platform/media/short_names.h"

using namespace testing_support;

namespace {

TEST(DosNames, CutAndRefusedAsDosDoes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"readme.txt", "README.TXT"},   {"LongFileName.text", "LONGFILE.TEX"},
        {"name.", "NAME"},              {"a.b.c", ""},
        {".txt", ""},                   {"my file", ""},
        {"", ""},                       {"x\x01", ""},
        {"\x80\x9a.\xe1", "\x80\x9a.\xe1"},
    };
    for (const auto& [name, cut] : cases) EXPECT_EQ(media::dos_name(name), cut) << name;
    for (char c : std::string("\"*+,:;<=>?[]| "))
        EXPECT_EQ(media::dos_name(std::string("A") + c + "B"), "") << c;
}

TEST(DosNames, LabelGetsTheDotAfterItsEighthCharacter) {
    EXPECT_EQ(dos::label_search_name("MV12M-OX-3"), "MV12M-OX.-3");
    EXPECT_EQ(dos::label_search_name("MV12M-OX-12"), "MV12M-OX.-12");
    EXPECT_EQ(dos::label_search_name("MV-OX-1"), "MV-OX-1");
    EXPECT_EQ(dos::label_search_name("EIGHTCHR"), "EIGHTCHR");
}

class Names : public MachineTest {};

TEST_F(Names, HostNamesAreFoundCaseBlindAndByTheirCut) {
    write_host('C', "Readme.Txt", "one");
    write_host('C', "Sub Dir/x", "");
    write_host('C', "MixedCase/LongFileName.text", "two");
    mount_folder('C');
    machine::set_start_drive('C');
    EXPECT_TRUE(dos_exists("C:\\README.TXT"));
    EXPECT_TRUE(dos_exists("c:readme.txt"));
    EXPECT_TRUE(dos_exists("\\mixedcase\\longfile.tex"));
    EXPECT_TRUE(dos_exists("C:\\MIXEDCASE\\LONGFILENAME.TEXT"));  // cut to the same 8.3 name
    EXPECT_EQ(read_dos("C:\\MIXEDCASE\\LONGFILE.TEX"), "two");
    EXPECT_FALSE(dos_exists("C:\\SUB DIR\\X"));  // a blank is refused, not looked up
    std::uint32_t size = 0;
    EXPECT_EQ(dos_file_size("C:\\readme.TXT", size), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(dos_file_size("C:\\MIXEDCASE", size), -1);
}

TEST_F(Names, CreatedNamesAreUpperCaseAndCut) {
    mount_folder('C');
    EXPECT_EQ(write_dos("C:\\newfile123.text", "x"), 1);
    EXPECT_EQ(dos_make_directory("C:\\longdirname"), 0);
    EXPECT_EQ(write_dos("C:\\LongDirName\\a.b", "y"), 1);
    EXPECT_EQ(dos_rename("C:\\NEWFILE1.TEX", "C:\\renamed.document"), 0);
    EXPECT_TRUE(fs::is_regular_file(host('C', "RENAMED.DOC")));
    EXPECT_TRUE(fs::is_regular_file(host('C', "LONGDIRN/A.B")));
    EXPECT_FALSE(fs::exists(host('C', "NEWFILE1.TEX")));
    for (const char* bad : {"C:\\A+B", "C:\\A B", "C:\\A*", "C:\\A?", "C:\\A\"", "C:\\A|B", "C:\\A<B",
                            "C:\\A[1]", "C:\\A;B", "C:\\A,B", "C:\\A=B", "C:\\\x07", "C:\\A.B.C",
                            "C:\\A\\\\B", "C:\\CON", "C:\\LPT1.TXT"}) {
        EXPECT_EQ(dos_create(bad), -1) << bad;
        EXPECT_EQ(dos_make_directory(bad), -1) << bad;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(host('C')), fs::directory_iterator()), 2);
}

TEST_F(Names, DotDotNeverLeavesTheDrive) {
    write_host('C', "SUB/INNER.TXT", "inner");
    std::ofstream(machine_.root() / "OUTSIDE.TXT") << "outside";
    mount_folder('C');
    EXPECT_EQ(dos_change_directory("C:\\SUB\\..\\..\\.."), 0);
    EXPECT_EQ(dos_drive_directory(3), "C:\\");
    EXPECT_FALSE(dos_exists("C:\\..\\OUTSIDE.TXT"));
    EXPECT_FALSE(dos_exists("C:\\SUB\\..\\..\\OUTSIDE.TXT"));
    EXPECT_EQ(write_dos("C:\\..\\..\\OUTSIDE.TXT", "in"), 2);  // lands in the drive's root
    EXPECT_EQ(read_host('C', "OUTSIDE.TXT"), "in");
    std::ifstream outside(machine_.root() / "OUTSIDE.TXT");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "outside");
    EXPECT_EQ(read_dos("C:\\SUB\\.\\..\\SUB\\INNER.TXT"), "inner");
}

// A link's name is taken, so that nothing replaces it, but the link leads nowhere.
TEST_F(Names, SymbolicLinksAreNotFollowed) {
    fs::create_directories(machine_.root() / "elsewhere");
    std::ofstream(machine_.root() / "elsewhere" / "SECRET.TXT") << "secret";
    fs::create_directories(host('C'));
    fs::create_directory_symlink(machine_.root() / "elsewhere", host('C', "OUT"));
    fs::create_symlink(machine_.root() / "elsewhere" / "SECRET.TXT", host('C', "LINK.TXT"));
    mount_folder('C');
    EXPECT_TRUE(dos_exists("C:\\OUT"));
    EXPECT_TRUE(dos_exists("C:\\LINK.TXT"));
    EXPECT_FALSE(dos_exists("C:\\OUT\\SECRET.TXT"));
    write_host('C', "NEW.TXT", "new");
    EXPECT_EQ(dos_replace("C:\\NEW.TXT", "C:\\LINK.TXT"), -1);
    EXPECT_TRUE(fs::is_symlink(host('C', "LINK.TXT")));
    EXPECT_EQ(dos_change_directory("C:\\OUT"), -1);
    EXPECT_EQ(dos_open("C:\\LINK.TXT", dos_read_only), -1);
    EXPECT_EQ(dos_create("C:\\LINK.TXT"), -1);
    EXPECT_EQ(dos_create("C:\\OUT\\NEW.TXT"), -1);
    EXPECT_EQ(dos_delete("C:\\LINK.TXT"), -1);
    EXPECT_EQ(dos_rename("C:\\LINK.TXT", "C:\\MOVED.TXT"), -1);
    EXPECT_EQ(dos_truncate("C:\\LINK.TXT", 0), -1);
    std::ifstream secret(machine_.root() / "elsewhere" / "SECRET.TXT");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "secret");
    EXPECT_FALSE(fs::exists(machine_.root() / "elsewhere" / "NEW.TXT"));
}

TEST_F(Names, CurrentDriveAndOneDirectoryPerDrive) {
    write_host('C', "APPS/FILE.TXT", "c");
    write_host('D', "WORK/FILE.TXT", "d");
    mount_folder('C');
    mount_folder('D');
    machine::set_start_drive('C');
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(dos_select_drive(26), 26);  // Z does not exist
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(dos_change_directory("D:\\WORK"), 0);
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(dos_current_directory(), "C:\\");
    EXPECT_EQ(dos_drive_directory(4), "D:\\WORK");
    EXPECT_EQ(dos_drive_directory(5), "");
    EXPECT_EQ(read_dos("D:FILE.TXT"), "d");
    EXPECT_EQ(dos_change_directory("apps"), 0);
    EXPECT_EQ(dos_current_directory(), "C:\\APPS");
    EXPECT_EQ(read_dos("FILE.TXT"), "c");
    EXPECT_EQ(read_dos("..\\APPS\\FILE.TXT"), "c");
    EXPECT_EQ(dos_change_directory("C:\\NOWHERE"), -1);
    EXPECT_EQ(dos_current_directory(), "C:\\APPS");
    EXPECT_EQ(dos_remove_directory("C:\\APPS"), -1);  // the current directory stays
    EXPECT_EQ(dos_select_drive(4), 26);
    EXPECT_EQ(dos_current_directory(), "D:\\WORK");
    EXPECT_EQ(dos_change_directory("\\"), 0);
    EXPECT_EQ(dos_current_directory(), "D:\\");
    EXPECT_EQ(dos_remove_directory("WORK"), -1);  // not empty
    EXPECT_EQ(dos_delete("WORK\\FILE.TXT"), 0);
    EXPECT_EQ(dos_remove_directory("WORK\\"), 0);
    EXPECT_FALSE(fs::exists(host('D', "WORK")));
}

}  // namespace
