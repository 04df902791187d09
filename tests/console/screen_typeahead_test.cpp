// A key typed ahead in a real terminal is cleared before a pause, so that the pause waits
// for a key pressed after its message: the program runs in a tmux pane, and its screen
// record tells when it waits for a key.
#include <gtest/gtest.h>

#include <vector>

#include "support/run.h"
#include "support/tmux.h"

namespace {

using testing_support::Machine;
using testing_support::read_screen_record;
using testing_support::Screen;
using testing_support::Tmux;
using testing_support::tmux_session;

// The clearing is the program's, not the terminal's: it holds whatever the terminal type
// and the locale.
TEST(TypeAhead, AKeyTypedBeforeAPauseIsNotTaken) {
    if (testing_support::tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    const std::vector<std::vector<std::string>> environments = {
        {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL="},
        {"TERM=linux", "LANG=C", "LC_ALL=C"},
    };
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment[0] + " " + environment[1]);
        Machine machine;
        Tmux tmux;
        const auto record = machine.root() / "screens";
        std::vector<std::string> command = {"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25",
                                            "-s", tmux_session, "env"};
        command.insert(command.end(), environment.begin(), environment.end());
        command.insert(command.end(), {MINSTALL_BINARY, "--screen", record.string(), "--drive",
                                       "A=" + machine.drive('A').string() + ",label=MV12M-OX-1", "--drive",
                                       "C=" + machine.drive('C').string()});
        std::string output;
        ASSERT_EQ(tmux.run(output, command), 0) << output;
        // Bytes exactly as a terminal delivers them, in one write, each once the program
        // waits at the screen that asks for them.
        auto type = [&](const std::string& bytes) { tmux.keys({"-l", bytes}); };
        ASSERT_TRUE(Tmux::wait_for_record(record, "Press Q to quit or any other key to continue..."));
        type("x");
        ASSERT_TRUE(Tmux::wait_for_record(record, "Install the Mivra Oxan System files (Y/N)? Y"));
        type("\r\r\r\r\r");
        ASSERT_TRUE(Tmux::wait_for_record(record, "Drive to copy files from: A"));
        // Z and Enter make the pause after "Drive Z is invalid."; the q that comes with them in
        // the same write is typed ahead of it.
        type("Z\rq");
        ASSERT_TRUE(Tmux::wait_for_record(record, "Drive Z is invalid.\nPress any key to continue..."));
        // Enter ends the pause, and the drive is asked for again; Ctrl-C there asks about exiting.
        type("\r");
        const auto asked_again = [](const Screen& screen) {
            return screen.contains("Drive to copy files from: Z") && !screen.contains("Drive Z is invalid.");
        };
        ASSERT_TRUE(Tmux::wait_for_record(record, "the drive asked for again", asked_again));
        type("\x03");
        ASSERT_TRUE(Tmux::wait_for_record(record, "Exit this program (Y/N)? N"));
        // Had the pause taken the q, Enter would have answered the question asked again, and a
        // second pause would stand between.
        const std::vector<Screen> screens = read_screen_record(record);
        std::size_t pause = 0;
        while (pause < screens.size() && !screens[pause].contains("Drive Z is invalid.\nPress any key")) ++pause;
        ASSERT_LT(pause + 2, screens.size());
        EXPECT_TRUE(asked_again(screens[pause + 1])) << screens[pause + 1].text();
        EXPECT_TRUE(screens[pause + 2].contains("Exit this program (Y/N)? N")) << screens[pause + 2].text();
    }
}

}  // namespace
