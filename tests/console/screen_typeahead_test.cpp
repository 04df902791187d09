// A key typed ahead in a real terminal is cleared before a pause, so that the pause waits
// for a key pressed after its message: the program runs in a tmux pane.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/run.h"
#include "support/tmux.h"

namespace {

using testing_support::Machine;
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
        std::vector<std::string> command = {"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25",
                                            "-s", tmux_session, "env"};
        command.insert(command.end(), environment.begin(), environment.end());
        command.insert(command.end(), {MINSTALL_BINARY, "--drive", "A=" + machine.drive('A').string() + ",label=MV12M-OX-1",
                                       "--drive", "C=" + machine.drive('C').string()});
        std::string output;
        ASSERT_EQ(tmux.run(output, command), 0) << output;
        // Bytes exactly as a terminal delivers them, in one write.
        auto type = [&](const std::string& bytes) { tmux.keys({"-l", bytes}); };
        auto screen = [&] { return Tmux::text(tmux.screen()); };
        ASSERT_TRUE(tmux.wait_for("Press Q to quit or any other key to continue..."));
        type("x");
        ASSERT_TRUE(tmux.wait_for("Install the Mivra Oxan System files (Y/N)? Y"));
        type("\r\r\r\r\r");
        ASSERT_TRUE(tmux.wait_for("Drive to copy files from: A"));
        // Z and Enter make the pause after "Drive Z is invalid."; the q that comes with them in
        // the same write is typed ahead of it.
        type("Z\rq");
        ASSERT_TRUE(tmux.wait_for("Drive Z is invalid."));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_NE(screen().find("Drive Z is invalid.\nPress any key to continue..."), std::string::npos)
            << screen();
        // A key pressed now ends the pause, and the drive is asked for again.
        type(" ");
        EXPECT_TRUE(tmux.wait_for("Drive to copy files from: Z"));
        EXPECT_EQ(screen().find("Drive Z is invalid."), std::string::npos) << screen();
    }
}

}  // namespace
