// The documentation that users run or read: every example key script runs against the demo
// set with the status it promises, and the manual page renders and names every option.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Machine;
using testing_support::read_host_file;
using testing_support::RunResult;
using testing_support::run_minstall;
using testing_support::run_program;

const fs::path source_dir = MINSTALL_SOURCE_DIR;

// The demo components as the build puts them together where it does, else as the source
// holds them.
fs::path demo_components() {
    // The build folder is looked for at each call. If it is absent, the source folder is returned
    // without its own existence being checked, so a missing demo set shows up only when
    // make_diskettes is run on it.
    const fs::path built = fs::path(MINSTALL_BINARY_DIR) / "demo" / "components";
    return fs::exists(built) ? built : source_dir / "demo" / "components";
}

// The machine of scripts/demo: the demo set on 1.2M diskette images in drive A's changer,
// a boot disk C with CONFIG.SYS and AUTOEXEC.BAT.
std::vector<std::string> make_demo_machine(const Machine& machine) {
    // The returned arguments are host paths to the images and to the C folder of this machine, so
    // they belong to this one machine and can be passed to several runs on it.
    machine.make_boot_disk();
    fs::create_directories(machine.drive('C') / "DOS");
    machine.write('C', "CONFIG.SYS", "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=20\r\nBUFFERS=20\r\n");
    machine.write('C', "AUTOEXEC.BAT", "@ECHO OFF\r\nPROMPT $P$G\r\nPATH=C:\\DOS\r\n");
    const fs::path diskettes = machine.root() / "diskettes";
    std::string output;
    // EXPECT is used because ASSERT can only stand in a function that returns void. A failed build
    // of the images is recorded with its output, but the function still goes on and returns its
    // arguments.
    EXPECT_EQ(run_program({std::string(MINSTALL_BINARY_DIR) + "/make_diskettes", "--components",
                           demo_components().string(), "--format", "1.2M", "--output",
                           diskettes.string()},
                          output),
              0)
        << output;
    std::vector<std::string> args;
    // Drive A is named three times, once for each image, and the order of the arguments is the
    // order of the diskettes: DISK1.IMG, DISK2.IMG, DISK3.IMG.
    for (int n = 1; n <= 3; ++n) {
        args.push_back("--drive");
        args.push_back("A=" + (diskettes / ("DISK" + std::to_string(n) + ".IMG")).string());
    }
    args.push_back("--drive");
    args.push_back("C=" + machine.drive('C').string());
    return args;
}

// A comment line "# Key: value" of an example, or "".
std::string header_value(const std::string& script, const std::string& key) {
    // With multiline, ^ and $ match at each line of the script, and the first matching line wins.
    // The key goes into the pattern unescaped, so it must hold no regex characters. "# Status: 0"
    // gives "0" for the key "Status"; a line with nothing after the colon gives "", just as a
    // missing line does.
    const std::regex line("^# " + key + ": *(.*)$", std::regex::multiline);
    std::smatch match;
    return std::regex_search(script, match, line) ? match[1].str() : std::string();
}

TEST(Examples, EveryExampleRunsWithTheStatusItPromises) {
    int examples = 0;
    // The directory is walked in no fixed order, so no example may count on another having run
    // before it. One that needs an earlier run says so in its "After" line.
    for (const auto& entry : fs::directory_iterator(source_dir / "examples")) {
        if (entry.path().extension() != ".keys") continue;
        ++examples;
        const std::string name = entry.path().filename().string();
        const std::string script = read_host_file(entry.path());
        // Searching backwards from position 0 can match only at the very start, so the Run line
        // must begin with "scripts/demo "; a missing line gives "" and fails too.
        EXPECT_EQ(header_value(script, "Run").rfind("scripts/demo ", 0), 0u) << name << ": no line saying how to run it";
        const std::string status = header_value(script, "Status");
        ASSERT_FALSE(status.empty()) << name << ": no \"# Status: N\" line";

        // A fresh machine for each example keeps the files installed by one from changing the
        // result of the next.
        Machine machine;
        const std::vector<std::string> args = make_demo_machine(machine);
        // "After" holds the file name of another script in the examples folder. That script runs
        // first on the same machine, so the example proper starts from the drive C it leaves
        // behind, and it must itself end with status 0.
        const std::string after = header_value(script, "After");
        if (!after.empty()) {
            const RunResult before = run_minstall(machine, args, read_host_file(source_dir / "examples" / after));
            ASSERT_EQ(before.status, 0) << name << " after " << after << "\n" << before.dump();
        }
        const RunResult run = run_minstall(machine, args, script);
        // The statuses are compared as text, so the header must hold the bare number: "0" matches,
        // while "0 (done)" would fail.
        EXPECT_EQ(std::to_string(run.status), status) << name << "\n" << run.dump();
        EXPECT_EQ(run.error_output, "") << name;
    }
    // Without a lower bound the loop would pass with nothing checked if the folder held no .keys
    // files.
    EXPECT_GE(examples, 3);
}

TEST(Manual, RendersAndNamesEveryOption) {
    const fs::path page = source_dir / "docs" / "minstall.1";
    ASSERT_TRUE(fs::exists(page));
    std::string rendered;
    // A fixed width and locale make the layout the same on every host, cat keeps a pager from
    // waiting for a key, and -l makes man read this file instead of looking up an installed page.
    ASSERT_EQ(run_program({"env", "MANWIDTH=80", "LC_ALL=C.UTF-8", "man", "-P", "cat", "-l", page.string()},
                          rendered),
              0)
        << rendered;
    // The line breaks on both sides require each heading to stand alone on its line at the left
    // margin, so the same word inside a sentence does not count.
    for (const char* section : {"NAME", "SYNOPSIS", "OPTIONS", "KEY SCRIPTS", "EXIT STATUS", "FILES", "EXAMPLES"})
        EXPECT_NE(rendered.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    // The search covers the whole text, so the lower-case word "warning" in the page's own prose
    // would fail this as well.
    EXPECT_EQ(rendered.find("warning"), std::string::npos) << rendered;

    // Every option that --help lists is in the manual, the key-script page and the README.
    std::string help;
    ASSERT_EQ(run_program({MINSTALL_BINARY, "--help"}, help), 0);
    const std::string guide = read_host_file(source_dir / "docs" / "key-scripts.md");
    const std::string readme = read_host_file(source_dir / "README.md");
    // The pattern stops at the first character that is not a lower-case letter or a hyphen, so
    // "--drive A=" yields "--drive". It is a named object because the iterator keeps a pointer to
    // it and positions in help; both must outlive the loop.
    const std::regex option("--[a-z-]+");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
        EXPECT_NE(rendered.find(it->str()), std::string::npos) << it->str() << " is not in the manual";
        EXPECT_NE(guide.find(it->str()), std::string::npos) << it->str() << " is not in docs/key-scripts.md";
        EXPECT_NE(readme.find(it->str()), std::string::npos) << it->str() << " is not in README.md";
    }
}

}  // namespace

namespace {

TEST(Install, PutsTheProgramsAndTheManualUnderThePrefix) {
    Machine scratch;
    const fs::path prefix = scratch.root() / "prefix";
    std::string output;
    // This installs from the existing build tree without building anything, so the build must be
    // complete before the test runs.
    ASSERT_EQ(run_program({"cmake", "--install", MINSTALL_BINARY_DIR, "--prefix", prefix.string()}, output), 0)
        << output;
    for (const char* path : {"bin/minstall", "bin/make_diskettes", "bin/make-hard-disk", "bin/minstall-demo",
                             "share/man/man1/minstall.1.gz", "share/man/man1/make_diskettes.1.gz",
                             "share/man/man1/make-hard-disk.1.gz", "share/man/man1/minstall-demo.1.gz",
                             "share/bash-completion/completions/make_diskettes",
                             "share/doc/minstall/key-scripts.md", "share/doc/minstall/examples/install-all.keys",
                             "share/doc/minstall/README.md", "share/doc/minstall/copyright",
                             "share/doc/minstall/changelog.gz", "share/bash-completion/completions/minstall",
                             "share/minstall/demo/components/OX/BIN/MIVRA.EXE"})
        EXPECT_TRUE(fs::exists(prefix / path)) << path;
    // The installed make_diskettes builds the demo set from the components installed beside
    // it, whatever became of the build tree.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    std::string made;
    EXPECT_EQ(run_program({(prefix / "bin" / "make_diskettes").string(), "--help"}, made), 0);
    // The closing line break ties the match to the end of the path, so a longer path that merely
    // begins with the installed folder is not accepted.
    EXPECT_NE(made.find("demo product: " + (prefix / "share/minstall/demo/components").string() + "\n"),
              std::string::npos)
        << made;
    // No --components is given here, so the program has to find the installed demo components by
    // itself.
    EXPECT_EQ(run_program({(prefix / "bin" / "make_diskettes").string(), "--output", (scratch.root() / "set").string()},
                          made),
              0)
        << made;
    EXPECT_TRUE(fs::exists(scratch.root() / "set" / "DISK1.IMG"));
    for (const char* page : {"minstall.1.gz", "make_diskettes.1.gz", "make-hard-disk.1.gz", "minstall-demo.1.gz"}) {
        std::string rendered;
        EXPECT_EQ(run_program({"env", "MANWIDTH=80", "LC_ALL=C.UTF-8", "man", "-P", "cat", "-l",
                               (prefix / "share/man/man1" / page).string()},
                              rendered),
                  0)
            << rendered;
        EXPECT_EQ(rendered.find("warning"), std::string::npos) << rendered;
    }
    std::string version;
    EXPECT_EQ(run_program({(prefix / "bin" / "minstall").string(), "--version"}, version), 0);
    // MINSTALL_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time. The whole output must match, not just a part.
    EXPECT_EQ(version, "minstall " MINSTALL_VERSION "\n");
}

// The installed examples, run as their "Run:" lines say with the installed programs on the
// PATH and no source tree, end with the status they promise; the demo machine that
// install-all.keys keeps is the DIR of customize-only.keys, whose C folder then holds the new
// settings.
TEST(Install, TheInstalledExamplesRunAsWritten) {
    Machine scratch;
    const fs::path prefix = scratch.root() / "prefix";
    std::string output;
    ASSERT_EQ(run_program({"cmake", "--install", MINSTALL_BINARY_DIR, "--prefix", prefix.string()}, output), 0)
        << output;
    const fs::path examples = prefix / "share/doc/minstall/examples";
    const fs::path work = scratch.root() / "work";
    fs::create_directories(work);
    // The installed programs come first so that they win over others of the same name; the rest of
    // PATH still supplies the system's tools.
    const std::string path = (prefix / "bin").string() + ":" + std::getenv("PATH");
    std::string kept;  // the machine that install-all.keys kept
    // The order matters: install-all.keys must run first, because its output sets kept, which
    // customize-only.keys needs in place of DIR.
    for (const char* name : {"install-all.keys", "customize-only.keys", "exit-question.keys"}) {
        SCOPED_TRACE(name);
        const std::string script = read_host_file(examples / name);
        // The source examples start their Run line with "scripts/demo ", so the installed copies
        // must have been changed to name minstall-demo and their own installed path.
        EXPECT_EQ(script.find("scripts/"), std::string::npos);
        std::string command = header_value(script, "Run");
        ASSERT_EQ(command.rfind("minstall-demo ", 0), 0u) << command;
        EXPECT_NE(command.find(" " + (examples / name).string() + " "), std::string::npos) << command;
        const std::size_t dir = command.find(" DIR ");
        if (dir != std::string::npos) {
            ASSERT_FALSE(kept.empty());
            // dir points at the space before DIR, so one is added to keep that space and exactly
            // the three letters are replaced. The path goes in unquoted and bash splits the
            // command at blanks, so it must contain none.
            command.replace(dir + 1, 3, kept);
        }
        std::string run;
        // The command goes through bash so that it is read as a user's shell would read it. Its
        // current directory and its temporary files are both under work, inside the scratch
        // machine.
        const int status = run_program({"env", "-C", work.string(), "PATH=" + path, "TMPDIR=" + work.string(),
                                        "MTOOLS_SKIP_CHECK=1", "bash", "-c", command},
                                       run);
        EXPECT_EQ(std::to_string(status), header_value(script, "Status")) << command << "\n" << run;
        std::smatch match;
        // Only the first folder reported is remembered; later runs cannot replace it.
        if (kept.empty() && std::regex_search(run, match, std::regex("the demo machine stays in (\\S+)\n")))
            kept = match[1].str();
    }
    EXPECT_NE(read_host_file(fs::path(kept) / "C/MIVRA/BIN/CONFIG.MIV").find("MAXWORKAREAS=20"), std::string::npos)
        << kept;
    // The logs are looked for in work because that was the current directory of the commands.
    EXPECT_TRUE(fs::exists(work / "install.log"));
    EXPECT_TRUE(fs::exists(work / "customize.log"));
}

}  // namespace
