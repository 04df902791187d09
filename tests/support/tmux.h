// A tmux server of a test's own, for running the program in a real terminal: keys go in
// with send-keys (raw bytes with -l), the screen comes back with capture-pane.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/run.h"

namespace testing_support {

inline constexpr auto tmux_patience = std::chrono::seconds(10);
inline constexpr auto tmux_poll_interval = std::chrono::milliseconds(50);
inline constexpr char tmux_session[] = "minstall";  // the one session of each server

inline bool tmux_missing() {
    std::string output;
    return run_program({"tmux", "-V"}, output) != 0;
}

// The server is gone when the test ends.
class Tmux {
public:
    // A socket of its own for each server: a server that is still going away is never reused.
    Tmux() : socket_("minstall-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {}
    ~Tmux() {
        std::string ignored;
        run(ignored, {"kill-server"});
        // The server does not always take its socket with it.
        const char* folder = std::getenv("TMUX_TMPDIR");
        std::error_code error;
        std::filesystem::remove(std::filesystem::path(folder && *folder ? folder : "/tmp") /
                                    ("tmux-" + std::to_string(getuid())) / socket_,
                                error);
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    int run(std::string& output, std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"tmux", "-L", socket_});
        return run_program(arguments, output);
    }
    void keys(const std::vector<std::string>& names) const {
        std::vector<std::string> arguments = {"send-keys", "-t", tmux_session};
        arguments.insert(arguments.end(), names.begin(), names.end());
        std::string output;
        EXPECT_EQ(run(output, arguments), 0) << output;
    }
    void resize(int width, int height) const {
        std::string output;
        EXPECT_EQ(run(output, {"resize-window", "-t", tmux_session, "-x", std::to_string(width), "-y",
                               std::to_string(height)}),
                  0)
            << output;
    }
    // A tmux format of the pane, such as "#{pane_title}".
    std::string format(const std::string& text) const {
        std::string output;
        run(output, {"display-message", "-p", "-t", tmux_session, text});
        while (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }
    // joined: a line the terminal wrapped comes back as one.
    std::vector<std::string> screen(bool joined = false) const {
        std::string output;
        std::vector<std::string> arguments = {"capture-pane", "-p", "-t", tmux_session};
        if (joined) arguments.push_back("-J");
        run(output, arguments);
        std::vector<std::string> rows;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) rows.push_back(line);
        return rows;
    }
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
        const auto deadline = std::chrono::steady_clock::now() + tmux_patience;
        std::vector<std::string> rows;
        while (std::chrono::steady_clock::now() < deadline) {
            rows = screen();
            if (holds(rows)) return true;
            std::this_thread::sleep_for(tmux_poll_interval);
        }
        ADD_FAILURE() << "waited in vain for " << what << "; the screen:\n" << text(rows);
        return false;
    }
    // The same for a text anywhere on the screen.
    bool wait_for(const std::string& needle) const {
        return wait_for(needle, [&](const std::vector<std::string>& rows) {
            return text(rows).find(needle) != std::string::npos;
        });
    }

    // Polls a --screen file until its last record is one that holds: the program waits for a
    // key at that screen. false (and the last record shown) after the limit.
    static bool wait_for_record(const std::filesystem::path& record, const std::string& what,
                                const std::function<bool(const Screen&)>& holds) {
        const auto deadline = std::chrono::steady_clock::now() + tmux_patience;
        std::string last;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<Screen> screens = read_screen_record(record);
            if (!screens.empty() && holds(screens.back())) return true;
            last = screens.empty() ? "(no record)" : screens.back().text();
            std::this_thread::sleep_for(tmux_poll_interval);
        }
        ADD_FAILURE() << "the screen record never came to end with " << what << "; its last record:\n" << last;
        return false;
    }
    static bool wait_for_record(const std::filesystem::path& record, const std::string& needle) {
        return wait_for_record(record, "\"" + needle + "\"", [&](const Screen& screen) { return screen.contains(needle); });
    }

private:
    static inline int count_ = 0;
    std::string socket_;
};

}  // namespace testing_support
