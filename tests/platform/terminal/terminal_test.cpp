// The terminal front end through a real terminal: the program runs in a tmux pane under a
// chosen terminal type and locale; every byte it sent comes back with pipe-pane.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "terminal_pane.h"

using namespace testing_support;

namespace {

TEST(Terminal, HelpNamesTheChangerKeysAndTheSizeNeeded) {
    std::string output;
    EXPECT_EQ(run_program({MINSTALL_BINARY, "--help"}, output), 0);
    for (const char* text : {"Ctrl-F4 or F12", "Ctrl-F3 or F11", "Ctrl-F5 or F10", "80 x 25", "80 x 26"})
        EXPECT_TRUE(contains(output, text)) << text;
}

TEST(Terminal, DialogueInARealTerminalAndTheTerminalComesBack) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    Machine machine;
    machine.make_boot_disk('C');
    Tmux tmux;
    Pane pane(tmux, machine, 80, 26, {}, two_diskettes_in_a(machine));

    // The banner, the introduction's pause, and the status line below the screen.
    ASSERT_TRUE(tmux.wait_for("the introduction", [&](const auto& rows) {
        return Tmux::row(rows, 0) == banner_top && Tmux::row(rows, 1) == banner_title &&
               contains(Tmux::text(rows), introduction_pause) &&
               contains(Tmux::row(rows, 25), "MV12M-OX-1") &&
               contains(Tmux::row(rows, 25), "Ctrl-F4/F12 next  Ctrl-F3/F11 back  Ctrl-F5/F10 eject");
    }));

    // Ctrl-F4 and F12 change the diskette in drive A; neither reaches the program.
    tmux.keys({"C-F4"});
    ASSERT_TRUE(tmux.wait_for("the second diskette", [](const auto& rows) {
        return contains(Tmux::row(rows, 25), "MV12M-OX-2");
    }));
    tmux.keys({"F12"});
    ASSERT_TRUE(tmux.wait_for("the first diskette again", [](const auto& rows) {
        return contains(Tmux::row(rows, 25), "MV12M-OX-1");
    }));
    EXPECT_FALSE(contains(Tmux::text(tmux.screen()), "Install the Mivra"));

    const std::string question = "Install the Mivra Oxan System files (Y/N)? Y";
    tmux.keys({"x"});
    ASSERT_TRUE(tmux.wait_for("the first question",
                              [&](const auto& rows) { return Tmux::row(rows, 5) == question; }));

    // Too small a terminal: a notice that says what is needed, keys dropped, the screen back
    // when it grows.
    tmux.resize(60, 20);
    ASSERT_TRUE(tmux.wait_for("the size notice", [](const auto& rows) {
        return contains(Tmux::text(rows), "Please make the terminal at least 80 x 25") &&
               contains(Tmux::text(rows), "Press Ctrl-C to end the program.");
    }));
    tmux.keys({"n"});
    tmux.resize(80, 26);
    ASSERT_TRUE(tmux.wait_for("the question again", [&](const auto& rows) {
        return Tmux::row(rows, 0) == banner_top && Tmux::row(rows, 5) == question &&
               contains(Tmux::row(rows, 25), "MV12M-OX-1");
    }));

    // Ctrl-C is the break key: the exit question, confirmed with y and Enter.
    tmux.keys({"C-c"});
    ASSERT_TRUE(tmux.wait_for("the exit question", [](const auto& rows) {
        return Tmux::row(rows, 6) == "Exit this program (Y/N)? N";
    }));
    tmux.keys({"y"});
    ASSERT_TRUE(tmux.wait_for("the answer Y", [](const auto& rows) {
        return Tmux::row(rows, 6) == "Exit this program (Y/N)? Y";
    }));
    tmux.keys({"Enter"});
    EXPECT_EQ(pane.status(), "1");

    // The terminal as it was: the same modes, the normal screen, and typed text echoed.
    EXPECT_TRUE(pane.modes_restored());
    EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
    tmux.keys({"typed-text", "Enter"});
    EXPECT_TRUE(tmux.wait_for("the echo", [](const auto& rows) {
        return contains(Tmux::text(rows), "typed-text\ntyped-text\n");
    }));
}

// Backspace and Del in a field send the cells they change and a cursor move back, nothing
// more: the value's blank end is not rewritten and the cursor does not visit it.
TEST(Terminal, BackspaceAndDelSendOnlyWhatTheyChange) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    Machine machine;
    machine.make_boot_disk('C');
    Tmux tmux;
    Pane pane(tmux, machine, 80, 26, {}, two_diskettes_in_a(machine));
    ASSERT_TRUE(tmux.wait_for("the introduction", at_introduction));
    go_to_destination_field(tmux);
    const auto field_holds = [&](const std::string& value) {
        return tmux.wait_for(value, [&](const auto& rows) {
            return Tmux::row(rows, 8) == std::string(destination_prompt) + value;
        });
    };
    tmux.keys({"End", "X"});
    ASSERT_TRUE(field_holds("C:\\MIVRAX"));
    const std::size_t before_backspace = bytes_until(pane, 0, "X").size();

    // Backspace, then a letter whose echo ends the bytes: between them, what Backspace sent.
    tmux.keys({"BSpace", "Y"});
    ASSERT_TRUE(field_holds("C:\\MIVRAY"));
    std::string sent = bytes_until(pane, before_backspace, "Y");
    const std::string backspace = sent.substr(0, sent.size() - 1);
    EXPECT_LE(backspace.size(), 4u) << "Backspace sent " << testing::PrintToString(backspace);

    // Left onto the Y, Del, and a letter again.
    tmux.keys({"Left", "DC", "Z"});
    ASSERT_TRUE(field_holds("C:\\MIVRAZ"));
    sent = bytes_until(pane, before_backspace + sent.size(), "Z");
    const std::string left_and_del = sent.substr(0, sent.size() - 1);
    EXPECT_LE(left_and_del.size(), 5u) << "Left and Del sent " << testing::PrintToString(left_and_del);

    confirm_exit(tmux);
    EXPECT_EQ(pane.status(), "1");
}

TEST(Terminal, TheSizeIsTheTerminalsOwnWhateverLinesAndColumnsInTheEnvironmentSay) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    // Sizes that would be refused, the second in another terminal type and locale.
    const std::vector<std::string> environments[] = {
        {"COLUMNS=60", "LINES=20"}, {"TERM=vt220", "LC_ALL=POSIX", "COLUMNS=100", "LINES=24"}};
    for (const std::vector<std::string>& environment : environments) {
        SCOPED_TRACE(environment.back());
        Machine machine;
        machine.make_boot_disk('C');
        Tmux tmux;
        Pane pane(tmux, machine, 80, 26, environment, two_diskettes_in_a(machine));
        ASSERT_TRUE(tmux.wait_for("the introduction and the status line", [](const auto& rows) {
            return at_introduction(rows) && contains(Tmux::row(rows, 25), "A: MV12M-OX-1 (1 of 2)");
        }));
        confirm_exit(tmux);
        EXPECT_EQ(pane.status(), "1");
    }
}

// How each terminal type sends the keys used below, and the locale it runs in.
struct TerminalType {
    std::string type;
    std::vector<std::string> locale;  // env arguments
    std::string swap;                 // its way of sending Ctrl-F4 or F12
    std::string home;
    std::string del;                  // empty: the terminal has no Delete key of its own
    std::string others;               // more of its keys that leave a field as it is
};

const TerminalType terminal_types[] = {
    {"xterm-256color", {"LANG=C.UTF-8"}, "\x1b[1;5S", "\x1b[H", "\x1b[3~", "\x1b[F\x1bOP\x1b[D\x1b[1;2C"},
    {"screen", {"LANG=C.UTF-8"}, "\x1b[1;5S", "\x1b[1~", "\x1b[3~", "\x1b[4~\x1bOP\x1bOD"},
    {"tmux-256color", {"LC_ALL=POSIX"}, "\x1b[1;5S", "\x1b[1~", "\x1b[3~", "\x1b[4~\x1b[1;5D"},
    {"linux", {"LANG=C"}, "\x1b[24~", "\x1b[1~", "\x1b[3~", "\x1b[4~\x1b[[A\x1b[[E\x1b[D"},
    {"vt100", {"LANG=C", "LC_ALL=C"}, "\x1b[24~", "\x1bOD\x1bOD\x1bOD", "", "\x1bOP\x1bOC\x1bOS"},
    {"vt220", {"LC_ALL=POSIX"}, "\x1b[24~", "\x1b[1~", "\x1b[3~", "\x1b[4~\x1b[17~\x1bOD"},
    {"rxvt-unicode", {"LANG=C.UTF-8"}, "\x1b[14^", "\x1b[7~", "\x1b[3~", "\x1b[8~\x1b[11~\x1bOd\x1b[c"},
};

// Sequences that no terminal key of the program sends: each must go whole.
const std::string foreign_sequences =
    "\x1b[25~" "\x1b[1;3A" "\x1b[?1;2c" "\x1b[200~" "\x1bOE" "\x1bx" "\x1b[1;5A" "\x1b[24;5~"
    "\x1b[34~" "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26z";

bool is_utf8(const TerminalType& t) {
    for (const std::string& setting : t.locale)
        if (contains(setting, "UTF-8")) return true;
    return false;
}

TEST(Terminal, EachTerminalTypeAndLocaleDecodesItsKeysAndSendsOnlyWhatItCanShow) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    for (const TerminalType& t : terminal_types) {
        SCOPED_TRACE("TERM=" + t.type);
        if (capability(t.type, "cup").empty()) {
            ADD_FAILURE() << "no terminfo entry for " << t.type;
            continue;
        }
        Machine machine;
        machine.make_boot_disk('C');
        Tmux tmux;
        std::vector<std::string> environment = {"TERM=" + t.type};
        environment.insert(environment.end(), t.locale.begin(), t.locale.end());
        Pane pane(tmux, machine, 80, 26, environment, two_diskettes_in_a(machine));
        ASSERT_TRUE(tmux.wait_for("the introduction", [](const auto& rows) {
            return at_introduction(rows) && contains(Tmux::row(rows, 25), "A: MV12M-OX-1 (1 of 2)");
        }));

        // The swap key as this terminal sends it.
        tmux.keys({"-l", t.swap});
        ASSERT_TRUE(tmux.wait_for("the second diskette", [](const auto& rows) {
            return contains(Tmux::row(rows, 25), "A: MV12M-OX-2 (2 of 2)");
        }));
        EXPECT_TRUE(at_introduction(tmux.screen()));

        // In a field: Home and Del (where the terminal has one) work; after a typed letter,
        // foreign sequences and keys that only move change nothing; the last letter typed
        // after Home shows where the cursor went.
        go_to_destination_field(tmux);
        tmux.keys({"-l", t.home + t.del + "E" + foreign_sequences + t.others + t.home + "F"});
        const std::string expected = std::string(destination_prompt) + (t.del.empty() ? "F:\\MIVRA" : "F\\MIVRA");
        EXPECT_TRUE(tmux.wait_for("the edited field", [&](const auto& rows) {
            return Tmux::row(rows, 8) == expected;
        }));

        // Each key typed into the field costs the terminal only a few bytes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t bytes_before = pane.bytes_sent().size();
        std::string typed = expected;
        typed.replace(std::string(destination_prompt).size() + 1, 4, "XYZW");
        tmux.keys({"-l", "XYZW"});
        EXPECT_TRUE(tmux.wait_for("the typed letters", [&](const auto& rows) {
            return Tmux::row(rows, 8) == typed;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LT(pane.bytes_sent().size() - bytes_before, 4u * 64u) << "bytes sent for four keys";
        confirm_exit(tmux);
        EXPECT_EQ(pane.status(), "1");
        EXPECT_TRUE(pane.modes_restored());
        // Nothing of the status line is left, also where the last screen stays.
        EXPECT_FALSE(contains(Tmux::text(tmux.screen()), "MV12M-OX-")) << Tmux::text(tmux.screen());

        const std::string bytes = pane.bytes_sent();
        if (is_utf8(t)) {
            EXPECT_TRUE(contains(bytes, "╔═══")) << "the banner in UTF-8";
        } else {
            EXPECT_FALSE(has_byte_above_7f(bytes)) << "a byte above 0x7F under a non-UTF-8 locale";
            // The banner's double lines come from the line-drawing set.
            const std::string enter_line_drawing = capability(t.type, "smacs");
            ASSERT_FALSE(enter_line_drawing.empty());
            EXPECT_TRUE(contains(bytes, enter_line_drawing + "lqqq")) << "no line drawing for the banner";
            // Each corner as the set has it: upper left and right, lower left and right.
            for (const char* corner : {"lqqq", "qqqk", "mqqq", "qqqj"}) EXPECT_TRUE(contains(bytes, corner)) << corner;
        }
    }
}

TEST(Terminal, WithoutATerminalTheProgramIsRefusedInOneLine) {
    Machine machine;
    std::string output;
    EXPECT_EQ(run_program({MINSTALL_BINARY, "--drive", "A=" + machine.drive('A').string()}, output), 2);
    EXPECT_EQ(output, "minstall: standard input and output must be a terminal (or use --keys FILE)\n");
}

TEST(Terminal, ATerminalThatCannotPlaceTheCursorOrIsTooSmallIsRefusedInOneLine) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    struct Refusal {
        std::vector<std::string> environment;
        int width;
        int height;
        std::string message;
    };
    const Refusal refusals[] = {
        {{"TERM=dumb"}, 80, 26, "minstall: TERM=dumb: this terminal cannot place the cursor (try --keys FILE)"},
        {{"-u", "TERM"}, 80, 26, "minstall: TERM is not set; say which terminal this is, e.g. TERM=xterm"},
        {{"TERM=no-such-terminal"}, 80, 26, "minstall: TERM=no-such-terminal: unknown terminal type (no terminfo entry)"},
        {{"TERM=xterm-256color"}, 79, 30,
         "minstall: the terminal has 79 x 30 cells; it must have at least 80 x 25 (80 x 26 also shows the "
         "diskette status line)"},
        {{"TERM=vt100", "LANG=C", "LC_ALL=C"}, 100, 24,
         "minstall: the terminal has 100 x 24 cells; it must have at least 80 x 25 (80 x 26 also shows the "
         "diskette status line)"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.message);
        Machine machine;
        Tmux tmux;
        Pane pane(tmux, machine, refusal.width, refusal.height, refusal.environment,
                  {"--drive", "A=" + machine.drive('A').string()});
        EXPECT_EQ(pane.status(), "2");
        const std::vector<std::string> rows = tmux.screen(true);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(Tmux::row(rows, 0).rfind(refusal.message, 0), 0u) << Tmux::text(rows);
        EXPECT_EQ(Tmux::row(rows, 1), "") << "more than one line";
        EXPECT_TRUE(pane.modes_restored());
    }
}

TEST(Terminal, ChangerInDriveBWithBackAndEjectInTheTitleOrTheStatusLine) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    // At exactly 80 x 25 the status is in the title; at 80 x 26 on its line, here on a
    // terminal without a title in a non-UTF-8 locale.
    struct Setup {
        std::vector<std::string> environment;
        int height;
    };
    const Setup setups[] = {{{"TERM=xterm-256color"}, 25}, {{"TERM=vt220", "LC_ALL=POSIX"}, 26}};
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.environment[0]);
        Machine machine;
        machine.make_boot_disk('C');
        const fs::path set = machine.root() / "set";
        std::string output;
        ASSERT_EQ(run_program({(fs::path(MINSTALL_BINARY_DIR) / "make_diskettes").string(), "--components",
                               (fs::path(MINSTALL_SOURCE_DIR) / "demo/components").string(), "--format",
                               "1.2M", "--folders", "--output", set.string()},
                              output),
                  0)
            << output;
        std::vector<std::string> arguments = {"--drive", "A=" + (set / "DISK1").string() + ",label=MV12M-OX-1,type=1.2M"};
        for (int n = 1; n <= 3; ++n)
            arguments.insert(arguments.end(), {"--drive", "B=" + (set / ("DISK" + std::to_string(n))).string() +
                                                              ",label=MV12M-OX-" + std::to_string(n) + ",type=1.2M"});
        arguments.insert(arguments.end(), {"--drive", "C=" + machine.drive('C').string()});
        Tmux tmux;
        Pane pane(tmux, machine, 80, setup.height, setup.environment, arguments);

        ASSERT_TRUE(tmux.wait_for("the introduction", at_introduction));
        // The line below the screen shows a drive's count after its label; the title, whose
        // end a title bar may cut off, before it.
        auto status_holds = [&](const std::string& line, const std::string& title) {
            if (setup.height == 25) return title_comes_to_hold(tmux, title);
            return tmux.wait_for(line, [&](const auto& rows) { return contains(Tmux::row(rows, 25), line); });
        };
        EXPECT_TRUE(status_holds("A: MV12M-OX-1  B: MV12M-OX-1 (1 of 3)  F12 next  F11 back  F10 eject",
                                 "A: MV12M-OX-1  B: 1 of 3 MV12M-OX-1  MINSTALL  Ctrl-F4/F12 next"));

        // Drive B as the source: the prompt for diskette 2 waits on B, and the keys work on B.
        tmux.keys({"x", "Enter", "Enter", "Enter", "Enter", "Enter"});
        ASSERT_TRUE(tmux.wait_for("the source field", [](const auto& rows) {
            return Tmux::row(rows, 7) == std::string(source_prompt) + "A";
        }));
        tmux.keys({"B", "Enter", "Enter"});
        ASSERT_TRUE(tmux.wait_for("the prompt for diskette 2", [](const auto& rows) {
            return contains(Tmux::text(rows), "Insert the disk labeled Mivra Oxan System Disk 2 in Drive B.");
        }));
        tmux.keys({"F12"});
        EXPECT_TRUE(status_holds("A: MV12M-OX-1  B: MV12M-OX-2 (2 of 3)", "A: MV12M-OX-1  B: 2 of 3 MV12M-OX-2"));
        tmux.keys({"F12"});
        EXPECT_TRUE(status_holds("B: MV12M-OX-3 (3 of 3)", "B: 3 of 3 MV12M-OX-3"));
        tmux.keys({"F11"});
        EXPECT_TRUE(status_holds("B: MV12M-OX-2 (2 of 3)", "B: 2 of 3 MV12M-OX-2"));
        tmux.keys({"C-F3"});
        EXPECT_TRUE(status_holds("B: MV12M-OX-1 (1 of 3)", "B: 1 of 3 MV12M-OX-1"));
        tmux.keys({"C-F3"});  // before the first comes the last
        EXPECT_TRUE(status_holds("B: MV12M-OX-3 (3 of 3)", "B: 3 of 3 MV12M-OX-3"));
        tmux.keys({"F10"});
        EXPECT_TRUE(status_holds("A: MV12M-OX-1  B: no diskette", "A: MV12M-OX-1  B: no diskette  MINSTALL"));
        tmux.keys({"x"});
        ASSERT_TRUE(tmux.wait_for("drive B not ready", [](const auto& rows) {
            return contains(Tmux::text(rows), "Drive B is not ready.");
        }));
        tmux.keys({"C-F5"});  // already out: nothing changes
        tmux.keys({"C-F4"});
        EXPECT_TRUE(status_holds("B: MV12M-OX-1 (1 of 3)", "B: 1 of 3 MV12M-OX-1"));
        tmux.keys({"C-F4"});
        EXPECT_TRUE(status_holds("B: MV12M-OX-2 (2 of 3)", "B: 2 of 3 MV12M-OX-2"));
        tmux.keys({"x"});
        ASSERT_TRUE(tmux.wait_for("diskette 2 copied", [](const auto& rows) {
            return contains(Tmux::text(rows), "Copying Mivra Oxan System Disk 2") ||
                   contains(Tmux::text(rows), "Mivra Oxan System Disk 3");
        }));
        EXPECT_FALSE(contains(Tmux::text(tmux.screen()), "Incorrectly labeled disk."));
        confirm_exit(tmux);
        EXPECT_EQ(pane.status(), "1");
    }
}

// After the end, a terminal without a title stack shows no diskette status in its title
// (the bytes reach their file a moment after the program has ended).
void expect_no_status_left_without_a_stack(const Pane& pane) {
    std::string kept;
    for (auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(poll_interval))
        if (!contains(kept = title_without_a_stack(pane.bytes_sent(), "the shell's title"), "MINSTALL")) break;
    EXPECT_FALSE(contains(kept, "MINSTALL")) << "a terminal without a title stack keeps \"" << kept << "\"";
}

// What a key changes comes first in the title ("A: 2 of 2 ..."), for title bars that show
// only its start (tmux's status bar shows 21 characters); at the end a terminal with a title
// stack (tmux) has the title it had before, neither ours nor a blank one, and one without it
// (urxvt, st, GNU screen) keeps none of the diskette status.
TEST(Terminal, AtExactly80x25TheTitleShowsTheDiskettesAndIsGivenBackAtTheEnd) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    // terminfo's own status line that is the title (tmux-256color, rxvt-unicode, st), and the
    // xterm title of a terminal family (screen, rxvt, mlterm), in a non-UTF-8 locale.
    const std::vector<std::string> environments[] = {{"TERM=tmux-256color", "LC_ALL=POSIX"},
                                                     {"TERM=rxvt-unicode", "LC_ALL=POSIX"},
                                                     {"TERM=st-256color", "LC_ALL=POSIX"},
                                                     {"TERM=rxvt", "LC_ALL=POSIX"},
                                                     {"TERM=mlterm", "LC_ALL=POSIX"},
                                                     {"TERM=screen", "LANG=C", "LC_ALL=C"}};
    for (const std::vector<std::string>& environment : environments) {
        SCOPED_TRACE(environment[0]);
        Machine machine;
        machine.make_boot_disk('C');
        Tmux tmux;
        Pane pane(tmux, machine, 80, 25, environment, two_diskettes_in_a(machine), "the shell's title");
        ASSERT_TRUE(tmux.wait_for("the introduction", at_introduction));
        EXPECT_TRUE(title_comes_to_hold(
            tmux, "A: 1 of 2 MV12M-OX-1  MINSTALL  Ctrl-F4/F12 next  Ctrl-F3/F11 back  Ctrl-F5/F10 eject"));
        tmux.keys({"F12"});
        EXPECT_TRUE(title_comes_to_hold(tmux, "A: 2 of 2 MV12M-OX-2  MINSTALL"));
        EXPECT_TRUE(at_introduction(tmux.screen()));
        confirm_exit(tmux);
        EXPECT_EQ(pane.status(), "1");
        EXPECT_EQ(tmux.format("#{pane_title}"), "the shell's title");
        expect_no_status_left_without_a_stack(pane);
    }
}

// A run ended by a signal at exactly 80 x 25 gives the title back as an ordinary end does.
TEST(Terminal, ATerminationAt80x25GivesTheTitleBackToo) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    Machine machine;
    machine.make_boot_disk('C');
    Tmux tmux;
    Pane pane(tmux, machine, 80, 25, {"TERM=tmux-256color"}, two_diskettes_in_a(machine), "the shell's title");
    ASSERT_TRUE(tmux.wait_for("the introduction", at_introduction));
    EXPECT_TRUE(title_comes_to_hold(tmux, "A: 1 of 2 MV12M-OX-1  MINSTALL"));
    const pid_t pid = program_pid(tmux);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(pane.status(), std::to_string(128 + SIGTERM));
    EXPECT_EQ(tmux.format("#{pane_title}"), "the shell's title");
    expect_no_status_left_without_a_stack(pane);
}

}  // namespace
