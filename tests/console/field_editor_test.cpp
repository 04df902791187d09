// The field editor and the field value routines, run in-process on the headless machine.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "console/console.h"
#include "platform/run/host_setup.h"

namespace {

struct EditCase {
    const char* name;
    std::string initial;
    bool digits_only;
    std::string keys;
    std::string expected;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

void type_keys(const std::string& keys) {
    host_reset();
    std::string error;
    ASSERT_EQ(host_set_key_script(keys, error), 0) << error;
}

class EditFieldCases : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditFieldCases, GivesTheEntry) {
    const EditCase& c = GetParam();
    type_keys(c.keys);
    std::string value = c.initial;
    edit_field("Value: ", value, 5, 0, c.digits_only);
    EXPECT_EQ(value, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EditFieldCases,
    ::testing::Values(
        EditCase{"EnterKeepsValueUpperCasedAndTrimmed", "c:\\mivra   ", false, "Enter", "C:\\MIVRA"},
        EditCase{"TypingOverwrites", "abcd", false, "\"xy\" Enter", "XYCD"},
        EditCase{"TypingPastTheEndKeepsOverwritingTheLastCell", "abc", false, "\"wxyz\" Enter", "WXZ"},
        EditCase{"DigitFieldCutAtCursor", "20", true, "\"3\" Enter", "3"},
        EditCase{"DigitFieldFilledToTheLastCellIsNotCut", "20", true, "\"25\" Enter", "25"},
        EditCase{"DigitFieldMovedButUnchangedIsKept", "20", true, "Right Left Enter", "20"},
        // Moving back off the last cell clears its end mark: the cut at the cursor applies.
        EditCase{"LeftClearsTheEndMark", "20", true, "\"25\" Left Enter", ""},
        EditCase{"UpClearsTheEndMark", "20", true, "\"25\" Up Enter", ""},
        EditCase{"LettersRefusedInDigitField", "20", true, "\"a\" Enter", "20"},
        EditCase{"ControlCodesRefusedInTextField", "ab", false, "Ctrl-B Tab Esc Enter", "AB"},
        EditCase{"BackspaceAtStartDoesNothing", "ab", false, "Backspace Left Enter", "AB"},
        EditCase{"BackspaceRemovesCharacterBefore", "abc", false, "Right Right Backspace Enter", "AC"},
        EditCase{"BackspaceMovesThePositionBack", "abc", false, "Right Right Backspace \"z\" Enter", "AZ"},
        EditCase{"DelAtLastPositionBlanksIt", "abc", false, "End Del Enter", "AB"},
        EditCase{"DelMovesTheRestLeft", "abc", false, "Del Enter", "BC"},
        EditCase{"RightStopsAtLastPosition", "abc", false, "Right*5 \"z\" Enter", "ABZ"},
        EditCase{"HomeGoesToTheStart", "abc", false, "Right Right Home \"z\" Enter", "ZBC"},
        EditCase{"EndAfterTextStandsOnFirstBlank", "ab  ", false, "End \"c\" Enter", "ABC"},
        EditCase{"EndOnBlankValueStandsAtStart", "   ", false, "End \"q\" Enter", "Q"},
        EditCase{"UpAndDownMoveLikeLeftAndRight", "abc", false, "Down Down Up \"z\" Enter", "AZC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditField, FieldRunsOnAcrossTheRowBoundary) {
    // A prompt of 70 characters puts a 20-character field on columns 70..79 and 0..9 below.
    type_keys("End \"Z\" Home Left \"A\" Enter");
    std::string prompt(70, 'p');
    std::string value = "abcdefghijklmnopqrs ";
    edit_field(prompt, value, 5, 0, false);
    EXPECT_EQ(value, "ABCDEFGHIJKLMNOPQRSZ");
    EXPECT_EQ(host_screen_row(5), prompt + "Abcdefghij");
    EXPECT_EQ(host_screen_row(6), "klmnopqrsZ");
    // After a field that spans two rows the cursor goes below it.
    int row = 0, column = 0;
    get_cursor(row, column);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(column, 0);
}

TEST(EditField, EnterOnEitherRowOfATwoRowFieldGoesBelowIt) {
    for (const char* keys : {"Enter", "Right*15 Enter"}) {
        SCOPED_TRACE(keys);
        type_keys(keys);
        std::string value = "abcdefghijklmnopqrs ";
        edit_field(std::string(70, 'p'), value, 5, 0, false);
        int row = 0, column = 0;
        get_cursor(row, column);
        EXPECT_EQ(row, 7);
        EXPECT_EQ(column, 0);
    }
}

// What stays on the screen after the entry: the rows the field and its prompt stand on.
TEST(EditField, ScreenShowsTheFieldAsTyped) {
    struct Case {
        const char* what;
        std::string prompt;
        int row;
        std::string initial;
        bool digits_only;
        std::string keys;
        std::string expected;
        std::vector<std::pair<int, std::string>> rows;
    };
    const Case cases[] = {
        // A prompt of 75 characters puts position 5 on column 0 of the next row.
        {"cursor moves follow the row boundary", std::string(75, 'p'), 5, "0123456789abcd", false,
         "Right*10 \"X\" Left Left \"Y\" Enter", "012345678YXBCD", {{6, "5678YXbcd"}}},
        {"a digit field cut clears the rest of the field", "Count: ", 6, "250", true, "\"1\" Enter", "1",
         {{6, "Count: 1"}}},
        {"the screen keeps the value as typed", "Drive: ", 7, "   ", false, "\"ab\" Enter", "AB",
         {{7, "Drive: ab"}}},
        // The exit question, answered with Enter, is gone, and the editing goes on where it was.
        {"Ctrl-C opens the exit question", "Name: ", 5, "abc", false, "Right Ctrl-C Ctrl-C Enter \"z\" Enter",
         "AZC", {{5, "Name: azc"}, {6, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        type_keys(c.keys);
        std::string value = c.initial;
        edit_field(c.prompt, value, c.row, 0, c.digits_only);
        EXPECT_EQ(value, c.expected);
        for (const auto& [row, text] : c.rows) EXPECT_EQ(host_screen_row(row), text) << "row " << row;
    }
}

struct TextCase {
    std::string input;
    std::size_t width;
    std::string padded;
    std::string aligned;
};

TEST(FieldValues, TrimPadAndRightAlign) {
    const TextCase cases[] = {
        {"AB", 6, "AB   ", "   AB"},
        {" 7 ", 4, " 7 ", "  7"},
        {"123", 4, "123", "123"},
        {"12345", 4, "12345", "12345"},
        {"", 3, "  ", "  "},
    };
    for (const auto& c : cases) {
        std::string padded = c.input;
        pad_blanks(padded, c.width);
        EXPECT_EQ(padded, c.padded) << "pad_blanks of '" << c.input << "'";
        std::string aligned = c.input;
        right_align(aligned, c.width);
        EXPECT_EQ(aligned, c.aligned) << "right_align of '" << c.input << "'";
    }
    const std::pair<std::string, std::string> trims[] = {
        {"   ", ""}, {"", ""}, {"  a b  ", "a b"}, {"\tx ", "\tx"}, {"x", "x"}};
    for (const auto& [input, expected] : trims) {
        const std::string text(trim_spaces(input));
        EXPECT_EQ(text, expected) << "trim_spaces of '" << input << "'";
    }
}

}  // namespace
