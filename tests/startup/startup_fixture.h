// A fresh headless machine with drive folders in a temporary directory, for running the
// start-up file routines in-process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "platform/machine.h"
#include "startup/startup.h"
#include "support/run.h"

class StartupTest : public ::testing::Test {
protected:
    testing_support::Machine disk;

    void SetUp() override {
        host_reset();
        home_dir = "C:\\MIVRA";
        startup_files_altered = 0;
    }
    // Mounts drive letter on its folder, with ",OPT..." options if given.
    void mount(char letter, const std::string& options = "") {
        std::string error;
        ASSERT_EQ(machine::mount_drive(std::string(1, letter) + "=" + disk.drive(letter).string() + options, error), 0)
            << error;
    }
    void keys(const std::string& script) {
        std::string error;
        ASSERT_EQ(host_set_key_script(script, error), 0) << error;
    }
    static std::string screen() {
        std::string text;
        for (int row = 0; row < screen_rows; ++row) text += host_screen_row(row) + "\n";
        return text;
    }
    // Every line of a C: file as split_text_lines hands it over, pieces joined.
    std::vector<std::string> lines_of(const std::string& dos_name, int* result = nullptr) {
        std::vector<std::string> lines;
        TextFile* file = text_open(dos_name, "r");
        EXPECT_NE(file, nullptr) << dos_name;
        if (!file) return lines;
        bool open_line = false;
        int done = split_text_lines(file, [&](const TextLine& line) {
            EXPECT_EQ(line.continued, open_line);
            EXPECT_LE(line.text.size(), text_line_chars);
            if (!line.continued) lines.emplace_back();
            lines.back() += line.text;
            open_line = line.more;
        });
        EXPECT_FALSE(open_line) << "the last piece of a line had more set";
        text_close(file);
        if (result) *result = done;
        return lines;
    }
};
