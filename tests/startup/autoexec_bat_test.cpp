// Recognising PATH statements in AUTOEXEC.BAT and the limit of the extended search path.
#include "startup_fixture.h"

namespace {

// Runs the AUTOEXEC.BAT scan over a table of file contents and DOS PATH values and compares its
// two answers: whether the MIVRA directory is missing from the path, and whether adding it would
// make the path too long. Each case sets up drive C and the environment, queues a key and calls
// the scan once. The notice on the screen must agree with the second answer.
struct PathCase {
    const char* name;
    std::string content;      // AUTOEXEC.BAT; none when null_file
    std::string current_path; // the DOS PATH variable, none when empty
    int path_missing;
    int path_too_long;
    // Separate from an empty content, which would still create an empty file.
    bool no_file = false;
};

// Google Test finds this by argument-dependent lookup, so it must stay in the namespace of
// PathCase; failures then show the case name.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class ScanAutoexecBat : public StartupTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ScanAutoexecBat, Table) {
    const PathCase& c = GetParam();
    mount_folder('C');
    if (!c.no_file) machine_.write('C', "AUTOEXEC.BAT", c.content);
    if (!c.current_path.empty()) machine::set_environment("PATH", c.current_path);
    // Queued before the scan, because the pause happens inside the call.
    keys("Enter");  // the pause after the limit notice
    // Neither expected value is -1, so an answer the scan leaves unset fails the test.
    int path_missing = -1;
    int path_too_long = -1;
    ASSERT_EQ(scan_autoexec_bat("C", path_missing, path_too_long), 1);
    EXPECT_EQ(path_missing, c.path_missing);
    EXPECT_EQ(path_too_long, c.path_too_long);
    bool notice = screen().find("exceed the DOS limit of 128 characters") != std::string::npos;
    EXPECT_EQ(notice, c.path_too_long == 1) << screen();
}

// C:\MIVRA\BIN has 12 characters: with ";" a path of 115 more reaches the limit of 128.
const std::string path_115 = "C:\\" + std::string(112, 'D');
// 116 + 1 + 12 is 129, one over the limit, while 115 gives exactly 128, which is still accepted.
const std::string path_116 = "C:\\" + std::string(113, 'D');

// A path that is too long is reported with path_missing 0, so the two answers are never both 1. A
// directory already present wins over length, and BINX counts as present. Blanks around a value do
// not count: 2 + 115 + 3 characters are still treated as 115.
INSTANTIATE_TEST_SUITE_P(
    Statements, ScanAutoexecBat,
    ::testing::Values(
        PathCase{"PathEquals", "PATH=C:\\DOS;C:\\MIVRA\\BIN\r\n", "", 0, 0},
        PathCase{"PathSpace", "PATH C:\\MIVRA\\BIN\r\n", "", 0, 0},
        PathCase{"PathSpaceEquals", "PATH = C:\\MIVRA\\BIN\r\n", "", 0, 0},
        PathCase{"LowerCase", "path c:\\mivra\\bin\r\n", "", 0, 0},
        PathCase{"SetPath", "SET PATH=C:\\MIVRA\\BIN;C:\\DOS\r\n", "", 0, 0},
        PathCase{"SetPathLastLineWithoutNewline", "@ECHO OFF\r\nset path=c:\\mivra\\bin", "", 0, 0},
        PathCase{"Substring", "PATH=C:\\MIVRA\\BINX\r\n", "", 0, 0},
        PathCase{"LeadingBlanks", " \tPATH=C:\\MIVRA\\BIN\r\n", "", 0, 0},
        PathCase{"LastStatementDecides", "PATH=C:\\MIVRA\\BIN\r\nPATH=C:\\DOS\r\n", "", 1, 0},
        PathCase{"LaterStatementAdds", "PATH=C:\\DOS\r\nREM\r\nPATH C:\\MIVRA\\BIN;%PATH%\r\n", "", 0, 0},
        PathCase{"RemIsNoStatement", "REM PATH=C:\\MIVRA\\BIN\r\n", "", 1, 0},
        PathCase{"SetPathSpaceEqualsIsNoStatement", "SET PATH = C:\\MIVRA\\BIN\r\n", "", 1, 0},
        PathCase{"CallIsNoStatement", "CALL PATH=C:\\MIVRA\\BIN\r\n", "", 1, 0},
        PathCase{"BareWordPathIsNoStatement", "PATH\r\n", "", 1, 0},
        PathCase{"OtherDirectoryOnly", "PATH=C:\\DOS\r\n", "", 1, 0},
        PathCase{"NoFileShortPath", "", "C:\\DOS", 1, 0, true},
        PathCase{"NoFileNoPath", "", "", 1, 0, true},
        PathCase{"CurrentPathAtTheLimit", "", path_115, 1, 0, true},
        PathCase{"CurrentPathOverTheLimit", "", path_116, 0, 1, true},
        PathCase{"CurrentPathOverTheLimitWithShortStatement", "PATH=C:\\DOS\r\n", path_116, 0, 1},
        PathCase{"StatementAtTheLimit", "PATH=" + path_115 + "\r\n", "", 1, 0},
        PathCase{"StatementOverTheLimit", "PATH=" + path_116 + "\r\n", "", 0, 1},
        PathCase{"StatementValueTrimmed", "PATH=  " + path_115 + "   \r\n", "", 1, 0},
        PathCase{"LongStatementHoldingTheDirectory", "PATH=C:\\MIVRA\\BIN;" + path_116 + "\r\n", "", 0, 0},
        PathCase{"StatementOverTheLineBuffer", "PATH=" + std::string(2000, 'X') + "\r\nREM\r\n", "", 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
