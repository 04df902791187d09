// A fresh hosted machine in this process with drive folders in a temporary directory, and
// a critical-error handler that records what it was called with.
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
#include "support/run.h"

namespace drive_testing {

namespace fs = std::filesystem;

// A moment of local time, as the host keeps file times.
inline std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Every critical error raised, as (drive, error code); the handler fails the call.
inline std::vector<std::pair<int, int>> critical_errors;
inline CriticalAction record_critical_error(int drive, int error_code) {
    critical_errors.emplace_back(drive, error_code);
    return CriticalAction::fail;
}

class DriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_reset();
        critical_errors.clear();
        dos_set_critical_handler(record_critical_error);
    }
    void TearDown() override { host_reset(); }

    // Mounts one --drive argument; the test fails on an error.
    void mount(const std::string& drive_argument) {
        std::string error;
        ASSERT_EQ(machine::mount_drive(drive_argument, error), 0) << error;
    }
    // Drive letter's folder mounted with options.
    void mount_folder(char letter, const std::string& options = "") {
        mount(std::string(1, letter) + "=" + machine_.drive(letter).string() + options);
    }
    fs::path host(char letter, const std::string& relative = "") const { return machine_.drive(letter) / relative; }
    void write_host(char letter, const std::string& relative, const std::string& content) const {
        machine_.write(letter, relative, content);
    }
    std::string read_host(char letter, const std::string& relative) const {
        std::ifstream in(host(letter, relative), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Writes content through a DOS handle; gives what dos_write gave.
    static int write_dos(const std::string& path, const std::string& content) {
        int handle = dos_create(path);
        if (handle < 0) return -1;
        int written = dos_write(handle, content);
        dos_close(handle);
        return written;
    }
    static std::string read_dos(const std::string& path) {
        int handle = dos_open(path, dos_read_only);
        if (handle < 0) return "<cannot open>";
        std::string content, block(block_bytes, '\0');
        for (int n; (n = dos_read(handle, block)) > 0;) content.append(block.data(), static_cast<std::size_t>(n));
        dos_close(handle);
        return content;
    }

    testing_support::Machine machine_;
};

}  // namespace drive_testing
