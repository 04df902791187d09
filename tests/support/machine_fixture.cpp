// The in-process machine fixture and the screen read back as text.
#include "support/machine_fixture.h"

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/run/host_setup.h"

namespace testing_support {

std::vector<std::string> screen_lines() {
    std::vector<std::string> rows;
    for (int row = 0; row < screen_rows; ++row) rows.push_back(host_screen_row(row));
    return rows;
}

std::string screen_text() {
    std::string text;
    for (const std::string& row : screen_lines()) text += row + "\n";
    return text;
}

bool screen_shows_wrapped(const std::string& text) {
    auto squeeze = [](std::string_view from) {
        std::string to;
        for (char c : from)
            if (c != ' ') to += c;
        return to;
    };
    std::string flat;
    for (const std::string& row : screen_lines()) flat += squeeze(row);
    return flat.find(squeeze(text)) != std::string::npos;
}

std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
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

CriticalAction record_critical_error(int drive, int error_code) {
    critical_errors.emplace_back(drive, error_code);
    return CriticalAction::fail;
}

void MachineTest::SetUp() {
    host_reset();
    critical_errors.clear();
    dos_set_critical_handler(record_critical_error);
}

void MachineTest::mount(const std::string& drive_argument) {
    std::string error;
    ASSERT_EQ(machine::mount_drive(drive_argument, error), 0) << error;
}

void MachineTest::mount_folder(char letter, const std::string& options) {
    mount(std::string(1, letter) + "=" + machine_.drive(letter).string() + options);
}

void MachineTest::keys(const std::string& script) {
    std::string error;
    ASSERT_EQ(host_set_key_script(script, error), 0) << error;
}

int MachineTest::write_dos(const std::string& path, const std::string& content) {
    const int handle = dos_create(path);
    if (handle < 0) return -1;
    const int written = dos_write(handle, content);
    dos_close(handle);
    return written;
}

std::string MachineTest::read_dos(const std::string& path) {
    const int handle = dos_open(path, dos_read_only);
    if (handle < 0) return "<cannot open>";
    std::string content, block(block_bytes, '\0');
    for (int n; (n = dos_read(handle, block)) > 0;) content.append(block.data(), static_cast<std::size_t>(n));
    dos_close(handle);
    return content;
}

}  // namespace testing_support
