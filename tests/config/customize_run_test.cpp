// The customisation dialogue run whole: the numbered list by adapter, the yes and no paths
// with and without an installation, the refusals of its questions, and the files left.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "config/hosted.h"
#include "support/run.h"

using namespace testing_support;
using testing_support::dos_text;
using testing_support::typed_entry;

namespace {

const std::string stamp = "* Modified by MINSTALL on 3/15/126";
const std::string modify_question = "Do you want this program to modify your CONFIG.MIV file (Y/N)? ";
const std::string item_one = "   1. The maximum number of database work areas and index files.";
const std::string item_home = "   3. The Mivra \"home\" directory--the directory that contains the Mivra";
const std::string snow_item = ". To eliminate the screen flickering that may apppear with certain computer";
const std::string generator_line = "SHIFT-F2=\"DO _MIVRAHOME + '\\BIN\\FLINE';\"";
const std::string report_writer_line = "SHIFT-F3=\"DO _MIVRAHOME + '\\BIN\\KO';\"";

// The introduction's pause, then No to all five components.
const std::string no_installation = "Enter \"N\" Enter \"N\" Enter \"N\" Enter \"N\" Enter \"N\" Enter ";

// The introduction, the Oxan System and optionally the generator, the source drive A and the
// destination, then Yes to both start-up file changes.
std::string installation(const std::string& destination, bool generator, bool report_writer = false) {
    return std::string("Enter Enter \"N\" Enter \"N\" Enter ") + (report_writer ? "Enter " : "\"N\" Enter ") +
           (generator ? "Enter " : "\"N\" Enter ") + "Enter " + typed_entry(destination, 50) + "Enter Enter ";
}

class Dialogue : public ::testing::Test {
protected:
    Machine machine;
    void SetUp() override {
        machine.drive('A');
        machine.make_boot_disk('C');
        machine.drive('D');
    }
    RunResult run(const std::string& adapter, const std::string& keys, bool no_copy = false) {
        std::vector<std::string> arguments = {
            "--drive", "A=" + machine.drive('A').string() + ",label=MV12M-OX-1,type=1.2M",
            "--drive", "C=" + machine.drive('C').string(), "--drive", "D=" + machine.drive('D').string(),
            "--start-drive", "C", "--adapter", adapter, "--date", "2026-03-15"};
        if (no_copy) {
            arguments.push_back("--env");
            arguments.push_back("MINSTALLNOCOPY=1");
        }
        return run_minstall(machine, arguments, keys);
    }
    static int row_of(const Screen& screen, const std::string& text) {
        for (int i = 0; i < static_cast<int>(screen.rows.size()); ++i)
            if (screen.rows[i] == text) return i;
        return -1;
    }
};

TEST_F(Dialogue, WithoutInstallationOnEgaTheFileGivesTheDefaults) {
    machine.write('C', "MIVRA/BIN/MIVRA.EXE", "");
    const std::string before = dos_text({"MIVRAHOME=C:\\MIVRA", "maxworkareas = 25", "*Country=japan", "RETRACE=ON"});
    machine.write('C', "MIVRA/BIN/CONFIG.MIV", before);
    RunResult result = run("ega", no_installation + "Enter Enter Enter Enter Enter Enter Enter Enter");
    ASSERT_EQ(result.status, 0) << result.dump();

    const Screen* list = result.find(modify_question);
    ASSERT_NE(list, nullptr) << result.dump();
    EXPECT_EQ(row_of(*list, item_one), 9) << list->text();
    EXPECT_NE(row_of(*list, item_home), -1) << list->text();
    EXPECT_FALSE(list->contains(snow_item)) << list->text();
    EXPECT_EQ(row_of(*list, modify_question + "Y"), 15) << list->text();

    const Screen* location = result.find("file: C:\\MIVRA\\BIN");
    ASSERT_NE(location, nullptr) << result.dump();
    const Screen* limits = result.find("(10 to 30)? 25");
    ASSERT_NE(limits, nullptr) << result.dump();
    EXPECT_EQ(limits->rows[4], "Using values from: C:\\MIVRA\\BIN\\CONFIG.MIV");
    EXPECT_NE(result.find("What country standard (1 to 17)? 10"), nullptr) << result.dump();
    EXPECT_NE(result.find("Mivra subdirectories: C:\\MIVRA"), nullptr) << result.dump();
    EXPECT_EQ(result.find("snow"), nullptr) << result.dump();
    EXPECT_NE(result.find("The original CONFIG.MIV file was saved as: C:\\MIVRA\\BIN\\CONFIG.OLD"), nullptr)
        << result.dump();
    EXPECT_NE(result.find("This program has successfully made changes in your Mivra CONFIG.MIV file."), nullptr)
        << result.dump();

    EXPECT_EQ(machine.read('C', "MIVRA/BIN/CONFIG.MIV"),
              dos_text({stamp, "MIVRAHOME=C:\\MIVRA", "maxworkareas = 25", "*Country=japan", "RETRACE=ON",
                        "MAXINDEXES=7", "DATE=JAPAN", "MARK=/", "CURRENCY=\"\x9D\"", "CURRENCY=LEFT",
                        "SEPARATOR=,", "POINT=."}));
    // The directory question's append probe wrote nothing: the backup is the file as it was.
    EXPECT_EQ(machine.read('C', "MIVRA/BIN/CONFIG.OLD"), before);
}

TEST_F(Dialogue, WithoutInstallationOnCgaTheSnowTestComesLast) {
    machine.write('C', "MIVRA/BIN/MIVRA.EXE", "");
    // Defaults: the current directory C:\ for the file, 10, 7, U.S.A., C:\MIVRA; snow Yes.
    RunResult result = run("cga", no_installation + "Enter Enter Enter Enter Enter Enter Enter \"y\" Enter Enter");
    ASSERT_EQ(result.status, 0) << result.dump();

    const Screen* list = result.find(modify_question);
    ASSERT_NE(list, nullptr) << result.dump();
    EXPECT_NE(row_of(*list, item_home), -1) << list->text();
    EXPECT_NE(row_of(*list, "   4" + snow_item), -1) << list->text();
    EXPECT_NE(result.find("(10 to 30)? 10"), nullptr) << result.dump();
    EXPECT_NE(result.find("(7 to 100)?   7"), nullptr) << result.dump();
    EXPECT_NE(result.find("What country standard (1 to 17)? 17"), nullptr) << result.dump();

    const Screen* explanation = result.find("To determine if your screen generates \"snow\", watch for a static-like");
    ASSERT_NE(explanation, nullptr) << result.dump();
    const Screen* question = result.find("\"snow\" that may appear while you are using Mivra (Y/N)? N");
    ASSERT_NE(question, nullptr) << result.dump();
    EXPECT_FALSE(question->contains("watch for a static-like")) << question->text();
    EXPECT_EQ(question->rows[4], "");
    EXPECT_EQ(question->rows[5], "Eliminating \"snow\" slows new screen displays. Do you want to eliminate any");

    EXPECT_EQ(machine.read('C', "CONFIG.MIV"),
              dos_text({stamp, "MIVRAHOME=C:\\MIVRA", "RETRACE=ON", "MAXWORKAREAS=10", "MAXINDEXES=7",
                        "*Country=U.S.A.", "DATE=AMERICAN", "MARK=-", "CURRENCY=\"$\"", "CURRENCY=LEFT",
                        "SEPARATOR=,", "POINT=."}));
    EXPECT_EQ(result.find("saved as"), nullptr) << result.dump();
}

TEST_F(Dialogue, AfterAnInstallationOnMdaTheFileIsInTheNewBinDirectory) {
    machine.write('D', "DB/BIN/X", "");
    RunResult result = run("mda", installation("D:\\DB", true) + "Enter Enter Enter Enter Enter Enter Enter", true);
    ASSERT_EQ(result.status, 0) << result.dump();

    const Screen* list = result.find(modify_question);
    ASSERT_NE(list, nullptr) << result.dump();
    EXPECT_EQ(row_of(*list, item_home), -1) << list->text();
    EXPECT_NE(row_of(*list, "   3" + snow_item), -1) << list->text();
    EXPECT_EQ(result.find("CONFIG.MIV\nfile:"), nullptr) << result.dump();
    EXPECT_EQ(result.find("Mivra subdirectories:"), nullptr) << result.dump();
    EXPECT_NE(result.find("(Y/N)? N"), nullptr) << result.dump();

    EXPECT_EQ(machine.read('D', "DB/BIN/CONFIG.MIV"),
              dos_text({stamp, "MIVRAHOME=D:\\DB", "RETRACE=OFF", "MAXWORKAREAS=10", "MAXINDEXES=7",
                        "*Country=U.S.A.", "DATE=AMERICAN", "MARK=-", "CURRENCY=\"$\"", "CURRENCY=LEFT",
                        "SEPARATOR=,", "POINT=.", generator_line}));
    EXPECT_NE(result.find("You have successfully completed the installation of Mivra Oxan."), nullptr)
        << result.dump();
}

TEST_F(Dialogue, NoAfterAnInstallationAppendsOnlyWhatTheInstallationNeeds) {
    struct Case {
        const char* what; const char* destination; bool generator; std::string before, after;
        bool report_writer = false;
        bool backup = false;  // the old file is kept as CONFIG.OLD
    };
    const Case cases[] = {
        {"the standard home and no generator: nothing", "c:\\mivra", false, dos_text({"MAXW=12"}),
         dos_text({"MAXW=12"})},
        {"another home with the generator", "D:\\DB", true, dos_text({"MAXW=12"}),
         dos_text({"MAXW=12", "MIVRAHOME=D:\\DB", generator_line})},
        {"the standard home with the generator", "C:\\MIVRA", true, "", dos_text({generator_line})},
        {"the standard home with the report writer alone", "C:\\MIVRA", false, dos_text({"MAXW=12"}),
         dos_text({"MAXW=12", report_writer_line}), true},
        // The lines go where DOS reads them; the hidden text stays in the backup.
        {"text behind an early Ctrl-Z", "D:\\DB", true, "MAXW=12\r\n\x1aOLD\r\n",
         dos_text({"MAXW=12", "MIVRAHOME=D:\\DB", generator_line}), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(machine.drive('C'));
        std::filesystem::remove_all(machine.drive('D'));
        machine.make_boot_disk('C');
        char letter = c.destination[0] == 'D' ? 'D' : 'C';
        std::string file = letter == 'D' ? "DB/BIN/CONFIG.MIV" : "MIVRA/BIN/CONFIG.MIV";
        machine.write(letter, file, c.before);
        RunResult result = run("vga", installation(c.destination, c.generator, c.report_writer) +
                                          "\"N\" Enter " + (c.backup ? "Enter " : "") + "Enter", true);
        EXPECT_EQ(result.status, 0) << result.dump();
        EXPECT_EQ(machine.read(letter, file), c.after);
        const std::string backup = file.substr(0, file.size() - 3) + "OLD";
        EXPECT_EQ(machine.exists(letter, backup), c.backup);
        if (c.backup) {
            EXPECT_EQ(machine.read(letter, backup), c.before);
            EXPECT_NE(result.find("The original CONFIG.MIV file was saved as: " + std::string(1, letter) + ":\\" +
                                  (letter == 'D' ? "DB" : "MIVRA") + "\\BIN\\CONFIG.OLD"),
                      nullptr)
                << result.dump();
        }
        EXPECT_EQ(result.find("What is the maximum"), nullptr) << result.dump();
    }
}

TEST_F(Dialogue, NoWithoutInstallationEndsAtOnce) {
    RunResult result = run("cga", no_installation + "\"N\" Enter");
    EXPECT_EQ(result.status, 0) << result.dump();
    EXPECT_EQ(result.find("file:"), nullptr) << result.dump();
    EXPECT_FALSE(machine.exists('C', "CONFIG.MIV"));
    EXPECT_FALSE(machine.exists('C', "MIVRA"));
}

TEST_F(Dialogue, QuestionsRefuseBadEntriesWithTheirMessages) {
    machine.write('C', "MIVRA/BIN/MIVRA.EXE", "");
    machine.write('C', "NOPE/X", "");
    // Read-only to DOS, whoever runs the program.
    machine.write('C', "LOCKED/CONFIG.MIV", "MAXW=12\r\n");
    std::filesystem::permissions(machine.drive('C') / "LOCKED" / "CONFIG.MIV", std::filesystem::perms::owner_read);
    const std::string keys = no_installation + "Enter " +
        typed_entry("C:\\NODIR", 67) + "Enter " + typed_entry("C:\\LOCKED", 67) + "Enter " + typed_entry("", 67) + "Enter " + typed_entry("C:\\MIVRA\\BIN", 67) +
        "\"9\" Enter Enter \"12\" Enter " + "\"101\" Enter Enter \"8\" Enter " + "\"18\" Enter Enter \"16\" Enter " +
        typed_entry("C:\\NOPE", 49) + "Enter " + typed_entry("C:\\MIVRA", 49) + "Enter";
    RunResult result = run("vga", keys);
    ASSERT_EQ(result.status, 0) << result.dump();
    for (const char* message : {
             "Error opening or creating file: C:\\NODIR\\CONFIG.MIV",
             "Error opening or creating file: C:\\LOCKED\\CONFIG.MIV",
             "The drive and directory location must not be empty.",
             "Enter a work area number from 10 to 30.",
             "Enter a number from 7 to 100.",
             "Enter a country number from 1 to 17.",
             "Not a valid Mivra \"home\" directory since there is no file:\nC:\\NOPE\\BIN\\MIVRA.EXE",
         })
        EXPECT_NE(result.find(message), nullptr) << message << "\n" << result.dump();
    EXPECT_EQ(machine.read('C', "MIVRA/BIN/CONFIG.MIV"),
              dos_text({stamp, "MIVRAHOME=C:\\MIVRA", "MAXWORKAREAS=12", "MAXINDEXES=8", "*Country=United Kingdom",
                        "DATE=BRITISH", "MARK= ", "CURRENCY=\"\x9C\"", "CURRENCY=LEFT", "SEPARATOR=,", "POINT=."}));
    EXPECT_FALSE(machine.exists('C', "NODIR"));
    EXPECT_EQ(machine.read('C', "LOCKED/CONFIG.MIV"), "MAXW=12\r\n");
}

// A customisation that was chosen and failed is no success: status 5.
TEST_F(Dialogue, AConfigurationFileThatDoesNotOpenEndsTheStep) {
    machine.write('C', "MIVRA/BIN/CONFIG.MIV/X", "");  // a directory of that name
    RunResult result = run("vga", installation("C:\\MIVRA", false) + "Enter Enter Enter", true);
    EXPECT_EQ(result.status, 5) << result.dump();
    EXPECT_NE(result.find("Error opening file: C:\\MIVRA\\BIN\\CONFIG.MIV"), nullptr) << result.dump();
    EXPECT_EQ(result.find("What is the maximum"), nullptr) << result.dump();
}

// A CONFIG.MIV that the program says it left alone ("No changes were made", or kept after a
// rewrite that met a full disk) is byte for byte and to the second what it was, after the
// directory question has made sure it can be written; the full disk is a failed step, told
// by the status and the log, the unchanged file a step that succeeded.
TEST_F(Dialogue, AFileThatTheProgramKeptIsAsItWasAndAFailedRewriteIsNoSuccess) {
    struct Case {
        const char* what;
        std::string before;
        std::string free;
        const char* told;
        int status;
    };
    const Case cases[] = {
        {"no changes", dos_text({"MIVRAHOME=C:\\MIVRA", "MAXWORKAREAS=10", "MAXINDEXES=7", "*Country=U.S.A.",
                                 "DATE=AMERICAN", "MARK=-", "CURRENCY=\"$\"", "CURRENCY=LEFT", "SEPARATOR=,", "POINT=."}),
         "", "No changes were made to: C:\\MIVRA\\BIN\\CONFIG.MIV", 0},
        // The backup copy takes the one free cluster of 512 bytes.
        {"a full disk", dos_text({"MAXW=12", "* more"}), ",free=512", "The previous CONFIG.MIV file was kept.", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(machine.drive('C') / "MIVRA");
        machine.write('C', "MIVRA/BIN/MIVRA.EXE", "");
        machine.write('C', "MIVRA/BIN/CONFIG.MIV", c.before);
        const std::filesystem::path config = machine.drive('C') / "MIVRA" / "BIN" / "CONFIG.MIV";
        const auto written = std::filesystem::last_write_time(config) - std::chrono::hours(24);
        std::filesystem::last_write_time(config, written);
        const std::filesystem::path log = machine.root() / "run.log";
        RunResult result = run_minstall(machine,
                                        {"--drive", "A=" + machine.drive('A').string() + ",label=MV12M-OX-1,type=1.2M",
                                         "--drive", "C=" + machine.drive('C').string() + c.free, "--start-drive", "C",
                                         "--date", "2026-03-15", "--log", log.string()},
                                        no_installation + "Enter*8");
        EXPECT_NE(result.find(c.told), nullptr) << result.dump();
        EXPECT_EQ(machine.read('C', "MIVRA/BIN/CONFIG.MIV"), c.before);
        EXPECT_EQ(std::filesystem::last_write_time(config), written);
        EXPECT_FALSE(machine.exists('C', "MIVRA/BIN/CONFIG.OLD"));
        EXPECT_EQ(result.status, c.status) << result.dump();
        const std::string ended = "status " + std::to_string(c.status) + " (";
        EXPECT_NE(read_host_file(log).find(ended), std::string::npos) << read_host_file(log);
    }
}

}  // namespace
