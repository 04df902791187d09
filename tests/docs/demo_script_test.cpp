// scripts/demo as a newcomer runs it: its own help, and what it suggests after each way a
// run can end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Machine;
using testing_support::run_program;

const fs::path demo_script = fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "demo";
const std::string keep_advice = "Run scripts/demo --keep to keep the machine";

TEST(DemoScript, HelpShowsItsOwnOptions) {
    std::string output;
    ASSERT_EQ(run_program({demo_script.string(), "--help"}, output), 0) << output;
    EXPECT_EQ(output.rfind("usage: scripts/demo [--keep] [--machine DIR] [--hard-disk]", 0), 0u) << output;
    for (const char* option : {"--keep", "--machine DIR", "--hard-disk", "minstall --help"})
        EXPECT_NE(output.find(option), std::string::npos) << option << "\n" << output;
    EXPECT_EQ(output.find("--drive L=PATH"), std::string::npos) << output;  // not minstall's own help
}

// --keep is suggested only where the run installed what it was asked to, or a key script
// ran out part way.
TEST(DemoScript, KeepIsSuggestedOnlyAfterARunWorthKeeping) {
    struct Case {
        const char* what;
        const char* keys;
        int status;
        bool advice;
    };
    const Case cases[] = {
        {"Q at the introduction", "\"q\"", 0, true},
        {"Q at the prompt for diskette 2", "Enter Enter*5 Enter Enter \"q\" Enter Enter", 5, false},
        {"exit confirmed", "Enter Ctrl-C \"y\" Enter", 1, false},
        {"the script ran out", "Enter", 3, true},
    };
    // The build of this test, already up to date, rather than the source tree's build/.
    setenv("MINSTALL_BUILD", MINSTALL_BINARY_DIR, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine machine;
        const fs::path keys = machine.root() / "run.keys";
        std::ofstream(keys) << c.keys << "\n";
        std::string output;
        EXPECT_EQ(run_program({demo_script.string(), "--keys", keys.string()}, output), c.status) << output;
        EXPECT_NE(output.find("minstall ended with status " + std::to_string(c.status)), std::string::npos) << output;
        EXPECT_EQ(output.find(keep_advice) != std::string::npos, c.advice) << output;
    }
    unsetenv("MINSTALL_BUILD");
}

}  // namespace
