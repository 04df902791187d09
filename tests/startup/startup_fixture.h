// The in-process machine for running the start-up file routines, and their lines read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "startup/startup.h"
#include "support/machine_fixture.h"

class StartupTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        home_dir = "C:\\MIVRA";
        startup_files_altered = 0;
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
