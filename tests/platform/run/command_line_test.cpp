// The command line: help, version, and every kind of bad input refused with one line and
// status 2 before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/disk_images.h"
#include "support/run.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

TEST(CommandLine, HelpAndVersion) {
    std::string output;
    EXPECT_EQ(run_program({MINSTALL_BINARY, "--help"}, output), 0);
    EXPECT_NE(output.find("--drive L=PATH"), std::string::npos);
    const std::string help = output;
    EXPECT_EQ(run_program({MINSTALL_BINARY, "-h"}, output), 0);
    EXPECT_EQ(output, help);
    EXPECT_EQ(run_program({MINSTALL_BINARY, "--version"}, output), 0);
    EXPECT_EQ(output, "minstall " MINSTALL_VERSION "\n");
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
        {"--drive", a, "--keys", keys, "--cast-delay", "11"},
        {"--drive", a, "--keys", keys, "--cast-delay", ".5"},
        {"--drive", a, "--keys", keys, "--cast-delay", "0.1234"},
        {"--drive", a, "--keys", keys, "--cast-delay", "-1"},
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
        std::vector<std::string> extra = {};
    };
    const Case cases[] = {
        {"a repeat that would fill memory", "\"" + std::string(2000, 'x') + "\"*999999",
         "line 1: the script would hold more than 1000000 keystrokes"},
        {"repeats that add up", "Enter*999999\nEnter*999999", "line 2: the script would hold more than"},
        {"a control byte", "Enter\n\x1b[31mred", "line 2: unknown token '\\x1B[31mred'"},
        {"a form feed inside a token", "Enter\nEn\fter", "line 2: unknown token 'En\\x0Cter'"},
        {"a medium that is not in the changer", "Enter Insert:A=9", "Insert:A=9 names medium 9, but drive A holds 2"},
        {"a drive that was not given", "Enter\nSwap:B", "line 2: Swap:B: there is no drive B; give its diskettes with --drive B=PATH"},
        {"ejecting a fixed disk", "Eject:C", "line 1: Eject:C: drive C is a fixed disk; only A and B take diskettes"},
        {"a repeat of none", "Enter*0", "line 1: 'Enter*0' repeats its key 0 times; a repeat count starts at 1"},
        {"a token too long to hold", "Enter \"" + std::string(5000, 'x') + "\"", "line 1: a token longer than 4096 characters"},
        {"a long bad token is shown cut", "Enter " + std::string(100, 'y'), "line 1: unknown token '" + std::string(40, 'y') + "...'"},
        {"medium number 0", "Enter Insert:A=0", "line 1: unknown token 'Insert:A=0'"},
        {"a medium number of five digits", "Enter Insert:A=10000", "line 1: unknown token 'Insert:A=10000'"},
        {"a repeat one past the most keystrokes", "Enter Enter*1000000", "line 1: the script would hold more than 1000000 keystrokes"},
        {"a repeat count of many digits", "Enter*99999999999999999999999", "line 1: the script would hold more than 1000000 keystrokes"},
        {"a repeat without a count", "Enter Enter*", "line 1: bad repeat count in 'Enter*'"},
        {"a first token with a bad count", "Enter*x", "line 1: bad repeat count in 'Enter*x'"},
        {"a first word that is no token, with a count", "hunter2*x",
         "line 1: unknown token (the file does not begin as a key script; its text is not shown)"},
        {"a first word that is no token, repeated 0 times", "hunter2*0",
         "line 1: unknown token (the file does not begin as a key script; its text is not shown)"},
        {"a changer without a medium to swap in", "Enter Swap:B", "line 1: drive B has no medium to swap in", {"--drive", "B="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine machine;
        const std::string keys = (machine.root() / "keys").string();
        std::ofstream(keys, std::ios::binary) << c.script;
        std::string output;
        std::vector<std::string> argv = {MINSTALL_BINARY, "--drive", "A=" + machine.drive('A').string(), "--drive",
                                         "A=" + machine.drive('B').string(), "--drive", "C=" + machine.drive('C').string(),
                                         "--keys", keys};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(run_program(argv, output), 2);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_EQ(std::count_if(output.begin(), output.end(), [](char ch) { return ch != '\n' && (ch < 32 || ch > 126); }),
                  0)
            << output;
    }
}

// A key script that names some other file, the first line of which might be a secret: no
// line of it reaches the message.
TEST(CommandLine, AFileThatIsNoKeyScriptIsNotQuoted) {
    Machine machine;
    const fs::path secret = machine.root() / "secret";
    std::ofstream(secret) << "# not a comment here\nhunter2-password\nmore\n";
    const fs::path keys = machine.root() / "keys";
    fs::create_symlink(secret, keys);
    std::string output;
    EXPECT_EQ(run_program({MINSTALL_BINARY, "--drive", "A=" + machine.drive('A').string(), "--keys", keys.string()}, output), 2);
    EXPECT_EQ(output.find("hunter2"), std::string::npos) << output;
    EXPECT_NE(output.find("line 2"), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

// What the command line makes the program hold is bounded before it is held.
TEST(CommandLine, InputsPastTheirBoundsAreRefused) {
    Machine machine;
    const std::string a = "A=" + machine.drive('A').string();
    std::vector<std::string> many = {MINSTALL_BINARY};
    for (int n = 0; n < 129; ++n) many.insert(many.end(), {"--drive", a});
    many.insert(many.end(), {"--keys", "/dev/null"});
    struct Case {
        std::vector<std::string> argv;
        std::string message;
    };
    const Case cases[] = {
        {{MINSTALL_BINARY, "--drive", a, "--keys", "/dev/zero"},
         "minstall: --keys /dev/zero: longer than 16 MiB, too long for a key script\n"},
        {many, "minstall: more than 128 --drive options\n"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(run_program(c.argv, output), 2);
        EXPECT_EQ(output, c.message);
    }
}

// Each documented limit holds exactly: the limit itself is taken, one past it refused with
// one line. Each run that is taken quits at the introduction.
TEST(CommandLine, EveryLimitIsTakenAtItselfAndRefusedOnePast) {
    Machine machine;
    const std::string a = "A=" + machine.drive('A').string();
    const std::string cast = (machine.root() / "run.cast").string();
    // A script of exactly bytes bytes that quits: "q", then a comment filling the rest.
    const auto sized_script = [](std::size_t bytes) { return "\"q\"\n#" + std::string(bytes - 5, 'x'); };
    const auto quoted = [](std::size_t characters) { return "\"" + std::string(characters - 2, 'q') + "\""; };
    const auto drives = [&](int count) {
        std::vector<std::string> arguments;
        for (int n = 0; n < count; ++n) arguments.insert(arguments.end(), {"--drive", a});
        return arguments;
    };
    // A DOSBox configuration of exactly bytes bytes that mounts drive A.
    const auto sized_conf = [&](const char* name, std::size_t bytes) {
        const fs::path conf = machine.root() / name;
        std::string text = "[autoexec]\nmount a \"" + machine.drive('A').string() + "\"\n#";
        write_host_file(conf, text + std::string(bytes - text.size(), 'x'));
        return std::vector<std::string>{"--dosbox-conf", conf.string()};
    };
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> arguments;
        std::string refusal;  // "" when taken
    };
    const Case cases[] = {
        {"1,000,000 keystrokes", "\"q\" Enter*999999", {}, ""},
        {"1,000,000 keystrokes by one repeat", "\"q\"*1000000", {}, ""},
        {"1,000,001 keystrokes", "\"q\" Enter*999999 Tab", {}, "minstall: key script line 1: the script would hold more than 1000000 keystrokes\n"},
        {"a script of 16 MiB", sized_script(16 * 1024 * 1024), {}, ""},
        {"a script of 16 MiB and a byte", sized_script(16 * 1024 * 1024 + 1), {}, "longer than 16 MiB, too long for a key script\n"},
        {"a token of 4,096 characters", quoted(4096), {}, ""},
        {"a token of 4,097 characters", quoted(4097), {}, "minstall: key script line 1: a token longer than 4096 characters\n"},
        {"128 --drive options", "\"q\"", drives(128), ""},
        {"129 --drive options", "\"q\"", drives(129), "minstall: more than 128 --drive options\n"},
        {"the first DOS date", "\"q\"", {"--date", "1980-01-01"}, ""},
        {"the day before it", "\"q\"", {"--date", "1979-12-31"}, "minstall: --date 1979-12-31: not a date YYYY-MM-DD from 1980 to 2107\n"},
        {"the last DOS date", "\"q\"", {"--date", "2107-12-31"}, ""},
        {"the day after it", "\"q\"", {"--date", "2108-01-01"}, "minstall: --date 2108-01-01: not a date YYYY-MM-DD from 1980 to 2107\n"},
        {"a leap day", "\"q\"", {"--date", "2000-02-29"}, ""},
        {"no leap day in 2100", "\"q\"", {"--date", "2100-02-29"}, "minstall: --date 2100-02-29: not a date YYYY-MM-DD from 1980 to 2107\n"},
        {"the longest cast delay", "\"q\"", {"--cast", cast, "--cast-delay", "10"}, ""},
        {"a millisecond more", "\"q\"", {"--cast", cast, "--cast-delay", "10.001"}, "minstall: --cast-delay 10.001: give seconds from 0 to 10, such as 0.3\n"},
        {"no delay", "\"q\"", {"--cast", cast, "--cast-delay", "0"}, ""},
        {"the shortest delay", "\"q\"", {"--cast", cast, "--cast-delay", "0.001"}, ""},
        {"a DOSBox configuration of 1 MiB", "\"q\"", sized_conf("whole.conf", 1024 * 1024), ""},
        {"a DOSBox configuration of 1 MiB and a byte", "\"q\"", sized_conf("large.conf", 1024 * 1024 + 1),
         "large.conf: larger than 1024 KiB, too large for a configuration\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string keys = (machine.root() / "keys").string();
        write_host_file(keys, c.script);
        std::vector<std::string> argv = {MINSTALL_BINARY, "--keys", keys};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        if (c.arguments.empty() || (c.arguments[0] != "--drive" && c.arguments[0] != "--dosbox-conf"))
            argv.insert(argv.end(), {"--drive", a});
        std::string output;
        EXPECT_EQ(run_program(argv, output), c.refusal.empty() ? 0 : 2) << output;
        if (c.refusal.empty()) {
            EXPECT_EQ(output, "");
        } else {
            EXPECT_TRUE(output.ends_with(c.refusal)) << output;
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        }
    }
}

// Two records never share a file, whichever two options name it and by whatever name;
// devices that keep nothing may take several.
TEST(CommandLine, TwoRecordsInOneFileAreRefused) {
    Machine machine;
    const std::string keys = (machine.root() / "keys").string();
    std::ofstream(keys) << "\"q\"\n";
    const fs::path folder = machine.root() / "records";
    fs::create_directories(folder);
    write_host_file(folder / "old.log", "kept\n");
    fs::create_hard_link(folder / "old.log", folder / "other name.log");
    fs::create_symlink("new.log", folder / "link.log");
    struct Case {
        std::vector<std::string> outputs;
        std::string message;  // "" when taken
    };
    const std::string f = folder.string() + "/";
    const Case cases[] = {
        {{"--log", f + "new.log", "--screen", f + "new.log"}, "minstall: --log " + f + "new.log: is also the file of --screen"},
        {{"--screen", f + "new.log", "--cast", f + "../records/./new.log"},
         "minstall: --cast " + f + "../records/./new.log: is also the file of --screen"},
        {{"--cast", f + "link.log", "--log", f + "new.log"}, "minstall: --cast " + f + "link.log: is also the file of --log"},
        {{"--log", f + "old.log", "--cast", f + "other name.log"}, "minstall: --cast " + f + "other name.log: is also the file of --log"},
        {{"--screen", f + "a.scr", "--log", f + "a.log", "--cast", f + "a.scr"}, "minstall: --cast " + f + "a.scr: is also the file of --screen"},
        {{"--screen", "/dev/null", "--log", "/dev/null", "--cast", "/dev/null"}, ""},
        {{"--screen", f + "a.scr", "--log", f + "a.log", "--cast", f + "a.cast"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs[1] + " " + c.outputs[3]);
        std::vector<std::string> argv = {MINSTALL_BINARY, "--drive", "A=" + machine.drive('A').string(), "--keys", keys};
        argv.insert(argv.end(), c.outputs.begin(), c.outputs.end());
        std::string output;
        EXPECT_EQ(run_program(argv, output), c.message.empty() ? 0 : 2) << output;
        EXPECT_EQ(output, c.message.empty() ? "" : c.message + "; each record needs a file of its own\n");
        EXPECT_EQ(read_host_file(folder / "old.log"), "kept\n");
        if (!c.message.empty()) {
            EXPECT_FALSE(fs::exists(folder / "new.log"));
        }
    }
}

// An output option never writes over what a drive holds: a drive's image, a file in a
// drive's folder (also through a link), the key script, or a device that is no terminal.
TEST(CommandLine, OutputsThatWouldHarmADriveAreRefused) {
    Machine machine;
    const std::string image = testing_support::make_hard_disk(machine.root() / "hd.img", 16, false).image.string();
    ASSERT_FALSE(image.empty());
    const auto image_bytes = fs::file_size(image);
    machine.write('C', "CONFIG.SYS", "FILES=20\r\n");
    const std::string keys = (machine.root() / "keys").string();
    std::ofstream(keys) << "\"Q\"\n";
    fs::create_symlink(machine.drive('C') / "CONFIG.SYS", machine.root() / "link.log");
    fs::create_symlink(machine.drive('C') / "NEW.TXT", machine.root() / "dangling.log");
    fs::create_hard_link(machine.drive('C') / "CONFIG.SYS", machine.root() / "hard.log");
    const std::vector<std::string> drives = {"--drive", "A=" + machine.drive('A').string(), "--drive",
                                             "C=" + machine.drive('C').string(), "--drive", "D=" + image};
    struct Case {
        std::string option, path, message;
    };
    const Case cases[] = {
        {"--log", image, "is the image of drive D"},
        {"--log", image + ".journal", "is the journal of drive D's image"},
        {"--log", (machine.drive('C') / "CONFIG.SYS").string(), "lies in the folder of drive C"},
        {"--screen", (machine.drive('C') / "SUB" / ".." / "NEW.TXT").string(), "lies in the folder of drive C"},
        {"--cast", (machine.root() / "link.log").string(), "lies in the folder of drive C"},
        {"--log", (machine.root() / "dangling.log").string(), "lies in the folder of drive C"},
        {"--screen", (machine.root() / "hard.log").string(), "lies in the folder of drive C"},
        {"--screen", keys, "is the key script"},
        {"--log", "/dev/zero", "a device; an output goes to a file, a terminal or /dev/null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.path);
        std::vector<std::string> argv = {MINSTALL_BINARY};
        argv.insert(argv.end(), drives.begin(), drives.end());
        argv.insert(argv.end(), {"--keys", keys, c.option, c.path});
        std::string output;
        EXPECT_EQ(run_program(argv, output), 2);
        EXPECT_EQ(output, "minstall: " + c.option + " " + c.path + ": " + c.message +
                              (c.message.starts_with("lies") ? "; choose a file outside every drive" : "") + "\n");
    }
    EXPECT_EQ(fs::file_size(image), image_bytes);
    EXPECT_EQ(machine.read('C', "CONFIG.SYS"), "FILES=20\r\n");
    EXPECT_EQ(read_host_file(keys), "\"Q\"\n");
    EXPECT_FALSE(fs::exists(image + ".journal") || machine.exists('C', "NEW.TXT"));
    // The DOSBox configuration that set the drives up is no output either.
    const std::string conf = (machine.root() / "dosbox.conf").string();
    std::ofstream(conf) << "[autoexec]\n";
    std::string conf_output;
    EXPECT_EQ(run_program({MINSTALL_BINARY, "--dosbox-conf", conf, "--drive", "A=" + machine.drive('A').string(),
                           "--keys", keys, "--log", conf},
                          conf_output),
              2);
    EXPECT_EQ(conf_output, "minstall: --log " + conf + ": is the DOSBox configuration\n");
    EXPECT_EQ(read_host_file(conf), "[autoexec]\n");
    // /dev/null takes any output.
    std::vector<std::string> argv = {MINSTALL_BINARY, "--drive", "A=" + machine.drive('A').string(), "--keys", keys,
                                     "--log", "/dev/null", "--screen", "/dev/null"};
    std::string output;
    EXPECT_EQ(run_program(argv, output), 0) << output;
}

// An output refused for a drive is refused before any drive is mounted: a file beside an
// image where its journal goes, which mounting would set aside, stays as it is, whether the
// drives come from --drive, --disk or a DOSBox configuration.
TEST(CommandLine, AnOutputRefusedForADriveTouchesNoJournal) {
    Machine machine;
    const std::string image = testing_support::make_hard_disk(machine.root() / "hd.img", 16, true).image.string();
    ASSERT_FALSE(image.empty());
    const std::string keys = (machine.root() / "keys").string();
    std::ofstream(keys) << "\"Q\"\n";
    const std::string conf = (machine.root() / "dosbox.conf").string();
    std::ofstream(conf) << "[autoexec]\nmount c \"" << machine.drive('C').string() << "\"\n";
    const std::string in_c = (machine.drive('C') / "run.log").string();
    const std::vector<std::vector<std::string>> setups = {
        {"--drive", "C=" + machine.drive('C').string(), "--drive", "D=" + image},
        {"--disk", image, "--drive", "Q=" + machine.drive('C').string()},
        {"--dosbox-conf", conf, "--drive", "D=" + image},
    };
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup[0]);
        std::ofstream(image + ".journal", std::ios::binary | std::ios::trunc) << "the user's own notes";
        std::vector<std::string> argv = {MINSTALL_BINARY, "--drive", "A=" + machine.drive('A').string()};
        argv.insert(argv.end(), setup.begin(), setup.end());
        argv.insert(argv.end(), {"--keys", keys, "--log", in_c});
        std::string output;
        EXPECT_EQ(run_program(argv, output), 2);
        EXPECT_NE(output.find("minstall: --log " + in_c + ": lies in the folder of drive "), std::string::npos) << output;
        EXPECT_EQ(read_host_file(image + ".journal"), "the user's own notes");
        EXPECT_FALSE(fs::exists(image + ".journal.1"));
        EXPECT_FALSE(fs::exists(in_c));
    }
}

// What a first run without the right drives is told: what to give, in the words of the
// options it has to use.
TEST(CommandLine, MissingOrWrongDrivesSayWhatToGive) {
    Machine machine;
    const std::string keys = (machine.root() / "keys").string();
    std::ofstream(keys) << "Enter\n";
    const std::string c = machine.drive('C').string();
    std::filesystem::create_directories(machine.root() / "set,one");
    const std::string comma_folder = (machine.root() / "set,one").string();
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {"no drive at all", {},
         "minstall: no drive was given: the distribution diskettes go in drive A (--drive A=PATH) and the hard "
         "disk is C (--drive C=PATH); try --help"},
        {"no drive A", {"--drive", "C=" + c},
         "minstall: the program starts from drive A, and no medium was given for it: use --drive A=PATH, or "
         "--start-drive for another drive"},
        {"a start drive given without a medium", {"--drive", "C=" + c, "--start-drive", "D"},
         "minstall: --start-drive D: no medium was given for that drive (use --drive)"},
        {"a hard disk that is not there", {"--drive", "C=" + c + "/hd.img"},
         "minstall: --drive C=" + c + "/hd.img: no such file or folder; drive C takes a folder, a hard-disk image or a "
         "FAT volume image"},
        {"a diskette that is not there", {"--drive", "A=" + c + "/DISK1.IMG"},
         "minstall: --drive A=" + c + "/DISK1.IMG: no such file or folder; drive A takes a folder, a FAT diskette "
         "image, an ImageDisk .IMD file or a TeleDisk .TD0 file"},
        {"a folder with a comma, unquoted", {"--drive", "A=" + comma_folder},
         "minstall: --drive A=" + comma_folder + ": no such file or folder; drive A takes a folder, a FAT diskette "
         "image, an ImageDisk .IMD file or a TeleDisk .TD0 file (a comma ends the path: give a path that holds one in double quotes, "
         "A=\"PATH\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {MINSTALL_BINARY};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        argv.insert(argv.end(), {"--keys", keys});
        std::string output;
        EXPECT_EQ(run_program(argv, output), 2) << output;
        EXPECT_EQ(output, c.message + "\n");
    }
    // Quoted, the folder is drive A, its options after the closing quote.
    std::string output;
    EXPECT_EQ(run_program({MINSTALL_BINARY, "--drive", "A=\"" + comma_folder + "\",label=MV12M-OX-1", "--keys", keys},
                          output),
              3)
        << output;
}

TEST(CommandLine, WithoutKeysATerminalIsNeeded) {
    Machine machine;
    std::string output;
    EXPECT_EQ(run_program({MINSTALL_BINARY, "--drive", "A=" + machine.drive('A').string()}, output), 2);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

}  // namespace
