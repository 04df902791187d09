// The command line: help, version, and every kind of bad input refused with one line and
// status 2 before anything runs.
#include <gtest/gtest.h>

#include <fstream>

#include "support/run.h"

using namespace testing_support;

namespace {

TEST(CommandLine, HelpAndVersion) {
    std::string output;
    EXPECT_EQ(run_program({MINSTALL_BINARY, "--help"}, output), 0);
    EXPECT_NE(output.find("--drive L=PATH"), std::string::npos);
    const std::string help = output;
    EXPECT_EQ(run_program({MINSTALL_BINARY, "-h"}, output), 0);
    EXPECT_EQ(output, help);
    EXPECT_EQ(run_program({MINSTALL_BINARY, "--version"}, output), 0);
    EXPECT_EQ(output, "minstall 2.0\n");
}

TEST(CommandLine, BadInputIsRefusedWithOneLine) {
    Machine machine;
    const std::string a = "A=" + machine.drive('A').string();
    const std::string keys = (machine.root() / "keys").string();
    const std::string bad_keys = (machine.root() / "bad-keys").string();
    std::ofstream(keys) << "Enter\n";
    std::ofstream(bad_keys) << "Enter\n\"ok\" Entr\n";
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate"},
        {"--drive", a, "--adapter", "hercules", "--keys", keys},
        {"--drive", a, "--date", "2026-02-30", "--keys", keys},
        {"--drive", a, "--start-drive", "1", "--keys", keys},
        {"--drive", a, "--start-drive", "D", "--keys", keys},
        {"--drive", a, "--env", "=x", "--keys", keys},
        {"--drive", a, "--keys", (machine.root() / "missing").string()},
        {"--drive", a, "--keys", bad_keys},
        {"--drive", a, "--keys", machine.root().string()},  // a directory is no script
        {"--drive", a, "--keys"},
        {"--drive", a, "--keys", keys, "--log", (machine.root() / "no-such-folder" / "run.log").string()},
        {"--drive", a, "--keys", keys, "--cast", machine.root().string()},
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> argv = {MINSTALL_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string output;
        EXPECT_EQ(run_program(argv, output), 2) << arguments[arguments.size() > 2 ? 2 : 0];
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_EQ(output.rfind("minstall: ", 0), 0u) << output;
    }
}

// The writer of a script that runs out learns where from the last line on the screen.
TEST(CommandLine, KeyScriptThatRunsOutSaysWhere) {
    Machine machine;
    machine.write('A', "MINSTALL.EXE", "");
    const RunResult run = run_minstall(machine, {"--drive", "A=" + machine.drive('A').string()}, "");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.error_output,
              "minstall: key script ran out at: Press Q to quit or any other key to continue...\n");
    ASSERT_FALSE(run.screens.empty());
    EXPECT_TRUE(run.last().contains("Press Q to quit or any other key to continue..."));
}

TEST(CommandLine, KeyScriptErrorNamesItsLine) {
    Machine machine;
    const std::string bad_keys = (machine.root() / "bad-keys").string();
    std::ofstream(bad_keys) << "Enter # a comment \"\n\"ok\" Entr\n";
    std::string output;
    EXPECT_EQ(run_program({MINSTALL_BINARY, "--drive", "A=" + machine.drive('A').string(), "--keys", bad_keys},
                          output),
              2);
    EXPECT_NE(output.find("line 2"), std::string::npos) << output;
    EXPECT_NE(output.find("Entr"), std::string::npos) << output;
}

// Scripts that cannot be run as written: refused at once, on one line, with status 2; a
// control byte of the script is shown escaped, never sent to the terminal.
TEST(CommandLine, MalformedKeyScriptsAreRefusedAtOnce) {
    struct Case {
        const char* what;
        std::string script;
        std::string message;
    };
    const Case cases[] = {
        {"a repeat that would fill memory", "\"" + std::string(2000, 'x') + "\"*999999",
         "line 1: the script would hold more than 1000000 keystrokes"},
        {"repeats that add up", "Enter*999999\nEnter*999999", "line 2: the script would hold more than"},
        {"a control byte", "Enter\n\x1b[31mred", "line 2: unknown token '\\x1B[31mred'"},
        {"a form feed inside a token", "En\fter", "line 1: unknown token 'En\\x0Cter'"},
        {"a medium that is not in the changer", "Enter Insert:A=9", "Insert:A=9 names medium 9, but drive A holds 2"},
        {"a drive without a changer", "Enter\nSwap:B", "line 2: drive B is no diskette drive given with --drive"},
        {"ejecting a fixed disk", "Eject:C", "line 1: drive C is no diskette drive given with --drive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine machine;
        const std::string keys = (machine.root() / "keys").string();
        std::ofstream(keys, std::ios::binary) << c.script;
        std::string output;
        EXPECT_EQ(run_program({MINSTALL_BINARY, "--drive", "A=" + machine.drive('A').string(), "--drive",
                               "A=" + machine.drive('B').string(), "--drive", "C=" + machine.drive('C').string(),
                               "--keys", keys},
                              output),
                  2);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_EQ(std::count_if(output.begin(), output.end(), [](char ch) { return ch != '\n' && (ch < 32 || ch > 126); }),
                  0)
            << output;
    }
}

TEST(CommandLine, WithoutKeysATerminalIsNeeded) {
    Machine machine;
    std::string output;
    EXPECT_EQ(run_program({MINSTALL_BINARY, "--drive", "A=" + machine.drive('A').string()}, output), 2);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

}  // namespace
