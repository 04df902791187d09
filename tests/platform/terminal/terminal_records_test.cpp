// The records of a run in a real terminal (a tmux pane): killed in the middle of the
// installation, the log and the recording hold everything up to that moment; records that
// cannot be written are told where the user reads them, once the terminal is back.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/distribution_set.h"
#include "support/run.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;
using testing_support::make_distribution_set;
using testing_support::Machine;
using testing_support::read_host_lines;
using testing_support::run_program;
using testing_support::Tmux;
using testing_support::tmux_session;

TEST(TerminalRecords, AKilledRunLeavesItsLogAndRecordingUpToThatMoment) {
    if (testing_support::tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    std::string output;
    Machine machine;
    machine.make_boot_disk();
    const auto set = make_distribution_set(machine);
    const fs::path config = machine.root() / "tmux.conf";
    std::ofstream(config) << "set -g status off\nset -g default-terminal tmux-256color\n";
    const fs::path log = machine.root() / "run.log";
    const fs::path cast = machine.root() / "run.cast";
    const fs::path record = machine.root() / "run.scr";

    std::vector<std::string> start = {"-f", config.string(), "new-session", "-d", "-x", "80", "-y", "26",
                                      "-s", tmux_session, MINSTALL_BINARY, "--log", log.string(), "--cast",
                                      cast.string(), "--screen", record.string(), "--drive",
                                      "C=" + machine.drive('C').string()};
    start.insert(start.end(), set.drive_options.begin(), set.drive_options.end());
    Tmux tmux;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(tmux.run(output, start), 0) << output;
    ASSERT_TRUE(Tmux::wait_for_record(record, "Press Q to quit or any other key to continue..."));
    // Each question answered once the program waits at it: keys typed ahead may be cleared
    // by design.
    for (const char* prompt : {"Install the Mivra Oxan System files", "Install the Mivra Help files",
                               "Install the Mivra Example files", "Report Writer files",
                               "Application Generator files", "Drive to copy files from: A",
                               "Drive and directory to copy files to: C:\\MIVRA"}) {
        tmux.keys({"Enter"});
        ASSERT_TRUE(Tmux::wait_for_record(record, prompt));
    }
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("Insert the disk labeled Mivra Oxan System Disk 2 in Drive A."));

    ASSERT_EQ(tmux.run(output, {"display-message", "-p", "-t", tmux_session, "#{pane_pid}"}), 0);
    const pid_t pid = std::stoi(output);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    std::getline(comm, command);
    ASSERT_EQ(command, "minstall") << "the pane runs the program itself";
    const double seconds_run = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Gone once the process has ended (a zombie until tmux reaps it).
    const auto deadline = std::chrono::steady_clock::now() + testing_support::tmux_patience;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        const std::size_t close = fields.rfind(')');
        if (!stat || (close != std::string::npos && fields.compare(close + 2, 1, "Z") == 0)) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program was not killed";
        std::this_thread::sleep_for(testing_support::tmux_poll_interval);
    }

    const auto lines = read_host_lines(log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().substr(20), "started  minstall " MINSTALL_VERSION);
    bool copied = false;
    for (const auto& line : lines) copied = copied || line.find(" copied   C:\\MIVRA\\OXZIP.001 ") != std::string::npos;
    EXPECT_TRUE(copied);
    EXPECT_EQ(lines.back().find(" ended "), std::string::npos) << lines.back();

    // The recording: whole lines up to the prompt for diskette 2, in real time.
    const auto events = read_host_lines(cast);
    ASSERT_GE(events.size(), 3u);
    EXPECT_NE(events.front().find("\"height\": 26"), std::string::npos);
    EXPECT_EQ(events.back().back(), ']');
    bool prompt_recorded = false;
    for (const auto& event : events) prompt_recorded = prompt_recorded || event.find("System Disk 2") != std::string::npos;
    EXPECT_TRUE(prompt_recorded);
    // Real times: a terminal run's keys add no delay of their own.
    EXPECT_GT(std::stod(events.back().substr(1)), 0.0);
    EXPECT_LE(std::stod(events.back().substr(1)), seconds_run) << "real times";
}

// While the program waits for a key in a terminal, the screen record already holds the
// screen it waits at, whole: at a pause, at a question and at the exit question.
TEST(TerminalRecords, TheScreenRecordIsWholeWhileTheProgramWaits) {
    if (testing_support::tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    Machine machine;
    const fs::path record = machine.root() / "screens";
    Tmux tmux;
    std::string output;
    ASSERT_EQ(tmux.run(output, {"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-s", tmux_session,
                                MINSTALL_BINARY, "--screen", record.string(), "--drive",
                                "A=" + machine.drive('A').string(), "--drive", "C=" + machine.drive('C').string()}),
              0)
        << output;
    for (const auto& [key, screen] : std::vector<std::pair<std::string, std::string>>{
             {"", "Press Q to quit or any other key to continue..."},
             {"Enter", "Install the Mivra Oxan System files (Y/N)? Y"},
             {"C-c", "Exit this program (Y/N)? N"},
         }) {
        SCOPED_TRACE(screen);
        if (!key.empty()) tmux.keys({key});
        ASSERT_TRUE(tmux.wait_for(screen));
        ASSERT_TRUE(Tmux::wait_for_record(record, screen));
        // Whole records only, numbered from 1 without a gap.
        const auto screens = testing_support::read_screen_record(record);
        EXPECT_EQ(screens.back().number, static_cast<int>(screens.size()));
    }
}

// A screen record and a recording on a full disk: their one-line notices come after the
// program has given the terminal back, so they stay on the normal screen.
TEST(TerminalRecords, RecordsThatCannotBeWrittenAreToldOnceTheTerminalIsBack) {
    if (testing_support::tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    const std::vector<std::vector<std::string>> environments = {
        {"TERM=tmux-256color", "LANG=C.UTF-8", "LC_ALL="},
        {"TERM=xterm-256color", "LANG=C", "LC_ALL=C"},
    };
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment[0] + " " + environment[1]);
        Machine machine;
        machine.make_boot_disk();
        Tmux tmux;
        const fs::path status = machine.root() / "status";
        std::vector<std::string> start = {"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "26", "-s",
                                          tmux_session, "/bin/sh", "-c", "\"$@\"; echo $? >\"$0\"; sleep 60",
                                          status.string(), "env"};
        start.insert(start.end(), environment.begin(), environment.end());
        start.insert(start.end(), {MINSTALL_BINARY, "--screen", "/dev/full", "--cast", "/dev/full", "--drive",
                                   "A=" + machine.drive('A').string(), "--drive", "C=" + machine.drive('C').string()});
        std::string output;
        ASSERT_EQ(tmux.run(output, start), 0) << output;
        ASSERT_TRUE(tmux.wait_for("Press Q to quit or any other key to continue..."));
        tmux.keys({"q"});
        ASSERT_TRUE(tmux.wait_for("minstall: --cast /dev/full: writing failed; the recording is incomplete"));
        // The program has ended once the shell has written its status.
        const auto deadline = std::chrono::steady_clock::now() + testing_support::tmux_patience;
        while (testing_support::read_host_file(status).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(testing_support::tmux_poll_interval);
        const std::string screen = Tmux::text(tmux.screen());
        EXPECT_NE(screen.find("minstall: --screen /dev/full: writing failed; the screen record is incomplete"),
                  std::string::npos)
            << screen;
        EXPECT_EQ(screen.find("Press Q to quit"), std::string::npos) << "the program's screen is gone\n" << screen;
        EXPECT_EQ(testing_support::read_host_file(status), "0\n");
    }
}

}  // namespace
