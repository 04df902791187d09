// scripts/demo as a newcomer runs it: its own help, and what it suggests after each way a
// run can end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/disk_images.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Machine;
using testing_support::read_host_file;
using testing_support::run_program;

const fs::path demo_script = fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "demo";
const std::string keep_advice = "Run scripts/demo --keep to keep the machine";
const fs::path install_all = fs::path(MINSTALL_SOURCE_DIR) / "examples" / "install-all.keys";

// scripts/demo with these arguments on the build of this test, its machines made in tmp;
// fills output and gives the status.
int run_demo(const fs::path& tmp, const std::vector<std::string>& arguments, std::string& output) {
    std::vector<std::string> argv = {"env", "MINSTALL_BUILD=" MINSTALL_BINARY_DIR, "TMPDIR=" + tmp.string(),
                                     demo_script.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv, output);
}

// The machine that a run kept, as it says.
fs::path kept_machine(const std::string& output) {
    std::smatch match;
    return std::regex_search(output, match, std::regex("the demo machine stays in (\\S+)\n")) ? fs::path(match[1].str())
                                                                                              : fs::path();
}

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

// DOSBox, started with the dosbox.conf of a kept machine, runs the installed product from
// the PATH that the installation changed, and still has Z:\ on it: MOUNT, one of DOSBox's
// own commands there, mounts drive D for the output after it.
TEST(DemoScript, AKeptMachineRunsInDosboxWithItsOwnCommandsOnThePath) {
    Machine scratch;
    std::string output;
    ASSERT_EQ(run_demo(scratch.root(), {"--keep", "--keys", install_all.string()}, output), 0) << output;
    const fs::path machine = kept_machine(output);
    ASSERT_TRUE(fs::exists(machine / "dosbox.conf")) << output;
    EXPECT_NE(output.find("    dosbox -conf " + (machine / "dosbox.conf").string() + "\n"), std::string::npos) << output;
    EXPECT_EQ(read_host_file(machine / "dosbox.conf"),
              "[autoexec]\nmount c \"" + (machine / "C").string() + "\"\nc:\ncall C:\\AUTOEXEC.BAT\npath %PATH%;Z:\\\nmivra\n");
    if (!testing_support::on_path("dosbox")) GTEST_SKIP() << "dosbox is not installed (scripts/install-packages)";
    const fs::path out = scratch.root() / "out";
    fs::create_directories(out);
    std::ofstream(scratch.root() / "after.conf") << "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[autoexec]\n"
                                                    "mount d \"" << out.string() << "\"\nmivra > d:\\mivra.txt\n"
                                                    "path > d:\\path.txt\nexit\n";
    std::string dosbox;
    EXPECT_EQ(run_program({"env", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + scratch.root().string(),
                           "timeout", "-k", "10", "60", "dosbox", "-conf", (machine / "dosbox.conf").string(), "-conf",
                           (scratch.root() / "after.conf").string()},
                          dosbox),
              0)
        << dosbox;
    EXPECT_NE(read_host_file(out / "MIVRA.TXT").find("  MAXWORKAREAS=10\r\n"), std::string::npos) << dosbox;
    EXPECT_EQ(read_host_file(out / "PATH.TXT"), "PATH=C:\\MIVRA\\BIN;C:\\DOS;Z:\\");
    fs::remove_all(machine);
}

// A hard-disk machine: the image that make-hard-disk makes holds no boot code, so no QEMU or
// 86Box boot command is offered for it; --machine runs on the image again, not on the C
// folder it was made from; once the image holds boot code and a real IO.SYS, the boot
// commands come.
TEST(DemoScript, AHardDiskMachineIsUsedAgainAndBootCommandsComeOnlyForAnImageThatBoots) {
    Machine scratch;
    std::string output;
    ASSERT_EQ(run_demo(scratch.root(), {"--hard-disk", "--keys", install_all.string()}, output), 0) << output;
    const fs::path machine = kept_machine(output);
    const fs::path image = machine / "hd.img";
    ASSERT_TRUE(fs::exists(image)) << output;
    EXPECT_NE(output.find("The image does not start DOS in QEMU or 86Box: its master boot record holds no boot code.\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("qemu-system-i386"), std::string::npos) << output;

    // The customisation finds the CONFIG.MIV that only the image holds.
    const std::string customize = (fs::path(MINSTALL_SOURCE_DIR) / "examples" / "customize-only.keys").string();
    EXPECT_EQ(run_demo(scratch.root(), {"--machine", machine.string(), "--keys", customize}, output), 0) << output;
    EXPECT_NE(output.find("Drive C is the hard-disk image " + image.string() + ".\n"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(machine / "C" / "MIVRA"));
    const testing_support::HardDisk disk{image, 63 * 512, 0};
    EXPECT_NE(testing_support::get_file(disk, "MIVRA/BIN/CONFIG.MIV").value_or("").find("MAXWORKAREAS=20"), std::string::npos);

    // A first byte of boot code and an IO.SYS that is not empty: the image can boot.
    {
        std::fstream mbr(image, std::ios::in | std::ios::out | std::ios::binary);
        mbr.put('\xFA');
    }
    testing_support::write_host_file(scratch.root() / "IO.SYS", "DOS\r\n");
    ASSERT_EQ(run_program({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-o", "-i", image.string() + "@@32256",
                           (scratch.root() / "IO.SYS").string(), "::IO.SYS"},
                          output),
              0)
        << output;
    const fs::path quit = scratch.root() / "quit.keys";
    std::ofstream(quit) << "\"q\"\n";
    EXPECT_EQ(run_demo(scratch.root(), {"--machine", machine.string(), "--keys", quit.string()}, output), 0) << output;
    EXPECT_EQ(output.find("does not start DOS"), std::string::npos) << output;
    EXPECT_NE(output.find("    qemu-system-i386 -drive file=" + image.string() + ",format=raw\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("with 131 cylinders, 16 heads, 63 sectors:\n"), std::string::npos) << output;
    fs::remove_all(machine);
}

}  // namespace
