// In-process runs of the configuration routines on a fresh hosted PC with drive C in a
// temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "platform/dos.h"
#include "platform/run/host_setup.h"
#include "support/machine_fixture.h"

namespace testing_support {

// Lines as a DOS text file written by the installer: CR LF after each, one Ctrl-Z at the end.
inline std::string dos_text(const std::vector<std::string>& lines, bool end_byte = true) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    if (end_byte) text += '\x1A';
    return text;
}

// A key-script entry for a text field of width cells: the old text blanked, then text.
inline std::string typed_entry(const std::string& text, int width) {
    std::string quoted;
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return "Home Space*" + std::to_string(width) + " Home \"" + quoted + "\" Enter ";
}

class Hosted : public testing_support::MachineTest {
protected:
    std::string drive_letters = "C";  // each a folder of machine
    char start_letter = 'C';

    // A fresh machine on 15 March 2026, started from drive C, keys from the script.
    void start(const std::string& keys, const std::string& adapter = "vga",
               const std::string& drive_options = "", const std::vector<std::string>& env = {}) {
        HostOptions options;
        for (char letter : drive_letters)
            options.drives.push_back(std::string(1, letter) + "=" + machine_.drive(letter).string() +
                                     (letter == 'C' ? drive_options : ""));
        options.start_drive = start_letter;
        options.adapter = adapter;
        options.date = "2026-03-15";
        options.env = env;
        options.keys = "/dev/null";
        std::string error;
        ASSERT_EQ(host_start(options, error), 0) << error;
        ASSERT_EQ(host_set_key_script(keys, error), 0) << error;
        install_system = install_help = install_example = 0;
        install_report_writer = install_generator = 0;
        keep_going = 1;
        config_changed = config_failed = 0;
        home_dir = "C:\\MIVRA";
    }
    static bool on_screen(const std::string& text) { return screen().find(text) != std::string::npos; }
};

}  // namespace testing_support
