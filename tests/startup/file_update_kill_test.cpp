// A run killed at any moment leaves CONFIG.SYS, AUTOEXEC.BAT and CONFIG.MIV each holding
// either its whole old content or its whole new content, never a cut file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "support/run.h"


using namespace testing_support;

namespace {

namespace fs = std::filesystem;

constexpr int kill_count = 40;

// Big enough files that rewriting them takes a good part of the run.
std::string many_lines(const std::string& first, const std::string& prefix, int count) {
    std::string text = first;
    for (int i = 0; i < count; ++i) text += prefix + std::to_string(100000 + i) + " of the user's own lines\r\n";
    return text;
}

const std::string old_config_sys = many_lines("FILES=20\r\n", "REM line ", 15000);
const std::string old_autoexec = many_lines("PATH=C:\\DOS\r\n", "REM line ", 15000);
const std::string old_config_miv = many_lines("MAXW=12\r\n", "* comment ", 30000) + "\x1a";

void make_machine(const Machine& machine) {
    machine.make_boot_disk('C');
    machine.write('C', "CONFIG.SYS", old_config_sys);
    machine.write('C', "AUTOEXEC.BAT", old_autoexec);
    machine.write('C', "MIVRA/BIN/CONFIG.MIV", old_config_miv);
    machine.drive('A');
}

// Starts the whole run: no diskette work, yes to both start-up file changes, yes to the
// customisation with every default, then the pauses.
pid_t start_run(const Machine& machine) {
    const fs::path keys = machine.root() / "keys.txt";
    std::ofstream(keys) << "Enter*8 Enter Space Enter Space Enter Enter Enter Enter Space Space";
    return testing_support::start_minstall(
        {"--keys", keys.string(), "--drive", "A=" + machine.drive('A').string() + ",label=MV12M-OX-1,type=1.2M",
         "--drive", "C=" + machine.drive('C').string(), "--env", "MINSTALLNOCOPY=1", "--date", "2026-03-15"});
}

struct Contents {
    std::string config_sys, autoexec, config_miv;
};

Contents contents_of(const Machine& machine) {
    return {machine.read('C', "CONFIG.SYS"), machine.read('C', "AUTOEXEC.BAT"),
            machine.read('C', "MIVRA/BIN/CONFIG.MIV")};
}

TEST(KilledRun, EveryFileIsWholeOldOrWholeNew) {
    // One run to its end gives the new contents and how long a run takes.
    Contents changed;
    std::chrono::microseconds run_time{};
    {
        Machine machine;
        make_machine(machine);
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = start_run(machine);
        ASSERT_GT(pid, 0);
        int status = 0;
        waitpid(pid, &status, 0);
        run_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        changed = contents_of(machine);
        ASSERT_NE(changed.config_sys, old_config_sys);
        ASSERT_NE(changed.autoexec, old_autoexec);
        ASSERT_NE(changed.config_miv, old_config_miv);
        ASSERT_EQ(changed.config_sys.rfind("FILES=99\r\n", 0), 0u);
    }

    std::mt19937 random(20260315);
    std::uniform_int_distribution<long> moment(0, run_time.count());
    for (int i = 0; i < kill_count; ++i) {
        Machine machine;
        make_machine(machine);
        const pid_t pid = start_run(machine);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        const Contents left = contents_of(machine);
        SCOPED_TRACE("kill " + std::to_string(i));
        EXPECT_TRUE(left.config_sys == old_config_sys || left.config_sys == changed.config_sys)
            << left.config_sys.size() << " bytes";
        EXPECT_TRUE(left.autoexec == old_autoexec || left.autoexec == changed.autoexec)
            << left.autoexec.size() << " bytes";
        EXPECT_TRUE(left.config_miv == old_config_miv || left.config_miv == changed.config_miv)
            << left.config_miv.size() << " bytes";
    }
}

}  // namespace
