// Reading the current values of CONFIG.MIV: the name rule, cut values, and the missing file.
#include "config/config.h"
#include "config/hosted.h"
#include "platform/run/host_setup.h"

using testing_support::dos_text;

namespace {

class Reader : public testing_support::Hosted {
protected:
    struct Values { std::string home, work_areas, indexes, country; };
    int read(Values& values) {
        return read_configuration("C:\\MIVRA\\BIN", values.home, values.work_areas, values.indexes,
                                  values.country);
    }
};

TEST_F(Reader, NameRuleAndCutValues) {
    struct Case { const char* what; std::vector<std::string> lines; const char* home; const char* work_areas;
                  const char* indexes; const char* country; };
    const Case cases[] = {
        {"no recognised line", {"* comment", "RETRACE=ON", "DATE=DMY", "CURRENCY=LEFT", "plain"}, "", "", "", ""},
        {"keys of four or more characters", {"maxwork=25", "MAXI = 12 ", "mivr=D:\\X"}, "D:\\X", "25", "12", ""},
        {"a three-character key names nothing", {"MAX=25", "MIV=C:\\A"}, "", "", "", ""},
        {"a later line replaces an earlier one", {"MIVRAHOME=C:\\A", "MIVRAHOME=D:\\B"}, "D:\\B", "", "", ""},
        {"values are cut to their fields", {"MAXWORKAREAS=255", "MAXINDEXES=1000", "MIVRAHOME=" + std::string(60, 'H'),
         "*Country=" + std::string(20, 'c')}, "HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH", "25", "100", "ccccccccccccccc"},
        {"the country line keeps its asterisk key", {"*Country = Japan", "* Country=France"}, "", "", "", "Japan"},
        {"a line too long for the format is passed over", {"MAXW=" + std::string(1100, '1'), "MAXI=9"}, "", "", "9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine_.write('C', "MIVRA/BIN/CONFIG.MIV", dos_text(c.lines));
        start("");
        Values values;
        EXPECT_EQ(read(values), 1);
        EXPECT_EQ(values.home, c.home);
        EXPECT_EQ(values.work_areas, c.work_areas);
        EXPECT_EQ(values.indexes, c.indexes);
        EXPECT_EQ(values.country, c.country);
        EXPECT_EQ(host_screen_row(0), "Using values from: C:\\MIVRA\\BIN\\CONFIG.MIV");
        host_reset();
    }
}

TEST_F(Reader, MissingFileGivesEmptyValuesSilently) {
    start("");
    Values values;
    EXPECT_EQ(read(values), 1);
    EXPECT_EQ(values.home + values.work_areas + values.indexes + values.country, "");
    EXPECT_EQ(host_screen_row(0), "");
}

TEST_F(Reader, LastLineWithoutLineEndCounts) {
    machine_.write('C', "MIVRA/BIN/CONFIG.MIV", "MAXI=8\r\nMAXW=20");
    start("");
    Values values;
    EXPECT_EQ(read(values), 1);
    EXPECT_EQ(values.work_areas, "20");
    EXPECT_EQ(values.indexes, "8");
}

}  // namespace
