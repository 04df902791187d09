// Putting the terminal back on every way out, through a real terminal (a tmux pane): an
// abort whose message stays readable after the end, a host signal that is the break key or
// ends the program, and Ctrl-C at the notice of a terminal too small.
#include <signal.h>
#include <unistd.h>

#include "terminal_pane.h"

using namespace testing_support;

namespace {

TEST(Terminal, TheAbortMessageStaysOnTheScreenAfterTheEnd) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    // With an alternate screen to leave, and without one (vt100) in a non-UTF-8 locale.
    const std::vector<std::string> environments[] = {
        {}, {"TERM=xterm-256color", "LC_ALL=POSIX"}, {"TERM=vt100", "LANG=C", "LC_ALL=C"}};
    for (const std::vector<std::string>& environment : environments) {
        SCOPED_TRACE(environment.empty() ? "the default" : environment[0]);
        Machine machine;
        machine.make_boot_disk('C');
        std::vector<std::string> arguments = two_diskettes_in_a(machine);
        arguments.insert(arguments.end(), {"--drive", "D=" + machine.drive('D').string() + ",readonly"});
        Tmux tmux;
        Pane pane(tmux, machine, 80, 26, environment, arguments);
        ASSERT_TRUE(tmux.wait_for("the introduction", at_introduction));
        go_to_destination_field(tmux);
        tmux.keys({"D", "Enter"});  // D:\MIVRA, on a write-protected disk
        EXPECT_EQ(pane.status(), "4");
        EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
        EXPECT_TRUE(pane.modes_restored());
        const std::string screen = Tmux::text(tmux.screen());
        EXPECT_TRUE(contains(screen, "There is an unknown critical error on Drive D.\nCanceling program...\n"))
            << screen;
    }
}

TEST(Terminal, AHostSignalIsTheBreakKeyOrEndsWithTheTerminalPutBack) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    struct Ending {
        int signal_number;
        std::vector<std::string> environment;
        std::string status;  // the shell's: 128 + the signal for a kill
    };
    const Ending endings[] = {
        {SIGINT, {}, "1"},
        {SIGTERM, {"TERM=vt100", "LANG=C", "LC_ALL=C"}, "143"},
        {SIGHUP, {"TERM=xterm-256color"}, "129"},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.status);
        Machine machine;
        machine.make_boot_disk('C');
        Tmux tmux;
        Pane pane(tmux, machine, 80, 26, ending.environment, two_diskettes_in_a(machine));
        ASSERT_TRUE(tmux.wait_for("the introduction", [](const auto& rows) {
            return at_introduction(rows) && contains(Tmux::row(rows, 25), "MV12M-OX-1");
        }));
        const pid_t pid = program_pid(tmux);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, ending.signal_number), 0);
        if (ending.signal_number == SIGINT) {
            ASSERT_TRUE(tmux.wait_for("the exit question", [](const auto& rows) {
                return contains(Tmux::text(rows), "Exit this program (Y/N)? N");
            }));
            tmux.keys({"y", "Enter"});
        }
        EXPECT_EQ(pane.status(), ending.status);
        EXPECT_TRUE(pane.modes_restored());
        EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
        // Nothing of the status line is left beside what the shell says of the signal.
        EXPECT_FALSE(contains(Tmux::text(tmux.screen()), "Ctrl-F4/F12")) << Tmux::text(tmux.screen());
    }
}

// The notice of a terminal too small stands alone on a terminal cleared whole (one that
// scrolled or reflowed on the resize keeps text curses believes gone), in lines broken
// between words, a size never split; killed there, the program leaves the cursor visible.
TEST(Terminal, TheSizeNoticeStandsAloneInWholeWords) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    Machine machine;
    machine.make_boot_disk('C');
    Tmux tmux;
    Pane pane(tmux, machine, 80, 26, {"TERM=xterm-256color"}, two_diskettes_in_a(machine));
    ASSERT_TRUE(tmux.wait_for("the introduction", at_introduction));
    const std::string clear = "\033[2J";  // the whole display erased, as clear does
    ASSERT_FALSE(clear.empty());
    struct Size {
        int width, height;
        std::vector<std::string> rows;
    };
    const Size sizes[] = {
        {70, 24,
         {"Please make the terminal at least 80 x 25 cells; it is 70 x 24 now.",
          "80 x 26 also shows the diskette status line.", "", "Press Ctrl-C to end the program."}},
        {60, 20,
         {"Please make the terminal at least 80 x 25 cells; it is",
          "60 x 20 now. 80 x 26 also shows the diskette status line.", "", "Press Ctrl-C to end the program."}},
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.width);
        const std::size_t sent_before = pane.bytes_sent().size();
        tmux.resize(size.width, size.height);
        std::vector<std::string> expected = size.rows;
        expected.resize(static_cast<std::size_t>(size.height));
        ASSERT_TRUE(tmux.wait_for("the notice", [&](const auto& rows) { return rows == expected; }));
        // The notice is drawn once the whole display was erased.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        std::string sent;
        while (std::chrono::steady_clock::now() < deadline) {
            sent = pane.bytes_sent().substr(sent_before);
            const std::size_t erased = sent.find(clear);
            if (erased != std::string::npos && sent.find("Press Ctrl-C", erased) != std::string::npos) break;
            std::this_thread::sleep_for(poll_interval);
        }
        EXPECT_TRUE(contains(sent, clear)) << "the display was not erased before the notice";
    }
    const pid_t pid = program_pid(tmux);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(pane.status(), "143");
    const std::string bytes = pane.bytes_sent();
    const std::string visible = capability("xterm-256color", "cnorm");
    ASSERT_FALSE(visible.empty());
    EXPECT_GT(bytes.rfind(visible), bytes.rfind(capability("xterm-256color", "civis")));
}

TEST(Terminal, CtrlCInATooSmallTerminalEndsAsAConfirmedExit) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    const std::vector<std::string> environments[] = {{}, {"TERM=vt220", "LC_ALL=POSIX"}};
    for (const std::vector<std::string>& environment : environments) {
        SCOPED_TRACE(environment.empty() ? "the default" : environment[0]);
        Machine machine;
        machine.make_boot_disk('C');
        const fs::path record = machine.root() / "screens";
        std::vector<std::string> arguments = two_diskettes_in_a(machine);
        arguments.insert(arguments.end(), {"--screen", record.string()});
        Tmux tmux;
        Pane pane(tmux, machine, 80, 26, environment, arguments);
        ASSERT_TRUE(tmux.wait_for("the introduction", at_introduction));
        tmux.resize(70, 24);
        ASSERT_TRUE(tmux.wait_for("the size notice", [](const auto& rows) {
            return contains(Tmux::text(rows), "it is 70 x 24 now") &&
                   contains(Tmux::text(rows), "Press Ctrl-C to end the program.");
        }));
        tmux.keys({"C-c"});
        EXPECT_EQ(pane.status(), "1");
        EXPECT_TRUE(pane.modes_restored());
        EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
        // The last screen recorded is blank, as after a confirmed exit.
        const std::string screens = read_text(record);
        const std::size_t last = screens.rfind("@@ screen");
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(screens.substr(screens.find('\n', last) + 1), std::string(25, '\n'));
    }
}

}  // namespace
