// What the tests of the terminal front end share: the program run in a tmux pane under a
// chosen terminal type and locale, the bytes it sent, the terminal modes around it, and the
// screens and keys of the dialogue they go through.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run.h"
#include "support/tmux.h"

namespace testing_support {

namespace fs = std::filesystem;
using testing_support::Machine;
using testing_support::run_program;
using testing_support::Tmux;
using testing_support::tmux_missing;
using testing_support::tmux_session;
constexpr auto patience = testing_support::tmux_patience;
constexpr auto poll_interval = testing_support::tmux_poll_interval;

// Waits for the go file, runs the program, records its exit status and the terminal modes
// before and after it, and then leaves cat reading the same terminal. Every path arrives as
// an argument.
constexpr char launcher[] =
    "modes_before=$1; modes_after=$2; status_file=$3; ready=$4; go=$5; shift 5; "
    "while [ ! -e \"$go\" ]; do sleep 0.02; done; "
    "stty -a >\"$modes_before\"; \"$@\"; echo $? >\"$status_file\"; "
    "stty -a >\"$modes_after\"; : >\"$ready\"; exec cat";

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

inline bool wait_for_file(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(poll_interval);
    }
    return false;
}

inline bool contains(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}


// Polls the pane's title until it holds what; false (and the title shown) after the limit.
inline bool title_comes_to_hold(const Tmux& tmux, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string title;
    while (std::chrono::steady_clock::now() < deadline) {
        title = tmux.format("#{pane_title}");
        if (contains(title, what)) return true;
        std::this_thread::sleep_for(poll_interval);
    }
    ADD_FAILURE() << "the title \"" << title << "\" never held \"" << what << "\"";
    return false;
}

// The window title that a terminal without a title stack (urxvt, st, GNU screen) shows after
// these bytes: the text of the last "ESC ] 0 ;" or "ESC ] 2 ;" sequence, pushes and pops
// of the stack ignored; what has not when none came.
inline std::string title_without_a_stack(const std::string& bytes, const std::string& had) {
    std::string title = had;
    for (std::size_t at = bytes.find("\033]"); at != std::string::npos; at = bytes.find("\033]", at + 2)) {
        if (bytes.compare(at + 2, 2, "0;") != 0 && bytes.compare(at + 2, 2, "2;") != 0) continue;
        const std::size_t end = bytes.find_first_of("\007\033", at + 4);
        if (end == std::string::npos) break;
        title = bytes.substr(at + 4, end - at - 4);
    }
    return title;
}

// The program run in a tmux pane of a given size: its environment (arguments of env, such as
// "TERM=vt100", "-u" "TERM" or "--ignore-signal=HUP"), its exit status, the terminal modes around it and every byte
// it sent to the terminal.
// stty -a output without its first line, which holds the speed and the size.
inline std::string without_size(const std::string& modes) {
    const std::size_t end = modes.find('\n');
    return end == std::string::npos ? "" : modes.substr(end + 1);
}

class Pane {
public:
    // title: the pane's title before the program starts, where one is given.
    Pane(const Tmux& tmux, const Machine& machine, int width, int height,
         const std::vector<std::string>& environment, const std::vector<std::string>& arguments,
         const std::string& title = "")
        : tmux_(tmux), root_(machine.root()) {
        const fs::path config = root_ / "tmux.conf";
        {
            std::ofstream out(config);
            out << "set -g status off\nset -g default-terminal tmux-256color\n";
        }
        std::vector<std::string> start = {"-u", "-f", config.string(), "new-session", "-d", "-x",
                                          std::to_string(width), "-y", std::to_string(height), "-s",
                                          tmux_session, "/bin/sh", "-c", launcher, "sh",
                                          path("modes-before").string(), path("modes-after").string(),
                                          path("status").string(), path("ready").string(),
                                          path("go").string(), "env"};
        // env's options (-u NAME, --ignore-signal=HUP) first, then a UTF-8 locale whatever
        // the test runner has, then the case's own settings, which win.
        std::vector<std::string> settings = {"LANG=C.UTF-8", "LC_ALL=", "LC_CTYPE="};
        for (std::size_t i = 0; i < environment.size(); ++i) {
            if (environment[i] == "-u" && i + 1 < environment.size()) {
                start.insert(start.end(), {environment[i], environment[i + 1]});
                ++i;
            } else if (environment[i].starts_with("--")) {
                start.push_back(environment[i]);
            } else {
                settings.push_back(environment[i]);
            }
        }
        start.insert(start.end(), settings.begin(), settings.end());
        start.push_back(MINSTALL_BINARY);
        start.insert(start.end(), arguments.begin(), arguments.end());
        std::string output;
        EXPECT_EQ(tmux_.run(output, start), 0) << output;
        EXPECT_EQ(tmux_.run(output, {"pipe-pane", "-t", tmux_session, "cat >'" + path("bytes").string() + "'"}), 0)
            << output;
        if (!title.empty()) {
            EXPECT_EQ(tmux_.run(output, {"select-pane", "-t", tmux_session, "-T", title}), 0) << output;
        }
        std::ofstream go(path("go"));
    }
    // The exit status once the program has ended, or "" when it does not end in time.
    std::string status() const {
        if (!wait_for_file(path("ready"))) {
            ADD_FAILURE() << "the program did not end; the screen:\n" << Tmux::text(tmux_.screen());
            return "";
        }
        std::string text = read_text(path("status"));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // The same terminal modes after the program as before it (the size may differ).
    bool modes_restored() const {
        return without_size(read_text(path("modes-after"))) == without_size(read_text(path("modes-before")));
    }
    std::string bytes_sent() const { return read_text(path("bytes")); }

private:
    fs::path path(const std::string& name) const { return root_ / name; }
    const Tmux& tmux_;
    fs::path root_;
};

inline const std::string banner_top = "╔" + repeat("═", 77) + "╗";
inline const std::string banner_title = "║ Mivra Oxan Installation (2.0)" + std::string(47, ' ') + "║";
inline const std::string introduction_pause = "Press Q to quit or any other key to continue...";
constexpr char source_prompt[] = "Drive to copy files from: ";
constexpr char destination_prompt[] = "Drive and directory to copy files to: ";

inline std::vector<std::string> two_diskettes_in_a(const Machine& machine) {
    const fs::path second = machine.root() / "diskette-2";
    fs::create_directories(second);
    return {"--drive", "A=" + machine.drive('A').string() + ",label=MV12M-OX-1",
            "--drive", "A=" + second.string() + ",label=MV12M-OX-2",
            "--drive", "C=" + machine.drive('C').string()};
}

// The introduction's pause, with the banner legible in any character set.
inline bool at_introduction(const std::vector<std::string>& rows) {
    return contains(Tmux::row(rows, 1), "Mivra Oxan Installation (2.0)") &&
           contains(Tmux::text(rows), introduction_pause);
}

// From the introduction to the destination field: the five questions and the source drive.
inline void go_to_destination_field(const Tmux& tmux) {
    tmux.keys({"x"});
    ASSERT_TRUE(tmux.wait_for("the first question", [](const auto& rows) {
        return contains(Tmux::text(rows), "Install the Mivra Oxan System files (Y/N)? Y");
    }));
    tmux.keys({"Enter", "Enter", "Enter", "Enter", "Enter"});
    ASSERT_TRUE(tmux.wait_for("the source field", [](const auto& rows) {
        return Tmux::row(rows, 7) == std::string(source_prompt) + "A";
    }));
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("the destination field", [](const auto& rows) {
        return Tmux::row(rows, 8) == std::string(destination_prompt) + "C:\\MIVRA";
    }));
}

// Ctrl-C, then Y and Enter at the exit question.
inline void confirm_exit(const Tmux& tmux) {
    tmux.keys({"C-c"});
    ASSERT_TRUE(tmux.wait_for("the exit question", [](const auto& rows) {
        return contains(Tmux::text(rows), "Exit this program (Y/N)? N");
    }));
    tmux.keys({"y", "Enter"});
}

inline bool has_byte_above_7f(const std::string& bytes) {
    for (unsigned char c : bytes)
        if (c > 0x7F) return true;
    return false;
}

// A terminfo string of a terminal type, as tput gives it.
inline std::string capability(const std::string& type, const std::string& name) {
    std::string output;
    if (run_program({"tput", "-T", type, name}, output) != 0) return "";
    return output;
}

// The bytes the pane sent after the first from of them, once they end with marker (a key
// typed last whose echo is that one byte); empty, with a failure, when they never do.
inline std::string bytes_until(const Pane& pane, std::size_t from, const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string bytes;
    while (std::chrono::steady_clock::now() < deadline) {
        bytes = pane.bytes_sent();
        if (bytes.size() > from && bytes.ends_with(marker)) return bytes.substr(from);
        std::this_thread::sleep_for(poll_interval);
    }
    ADD_FAILURE() << "the bytes sent never ended with " << marker;
    return "";
}

// The program's process: the one child of the pane's shell.
inline pid_t program_pid(const Tmux& tmux) {
    const std::string shell = tmux.format("#{pane_pid}");
    std::istringstream children(read_text("/proc/" + shell + "/task/" + shell + "/children"));
    pid_t pid = -1;
    children >> pid;
    return pid;
}

}  // namespace testing_support
