// A fresh hosted machine in this process, for tests that call the platform and the
// program's routines directly: drive folders in a temporary directory, the machine reset
// before and after each test, drives mounted by letter, keys from a script, a critical-error
// handler that records what it was called with, and the screen read back as text.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "platform/run/host_setup.h"
#include "support/run.h"

namespace testing_support {

namespace fs = std::filesystem;

// The text screen now: each row (UTF-8, trailing blanks removed) followed by "\n".
std::string screen_text();
// The rows of the text screen now.
std::vector<std::string> screen_lines();
// True when text is on the screen with blanks left out on both sides, so that text which
// runs on past column 79, wherever it breaks, is found as well.
bool screen_shows_wrapped(const std::string& text);

// A moment of local time, as the host keeps file times.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second);

// Every critical error raised since the test began, as (drive, error code); the handler
// fails the call.
inline std::vector<std::pair<int, int>> critical_errors;
CriticalAction record_critical_error(int drive, int error_code);

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { host_reset(); }

    // Mounts one --drive argument "L=PATH[,OPT...]"; the test fails on an error.
    void mount(const std::string& drive_argument);
    // Drive letter's folder mounted, with ",OPT..." options if given.
    void mount_folder(char letter, const std::string& options = "");
    // The keys from now on: a key script; the test fails when it is refused.
    void keys(const std::string& script);
    static std::string screen() { return screen_text(); }

    fs::path host(char letter, const std::string& relative = "") const { return machine_.drive(letter) / relative; }
    void write_host(char letter, const std::string& relative, const std::string& content) const {
        machine_.write(letter, relative, content);
    }
    std::string read_host(char letter, const std::string& relative) const { return machine_.read(letter, relative); }
    // Writes content through a DOS handle; gives what dos_write gave.
    static int write_dos(const std::string& path, const std::string& content);
    // The content of a file read through a DOS handle, or "<cannot open>".
    static std::string read_dos(const std::string& path);

    Machine machine_;
};

}  // namespace testing_support
