// The bash completion: sourced in bash and called as bash calls it, it offers the options
// of --help, the --adapter values, drive letters, a medium's options and type= formats, and
// file names after "=" and after the options that take a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Machine;
using testing_support::run_program;

const fs::path completion = fs::path(MINSTALL_SOURCE_DIR) / "completion" / "minstall";

// The replies of a completion file's function for the command line typed so far (the cursor
// at its end), in folder: the line is split into COMP_WORDS at bash's word breaks, as bash
// splits it.
std::vector<std::string> complete_with(const fs::path& file, const std::string& function, const std::string& command,
                                       const std::string& typed, const fs::path& folder) {
    const std::string script =
        "cd \"$1\" && source \"$2\" || exit 9\n"
        "COMP_LINE=\"$3 $4\"; COMP_POINT=${#COMP_LINE}\n"
        "read -r -a COMP_WORDS <<< \"$(sed 's/[=:]/ & /g' <<< \"$COMP_LINE\")\"\n"
        "[[ $COMP_LINE == *[[:blank:]=:] ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "\"$5\"; status=$?\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"; exit $status\n";
    std::string output;
    EXPECT_EQ(run_program({"bash", "--norc", "-c", script, "bash", folder.string(), file.string(), command, typed,
                           function},
                          output),
              0)
        << typed << ": " << output;
    std::vector<std::string> replies;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) replies.push_back(line);
    return replies;
}

std::vector<std::string> complete(const std::string& typed, const fs::path& folder = fs::current_path()) {
    return complete_with(completion, "_minstall", MINSTALL_BINARY, typed, folder);
}

using Replies = std::vector<std::string>;

TEST(Completion, OptionsAreThoseOfTheHelp) {
    std::string help;
    ASSERT_EQ(run_program({MINSTALL_BINARY, "--help"}, help), 0);
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    const Replies all = complete("--");
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), options);
    EXPECT_EQ(complete("--dr"), Replies{"--drive"});
    EXPECT_EQ(complete("--drive A=x --sta"), Replies{"--start-drive"});
}

TEST(Completion, ValuesOfTheOptions) {
    const std::vector<std::pair<std::string, Replies>> cases = {
        {"--adapter ", {"mda", "cga", "ega", "vga"}},
        {"--adapter e", {"ega"}},
        {"--adapter=c", {"cga"}},
        {"--start-drive c", {"C"}},
        {"--drive ", {"A=", "B=", "C=", "D=", "E=", "F=", "G=", "H=", "I=", "J=", "K=", "L=", "M=",
                      "N=", "O=", "P=", "Q=", "R=", "S=", "T=", "U=", "V=", "W=", "X=", "Y=", "Z="}},
        {"--drive c", {"C="}},
        {"--drive A=/pc/a,", {"/pc/a,label=", "/pc/a,type=", "/pc/a,free=", "/pc/a,total=", "/pc/a,readonly",
                              "/pc/a,partition="}},
        {"--drive A=/pc/a,readonly,t", {"/pc/a,readonly,type=", "/pc/a,readonly,total="}},
        {"--drive A=/pc/a,type=", {"160K", "180K", "320K", "360K", "720K", "1.2M", "1.44M", "1.68M", "1.72M", "2.88M"}},
        {"--drive=A=/pc/a,type=1", {"160K", "180K", "1.2M", "1.44M", "1.68M", "1.72M"}},
        {"--date ", {}},
        {"plain", {}},
    };
    for (const auto& [typed, replies] : cases) EXPECT_EQ(complete(typed), replies) << typed;
}

TEST(Completion, FileNamesAfterEqualsAndForFileOptions) {
    Machine machine;
    const fs::path folder = machine.root() / "work";
    fs::create_directories(folder / "images");
    std::ofstream(folder / "install.keys").flush();
    std::ofstream(folder / "images" / "DISK1.IMG").flush();
    std::ofstream(folder / "my pc.conf").flush();
    const std::vector<std::pair<std::string, Replies>> cases = {
        {"--keys inst", {"install.keys"}},
        {"--keys=inst", {"install.keys"}},
        {"--dosbox-conf my", {"my pc.conf"}},
        {"--drive A=ima", {"images"}},
        {"--drive=A=images/D", {"images/DISK1.IMG"}},
        {"--drive A=" + (folder / "images" / "D").string(), {(folder / "images" / "DISK1.IMG").string()}},
    };
    for (const auto& [typed, replies] : cases) EXPECT_EQ(complete(typed, folder), replies) << typed;
}

// make_diskettes: the options of its help, the formats, folders for --output and
// --components, files for --installer.
TEST(Completion, MakeDiskettesOptionsAndValues) {
    const fs::path file = fs::path(MINSTALL_SOURCE_DIR) / "completion" / "make_diskettes";
    const std::string program = std::string(MINSTALL_BINARY_DIR) + "/make_diskettes";
    std::string help;
    ASSERT_EQ(run_program({program, "--help"}, help), 0);
    help.erase(help.find("\nBuilds"));  // the usage lines
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z0-9-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    options.insert("--help");
    Machine machine;
    const fs::path folder = machine.root() / "work";
    fs::create_directories(folder / "my sets");
    std::ofstream(folder / "my installer.exe").flush();
    const auto replies = [&](const std::string& typed) {
        return complete_with(file, "_make_diskettes", program, typed, folder);
    };
    const Replies all = replies("--");
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), options);
    const std::vector<std::pair<std::string, Replies>> cases = {
        {"--fo", {"--folders", "--format"}},
        {"--format ", {"1.2M", "1.44M", "1.68M", "1.72M", "160K", "180K", "2.88M", "320K", "360K", "720K"}},
        {"--format 1.", {"1.2M", "1.44M", "1.68M", "1.72M"}},
        {"--output my", {"my sets"}},
        {"--components m", {"my sets"}},
        {"--installer my", {"my installer.exe", "my sets"}},
        {"--output my\\ sets --imd ", {}},
    };
    for (const auto& [typed, expected] : cases) {
        Replies got = replies(typed);
        std::sort(got.begin(), got.end());  // compgen gives folders and files in no set order
        EXPECT_EQ(got, expected) << typed;
    }
}

}  // namespace
