// Rewriting CONFIG.MIV: before and after files for the line rules, the backup, the
// unchanged file put back, and failures that must leave the user's file as it was.
#include <optional>

#include "config/config.h"
#include "config/hosted.h"
#include "platform/run/host_setup.h"

using testing_support::dos_text;

namespace {

const std::string stamp = "* Modified by MINSTALL on 3/15/126";
const std::string generator_line = "SHIFT-F2=\"DO _MIVRAHOME + '\\BIN\\FLINE';\"";
const std::string report_writer_line = "SHIFT-F3=\"DO _MIVRAHOME + '\\BIN\\KO';\"";

// The settings for home C:\MIVRA, 10 work areas, 7 indexes and the U.S.A., in table order,
// without those named (a name, or a whole line for one of the two CURRENCY lines).
std::vector<std::string> usa_settings(const std::vector<std::string>& left_out = {}) {
    const std::vector<std::string> all = {
        "MIVRAHOME=C:\\MIVRA", "MAXWORKAREAS=10", "MAXINDEXES=7", "*Country=U.S.A.", "DATE=AMERICAN",
        "MARK=-", "CURRENCY=\"$\"", "CURRENCY=LEFT", "SEPARATOR=,", "POINT=.",
    };
    std::vector<std::string> kept;
    for (const auto& line : all) {
        bool out = false;
        for (const auto& name : left_out)
            out = out || (name.find('=') != std::string::npos ? line == name : line.rfind(name + "=", 0) == 0);
        if (!out) kept.push_back(line);
    }
    return kept;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> uk_settings = {
    "MIVRAHOME=C:\\MIVRA", "MAXWORKAREAS=10", "MAXINDEXES=7", "*Country=United Kingdom",
    "DATE=BRITISH", "MARK= ", "CURRENCY=\"\x9C\"", "CURRENCY=LEFT", "SEPARATOR=,", "POINT=.",
};

struct RewriteCase {
    const char* what;
    std::optional<std::string> before;  // no CONFIG.MIV when empty
    std::string after;
    int result = 1;
    AdapterKind adapter = AdapterKind::other;
    int eliminate_snow = 0;
    int work_areas = 10;
    int indexes = 7;
    int country = 17;
    bool generator = false;
    bool report_writer = false;
};

const std::string long_line = "MAXWORKAREAS=" + std::string(2000, '9');

const RewriteCase rewrite_cases[] = {
    {"a new file holds the stamp, every setting and the function keys", std::nullopt,
     dos_text(std::vector<std::string>{stamp} + usa_settings() + std::vector<std::string>{generator_line, report_writer_line}),
     1, AdapterKind::other, 0, 10, 7, 17, true, true},
    {"an empty file", "", dos_text(std::vector<std::string>{stamp} + usa_settings())},
    {"spaces around the equals sign stay", dos_text({"maxworkareas = 20"}),
     dos_text(std::vector<std::string>{stamp, "maxworkareas =25"} + usa_settings({"MAXWORKAREAS"})),
     1, AdapterKind::other, 0, 25},
    {"equal values are compared ignoring case and spaces", dos_text({"DATE = american", "MAXW=12"}),
     dos_text(std::vector<std::string>{stamp, "DATE = american", "MAXW=10"} + usa_settings({"MAXWORKAREAS", "DATE"}))},
    {"every line for a setting is brought up to date", dos_text({"MAXINDEXES=10", "MAXI=12"}),
     dos_text(std::vector<std::string>{stamp, "MAXINDEXES=20", "MAXI=20"} + usa_settings({"MAXINDEXES"})),
     1, AdapterKind::other, 0, 10, 20},
    {"a three-character key names nothing", dos_text({"MAX=5"}),
     dos_text(std::vector<std::string>{stamp, "MAX=5"} + usa_settings())},
    {"CURRENCY=L is a symbol line", dos_text({"CURRENCY=L"}),
     dos_text(std::vector<std::string>{stamp, "CURRENCY=\"$\""} + usa_settings({"CURRENCY=\"$\""}))},
    {"CURRENCY=R is a position line", dos_text({"CURRENCY=R"}),
     dos_text(std::vector<std::string>{stamp, "CURRENCY=LEFT"} + usa_settings({"CURRENCY=LEFT"}))},
    {"comments before the first other line stay first", dos_text({"* mine", "  *note", "", "DATE=AMERICAN"}),
     dos_text(std::vector<std::string>{"* mine", "  *note", stamp, "", "DATE=AMERICAN"} + usa_settings({"DATE"}))},
    {"an old stamp line among the first comments is replaced",
     dos_text({"* mine", "* Modified by MINSTALL on 1/2/93", "MAXW=10"}),
     dos_text(std::vector<std::string>{"* mine", stamp, "MAXW=10"} + usa_settings({"MAXWORKAREAS"}))},
    {"an old stamp line after a setting is copied", dos_text({"MAXW=10", "* modified by minstall on 1/2/93"}),
     dos_text(std::vector<std::string>{stamp, "MAXW=10", "* modified by minstall on 1/2/93"} + usa_settings({"MAXWORKAREAS"}))},
    {"a file of comments gets the stamp before the appended settings", dos_text({"* a", "* b"}),
     dos_text(std::vector<std::string>{"* a", "* b", stamp} + usa_settings())},
    {"nothing to change puts the very same file back",
     "* mine\r\nMIVRAHOME = c:\\mivra\r\nMAXW=10\r\nMAXI=7\r\n*Country=u.s.a.\r\nDATE=american\r\nMARK=-\r\n"
     "CURRENCY=\"$\"\r\nCURRENCY=left\r\nSEPARATOR=,\r\nPOINT=.\r\nOTHER=1",
     "* mine\r\nMIVRAHOME = c:\\mivra\r\nMAXW=10\r\nMAXI=7\r\n*Country=u.s.a.\r\nDATE=american\r\nMARK=-\r\n"
     "CURRENCY=\"$\"\r\nCURRENCY=left\r\nSEPARATOR=,\r\nPOINT=.\r\nOTHER=1",
     0},
    {"the United Kingdom's blank MARK always counts as a change", dos_text(uk_settings),
     dos_text(std::vector<std::string>{stamp} + uk_settings), 1, AdapterKind::other, 0, 10, 7, 16},
    {"the United Kingdom from nothing", std::nullopt, dos_text(std::vector<std::string>{stamp} + uk_settings),
     1, AdapterKind::other, 0, 10, 7, 16},
    {"a RETRACE line is left alone on other adapters", dos_text({"RETRACE=ON"}),
     dos_text(std::vector<std::string>{stamp, "RETRACE=ON"} + usa_settings())},
    {"a RETRACE line is set on CGA", dos_text({"retrace=on"}),
     dos_text(std::vector<std::string>{stamp, "retrace=OFF"} + usa_settings()), 1, AdapterKind::cga, 0},
    {"RETRACE follows MIVRAHOME in a new file on MDA", std::nullopt,
     dos_text(std::vector<std::string>{stamp, "MIVRAHOME=C:\\MIVRA", "RETRACE=ON"} + usa_settings({"MIVRAHOME"})),
     1, AdapterKind::mda, 1},
    {"a line too long for the format is copied whole", dos_text({long_line, "MAXW=12"}),
     dos_text(std::vector<std::string>{stamp, long_line, "MAXW=10"} + usa_settings({"MAXWORKAREAS"}))},
    {"function-key lines are appended again", dos_text(usa_settings() + std::vector<std::string>{generator_line}),
     dos_text(std::vector<std::string>{stamp} + usa_settings() + std::vector<std::string>{generator_line, generator_line}),
     1, AdapterKind::other, 0, 10, 7, 17, true},
    {"every setting equal, the report writer's key line is still due", dos_text(usa_settings()),
     dos_text(std::vector<std::string>{stamp} + usa_settings() + std::vector<std::string>{report_writer_line}),
     1, AdapterKind::other, 0, 10, 7, 17, false, true},
};

class Rewrite : public testing_support::Hosted {
protected:
    const std::string directory = "C:\\MIVRA\\BIN";
    void SetUp() override { machine_.drive('C'); }
    std::string config() const { return machine_.read('C', "MIVRA/BIN/CONFIG.MIV"); }
    bool has(const std::string& name) const { return machine_.exists('C', "MIVRA/BIN/" + name); }
};

TEST_F(Rewrite, BeforeAndAfter) {
    for (const RewriteCase& c : rewrite_cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(machine_.drive('C') / "MIVRA");
        std::filesystem::create_directories(machine_.drive('C') / "MIVRA" / "BIN");
        if (c.before) machine_.write('C', "MIVRA/BIN/CONFIG.MIV", *c.before);
        machine_.write('C', "MIVRA/BIN/CONFIG.$$$", "left by a stopped run\r\n");
        start("Enter*3");
        install_generator = c.generator;
        install_report_writer = c.report_writer;
        int result = rewrite_configuration(directory, c.adapter, c.eliminate_snow, c.work_areas,
                                           c.indexes, c.country);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(config(), c.after);
        EXPECT_EQ(machine_.read('C', "MIVRA/BIN/CONFIG.$$$"), "left by a stopped run\r\n");
        EXPECT_FALSE(has("CONFIG.$$2"));
        if (c.before && c.result == 1) {
            EXPECT_EQ(machine_.read('C', "MIVRA/BIN/CONFIG.OLD"), *c.before);
            EXPECT_TRUE(on_screen("The original CONFIG.MIV file was saved as: C:\\MIVRA\\BIN\\CONFIG.OLD"))
                << screen();
        } else {
            EXPECT_FALSE(has("CONFIG.OLD"));
            EXPECT_FALSE(on_screen("saved as")) << screen();
        }
        EXPECT_EQ(on_screen("No changes were made to: C:\\MIVRA\\BIN\\CONFIG.MIV"), c.result == 0) << screen();
        EXPECT_EQ(config_failed, 0) << "nothing to change is no failure";
        host_reset();
    }
}

// The rows of the country table that differ from the others in some way reach a new file
// as they are: a blank or a dot where others have a sign, a currency with a blank before or
// after it, the yen sign, the year first, and the first row of the table.
TEST_F(Rewrite, DistinctiveCountryRowsReachANewFile) {
    struct Case { int country; std::vector<std::string> lines; };
    const Case cases[] = {
        {1, {"*Country=Australia", "DATE=DMY", "MARK=-", "CURRENCY=\"$\"", "CURRENCY=LEFT", "SEPARATOR=.", "POINT=,"}},
        {5, {"*Country=Finland", "DATE=DMY", "MARK=-", "CURRENCY=\" MK\"", "CURRENCY=RIGHT", "SEPARATOR= ", "POINT=,"}},
        {7, {"*Country=Germany", "DATE=GERMAN", "MARK=.", "CURRENCY=\" DM\"", "CURRENCY=RIGHT", "SEPARATOR=.", "POINT=,"}},
        {8, {"*Country=Israel", "DATE=DMY", "MARK=/", "CURRENCY=\"NIS \"", "CURRENCY=LEFT", "SEPARATOR=,", "POINT=."}},
        {10, {"*Country=Japan", "DATE=JAPAN", "MARK=/", "CURRENCY=\"\x9D\"", "CURRENCY=LEFT", "SEPARATOR=,", "POINT=."}},
        {14, {"*Country=Sweden", "DATE=YMD", "MARK=-", "CURRENCY=\" Kr\"", "CURRENCY=RIGHT", "SEPARATOR=.", "POINT=,"}},
        {15, {"*Country=Switzerland", "DATE=DMY", "MARK=.", "CURRENCY=\"SF \"", "CURRENCY=LEFT", "SEPARATOR=.", "POINT=,"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        std::filesystem::remove_all(machine_.drive('C') / "MIVRA");
        std::filesystem::create_directories(machine_.drive('C') / "MIVRA" / "BIN");
        start("Enter*3");
        EXPECT_EQ(rewrite_configuration(directory, AdapterKind::other, 0, 10, 7, c.country), 1);
        EXPECT_EQ(config(), dos_text(std::vector<std::string>{stamp, "MIVRAHOME=C:\\MIVRA", "MAXWORKAREAS=10",
                                                              "MAXINDEXES=7"} + c.lines));
        host_reset();
    }
}

TEST_F(Rewrite, BackupTakesTheNextFreeNumber) {
    machine_.write('C', "MIVRA/BIN/CONFIG.MIV", dos_text({"MAXW=12"}));
    machine_.write('C', "MIVRA/BIN/CONFIG.OLD", "first");
    start("Enter");
    EXPECT_EQ(rewrite_configuration(directory, AdapterKind::other, 0, 10, 7, 17), 1);
    EXPECT_EQ(machine_.read('C', "MIVRA/BIN/CONFIG.OL2"), dos_text({"MAXW=12"}));
    EXPECT_EQ(machine_.read('C', "MIVRA/BIN/CONFIG.OLD"), "first");
    EXPECT_TRUE(on_screen("The original CONFIG.MIV file was saved as: C:\\MIVRA\\BIN\\CONFIG.OL2")) << screen();
}

TEST_F(Rewrite, NoFreeBackupNameLeavesTheFileAlone) {
    const std::string before = dos_text({"MAXW=12"});
    machine_.write('C', "MIVRA/BIN/CONFIG.MIV", before);
    machine_.write('C', "MIVRA/BIN/CONFIG.OLD", "");
    for (int n = 2; n <= 99; ++n) {
        std::string suffix = n < 10 ? "OL" + std::to_string(n) : "O" + std::to_string(n);
        machine_.write('C', "MIVRA/BIN/CONFIG." + suffix, "");
    }
    start("Enter");
    EXPECT_EQ(rewrite_configuration(directory, AdapterKind::other, 0, 10, 7, 17), 0);
    EXPECT_EQ(config(), before);
    EXPECT_EQ(machine_.read('C', "MIVRA/BIN/CONFIG.O99"), "");
    EXPECT_TRUE(on_screen("No backup of C:\\MIVRA\\BIN\\CONFIG.MIV could be made, so it was not changed."))
        << screen();
}

// A full disk must never cost the user the old file, whichever pass runs out of room.
TEST_F(Rewrite, FullDiskLeavesTheOldFileInPlace) {
    struct Case { const char* what; std::optional<std::string> before; const char* free; };
    const Case cases[] = {
        // The backup copy takes one cluster of 512 bytes.
        {"the rewrite pass", dos_text({"MAXW=12", "* more"}), ",free=512"},
        {"the appending pass after the rewrite", dos_text({"* " + std::string(438, 'x')}), ",free=1024"},
        {"the appending pass of a new file", std::nullopt, ",free=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(machine_.drive('C') / "MIVRA");
        std::filesystem::create_directories(machine_.drive('C') / "MIVRA" / "BIN");
        if (c.before) machine_.write('C', "MIVRA/BIN/CONFIG.MIV", *c.before);
        start("Enter*3", "vga", c.free);
        EXPECT_EQ(rewrite_configuration(directory, AdapterKind::other, 0, 10, 7, 17), 0);
        EXPECT_TRUE(on_screen("Error writing to file: C:\\MIVRA\\BIN\\CONFIG.MIV")) << screen();
        if (c.before) {
            EXPECT_EQ(config(), *c.before);
            EXPECT_TRUE(on_screen("The previous CONFIG.MIV file was kept.")) << screen();
        } else {
            EXPECT_FALSE(has("CONFIG.MIV"));
        }
        EXPECT_FALSE(has("CONFIG.OLD"));
        EXPECT_FALSE(has("CONFIG.$$$"));
        EXPECT_EQ(config_failed, 1);
        host_reset();
    }
}

// A read-only CONFIG.MIV is refused before anything is written: it says so, and no backup
// or new content is made.
TEST_F(Rewrite, ReadOnlyFileIsLeftAsItWas) {
    const std::string before = dos_text({"MAXW=12"});
    machine_.write('C', "MIVRA/BIN/CONFIG.MIV", before);
    std::filesystem::permissions(machine_.drive('C') / "MIVRA" / "BIN" / "CONFIG.MIV",
                                 std::filesystem::perms::owner_read);
    start("Enter");
    EXPECT_EQ(rewrite_configuration(directory, AdapterKind::other, 0, 10, 7, 17), 0);
    EXPECT_EQ(config(), before);
    EXPECT_TRUE(on_screen("C:\\MIVRA\\BIN\\CONFIG.MIV is read-only, so it was not changed.")) << screen();
    EXPECT_FALSE(on_screen("Error")) << screen();
    EXPECT_FALSE(has("CONFIG.OLD") || has("CONFIG.$$$"));
    EXPECT_FALSE(on_screen("saved as")) << screen();
    EXPECT_EQ(config_failed, 1) << "a change that was chosen and not made is a failed step";
}

// Declining the customisation after an installation still appends the new home directory;
// on a full disk the file must come back as it was, its final Ctrl-Z included.
TEST_F(Rewrite, DeclinedCustomisationOnAFullDiskLeavesTheFileAlone) {
    // A file that fills its 32 KB cluster to the last byte.
    std::string before;
    while (before.size() < 32767 - 80) before += "* " + std::string(76, 'x') + "\r\n";
    before += std::string(32767 - before.size(), '*') + '\x1A';
    machine_.write('C', "DB/BIN/CONFIG.MIV", before);
    start("\"N\" Enter Enter", "vga", ",free=0");
    install_system = 1;
    install_generator = 1;
    home_dir = "C:\\DB";
    customize_configuration();
    EXPECT_EQ(machine_.read('C', "DB/BIN/CONFIG.MIV"), before);
    EXPECT_TRUE(on_screen("(Y/N)? Error writing to\nfile: C:\\DB\\BIN\\CONFIG.MIV")) << screen();
    EXPECT_EQ(config_changed, 0);
}

// Declining after an installation with a read-only CONFIG.MIV: the open error stands at the
// answer, as every message of that path does, and the file is left as it was.
TEST_F(Rewrite, DeclinedCustomisationOnAReadOnlyFileTellsTheOpenErrorAtTheAnswer) {
    const std::string before = dos_text({"MAXW=12"});
    machine_.write('C', "DB/BIN/CONFIG.MIV", before);
    std::filesystem::permissions(machine_.drive('C') / "DB" / "BIN" / "CONFIG.MIV", std::filesystem::perms::owner_read);
    start("\"N\" Enter Enter");
    install_system = 1;
    install_generator = 1;
    home_dir = "C:\\DB";
    customize_configuration();
    EXPECT_TRUE(on_screen("(Y/N)? Error opening fil\ne: C:\\DB\\BIN\\CONFIG.MIV\nPress any key")) << screen();
    EXPECT_EQ(machine_.read('C', "DB/BIN/CONFIG.MIV"), before);
    EXPECT_EQ(config_changed, 0);
}

// Declining with text behind an early Ctrl-Z: that text is the user's, so without a backup
// to keep it nothing is appended.
TEST_F(Rewrite, DeclinedCustomisationWithoutABackupNameLeavesHiddenTextAlone) {
    const std::string before = "MAXW=12\r\n\x1AOLD\r\n";
    machine_.write('C', "DB/BIN/CONFIG.MIV", before);
    machine_.write('C', "DB/BIN/CONFIG.OLD", "");
    for (int n = 2; n <= 99; ++n)
        machine_.write('C', "DB/BIN/CONFIG." + std::string(n < 10 ? "OL" : "O") + std::to_string(n), "");
    // No, then the pause after the refusal (and one key to spare).
    start("\"N\" Enter Enter Enter");
    install_system = 1;
    install_generator = 1;
    home_dir = "C:\\DB";
    customize_configuration();
    EXPECT_EQ(machine_.read('C', "DB/BIN/CONFIG.MIV"), before);
    EXPECT_TRUE(on_screen("No backup of C:\\DB\\BIN\\CONFIG.MIV could be made, so it was not changed.")) << screen();
    EXPECT_EQ(machine_.read('C', "DB/BIN/CONFIG.O99"), "");
    EXPECT_EQ(config_changed, 0);
}

}  // namespace
