// A key typed ahead in a real terminal is cleared before a pause, so that the pause waits
// for a key pressed after its message: the program runs in a tmux pane.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "support/run.h"

namespace {

using testing_support::Machine;
using testing_support::run_program;

constexpr auto patience = std::chrono::seconds(10);
constexpr auto poll_interval = std::chrono::milliseconds(50);
constexpr char session[] = "typeahead";

class Pane {
public:
    Pane() : socket_("minstall-typeahead-" + std::to_string(getpid())) {}
    ~Pane() { tmux({"kill-server"}); }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    int tmux(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"tmux", "-L", socket_});
        std::string output;
        return run_program(arguments, output);
    }
    // Bytes exactly as a terminal delivers them, in one write.
    void type(const std::string& bytes) const { tmux({"send-keys", "-t", session, "-l", bytes}); }
    std::string screen() const {
        std::string output;
        std::vector<std::string> arguments = {"tmux", "-L", socket_, "capture-pane", "-p", "-t", session};
        run_program(arguments, output);
        return output;
    }
    bool wait_for(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(poll_interval);
        }
        ADD_FAILURE() << "waited in vain for " << text << "; the screen:\n" << screen();
        return false;
    }

private:
    std::string socket_;
};

// The clearing is the program's, not the terminal's: it holds whatever the terminal type
// and the locale.
TEST(TypeAhead, AKeyTypedBeforeAPauseIsNotTaken) {
    std::string output;
    if (run_program({"tmux", "-V"}, output) != 0) GTEST_SKIP() << "tmux is not installed";
    const std::vector<std::vector<std::string>> environments = {
        {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL="},
        {"TERM=linux", "LANG=C", "LC_ALL=C"},
    };
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment[0] + " " + environment[1]);
        Machine machine;
        Pane pane;
        std::vector<std::string> command = {"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25",
                                            "-s", session, "env"};
        command.insert(command.end(), environment.begin(), environment.end());
        command.insert(command.end(), {MINSTALL_BINARY, "--drive", "A=" + machine.drive('A').string() + ",label=MV12M-OX-1",
                                       "--drive", "C=" + machine.drive('C').string()});
        ASSERT_EQ(pane.tmux(command), 0);
        ASSERT_TRUE(pane.wait_for("Press Q to quit or any other key to continue..."));
        pane.type("x");
        ASSERT_TRUE(pane.wait_for("Install the Mivra Oxan System files (Y/N)? Y"));
        pane.type("\r\r\r\r\r");
        ASSERT_TRUE(pane.wait_for("Drive to copy files from: A"));
        // Z and Enter make the pause after "Drive Z is invalid."; the q that comes with them in
        // the same write is typed ahead of it.
        pane.type("Z\rq");
        ASSERT_TRUE(pane.wait_for("Drive Z is invalid."));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_NE(pane.screen().find("Drive Z is invalid.\nPress any key to continue..."), std::string::npos)
            << pane.screen();
        // A key pressed now ends the pause, and the drive is asked for again.
        pane.type(" ");
        EXPECT_TRUE(pane.wait_for("Drive to copy files from: Z"));
        EXPECT_EQ(pane.screen().find("Drive Z is invalid."), std::string::npos) << pane.screen();
    }
}

}  // namespace
