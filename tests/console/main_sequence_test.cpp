// The main sequence and the exit question, run whole: banner, introduction, the five
// component questions, Ctrl-C and Break, and the end of the run.
#include <gtest/gtest.h>

#include "support/run.h"

using namespace testing_support;

namespace {

const std::string oxan_question = "Install the Mivra Oxan System files (Y/N)? ";

class MainSequence : public ::testing::Test {
protected:
    Machine machine;
    std::vector<std::string> drives() const {
        return {"--drive", "A=" + machine.drive('A').string() + ",label=MV12M-OX-1,type=1.2M",
                "--drive", "C=" + machine.drive('C').string()};
    }
    RunResult run(const std::string& keys) { return run_minstall(machine, drives(), keys); }
};

bool blank(const Screen& screen) {
    for (const auto& row : screen.rows)
        if (!row.empty()) return false;
    return true;
}

TEST_F(MainSequence, BannerAndIntroductionThenFiveQuestionsWithYesShown) {
    RunResult result = run("Enter Enter*4");
    ASSERT_EQ(result.status, 3) << result.dump();
    const Screen& intro = result.screens.front();
    const std::vector<std::string> banner = {
        "╔" + [] { std::string s; for (int i = 0; i < 77; ++i) s += "═"; return s; }() + "╗",
        "║ Mivra Oxan Installation (2.0)                                               ║",
    };
    EXPECT_EQ(intro.rows[0], banner[0]);
    EXPECT_EQ(intro.rows[1], banner[1]);
    EXPECT_EQ(intro.rows[2].substr(0, 4), "║ ");
    EXPECT_EQ(intro.rows[3].substr(0, 3), "╚");
    EXPECT_EQ(intro.rows[6], "This program prepares your computer to run Mivra Oxan by performing these");
    EXPECT_EQ(intro.rows[17], "To exit at any time, press Ctrl-C.");
    EXPECT_EQ(intro.rows[19], "Press Q to quit or any other key to continue...");

    const Screen& fifth = result.last();
    EXPECT_EQ(fifth.rows[4], "");
    EXPECT_EQ(fifth.rows[5], oxan_question + "Y");
    EXPECT_EQ(fifth.rows[6], "Install the Mivra Help files (Y/N)? Y");
    EXPECT_EQ(fifth.rows[7], "Install the Mivra Example files (Y/N)? Y");
    EXPECT_EQ(fifth.rows[8], "Install the Mivra Kolo Relational Report Writer files (Y/N)? Y");
    EXPECT_EQ(fifth.rows[9], "Install the Mivra Forgeline Application Generator files (Y/N)? Y");
    EXPECT_EQ(fifth.cursor_row, 9);
    EXPECT_EQ(fifth.cursor_column, 63);
}

TEST_F(MainSequence, QuitAtTheIntroductionEndsWithABlankScreen) {
    for (const char* key : {"\"Q\"", "\"q\""}) {
        RunResult result = run(key);
        EXPECT_EQ(result.status, 0) << result.dump();
        EXPECT_TRUE(blank(result.last())) << result.dump();
        EXPECT_EQ(result.find("Install the Mivra"), nullptr);
        EXPECT_EQ(result.last().cursor_row, 0);
    }
}

TEST_F(MainSequence, AnswersChangeAnyNumberOfTimesBeforeEnter) {
    RunResult result = run("Enter \"n\" \"y\" \"x\" Enter \"N\" Enter");
    ASSERT_EQ(result.status, 3) << result.dump();
    EXPECT_EQ(result.last().rows[5], oxan_question + "Y");
    EXPECT_EQ(result.last().rows[6], "Install the Mivra Help files (Y/N)? N");
}

TEST_F(MainSequence, NothingChosenAndNothingChangedEndsWithoutAReport) {
    RunResult result = run("Enter \"N\" Enter \"N\" Enter \"N\" Enter \"N\" Enter \"N\" Enter \"N\" Enter");
    EXPECT_EQ(result.status, 0) << result.dump();
    EXPECT_TRUE(blank(result.last())) << result.dump();
    EXPECT_EQ(result.find("Error installing"), nullptr);
    EXPECT_EQ(result.find("successfully"), nullptr);
}

TEST_F(MainSequence, CtrlCAtAQuestionAsksToExitAndNoPutsTheScreenBack) {
    RunResult result = run("Enter Ctrl-C Ctrl-C Enter");
    ASSERT_EQ(result.status, 3) << result.dump();
    const Screen* question = result.find("Exit this program (Y/N)? N");
    ASSERT_NE(question, nullptr) << result.dump();
    EXPECT_EQ(question->rows[6], "Exit this program (Y/N)? N");
    EXPECT_EQ(question->cursor_row, 6);
    EXPECT_EQ(question->cursor_column, 25);
    // A second Ctrl-C inside the question changes nothing; Enter keeps the default N.
    const Screen& back = result.last();
    EXPECT_EQ(back.rows[5], oxan_question + "Y");
    EXPECT_EQ(back.rows[6], "");
    EXPECT_EQ(back.cursor_row, 5);
    EXPECT_EQ(back.cursor_column, 43);
}

TEST_F(MainSequence, YesToTheExitQuestionEndsWithStatusOneAndABlankScreen) {
    RunResult result = run("Enter Ctrl-C \"y\" \"n\" \"y\" Enter");
    EXPECT_EQ(result.status, 1) << result.dump();
    EXPECT_TRUE(blank(result.last())) << result.dump();
}

TEST_F(MainSequence, CtrlCAtThePauseEndsItAsIfAKeyWasPressed) {
    RunResult result = run("Ctrl-C \"n\" Enter");
    ASSERT_EQ(result.status, 3) << result.dump();
    EXPECT_EQ(result.last().rows[5], oxan_question + "Y");
}

TEST_F(MainSequence, BreakDuringASystemCallOpensTheExitQuestion) {
    RunResult result = run("Enter Break Enter \"N\"");
    ASSERT_EQ(result.status, 3) << result.dump();
    ASSERT_NE(result.find("Exit this program (Y/N)? N"), nullptr) << result.dump();
    // The question goes on where it was and takes the next key.
    EXPECT_EQ(result.last().rows[5], oxan_question + "N");
    EXPECT_EQ(result.last().rows[6], "");

    RunResult confirmed = run("Enter Break \"Y\" Enter");
    EXPECT_EQ(confirmed.status, 1) << confirmed.dump();
    EXPECT_TRUE(blank(confirmed.last()));
}

// A Break while the exit question is open is ignored; after No the break handler is back,
// so that the next Break asks again.
TEST_F(MainSequence, ExitQuestionIgnoresABreakAndEachLaterBreakAsksAgain) {
    // The "n" between the two questions is read, so that the screen between them is recorded.
    RunResult result = run("Enter Break Break Enter \"n\" Break Enter \"y\"");
    ASSERT_EQ(result.status, 3) << result.dump();
    int opened = 0;
    bool open = false;
    for (const auto& screen : result.screens) {
        const bool shown = screen.rows[6] == "Exit this program (Y/N)? N";
        opened += shown && !open;
        open = shown;
        if (shown) {
            EXPECT_EQ(screen.rows[7], "") << "a second exit question below the first\n" << result.dump();
        }
    }
    EXPECT_EQ(opened, 2) << result.dump();
    EXPECT_EQ(result.last().rows[5], oxan_question + "Y");
    EXPECT_EQ(result.last().rows[6], "");
}

// After Y or N the cursor stands on the answer cell again.
TEST_F(MainSequence, AnswerLetterKeepsTheCursorOnIt) {
    struct Case {
        const char* keys;
        int row;
        std::string shown;
        int column;
    };
    const Case cases[] = {
        {"Enter \"n\"", 5, oxan_question + "N", 43},
        {"Enter \"n\" \"Y\"", 5, oxan_question + "Y", 43},
        {"Enter Ctrl-C \"y\"", 6, "Exit this program (Y/N)? Y", 25},
        {"Enter Ctrl-C \"y\" \"N\"", 6, "Exit this program (Y/N)? N", 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        RunResult result = run(c.keys);
        ASSERT_EQ(result.status, 3) << result.dump();
        EXPECT_EQ(result.last().rows[c.row], c.shown) << result.dump();
        EXPECT_EQ(result.last().cursor_row, c.row);
        EXPECT_EQ(result.last().cursor_column, c.column);
    }
}

TEST_F(MainSequence, AScriptThatRunsOutEndsWithStatusThreeAndARecordedScreen) {
    RunResult result = run("");
    EXPECT_EQ(result.status, 3);
    ASSERT_FALSE(result.screens.empty());
    EXPECT_EQ(result.last().rows[19], "Press Q to quit or any other key to continue...");
}

}  // namespace
