// The CONFIG.MIV line format, the settings a rewrite writes and the country looked up by name.
#include <gtest/gtest.h>

#include "config/config.h"
#include "console/console.h"

namespace {

TEST(SettingLine, KeyRunsFromFirstNonWhiteSpaceToSpaceOrEquals) {
    EXPECT_EQ(setting_key("maxworkareas = 20"), "maxworkareas");
    EXPECT_EQ(setting_key(" \t MAXI=12"), "MAXI");
    EXPECT_EQ(setting_key("DATE\t=x"), "DATE\t");  // a tab after the first character stays in
    // The space after the star ends the key, so a commented-out setting gives just "*", which is
    // too short to name *Country.
    EXPECT_EQ(setting_key("* Country=Japan"), "*");
    EXPECT_EQ(setting_key("=x"), "");
}

// Spaces go from both ends but tabs do not, so "MARK=\t " keeps its tab. Quotes are part of the
// value and protect the blank inside them.
TEST(SettingLine, ValueIsTheTextAfterTheFirstEqualsWithoutSurroundingSpaces) {
    std::string_view line = "CURRENCY =  \" F\"  ";
    EXPECT_EQ(setting_value(line, line.find('=')), "\" F\"");
    line = "A=b=c";
    EXPECT_EQ(setting_value(line, line.find('=')), "b=c");
    line = "MARK=\t ";
    EXPECT_EQ(setting_value(line, line.find('=')), "\t");
}

// A key must be a prefix of the name, at least four characters long: MAXI fails because the name
// has W in fourth place, and "date\t" because the kept tab is a fifth character that DATE lacks.
// An empty name, as an unused setting has, matches no key here.
TEST(SettingLine, KeyNamesASettingByItsFirstFourOrMoreCharactersIgnoringCase) {
    struct Case { std::string_view key, name; bool names; };
    const Case cases[] = {
        {"maxw", "MAXWORKAREAS", true},   {"MAXWORKAREAS", "MAXWORKAREAS", true},
        {"MAX", "MAXWORKAREAS", false},   {"MAXWORKAREASX", "MAXWORKAREAS", false},
        {"MAXI", "MAXWORKAREAS", false},  {"*cou", "*Country", true},
        {"*", "*Country", false},         {"DATE", "", false},
        {"date\t", "DATE", false},
    };
    for (const Case& c : cases) EXPECT_EQ(key_names(c.key, c.name), c.names) << c.key << " " << c.name;
}

TEST(SettingLine, StampLineComparesTwentyFourCharactersAfterTrimming) {
    EXPECT_TRUE(is_stamp_line("* Modified by MINSTALL on 3/15/94"));
    EXPECT_TRUE(is_stamp_line("   * MODIFIED BY minstall ON"));
    EXPECT_TRUE(is_stamp_line("* Modified by MINSTALL o"));  // the 24 characters alone
    // This is 22 characters, two short of the compared length.
    EXPECT_FALSE(is_stamp_line("* Modified by MINSTALL"));
    // The second blank after the star shifts the rest by one, so the comparison fails: inner
    // blanks are not collapsed.
    EXPECT_FALSE(is_stamp_line("*  Modified by MINSTALL on 1/1/90"));
}

// LEFT must be complete, while any start of RIGHT will do, even the empty text. "L" is therefore
// taken as a currency symbol.
TEST(SettingLine, CurrencyPositionIsLeftOrTheStartOfRight) {
    for (std::string_view value : {"", "R", "rig", "RIGHT", "left", "LEFT"})
        EXPECT_TRUE(is_currency_position(value)) << value;
    for (std::string_view value : {"L", "LEF", "RIGHTS", "\"$\"", "LEFTX"})
        EXPECT_FALSE(is_currency_position(value)) << value;
}

// Both settings are named CURRENCY, so the key alone cannot pick one; a value that is a currency
// position selects the position setting, any other the symbol.
TEST(Settings, MatchTellsTheTwoCurrencySettingsApartByValue) {
    home_dir = "C:\\MIVRA";
    ConfigSettings settings = build_settings(AdapterKind::other, 0, 10, 7, 17);
    auto matches = [&](std::string_view line, int index) {
        return match_setting(setting_key(line), line, line.find('='), settings, index);
    };
    EXPECT_EQ(matches("CURRENCY=R", currency_position_setting), 1);
    EXPECT_EQ(matches("CURRENCY=R", currency_symbol_setting), 0);
    EXPECT_EQ(matches("curr=L", currency_symbol_setting), 1);
    EXPECT_EQ(matches("curr=L", currency_position_setting), 0);
    EXPECT_EQ(matches("CURRENCY=", currency_position_setting), 1);
    EXPECT_EQ(matches("RETRACE=ON", 1), 0);  // not used on this adapter
    EXPECT_EQ(matches("MAXI=3", 3), 1);
    EXPECT_EQ(matches("MAX=3", 3), 0);
}

TEST(Settings, ValuesComeFromTheChoicesAndTheCountryRow) {
    // Set before build_settings, since the MIVRAHOME value is taken from this global.
    home_dir = "D:\\DB";
    ConfigSettings uk = build_settings(AdapterKind::cga, 1, 25, 100, 16);
    const char* expected[][2] = {
        {"MIVRAHOME", "D:\\DB"}, {"RETRACE", "ON"}, {"MAXWORKAREAS", "25"}, {"MAXINDEXES", "100"},
        {"*Country", "United Kingdom"}, {"DATE", "BRITISH"}, {"MARK", " "},
        {"CURRENCY", "\"\x9C\""}, {"CURRENCY", "LEFT"}, {"SEPARATOR", ","}, {"POINT", "."},
    };
    for (int i = 0; i < setting_count; ++i) {
        EXPECT_EQ(uk[i].name, expected[i][0]) << i;
        EXPECT_EQ(uk[i].value, expected[i][1]) << i;
        EXPECT_EQ(uk[i].pending, 'Y') << i;
    }
    // The retrace choice of 1 has no effect with this adapter: row 1 stays in place with an empty
    // name and pending 'N', so the later indexes do not shift.
    ConfigSettings germany = build_settings(AdapterKind::other, 1, 10, 7, 7);
    EXPECT_EQ(germany[1].name, "");
    EXPECT_EQ(germany[1].pending, 'N');
    EXPECT_EQ(germany[7].value, "\" DM\"");
    EXPECT_EQ(germany[8].value, "RIGHT");
    EXPECT_EQ(build_settings(AdapterKind::mda, 0, 10, 7, 10)[1].value, "OFF");
    EXPECT_EQ(build_settings(AdapterKind::mda, 0, 10, 7, 10)[7].value, "\"\x9D\"");
}

// The whole name must match and is not trimmed, so "Japan " with its trailing blank gets 17, as an
// empty name does.
TEST(Countries, DefaultRowFollowsTheNameReadIgnoringCase) {
    EXPECT_EQ(country_number("united kingdom"), 16);
    EXPECT_EQ(country_number("JAPAN"), 10);
    EXPECT_EQ(country_number("England"), 17);
    EXPECT_EQ(country_number(""), 17);
    EXPECT_EQ(country_number("Japan "), 17);
}

TEST(LimitDefaults, OutOfRangeTextsFallBackToTenAndSeven) {
    struct Case { std::string text; bool work_areas; std::string offered; int value; };
    const Case cases[] = {
        {"5", true, "10", 10},  {"", true, "10", 10},   {"25", true, "25", 25},
        {"31", true, "10", 10}, {"30", true, "30", 30}, {"1x", true, "1x", 10},
        {"250", false, "7", 7}, {"", false, "7", 7},    {"100", false, "100", 100},
        {"12", false, " 12", 12}, {"6", false, "7", 7},
    };
    for (const Case& c : cases) {
        // The choose functions rewrite their argument in place, so they work on a copy; the
        // message still needs the original.
        std::string text = c.text;
        if (c.work_areas) choose_work_area_default(text); else choose_index_default(text);
        EXPECT_EQ(text, c.offered) << "'" << c.text << "'";
        // The offered text and the number read from it are checked apart: "12" is offered as " 12"
        // and still reads as 12, while "1x" is offered unchanged but reads as 10.
        EXPECT_EQ(field_value(text, c.work_areas ? work_area_digits : index_digits), c.value)
            << "'" << c.text << "'";
    }
}

}  // namespace
