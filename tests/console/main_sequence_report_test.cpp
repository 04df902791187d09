// The final report's branches after an installation, and the end of a run after a critical
// error that is not a drive that is not ready.
#include <gtest/gtest.h>

#include "support/run.h"

using namespace testing_support;

namespace {

class Report : public ::testing::Test {
protected:
    Machine machine;
    void SetUp() override {
        machine.write('C', "CONFIG.SYS", "FILES=20\r\n");
        machine.write('C', "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
        std::filesystem::create_directories(machine.drive('C') / "MIVRA" / "BIN");
    }
    RunResult run(const std::string& keys, const std::string& c_options = "") {
        return run_minstall(machine,
                            {"--drive", "A=" + machine.drive('A').string() + ",label=MV12M-OX-1,type=1.2M",
                             "--drive", "C=" + machine.drive('C').string() + c_options, "--env",
                             "MINSTALLNOCOPY=1"},
                            keys);
    }
};

// Intro, five components, source A, destination C:\MIVRA.
const std::string to_the_review = "Enter Enter*5 Enter Enter ";

TEST_F(Report, InstalledBranchWithRebootAndReportWriterAdvice) {
    machine.make_boot_disk();
    RunResult result = run(to_the_review +
                           "Enter Enter "     // CONFIG.SYS: yes, then the saved-as pause
                           "Enter Enter "     // AUTOEXEC.BAT: yes, then the saved-as pause
                           "\"N\" Enter "     // no customisation
                           "Enter");          // the report's pause
    ASSERT_EQ(result.status, 0) << result.dump();
    const Screen* report = result.find("You have successfully completed the installation of Mivra Oxan.");
    ASSERT_NE(report, nullptr) << result.dump();
    std::vector<std::string> expected(report->rows.begin(), report->rows.begin() + 4);  // the banner
    for (const char* row : {
             "",
             "You have successfully completed the installation of Mivra Oxan.",
             "",
             "Since your CONFIG.SYS file and/or AUTOEXEC.BAT file was altered, be sure",
             "to reboot your computer before running Mivra Oxan.",
             "",
             "Run the KOSETUP program to set up Mivra Kolo Relational Report Writer to run",
             "on your computer.",
             "",
             "For information about how to optimize your computer to run Mivra most",
             "efficiently, refer to the configuration section of the Release Notes.",
             "",
             "Enter MIVRA at your DOS prompt to start Mivra Oxan.",
             "",
             "Press any key to continue...",
         })
        expected.push_back(row);
    expected.resize(25);
    EXPECT_EQ(expected, report->rows) << side_by_side(expected, *report);
    // The run ends with a blank screen once the report's key is pressed.
    for (const auto& row : result.last().rows) EXPECT_EQ(row, "");
}

// The reboot advice follows any change to a start-up file, AUTOEXEC.BAT alone included;
// the KOSETUP advice follows only an installed report writer.
TEST_F(Report, EachAdviceOnlyWhereItIsDue) {
    struct Case {
        const char* what;
        std::string components;  // five answers: y keeps Yes
        std::string config_sys, autoexec;
        std::string review_keys;
        bool reboot, kosetup;
    };
    const Case cases[] = {
        {"AUTOEXEC.BAT alone changed, no report writer", "yyynn", "FILES=99\r\n", "PATH=C:\\DOS\r\n",
         "Enter Enter Enter ", true, false},
        {"nothing changed, the report writer", "nnnyn", "FILES=99\r\n", "PATH=C:\\MIVRA\\BIN\r\n",
         "Enter Enter ", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine fresh;
        fresh.make_boot_disk();
        fresh.write('C', "CONFIG.SYS", c.config_sys);
        fresh.write('C', "AUTOEXEC.BAT", c.autoexec);
        std::filesystem::create_directories(fresh.drive('C') / "MIVRA" / "BIN");
        std::string keys = "Enter ";
        for (char answer : c.components) keys += answer == 'y' ? "Enter " : "\"N\" Enter ";
        keys += "Enter Enter " + c.review_keys + "\"N\" Enter Enter";
        RunResult result = run_minstall(fresh,
                                        {"--drive", "A=" + fresh.drive('A').string() + ",label=MV12M-OX-1,type=1.2M",
                                         "--drive", "C=" + fresh.drive('C').string(), "--env", "MINSTALLNOCOPY=1"},
                                        keys);
        ASSERT_EQ(result.status, 0) << result.dump();
        const Screen* report = result.find("You have successfully completed the installation of Mivra Oxan.");
        ASSERT_NE(report, nullptr) << result.dump();
        EXPECT_EQ(report->contains("be sure\nto reboot your computer"), c.reboot) << result.dump();
        EXPECT_EQ(report->contains("Run the KOSETUP program"), c.kosetup) << result.dump();
        EXPECT_EQ(fresh.read('C', "CONFIG.SYS"), c.config_sys);
    }
}

TEST_F(Report, AFailedStartUpReviewGivesNoSuccessMessage) {
    // No DOS boot files anywhere: the review stops early.
    RunResult result = run(to_the_review +
                           "Enter Enter "   // the two notices about the boot drive
                           "\"N\" Enter");  // no customisation
    ASSERT_EQ(result.status, 5) << result.dump();
    EXPECT_NE(result.find("Cannot locate a drive upon which DOS boots."), nullptr) << result.dump();
    EXPECT_EQ(result.find("successfully"), nullptr) << result.dump();
    EXPECT_EQ(result.find("Error installing"), nullptr) << result.dump();
}

// A script tells a success from an installation that did not complete by the status, and
// the log's last line says the same, as it names the other ways a run ends.
TEST_F(Report, EachEndHasItsStatusInTheLogToo) {
    struct Case {
        const char* what;
        std::string keys;
        std::string c_options;
        bool boot_disk;
        int status;
        const char* meaning;
    };
    const Case cases[] = {
        {"Q at the introduction", "\"q\"", "", true, 0, "normal end"},
        {"nothing chosen, nothing customised", "Enter \"N\" Enter \"N\" Enter \"N\" Enter \"N\" Enter \"N\" Enter \"N\" Enter",
         "", true, 0, "normal end"},
        {"installed", to_the_review + "Enter Enter Enter Enter \"N\" Enter Enter", "", true, 0, "normal end"},
        {"Q at the space shortage", to_the_review + "\"q\" Enter", ",free=1048576", true, 5,
         "normal end, the installation did not complete"},
        {"the start-up review cannot finish", to_the_review + "Enter Enter \"N\" Enter", "", false, 5,
         "normal end, the installation did not complete"},
        {"exit confirmed", "Enter Ctrl-C \"y\" Enter", "", true, 1, "exit confirmed"},
        {"the key script runs out", "Enter", "", true, 3, "key script ran out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine fresh;
        if (c.boot_disk) fresh.make_boot_disk();
        fresh.write('C', "CONFIG.SYS", "FILES=20\r\n");
        fresh.write('C', "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
        std::filesystem::create_directories(fresh.drive('C') / "MIVRA" / "BIN");
        const auto log = fresh.root() / "run.log";
        RunResult result = run_minstall(
            fresh,
            {"--drive", "A=" + fresh.drive('A').string() + ",label=MV12M-OX-1,type=1.2M", "--drive",
             "C=" + fresh.drive('C').string() + c.c_options, "--env", "MINSTALLNOCOPY=1", "--log", log.string()},
            c.keys);
        EXPECT_EQ(result.status, c.status) << result.dump();
        const auto lines = read_host_lines(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().substr(20),
                  "ended    status " + std::to_string(c.status) + " (" + c.meaning + ")");
    }
}

TEST_F(Report, AnUnknownCriticalErrorCancelsTheProgram) {
    // Drive C is write-protected: making C:\NEWDIR meets the write-protect error.
    RunResult result = run("Enter Enter*5 Enter \"C:\\NEWDIR\" Enter", ",readonly");
    EXPECT_EQ(result.status, 4) << result.dump();
    EXPECT_TRUE(result.last().contains("There is an unknown critical error on Drive C.\nCanceling program...\n"))
        << result.dump();
    EXPECT_FALSE(machine.exists('C', "NEWDIR"));
}

}  // namespace
