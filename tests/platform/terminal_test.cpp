// The terminal front end through a real terminal: the program runs in a tmux pane, keys go
// in with send-keys and the screen comes back with capture-pane.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Machine;
using testing_support::run_program;

// Drives the installer through one whole session in a detached tmux pane and checks what a user
// would see. A shell script in the pane records the terminal modes, runs the program, records its
// exit status and the modes again, and then leaves cat in charge. The Tmux helper sends keys and
// captures the screen as rows of text. Program and test run side by side, so the test polls for an
// expected screen before it relies on that state. After the exit a marker file shows that the
// script's results are complete.
constexpr auto patience = std::chrono::seconds(10);
constexpr auto poll_interval = std::chrono::milliseconds(50);
constexpr char session[] = "minstall";

// Runs the program, records its exit status and the terminal modes before and after it, and
// then leaves cat reading the same terminal. Every path arrives as an argument.
constexpr char launcher[] =
    "modes_before=$1; modes_after=$2; status_file=$3; ready=$4; shift 4; "
    "stty -a >\"$modes_before\"; \"$@\"; echo $? >\"$status_file\"; "
    "stty -a >\"$modes_after\"; : >\"$ready\"; exec cat";

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Needed for the box-drawing characters: each takes several bytes in UTF-8, so the fill
// constructor of std::string, which repeats a single char, cannot build the border.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// One tmux server of our own, gone when the test ends.
class Tmux {
public:
    // The process id in the socket name keeps this server apart from the user's own tmux and from
    // other test processes running at the same time.
    Tmux() : socket_("minstall-test-" + std::to_string(getpid())) {}
    ~Tmux() {
        std::string ignored;
        run(ignored, {"kill-server"});
    }
    // A copy would kill the shared server in its destructor while the original still needs it.
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Puts the socket option in front of the caller's arguments, so global options such as -u and
    // -f may come first in them, followed by the tmux command.
    int run(std::string& output, std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"tmux", "-L", socket_});
        return run_program(arguments, output);
    }
    // tmux looks each string up as a key name, such as Enter or C-c, and types it as plain
    // characters when it is none.
    void keys(const std::vector<std::string>& names) const {
        std::vector<std::string> arguments = {"send-keys", "-t", session};
        arguments.insert(arguments.end(), names.begin(), names.end());
        std::string output;
        EXPECT_EQ(run(output, arguments), 0) << output;
    }
    void resize(int width, int height) const {
        std::string output;
        EXPECT_EQ(run(output, {"resize-window", "-t", session, "-x", std::to_string(width), "-y",
                               std::to_string(height)}),
                  0)
            << output;
    }
    // Expands a tmux format for the pane; the newline tmux prints after it is removed so that the
    // result compares directly with "0".
    std::string format(const std::string& text) const {
        std::string output;
        run(output, {"display-message", "-p", "-t", session, text});
        while (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }
    // capture-pane drops trailing blanks from each row, so a row can be compared with a whole line
    // of text without padding it to 80 columns.
    std::vector<std::string> screen() const {
        std::string output;
        run(output, {"capture-pane", "-p", "-t", session});
        std::vector<std::string> rows;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) rows.push_back(line);
        return rows;
    }
    // Rows count from 0; a row beyond the capture reads as empty, so a condition may ask for row
    // 25 even while the window is smaller.
    static std::string row(const std::vector<std::string>& rows, std::size_t n) {
        return n < rows.size() ? rows[n] : "";
    }
    static std::string text(const std::vector<std::string>& rows) {
        std::string out;
        for (const auto& line : rows) out += line + "\n";
        return out;
    }
    // Polls the screen until the condition holds; false (and the screen shown) after the limit.
    bool wait_for(const std::string& what,
                  const std::function<bool(const std::vector<std::string>&)>& holds) const {
        // The steady clock keeps the limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        std::vector<std::string> rows;
        while (std::chrono::steady_clock::now() < deadline) {
            rows = screen();
            if (holds(rows)) return true;
            std::this_thread::sleep_for(poll_interval);
        }
        // This failure does not stop the test by itself; callers that cannot go on wrap the call
        // in ASSERT_TRUE.
        ADD_FAILURE() << "waited in vain for " << what << "; the screen:\n" << text(rows);
        return false;
    }

private:
    std::string socket_;
};

// Unlike wait_for, records no failure on a timeout; the caller has to check the result.
bool wait_for_file(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(poll_interval);
    }
    return false;
}

bool contains(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

TEST(Terminal, DialogueInARealTerminalAndTheTerminalComesBack) {
    std::string output;
    if (run_program({"tmux", "-V"}, output) != 0) GTEST_SKIP() << "tmux is not installed";

    Machine machine;
    machine.make_boot_disk('C');
    const fs::path second_diskette = machine.root() / "diskette-2";
    fs::create_directories(second_diskette);
    const fs::path config = machine.root() / "tmux.conf";
    {
        // The inner scope closes the file before tmux reads it. With the tmux status bar on, the
        // pane would lose one of its 26 rows and row 25, checked below, would not exist.
        std::ofstream out(config);
        out << "set -g status off\nset -g default-terminal tmux-256color\n";
    }
    const fs::path modes_before = machine.root() / "modes-before";
    const fs::path modes_after = machine.root() / "modes-after";
    const fs::path status_file = machine.root() / "status";
    const fs::path ready = machine.root() / "ready";

    // Declared after machine and so destroyed before it: the server is killed first, also when an
    // ASSERT leaves the test early.
    Tmux tmux;
    // Drive A is given twice, once for each diskette, which lets the keys below switch between
    // them.
    const std::vector<std::string> program = {
        MINSTALL_BINARY,
        "--drive", "A=" + machine.drive('A').string() + ",label=MV12M-OX-1",
        "--drive", "A=" + second_diskette.string() + ",label=MV12M-OX-2",
        "--drive", "C=" + machine.drive('C').string()};
    // The "sh" after the script becomes $0, so the four paths are $1 to $4 and the program with
    // its options is what remains after shift 4. A detached session has no client to take a size
    // from, hence -x and -y.
    std::vector<std::string> start = {"-u", "-f", config.string(), "new-session", "-d", "-x", "80", "-y",
                                      "26", "-s", session, "/bin/sh", "-c", launcher, "sh",
                                      modes_before.string(), modes_after.string(), status_file.string(),
                                      ready.string()};
    start.insert(start.end(), program.begin(), program.end());
    ASSERT_EQ(tmux.run(output, start), 0) << output;

    // The banner, the introduction's pause, and the status line below the screen.
    const std::string top = "╔" + repeat("═", 77) + "╗";
    // The text before the blanks fills 31 columns; with 47 blanks and the right border that makes
    // 79, the same width as the top line (1 + 77 + 1).
    const std::string title = "║ Mivra Oxan Installation (2.0)" + std::string(47, ' ') + "║";
    ASSERT_TRUE(tmux.wait_for("the introduction", [&](const auto& rows) {
        return Tmux::row(rows, 0) == top && Tmux::row(rows, 1) == title &&
               contains(Tmux::text(rows), "Press Q to quit or any other key to continue...") &&
               contains(Tmux::row(rows, 25), "MV12M-OX-1");
    }));

    // Ctrl-F4 and F12 change the diskette in drive A; neither reaches the program.
    tmux.keys({"C-F4"});
    ASSERT_TRUE(tmux.wait_for("the second diskette", [](const auto& rows) {
        return contains(Tmux::row(rows, 25), "MV12M-OX-2");
    }));
    tmux.keys({"F12"});
    ASSERT_TRUE(tmux.wait_for("the first diskette again", [](const auto& rows) {
        return contains(Tmux::row(rows, 25), "MV12M-OX-1");
    }));
    // Any key other than Q ends the introduction, so a diskette key that leaked through would have
    // brought up the first question.
    EXPECT_FALSE(contains(Tmux::text(tmux.screen()), "Install the Mivra"));

    const std::string question = "Install the Mivra Oxan System files (Y/N)? Y";
    tmux.keys({"x"});
    ASSERT_TRUE(tmux.wait_for("the first question",
                              [&](const auto& rows) { return Tmux::row(rows, 5) == question; }));

    // Too small a terminal: a polite message, keys dropped, the screen back when it grows.
    tmux.resize(60, 20);
    ASSERT_TRUE(tmux.wait_for("the size message", [](const auto& rows) {
        return contains(Tmux::text(rows), "Please make the terminal at least 80 x 25");
    }));
    // Sent while the size message is showing. Had it been kept, the answer would no longer be the
    // Y that the next wait expects at the end of the question.
    tmux.keys({"n"});
    tmux.resize(80, 26);
    ASSERT_TRUE(tmux.wait_for("the question again", [&](const auto& rows) {
        return Tmux::row(rows, 0) == top && Tmux::row(rows, 5) == question &&
               contains(Tmux::row(rows, 25), "MV12M-OX-1");
    }));

    // Ctrl-C is the break key: the exit question, confirmed with y and Enter.
    tmux.keys({"C-c"});
    ASSERT_TRUE(tmux.wait_for("the exit question", [](const auto& rows) {
        return Tmux::row(rows, 6) == "Exit this program (Y/N)? N";
    }));
    tmux.keys({"y"});
    ASSERT_TRUE(tmux.wait_for("the answer Y", [](const auto& rows) {
        return Tmux::row(rows, 6) == "Exit this program (Y/N)? Y";
    }));
    tmux.keys({"Enter"});
    // The script creates this file last, so once it exists the status and the second set of modes
    // have been written.
    ASSERT_TRUE(wait_for_file(ready)) << Tmux::text(tmux.screen());
    EXPECT_EQ(read_text(status_file), "1\n");

    // The terminal as it was: the same modes, the normal screen, and typed text echoed.
    EXPECT_EQ(read_text(modes_after), read_text(modes_before));
    // The value is 1 while a program holds the alternate screen.
    EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
    // The text must appear twice: once echoed by the terminal as it is typed, and once written by
    // cat after Enter. With echo or line input still switched off this would fail.
    tmux.keys({"typed-text", "Enter"});
    EXPECT_TRUE(tmux.wait_for("the echo", [](const auto& rows) {
        return contains(Tmux::text(rows), "typed-text\ntyped-text\n");
    }));
}

}  // namespace
