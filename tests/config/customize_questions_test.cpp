// The questions of the customisation asked in-process: the directory questions with their
// defaults and refusals, the snow test's stores, and the number questions' refusals.
#include "config/config.h"
#include "config/hosted.h"
#include "platform/run/host_setup.h"

using testing_support::typed_entry;

namespace {

class Questions : public testing_support::Hosted {};

const std::string config_prompt = "file: ";
const std::string home_prompt = "Mivra subdirectories: ";

TEST_F(Questions, ConfigurationDirectoryDefaults) {
    struct Case { const char* what; std::vector<std::string> files; std::vector<std::string> env;
                  const char* current; const char* offered; };
    const Case cases[] = {
        {"the product's own directory on the current drive", {"C/MIVRA/BIN/CONFIG.MIV", "D/DB/BIN/CONFIG.MIV"},
         {"MIVRAHOME=D:\\DB"}, nullptr, "C:\\MIVRA\\BIN"},
        {"MIVRAHOME's BIN directory", {"D/DB/BIN/CONFIG.MIV"}, {"MIVRAHOME=D:\\DB"}, nullptr, "D:\\DB\\BIN"},
        {"the current directory without a file under MIVRAHOME", {"C/WORK/X"}, {"MIVRAHOME=D:\\DB"},
         "C:\\WORK", "C:\\WORK"},
        {"the current directory without MIVRAHOME", {"C/WORK/X", "D/DB/BIN/CONFIG.MIV"}, {}, "C:\\WORK", "C:\\WORK"},
        // D:\...\BIN would be 69 characters, more than the field's 67.
        {"a MIVRAHOME too long for the field is not offered",
         {"C/WORK/X", "D/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/BIN/CONFIG.MIV"},
         {"MIVRAHOME=D:\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH"}, "C:\\WORK",
         "C:\\WORK"},
        {"a long current directory is cut back to an enclosing one",
         {"C/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/X"}, {},
         "C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH",
         "C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(machine_.root() / "C");
        std::filesystem::remove_all(machine_.root() / "D");
        for (const auto& file : c.files) machine_.write(file[0], file.substr(2), "");
        drive_letters = "CD";
        start("Enter", "vga", "", c.env);
        if (c.current) {
            ASSERT_EQ(dos_change_directory(c.current), 0);
        }
        std::string directory;
        ask_configuration_directory(directory);
        EXPECT_EQ(host_screen_row(3), config_prompt + c.offered);
        EXPECT_EQ(directory, c.offered);
        host_reset();
    }
}

TEST_F(Questions, ConfigurationDirectoryEntries) {
    machine_.write('C', "MIVRA/BIN/CONFIG.MIV", "MAXW=20\r\n");
    machine_.write('C', "EMPTY/X", "");
    struct Case { const char* what; std::string keys; const char* result; };
    const Case cases[] = {
        {"a trailing backslash is removed", typed_entry("c:\\mivra\\bin\\", 67), "C:\\MIVRA\\BIN"},
        {"a single backslash is the root of the current drive", typed_entry("\\", 67), ""},
        {"a directory without CONFIG.MIV is accepted", typed_entry("C:\\EMPTY", 67), "C:\\EMPTY"},
        // A refused entry is asked again after a pause.
        {"a missing directory is refused", typed_entry("C:\\NODIR", 67) + "Enter " + typed_entry("C:\\EMPTY", 67),
         "C:\\EMPTY"},
        {"an empty entry is refused", typed_entry("", 67) + "Enter " + typed_entry("C:\\EMPTY", 67), "C:\\EMPTY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.keys);
        std::string directory;
        ask_configuration_directory(directory);
        EXPECT_EQ(directory, c.result);
        EXPECT_EQ(machine_.read('C', "MIVRA/BIN/CONFIG.MIV"), "MAXW=20\r\n");
        EXPECT_FALSE(machine_.exists('C', "CONFIG.MIV"));
        EXPECT_FALSE(machine_.exists('C', "EMPTY/CONFIG.MIV"));
        host_reset();
    }
}

TEST_F(Questions, HomeDirectoryDefaultsAndEntries) {
    const std::string long_home = "C:\\" + std::string(47, 'L');  // 50 characters
    struct Case { const char* what; std::vector<std::string> files; std::vector<std::string> env;
                  char start_drive; std::string passed; std::string keys; const char* offered; const char* result; };
    const Case cases[] = {
        {"the value read from CONFIG.MIV", {"C/DB/BIN/MIVRA.EXE", "C/MIVRA/BIN/MIVRA.EXE"}, {}, 'C', "C:\\DB", "Enter",
         "C:\\DB", "C:\\DB"},
        {"the product's own directory on the current drive", {"D/MIVRA/BIN/MIVRA.EXE"}, {}, 'D', "", "Enter",
         "D:\\MIVRA", "D:\\MIVRA"},
        {"MIVRAHOME when it holds the program", {"D/DB/BIN/MIVRA.EXE"}, {"MIVRAHOME=D:\\DB"}, 'C', "", "Enter",
         "D:\\DB", "D:\\DB"},
        {"the current directory otherwise", {"D/DB/X", "C/BIN/MIVRA.EXE"}, {"MIVRAHOME=D:\\DB"}, 'C', "",
         typed_entry("c:\\", 49), "C:\\", "C:"},
        {"a MIVRAHOME too long for the field is no default", {"C/" + long_home.substr(3) + "/BIN/MIVRA.EXE", "C/BIN/MIVRA.EXE"},
         {"MIVRAHOME=" + long_home}, 'C', "", typed_entry("D:\\DB", 49) + "Enter " + typed_entry("C:\\", 49),
         "C:\\", "C:"},
        {"a directory without the program is refused", {"C/BIN/MIVRA.EXE"}, {}, 'C', "C:\\DB",
         "Enter Enter " + typed_entry("c:\\", 49), "C:\\DB", "C:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(machine_.root() / "C");
        std::filesystem::remove_all(machine_.root() / "D");
        for (const auto& file : c.files) machine_.write(file[0], file.substr(2), "");
        drive_letters = "CD";
        start_letter = c.start_drive;
        start(c.keys, "vga", "", c.env);
        std::string home = c.passed;
        ask_home_directory(home);
        EXPECT_EQ(home, c.result);
        host_reset();
    }
}

// Checks the offered home default on screen before anything is typed.
TEST_F(Questions, HomeDirectoryShowsItsDefault) {
    machine_.write('D', "MIVRA/BIN/MIVRA.EXE", "");
    drive_letters = "CD";
    start_letter = 'D';
    start("Enter");
    std::string home;
    ask_home_directory(home);
    EXPECT_EQ(host_screen_row(2), home_prompt + "D:\\MIVRA");
}

TEST_F(Questions, SnowTestBlanksTheVideoMemoryOfItsAdapter) {
    struct Case { const char* adapter; AdapterKind kind; std::uint16_t written, untouched; };
    const Case cases[] = {
        {"mda", AdapterKind::mda, video_segment_mda, video_segment_colour},
        {"cga", AdapterKind::cga, video_segment_colour, video_segment_mda},
    };
    constexpr std::uint16_t marker = 0x4141;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter);
        start("Enter \"y\" Enter", c.adapter);
        EXPECT_EQ(display_adapter_kind(), c.kind);
        // Cells past the first screen page are not redrawn by the banner afterwards.
        for (std::uint16_t offset = 4000; offset < 4096; offset += 2) {
            video_store(c.written, offset, marker);
            video_store(c.untouched, offset, marker);
        }
        dos_printf("explanation that the test must wipe\n");
        EXPECT_EQ(test_for_snow(c.kind), 1);
        for (std::uint16_t offset = 4000; offset < 4096; offset += 2) {
            EXPECT_EQ(video_load(c.written, offset), 0x0720) << offset;
            EXPECT_EQ(video_load(c.untouched, offset), marker) << offset;
        }
        if (c.kind == AdapterKind::cga) {
            EXPECT_EQ(video_load(c.written, 7998), 0x0720);
        }
        EXPECT_FALSE(on_screen("explanation")) << screen();
        EXPECT_TRUE(host_screen_row(1).find("Mivra Oxan Installation") != std::string::npos) << screen();
        EXPECT_EQ(host_screen_row(4), "");
        EXPECT_EQ(host_screen_row(5), "Eliminating \"snow\" slows new screen displays. Do you want to eliminate any");
        EXPECT_EQ(host_screen_row(6), "\"snow\" that may appear while you are using Mivra (Y/N)? Y");
        host_reset();
    }
    start("", "ega");
    EXPECT_EQ(display_adapter_kind(), AdapterKind::other);
}

TEST_F(Questions, NumberQuestionsRefuseOutOfRangeEntries) {
    // Each script: refused entries, each followed by the pause key, then an accepted one.
    struct Case { const char* what; bool work_areas; std::string text; std::string keys; int result; };
    const Case cases[] = {
        {"work areas: Enter keeps the default", true, "25", "Enter", 25},
        {"work areas: 9 and 31 refused, 10 taken", true, "20", "\"9\" Enter Enter \"31\" Enter Enter \"10\" Enter", 10},
        {"work areas: 30 taken", true, "20", "\"30\" Enter", 30},
        {"work areas: a blanked field refused", true, "20", "Del Del Enter Enter \"12\" Enter", 12},
        {"indexes: 6 and 101 refused, 7 taken", false, "  7", "\"6\" Enter Enter \"101\" Enter Enter \"7\" Enter", 7},
        {"indexes: 100 taken", false, "  7", "\"100\" Enter", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.keys);
        std::string text = c.text;
        EXPECT_EQ(c.work_areas ? ask_work_areas(text) : ask_indexes(text), c.result);
        host_reset();
    }
}

TEST_F(Questions, CountryQuestionTakesOneOrTwoDigits) {
    struct Case { const char* what; int given; std::string keys; int result; };
    const Case cases[] = {
        {"Enter keeps the default", 17, "Enter", 17},
        {"07 and 7 both choose Germany", 17, "\"07\" Enter", 7},
        {"7 alone", 16, "\"7\" Enter", 7},
        {"0, 18 and an empty answer are refused", 17,
         "\"0\" Enter Enter \"18\" Enter Enter Del Del Enter Enter \"16\" Enter", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.keys);
        int country = c.given;
        ask_country(country);
        EXPECT_EQ(country, c.result);
        host_reset();
    }
}

}  // namespace
