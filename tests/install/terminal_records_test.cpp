// The log and the recording of a run in a real terminal (a tmux pane), killed in the
// middle of the installation: both hold everything up to that moment.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "install/distribution_set.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using install_testing::make_distribution_set;
using testing_support::Machine;
using testing_support::run_program;

// Runs the installer in a detached tmux pane, answers its questions by key, kills it while it
// waits for diskette 2, and then checks what its log and recording hold on disk. Sending a key
// alternates with polling the pane's text, so each step starts from a screen known to be there.
// The tmux commands for the pane share one private server, which goes away with the object that
// names it.
constexpr auto patience = std::chrono::seconds(10);
constexpr char session[] = "records";

// A last line without a newline is returned too, so a half-written record would show up as back().
// A file that can't be opened gives an empty list, which the size checks catch.
std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Tmux {
public:
    // The process id in the socket name keeps test processes that run at the same time on separate
    // servers.
    Tmux() : socket_("minstall-records-" + std::to_string(getpid())) {}
    // Runs also when an ASSERT leaves the test early, so no server or pane outlives it.
    ~Tmux() {
        std::string ignored;
        run(ignored, {"kill-server"});
    }
    // A copy would share the socket name, and its destructor would stop the server under the first
    // object.
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    int run(std::string& output, std::vector<std::string> arguments) const {
        // The socket option belongs to tmux itself and has to stand before the subcommand.
        arguments.insert(arguments.begin(), {"tmux", "-L", socket_});
        return run_program(arguments, output);
    }
    std::string screen() const {
        std::string output;
        run(output, {"capture-pane", "-p", "-t", session});
        return output;
    }
    // Looks at the visible pane only, so the needle must fit on one row and must not be left over
    // from an earlier step.
    bool wait_for(const std::string& needle) const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (screen().find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "waited in vain for " << needle << "; the screen:\n" << screen();
        return false;
    }
    void keys(const std::vector<std::string>& names) const {
        std::vector<std::string> arguments = {"send-keys", "-t", session};
        arguments.insert(arguments.end(), names.begin(), names.end());
        std::string output;
        EXPECT_EQ(run(output, arguments), 0) << output;
    }

private:
    std::string socket_;
};

TEST(TerminalRecords, AKilledRunLeavesItsLogAndRecordingUpToThatMoment) {
    std::string output;
    if (run_program({"tmux", "-V"}, output) != 0) GTEST_SKIP() << "tmux is not installed";
    Machine machine;
    machine.make_boot_disk();
    const auto set = make_distribution_set(machine);
    const fs::path config = machine.root() / "tmux.conf";
    std::ofstream(config) << "set -g status off\nset -g default-terminal tmux-256color\n";
    const fs::path log = machine.root() / "run.log";
    const fs::path cast = machine.root() / "run.cast";

    // With the command given as separate arguments, tmux starts it without a shell, so the pane's
    // process is the installer.
    std::vector<std::string> start = {"-f", config.string(), "new-session", "-d", "-x", "80", "-y", "26",
                                      "-s", session, MINSTALL_BINARY, "--log", log.string(), "--cast",
                                      cast.string(), "--drive", "C=" + machine.drive('C').string()};
    start.insert(start.end(), set.drive_options.begin(), set.drive_options.end());
    Tmux tmux;
    ASSERT_EQ(tmux.run(output, start), 0) << output;
    ASSERT_TRUE(tmux.wait_for("Press Q to quit or any other key to continue..."));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Each question answered once it shows: keys typed ahead may be cleared by design.
    for (const char* prompt : {"Install the Mivra Oxan System files", "Install the Mivra Help files",
                               "Install the Mivra Example files", "Report Writer files",
                               "Application Generator files", "Drive to copy files from: A",
                               "Drive and directory to copy files to: C:\\MIVRA"}) {
        // Each Enter answers the screen before it, and the wait is for the next one: the first
        // leaves the opening screen, and the one after the loop accepts C:\MIVRA.
        tmux.keys({"Enter"});
        ASSERT_TRUE(tmux.wait_for(prompt));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("Insert the disk labeled Mivra Oxan System Disk 2 in Drive A."));

    ASSERT_EQ(tmux.run(output, {"display-message", "-p", "-t", session, "#{pane_pid}"}), 0);
    const pid_t pid = std::stoi(output);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    std::getline(comm, command);
    ASSERT_EQ(command, "minstall") << "the pane runs the program itself";
    // SIGKILL can't be caught, so the program gets no chance to flush buffers or write a closing
    // line.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // kill only sends the signal; the pause gives the process time to go before its files are
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto lines = read_lines(log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().substr(20), "started  minstall 2.0");
    bool copied = false;
    for (const auto& line : lines) copied = copied || line.find(" copied   C:\\MIVRA\\OXZIP.001 ") != std::string::npos;
    EXPECT_TRUE(copied);
    EXPECT_EQ(lines.back().find(" ended "), std::string::npos) << lines.back();

    // The recording: whole lines up to the prompt for diskette 2, in real time.
    const auto events = read_lines(cast);
    ASSERT_GE(events.size(), 3u);
    EXPECT_NE(events.front().find("\"height\": 26"), std::string::npos);
    EXPECT_EQ(events.back().back(), ']');
    bool prompt_recorded = false;
    for (const auto& event : events) prompt_recorded = prompt_recorded || event.find("System Disk 2") != std::string::npos;
    EXPECT_TRUE(prompt_recorded);
    // Dropping the leading "[" lets stod read the time up to the comma. The pauses in the test
    // alone add up to 300 + 7 * 100 ms.
    EXPECT_GE(std::stod(events.back().substr(1)), 0.3) << "real times";
}

}  // namespace
