// The FILES value test, the CONFIG.SYS scan, and its rewrite and append, byte for byte.
#include "startup_fixture.h"

namespace {

// Checks the three steps of raising FILES in CONFIG.SYS: judging a value, scanning the file, and
// changing it. The scan reports whether the line is missing or its value too small, and a byte
// position; the test hands the last two on to the update, which either replaces the value or
// appends a line. Results are compared as whole files, so line ends and the closing Ctrl-Z count
// too. The last tests cover a file that does not exist yet and updates that must fail without
// changing anything.
TEST(FilesValueTooSmall, Table) {
    struct Case {
        const char* value;
        int expected;
    };
    // The value is not simply read as a number: 1000 and 0099 count as too small, while 99A is
    // enough and 9A is not.
    const Case cases[] = {{"", 1},    {"20", 1},  {"98", 1},  {"050", 1},  {"99", 0},  {"100", 0},
                          {"255", 0}, {"999", 0}, {"99A", 0}, {"9A", 1},   {"A99", 1}, {"0099", 1},
                          {"1000", 1}, {"9", 1},  {"150", 0}};
    for (const auto& c : cases) EXPECT_EQ(files_value_too_small(c.value), c.expected) << '"' << c.value << '"';
}

struct ConfigCase {
    const char* name;
    std::string content;  // CONFIG.SYS before
    // At most one of these two is 1 in the table: missing leads to an append, too small to a
    // rewrite.
    int files_missing;
    int files_too_small;
    std::string expected;  // CONFIG.SYS after the update
};

// Has to share the namespace of ConfigCase for Google Test to find it; otherwise failures would
// print the raw bytes of the struct.
void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.name; }

class ConfigSys : public StartupTest, public ::testing::WithParamInterface<ConfigCase> {};

// The review keeps the old file as CONFIG.OLD before the update; done here by hand.
TEST_P(ConfigSys, ScanAndUpdate) {
    const ConfigCase& c = GetParam();
    mount_folder('C');
    machine_.write('C', "CONFIG.SYS", c.content);
    machine_.write('C', "CONFIG.OLD", c.content);
    int files_missing = -1;
    int files_too_small = -1;
    // A byte offset into the file as it was read, not as it is written. In
    // FilesLineBlocksOnPositionedRight the value starts at 3000 * 41 + 500 * 9 + 6 = 127,506, but
    // at 128,006 in the result, because 500 bare line feeds each grow by a CR.
    std::uint64_t files_position = 0;
    ASSERT_EQ(scan_config_sys("C", files_missing, files_too_small, files_position), 1);
    EXPECT_EQ(files_missing, c.files_missing);
    EXPECT_EQ(files_too_small, c.files_too_small);
    // With a sufficient value there is nothing to update, which is why those cases leave expected
    // empty.
    if (!files_missing && !files_too_small) return;
    ASSERT_EQ(update_config_sys("C:\\CONFIG.SYS", "C:\\CONFIG.OLD", files_too_small, files_position), 1);
    EXPECT_EQ(machine_.read('C', "CONFIG.SYS"), c.expected);
    EXPECT_EQ(startup_files_altered, 1);
}

// The NUL needs the constructor with a length; as a plain literal it would end the string at once.
// The line is 1,508 bytes long.
const std::string long_rem = "REM " + std::string(1500, '-') + std::string("\0", 1) + "end";

// count lines of width characters, their line end (ending) included as one character.
std::string filler_lines(int count, int width, const std::string& ending) {
    std::string text;
    // With CR LF a line takes width + 1 bytes, with a bare LF exactly width: 15 with CR LF and 16
    // with LF both give sixteen bytes. The changing letter makes lines that are lost or swapped
    // show up in the comparison.
    for (int i = 0; i < count; ++i) text += std::string(width - 1, static_cast<char>('a' + i % 26)) + ending;
    return text;
}
// Bytes of CR LF lines up to 26,624 bytes (the installer's transfer block), less tail
// bytes, then tail: 266 lines of 100 bytes and one that fills the rest.
std::string block_then(const std::string& tail) {
    // 266 * 100 + 24 = 26,624, so the last byte of tail ends the block and whatever the caller
    // adds starts the next one. The tail may have at most 24 bytes, or the unsigned subtraction
    // wraps around.
    return filler_lines(266, 99, "\r\n") + std::string(24 - tail.size(), 'z') + tail;
}

// Of several lines that are too small, the last one is raised. In every updated file, text from
// the first Ctrl-Z on is dropped, bare line feeds become CR LF, a last line without an end gets
// one, and a single Ctrl-Z closes the file; a lone CR stays as it is. In ValueRunsIntoTheNextBlock
// the substr to 26,622 cuts the two zeros off the 26,624-byte block, leaving the text up to the
// "=" for the new value.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigSys,
    ::testing::Values(
        ConfigCase{"Raised", "FILES=20\r\n", 0, 1, "FILES=99\r\n\x1a"},
        ConfigCase{"SpacesAroundEqualsKeepTheKeyPart", "FILES = 20\r\n", 0, 1, "FILES =99\r\n\x1a"},
        ConfigCase{"LowerCase", "files=20\r\n", 0, 1, "files=99\r\n\x1a"},
        ConfigCase{"EmptyValue", "FILES=\r\n", 0, 1, "FILES=99\r\n\x1a"},
        ConfigCase{"NinetyEight", "FILES=98\r\n", 0, 1, "FILES=99\r\n\x1a"},
        ConfigCase{"Enough", "FILES=99\r\n", 0, 0, ""},
        ConfigCase{"EnoughWithTrailingSpaces", "FILES=99   \r\n", 0, 0, ""},
        ConfigCase{"MoreThanEnough", "BUFFERS=20\r\nFILES=150\r\n", 0, 0, ""},
        ConfigCase{"FirstOfTwoRaised", "FILES=20\r\nFILES=99\r\n", 0, 1, "FILES=99\r\nFILES=99\r\n\x1a"},
        ConfigCase{"SecondOfTwoRaised", "FILES=99\r\nX=1\r\nFILES=20\r\n", 0, 1,
                   "FILES=99\r\nX=1\r\nFILES=99\r\n\x1a"},
        ConfigCase{"LastOfTwoSmallRaised", "FILES=20\r\nFILES=30\r\n", 0, 1, "FILES=20\r\nFILES=99\r\n\x1a"},
        ConfigCase{"LastLineWithoutNewline", "REM x\r\nFILES=20", 0, 1, "REM x\r\nFILES=99\r\n\x1a"},
        ConfigCase{"BlankAndCommentLinesKept", "REM top\r\n\r\n  FILES=10\r\n\r\nREM end", 0, 1,
                   "REM top\r\n\r\n  FILES=99\r\n\r\nREM end\r\n\x1a"},
        ConfigCase{"BareLineFeedsBecomeLineEnds", "A=1\nFILES=8\n", 0, 1, "A=1\r\nFILES=99\r\n\x1a"},
        ConfigCase{"TextAfterCtrlZDropped", "FILES=8\r\n\x1agarbage", 0, 1, "FILES=99\r\n\x1a"},
        ConfigCase{"LongLinesAndNulCopiedWhole", long_rem + "\r\nFILES=20\r\n" + long_rem, 0, 1,
                   long_rem + "\r\nFILES=99\r\n" + long_rem + "\r\n\x1a"},
        // Everything after the "=" of the chosen line is replaced, also beyond the line buffer.
        ConfigCase{"LongFilesLineValueReplacedWhole", "FILES=" + std::string(2000, '0') + "\r\nREM\r\n", 0, 1,
                   "FILES=99\r\nREM\r\n\x1a"},
        ConfigCase{"FilesAfterALongLinePositionedRight", std::string(5000, 'x') + "=1\r\nFILES=3\r\n", 0, 1,
                   std::string(5000, 'x') + "=1\r\nFILES=99\r\n\x1a"},
        // Across the blocks the text is read in: positions counted over many blocks, a value
        // that starts a block, and one that runs over into the next.
        ConfigCase{"FilesLineBlocksOnPositionedRight", filler_lines(3000, 40, "\r\n") + filler_lines(500, 9, "\n") +
                   "FILES=3\r\nREM\r\n", 0, 1,
                   filler_lines(3000, 40, "\r\n") + filler_lines(500, 9, "\r\n") + "FILES=99\r\nREM\r\n\x1a"},
        // Lines of sixteen bytes: every line end falls on the same byte of each sixteen, over
        // blocks of thousands of lines.
        ConfigCase{"SixteenByteLinesPositionedRight", filler_lines(3000, 15, "\r\n") + filler_lines(3000, 16, "\n") +
                   "FILES=3\r\nREM\r\n", 0, 1,
                   filler_lines(3000, 15, "\r\n") + filler_lines(3000, 16, "\r\n") + "FILES=99\r\nREM\r\n\x1a"},
        ConfigCase{"ValueStartsTheNextBlock", block_then("\r\nFILES=") + "20\r\nREM\r\n", 0, 1,
                   block_then("\r\nFILES=") + "99\r\nREM\r\n\x1a"},
        ConfigCase{"ValueRunsIntoTheNextBlock", block_then("\r\nFILES=00") + "00020\r\nREM", 0, 1,
                   block_then("\r\nFILES=00").substr(0, 26622) + "99\r\nREM\r\n\x1a"},
        ConfigCase{"CrLfAcrossTheBlocks", block_then("\r") + "\nFILES=20\r\n", 0, 1,
                   block_then("\r") + "\nFILES=99\r\n\x1a"},
        ConfigCase{"LoneCrAndBareLineFeedAtTheBlocks", block_then("\r") + "X\nFILES=20\n", 0, 1,
                   block_then("\r") + "X\r\nFILES=99\r\n\x1a"},
        ConfigCase{"BareLineFeedStartsTheNextBlock", block_then("") + "\nFILES=\r\n", 0, 1,
                   block_then("") + "\r\nFILES=99\r\n\x1a"},
        ConfigCase{"RemIsNoFilesLine", "REM FILES=20\r\n", 1, 0, "REM FILES=20\r\nFILES=99\r\n\x1a"},
        ConfigCase{"TabBeforeFilesIsABlank", "\tFILES=20\r\n", 0, 1, "\tFILES=99\r\n\x1a"},
        ConfigCase{"TabBeforeEqualsIsNoFilesLine", "FILES\t=20\r\n", 1, 0, "FILES\t=20\r\nFILES=99\r\n\x1a"},
        ConfigCase{"AppendedAfterCtrlZ", "DEVICE=HIMEM.SYS\r\n\x1a", 1, 0, "DEVICE=HIMEM.SYS\r\nFILES=99\r\n\x1a"},
        ConfigCase{"AppendStartsItsOwnLine", "DEVICE=HIMEM.SYS", 1, 0, "DEVICE=HIMEM.SYS\r\nFILES=99\r\n\x1a"},
        ConfigCase{"AppendNotHiddenBehindPaddingCtrlZ", "DEVICE=HIMEM.SYS\r\n\x1a\x1a\x1a", 1, 0,
                   "DEVICE=HIMEM.SYS\r\nFILES=99\r\n\x1a"},
        ConfigCase{"EmptyFile", "", 1, 0, "FILES=99\r\n\x1a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, MissingConfigSysIsCreated) {
    // A file under this name must neither hinder the update nor be changed by it, as the check at
    // the end shows.
    machine_.write('C', "CONFIG.$$$", "left by a stopped run\r\n");
    mount_folder('C');
    int files_missing = 0;
    int files_too_small = 0;
    // Starts at a value other than 0 so that the check below proves the scan sets it even when
    // there is no file.
    std::uint64_t files_position = 7;
    ASSERT_EQ(scan_config_sys("C", files_missing, files_too_small, files_position), 1);
    EXPECT_EQ(files_missing, 1);
    EXPECT_EQ(files_position, 0u);
    ASSERT_EQ(update_config_sys("C:\\CONFIG.SYS", "C:\\CONFIG.OLD", 0, 0), 1);
    EXPECT_EQ(machine_.read('C', "CONFIG.SYS"), "FILES=99\r\n\x1a");
    EXPECT_EQ(machine_.read('C', "CONFIG.$$$"), "left by a stopped run\r\n");
    EXPECT_FALSE(machine_.exists('C', "CONFIG.$$2"));
}

TEST_F(StartupTest, AppendToMissingDriveFails) {
    mount_folder('C');
    // Answers the pause after the error message; it has to be queued before the call.
    keys("Enter");
    EXPECT_EQ(update_config_sys("Q:\\CONFIG.SYS", "Q:\\CONFIG.OLD", 0, 0), 0);
    EXPECT_NE(screen().find("Error opening file: Q:\\CONFIG.SYS"), std::string::npos) << screen();
    // A failed update must not report the start-up files as changed.
    EXPECT_EQ(startup_files_altered, 0);
}

TEST_F(StartupTest, MissingBackupLeavesConfigSysAlone) {
    mount_folder('C');
    machine_.write('C', "CONFIG.SYS", "FILES=20\r\n");
    keys("Enter");
    // CONFIG.OLD was not written here, and a rewrite depends on it. Position 6 is the byte after
    // the "=" in FILES=20, so the missing backup is the only obstacle.
    EXPECT_EQ(update_config_sys("C:\\CONFIG.SYS", "C:\\CONFIG.OLD", 1, 6), 0);
    EXPECT_NE(screen().find("Error opening file."), std::string::npos) << screen();
    // The old content must survive whole: the failure has to come before CONFIG.SYS is touched.
    EXPECT_EQ(machine_.read('C', "CONFIG.SYS"), "FILES=20\r\n");
    EXPECT_EQ(startup_files_altered, 0);
}

}  // namespace
