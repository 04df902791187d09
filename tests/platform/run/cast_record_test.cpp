// What a run leaves besides the drives: the installation log (--log) and the recording
// (--cast), checked on a whole installation, an abort and a log that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "support/distribution_set.h"
#include "platform/dos.h"
#include "platform/run/host_setup.h"
#include "platform/run/records.h"
#include "support/machine_fixture.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DistributionSet;
using testing_support::make_distribution_set;
using testing_support::Machine;
using testing_support::read_host_lines;
using testing_support::RunResult;
using testing_support::run_minstall;
using testing_support::Screen;

bool has_line(const std::vector<std::string>& lines, const std::string& text_after_time) {
    for (const auto& line : lines)
        if (line.size() > 20 && line.substr(20) == text_after_time) return true;
    return false;
}

bool line_starting(const std::vector<std::string>& lines, const std::string& start_after_time) {
    for (const auto& line : lines)
        if (line.size() > 20 && line.compare(20, start_after_time.size(), start_after_time) == 0) return true;
    return false;
}

std::string dos_path(const std::string& relative) {
    std::string path = "C:\\MIVRA\\" + relative;
    for (char& c : path) c = c == '/' ? '\\' : dos_upper(c);
    return path;
}

// ----- Reading the recording -----

struct CastEvent {
    double seconds = 0;
    std::string kind;
    std::string text;
};

// A JSON string starting at at (on its opening quote); at ends past the closing quote.
std::string json_string(const std::string& line, std::size_t& at) {
    std::string out;
    EXPECT_EQ(line[at], '"');
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] != '\\') {
            out += line[at];
            continue;
        }
        const char e = line[++at];
        if (e == 'u') {
            const unsigned code = std::stoul(line.substr(at + 1, 4), nullptr, 16);
            EXPECT_LT(code, 0x80u) << "only control characters are escaped";
            out += static_cast<char>(code);
            at += 4;
        } else {
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
    }
    ++at;
    return out;
}

// [seconds, "o", "text"]
CastEvent parse_event(const std::string& line) {
    CastEvent event;
    EXPECT_EQ(line.front(), '[') << line;
    std::size_t at = 1;
    std::size_t used = 0;
    event.seconds = std::stod(line.substr(at), &used);
    at += used;
    EXPECT_EQ(line.substr(at, 2), ", ") << line;
    at += 2;
    event.kind = json_string(line, at);
    EXPECT_EQ(line.substr(at, 2), ", ") << line;
    at += 2;
    event.text = json_string(line, at);
    EXPECT_EQ(line.substr(at), "]") << line;
    return event;
}

// Plays terminal output into the machine's own screen model: cursor moves, renditions,
// erasing and UTF-8 characters, the cells written through video memory. Row 26 (the
// status line) is kept apart.
class Player {
public:
    Player() {
        host_reset();
        for (int byte = 0; byte < 256; ++byte)
            code_page[host_cp437_to_utf8(std::string(1, static_cast<char>(byte)))] = byte;
        code_page[" "] = ' ';
    }
    void play(const std::string& text) {
        for (std::size_t at = 0; at < text.size();) {
            if (text[at] == '\x1b') {
                ASSERT_EQ(text[at + 1], '[') << "only CSI sequences";
                std::size_t end = at + 2;
                while (end < text.size() && !std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
                control(text.substr(at + 2, end - at - 2), text[end]);
                at = end + 1;
                continue;
            }
            std::size_t length = 1;
            const auto lead = static_cast<unsigned char>(text[at]);
            if (lead >= 0xE0) length = 3;
            else if (lead >= 0xC0) length = 2;
            const std::string character = text.substr(at, length);
            at += length;
            ASSERT_TRUE(code_page.count(character)) << "not code page 437: " << character;
            ASSERT_LT(column, screen_columns) << "written past the last column";
            if (row == screen_rows) {
                status += character;
            } else {
                ASSERT_LT(row, screen_rows);
                video_store(video_segment_colour, static_cast<std::uint16_t>(2 * (row * screen_columns + column)),
                            static_cast<std::uint16_t>(code_page[character] | 0x0700));
            }
            ++column;
        }
    }
    std::vector<std::string> rows() const { return testing_support::screen_lines(); }
    int row = 0, column = 0;
    std::string status;

private:
    void control(const std::string& parameters, char final) {
        if (final == 'H') {
            int r = 1, c = 1;
            std::sscanf(parameters.c_str(), "%d;%d", &r, &c);
            row = r - 1;
            column = c - 1;
        } else if (final == 'J') {
            EXPECT_EQ(parameters, "2");
            bios_scroll_up(0, 0x07, 0, 0, screen_rows - 1, screen_columns - 1);
        } else if (final == 'K') {
            if (row == screen_rows) status.clear();
        } else {
            EXPECT_EQ(final, 'm') << parameters;
        }
    }
    std::map<std::string, int> code_page;
};

// ----- The run -----

std::vector<std::string> arguments(const Machine& machine, const DistributionSet& set,
                                   const std::vector<std::string>& more) {
    std::vector<std::string> args = set.drive_options;
    args.push_back("--drive");
    args.push_back("C=" + machine.drive('C').string());
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// All five components, both start-up files changed, CONFIG.MIV written, the report.
const char* const whole_run_keys =
    "Enter Enter*5 Enter Enter Swap:A Enter Swap:A Enter "
    "Enter Enter Enter Enter "
    "Enter Enter Enter Enter Enter";

// A boot disk C with both start-up files to change, and the distribution set.
DistributionSet prepare_whole_run(const Machine& machine) {
    machine.make_boot_disk();
    machine.write('C', "CONFIG.SYS", "FILES=20\r\n");
    machine.write('C', "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
    return make_distribution_set(machine);
}

TEST(RunRecords, LogOfAWholeInstallation) {
    Machine machine;
    const DistributionSet set = prepare_whole_run(machine);
    const fs::path log = machine.root() / "install.log";
    const RunResult run =
        run_minstall(machine, arguments(machine, set, {"--log", log.string()}), whole_run_keys);
    ASSERT_EQ(run.status, 0) << run.dump();
    ASSERT_NE(run.find("You have successfully completed the installation"), nullptr) << run.dump();
    const auto lines = read_host_lines(log);
    ASSERT_GE(lines.size(), 3u);

    const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [a-z]+ +\S.*)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, form)) << line;
    EXPECT_EQ(lines.front().substr(20), "started  minstall " MINSTALL_VERSION);
    EXPECT_EQ(lines.back().substr(20), "ended    status 0 (normal end)");

    for (const auto& contents : set.contents)
        for (const auto& [path, content] : contents) {
            const std::string full = dos_path(path);
            bool found = false;
            for (const auto& line : lines)
                found = found || (line.find(" unpacked " + full + " " + std::to_string(content.size()) +
                                            " bytes from C:\\MIVRA\\") != std::string::npos);
            EXPECT_TRUE(found) << full;
        }
    // The pieces of the system component: copied from the diskettes, joined, erased.
    const auto piece_size = [&](int diskette, const std::string& name) {
        return std::to_string(fs::file_size(set.diskettes[diskette] / name));
    };
    EXPECT_TRUE(has_line(lines, "copied   C:\\MIVRA\\OXZIP.001 " + piece_size(0, "OXZIP.001") +
                                    " bytes from A:\\OXZIP.001"));
    EXPECT_TRUE(has_line(lines, "copied   C:\\MIVRA\\OXZIP.002 " + piece_size(1, "OXZIP.002") +
                                    " bytes from A:\\OXZIP.002"));
    EXPECT_TRUE(has_line(lines, "copied   C:\\MIVRA\\BIN\\OXINST.EXE " + piece_size(0, "OXINST.EXE") +
                                    " bytes from A:\\OXINST.EXE"));
    EXPECT_TRUE(has_line(lines, "renamed  C:\\MIVRA\\OXZIP.001 to C:\\MIVRA\\OXZIP.EXE"));
    EXPECT_TRUE(has_line(lines, "deleted  C:\\MIVRA\\OXZIP.002"));
    EXPECT_TRUE(has_line(lines, "deleted  C:\\MIVRA\\OXZIP.EXE"));
    EXPECT_TRUE(has_line(lines, "mkdir    C:\\MIVRA"));
    EXPECT_TRUE(has_line(lines, "mkdir    C:\\MIVRA\\BIN"));
    // The start-up files: backups, then the files rewritten with their new sizes.
    EXPECT_TRUE(has_line(lines, "backup   C:\\CONFIG.OLD of C:\\CONFIG.SYS"));
    EXPECT_TRUE(has_line(lines, "backup   C:\\AUTOEXEC.OLD of C:\\AUTOEXEC.BAT"));
    for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT", "MIVRA/BIN/CONFIG.MIV"}) {
        std::string full = std::string("C:\\") + name;
        std::replace(full.begin(), full.end(), '/', '\\');
        // Written beside the file, then moved over it in one step.
        EXPECT_TRUE(line_starting(lines, "replaced " + full + " " +
                                             std::to_string(fs::file_size(machine.drive('C') / name)) + " bytes from "))
            << full;
    }
    // Every file left on drive C is named by a line that made or wrote it.
    for (const auto& entry : fs::recursive_directory_iterator(machine.drive('C'))) {
        if (!entry.is_regular_file() || entry.file_size() == 0) continue;
        std::string full = "C:\\" + fs::relative(entry.path(), machine.drive('C')).string();
        std::replace(full.begin(), full.end(), '/', '\\');
        if (full == "C:\\CONFIG.SYS" || full == "C:\\AUTOEXEC.BAT") continue;  // there before
        bool named = false;
        for (const auto& line : lines)
            named = named || line.find("written  " + full + " ") != std::string::npos ||
                    line.find("replaced " + full + " ") != std::string::npos;
        EXPECT_TRUE(named) << full;
    }
}

TEST(RunRecords, RecordingReplaysTheScreensInOrder) {
    Machine machine;
    const DistributionSet set = prepare_whole_run(machine);
    const fs::path cast = machine.root() / "run.cast";
    const RunResult run =
        run_minstall(machine, arguments(machine, set, {"--cast", cast.string()}), whole_run_keys);
    ASSERT_EQ(run.status, 0) << run.dump();
    const auto lines = read_host_lines(cast);
    ASSERT_GE(lines.size(), 2u);
    const std::string& header = lines.front();
    EXPECT_EQ(header.front(), '{');
    EXPECT_EQ(header.back(), '}');
    for (const char* field : {"\"version\": 2", "\"width\": 80", "\"height\": 26", "\"timestamp\": "})
        EXPECT_NE(header.find(field), std::string::npos) << header;

    // Every screen of the record shows up in the replay, in order, with its cursor; the
    // last one is the final screen.
    Player player;
    double last_seconds = 0;
    std::size_t next_screen = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const CastEvent event = parse_event(lines[i]);
        EXPECT_EQ(event.kind, "o");
        EXPECT_GE(event.seconds, last_seconds) << lines[i];
        last_seconds = event.seconds;
        player.play(event.text);
        if (HasFatalFailure()) return;
        while (next_screen < run.screens.size() && player.rows() == run.screens[next_screen].rows &&
               player.row == run.screens[next_screen].cursor_row &&
               player.column == run.screens[next_screen].cursor_column)
            ++next_screen;
    }
    EXPECT_EQ(next_screen, run.screens.size())
        << "screen " << (next_screen + 1) << " never shown:\n"
        << testing_support::side_by_side(player.rows(), run.screens[std::min(next_screen, run.screens.size() - 1)]);
    EXPECT_EQ(player.rows(), run.last().rows);
    EXPECT_EQ(player.status, "A: MV12M-OX-3 (3 of 3)");
}

TEST(RunRecords, TheRecordingShowsAVolumeLabelInTheCodePageOfTheScreen) {
    // A label is DOS bytes: beyond ASCII they are code page 437 in the recording too, and the
    // file stays UTF-8 that a player can read.
    Machine machine;
    machine.make_boot_disk();
    const fs::path cast = machine.root() / "run.cast";
    const RunResult run = run_minstall(machine,
                                       {"--drive", "A=" + machine.drive('A').string() + ",label=\xE1-\xB0\x9C",
                                        "--drive", "C=" + machine.drive('C').string(), "--cast", cast.string()},
                                       "\"Q\"");
    ASSERT_EQ(run.status, 0) << run.dump();
    const auto lines = read_host_lines(cast);
    ASSERT_GE(lines.size(), 2u);
    Player player;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        player.play(parse_event(lines[i]).text);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(player.status, "A: \u00DF-\u2591\u00A3");
}

TEST(RunRecords, TheLogTheRecordingAndTheScreenRecordAreEmptiedFirst) {
    Machine machine;
    machine.make_boot_disk();
    const fs::path log = machine.root() / "run.log", cast = machine.root() / "run.cast",
                   screen = machine.root() / "run.scr";
    std::string earlier;
    for (int line = 0; line < 100; ++line) earlier += "a line of an earlier run\n";
    for (const fs::path& path : {log, cast, screen}) std::ofstream(path) << earlier;
    const RunResult run = run_minstall(machine,
                                       {"--drive", "C=" + machine.drive('C').string(), "--start-drive", "C",
                                        "--log", log.string(), "--cast", cast.string(), "--screen", screen.string()},
                                       "\"Q\"");
    ASSERT_EQ(run.status, 0) << run.dump();
    const auto log_lines = read_host_lines(log), cast_lines = read_host_lines(cast);
    ASSERT_EQ(log_lines.size(), 2u);
    EXPECT_EQ(log_lines.front().substr(20), "started  minstall " MINSTALL_VERSION);
    ASSERT_GE(cast_lines.size(), 2u);
    EXPECT_EQ(cast_lines.front().rfind("{\"version\": 2", 0), 0u) << cast_lines.front();
    // No diskette drive: no status row below the screen.
    EXPECT_NE(cast_lines.front().find("\"height\": 25"), std::string::npos) << cast_lines.front();
    for (std::size_t i = 1; i < cast_lines.size(); ++i) EXPECT_EQ(parse_event(cast_lines[i]).kind, "o");
    // The screen record: whole records of a header and 25 rows, numbered from 1.
    const auto screen_lines = read_host_lines(screen);
    ASSERT_FALSE(screen_lines.empty());
    EXPECT_EQ(screen_lines.size() % 26, 0u);
    for (std::size_t i = 0; i < screen_lines.size(); i += 26)
        EXPECT_EQ(screen_lines[i].rfind("@@ screen " + std::to_string(i / 26 + 1) + " cursor ", 0), 0u)
            << screen_lines[i];
}

// A key that leaves the screen as it was (Del on an empty field) adds no record; only the
// record of the end may repeat the one before it.
TEST(RunRecords, TheScreenRecordHoldsOnlyChanges) {
    Machine machine;
    machine.make_boot_disk();
    const RunResult run = run_minstall(machine,
                                       {"--drive", "C=" + machine.drive('C').string(), "--start-drive", "C"},
                                       "Enter \"n\" Enter \"n\" Enter \"n\" Enter \"n\" Enter \"n\" Enter "
                                       "Enter Del*49 \"C:\\\\MIVRA\" Del*10 Enter");
    ASSERT_EQ(run.status, 3) << run.dump();
    ASSERT_GE(run.screens.size(), 3u);
    for (std::size_t i = 1; i + 1 < run.screens.size(); ++i) {
        const Screen& before = run.screens[i - 1];
        const Screen& after = run.screens[i];
        EXPECT_FALSE(before.rows == after.rows && before.cursor_row == after.cursor_row &&
                     before.cursor_column == after.cursor_column)
            << "records " << before.number << " and " << after.number << " are alike\n" << after.text();
    }
}

// A key script's recording gives every key the same time, so that a player shows each
// screen: the screen after the n-th key comes n delays after the first.
TEST(RunRecords, TheRecordingOfAKeyScriptIsPacedPerKey) {
    struct Case {
        std::vector<std::string> option;
        double delay;
    };
    const Case cases[] = {{{}, 0.3}, {{"--cast-delay", "1.5"}, 1.5}, {{"--cast-delay", "0"}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        Machine machine;
        machine.make_boot_disk();
        const fs::path cast = machine.root() / "run.cast";
        std::vector<std::string> args = {"--drive", "C=" + machine.drive('C').string(), "--start-drive", "C",
                                         "--cast", cast.string()};
        args.insert(args.end(), c.option.begin(), c.option.end());
        // The introduction, then four questions answered with N and the fifth left open.
        const RunResult run = run_minstall(machine, args, "Enter \"n\" Enter \"n\" Enter");
        ASSERT_EQ(run.status, 3) << run.dump();
        const auto lines = read_host_lines(cast);
        ASSERT_GE(lines.size(), 3u);
        std::vector<double> times;
        for (std::size_t i = 1; i < lines.size(); ++i) times.push_back(parse_event(lines[i]).seconds);
        EXPECT_LT(times.front(), 0.2);
        // Five keys went in before the last screen.
        EXPECT_GE(times.back(), 5 * c.delay);
        EXPECT_LT(times.back(), 5 * c.delay + 0.25);
        for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]);
    }
}

TEST(RunRecords, AnAbortEndsTheLog) {
    Machine machine;
    const DistributionSet set = make_distribution_set(machine);
    const fs::path log = machine.root() / "install.log";
    // The destination lies on a write-protected drive: the critical error aborts the run.
    std::vector<std::string> args = arguments(machine, set, {"--log", log.string()});
    args.push_back("--drive");
    args.push_back("D=" + machine.drive('D').string() + ",readonly");
    const RunResult run = run_minstall(machine, args, "Enter Enter*5 Enter Del*49 \"D:\\\\MIVRA\" Enter Enter*3");
    ASSERT_EQ(run.status, 4) << run.dump();
    const auto lines = read_host_lines(log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().substr(20), "started  minstall " MINSTALL_VERSION);
    EXPECT_EQ(lines.back().substr(20), "ended    status 4 (aborted after a critical error)");
}

TEST(RunRecords, ALogThatCannotBeWrittenNeverStopsTheRun) {
    Machine machine;
    machine.make_boot_disk();
    const DistributionSet set = make_distribution_set(machine);
    const RunResult run =
        run_minstall(machine, arguments(machine, set, {"--log", "/dev/full"}), whole_run_keys);
    EXPECT_EQ(run.status, 0) << run.dump();
    for (int row = 0; row < component_count; ++row)
        for (const auto& [path, content] : set.contents[row])
            EXPECT_EQ(machine.read('C', "MIVRA/" + path), content) << path;
    EXPECT_EQ(run.error_output, "minstall: --log /dev/full: writing failed; the log is incomplete\n");
}

TEST(RunRecords, AScreenRecordThatCannotBeWrittenIsToldAtTheEnd) {
    Machine machine;
    machine.make_boot_disk();
    const RunResult run = run_minstall(
        machine, {"--drive", "C=" + machine.drive('C').string(), "--start-drive", "C", "--screen", "/dev/full"},
        "\"Q\"");
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_EQ(run.error_output, "minstall: --screen /dev/full: writing failed; the screen record is incomplete\n");
}

// The header's timestamp is the moment the recording began, and a cell in reverse video
// (attribute 70h) is drawn reverse, never blinking.
class CastRecordTest : public testing_support::MachineTest {};

TEST_F(CastRecordTest, TheHeaderHoldsTheStartAndReverseVideoIsReverse) {
    const fs::path cast = machine_.root() / "cells.cast";
    const long long before = static_cast<long long>(std::time(nullptr));
    std::string error;
    ASSERT_EQ(machine::open_cast_record(cast.string(), 0, error), 0) << error;
    const long long after = static_cast<long long>(std::time(nullptr));
    video_store(0xB800, 0, 0x7041);        // "A", black on light grey
    video_store(0xB800, 2, 0x0742);        // "B", light grey on black
    machine::cast_frame();
    machine::close_cast_record();
    const auto lines = read_host_lines(cast);
    ASSERT_GE(lines.size(), 2u);
    const std::smatch stamp = [&] {
        std::smatch match;
        std::regex_search(lines.front(), match, std::regex("\"timestamp\": ([0-9]+)"));
        return match;
    }();
    ASSERT_FALSE(stamp.empty()) << lines.front();
    EXPECT_GE(std::stoll(stamp[1].str()), before);
    EXPECT_LE(std::stoll(stamp[1].str()), after);
    const std::string text = parse_event(lines[1]).text;
    EXPECT_NE(text.find("\x1b[0;7mA\x1b[0mB"), std::string::npos) << text;
}

}  // namespace
