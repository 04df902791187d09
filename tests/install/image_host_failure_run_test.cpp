// Installing into a hard-disk image while the host fails: one read, write, space
// reservation or sync made to fail by strace, a sparse image on a small host disk that
// fills, and SIGTERM or SIGHUP in a terminal. Read at once with fsck.fat and mtools, the
// image holds the old file system, the whole new one, or the sound one a DOS call that
// failed left (every file whole), and a run that did not finish never ends as a success.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "support/disk_images.h"
#include "support/distribution_set.h"
#include "support/run.h"
#include "support/typical_run.h"
#include "support/small_disk.h"
#include "platform/terminal/terminal_pane.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HardDisk;
using testing_support::DistributionSet;
using testing_support::make_distribution_set;
using testing_support::Machine;
using testing_support::new_config;
using testing_support::old_config;
using testing_support::typical_keys;

// A disk as FDISK and FORMAT leave one (make-hard-disk: its partition from sector 63, to
// the end), with the start-up file the run reviews.
HardDisk boot_disk(const fs::path& image, int mebibytes) {
    std::string output;
    EXPECT_EQ(testing_support::run_program({(fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk").string(),
                                            "--output", image.string(), "--size", std::to_string(mebibytes)},
                                           output),
              0)
        << output;
    HardDisk disk{image, 63 * 512, fs::exists(image) ? fs::file_size(image) - 63 * 512 : 0};
    EXPECT_TRUE(testing_support::put_file(disk, "CONFIG.SYS", old_config));
    return disk;
}

// What a reader finds in the image right after the run.
enum class Found { old_tree, part, new_tree };

// The image as a reader finds it right after the run: the old file system, a sound new one,
// or, after a DOS call that failed, a sound one with the run's changes up to that call. The
// volume is clean, CONFIG.SYS is as it was or as the review leaves it, and every file the
// run put under C:\MIVRA is whole: a component's file as its archive holds it, the installer
// and the archive pieces as the diskettes hold them, a joined archive its pieces from the
// first on.
Found expect_sound(const HardDisk& disk, const DistributionSet& set, const fs::path& scratch) {
    testing_support::wait_until_unlocked(disk.image);
    const std::optional<std::string> config = testing_support::get_file(disk, "CONFIG.SYS");
    EXPECT_TRUE(config == old_config || config == new_config) << config.value_or("<none>");
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
    std::map<std::string, std::string> whole;   // upper-case path under MIVRA: content
    std::map<std::string, std::string> joined;  // a joined archive: all its pieces
    for (const auto& files : set.contents)
        for (const auto& [path, content] : files) {
            std::string name = path;
            std::transform(name.begin(), name.end(), name.begin(), ::toupper);
            whole[name] = content;
        }
    for (const fs::path& diskette : set.diskettes)
        for (const auto& entry : fs::directory_iterator(diskette)) {
            const std::string name = entry.path().filename().string();
            const std::string content = testing_support::read_host_file(entry.path());
            if (name == "OXINST.EXE") {
                whole["BIN/OXINST.EXE"] = content;
            } else if (name.find("ZIP.00") != std::string::npos) {
                whole[name] = content;
                joined[name.substr(0, name.find('.')) + ".EXE"] += content;  // pieces come in order
            }
        }
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    std::string output;
    if (testing_support::run_program({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-s", "-n", "-i", disk.mtools(), "::MIVRA",
                                      scratch.string() + "/"},
                                     output) != 0 ||
        !fs::exists(scratch / "MIVRA"))
        return Found::old_tree;
    bool customised = false;
    for (const auto& entry : fs::recursive_directory_iterator(scratch / "MIVRA")) {
        if (!entry.is_regular_file()) continue;
        std::string name = fs::relative(entry.path(), scratch / "MIVRA").generic_string();
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        const std::string content = testing_support::read_host_file(entry.path());
        if (name == "BIN/CONFIG.MIV") {
            customised = true;
        } else if (whole.count(name)) {
            EXPECT_TRUE(content == whole[name]) << name << " is not whole";
        } else if (joined.count(name)) {
            EXPECT_TRUE(joined[name].compare(0, content.size(), content) == 0) << name << " is not its pieces";
        } else {
            ADD_FAILURE() << "an unknown file " << name;
        }
    }
    return customised ? Found::new_tree : Found::part;
}

class ImageHostFailures : public ::testing::Test {
protected:
    Machine machine;
    DistributionSet set = make_distribution_set(machine);
    fs::path keys = machine.root() / "typical.keys";
    void SetUp() override { std::ofstream(keys) << typical_keys; }
    // In a terminal: the program waits there for the user.
    std::vector<std::string> terminal_arguments(const HardDisk& disk) const {
        std::vector<std::string> args = set.drive_options;
        args.insert(args.end(), {"--drive", "C=" + disk.image.string(), "--date", "1994-03-15"});
        for (const char* left_by_a_pane : {"status", "ready", "go", "modes-before", "modes-after", "bytes"})
            fs::remove(machine.root() / left_by_a_pane);
        return args;
    }
    // Through the questions into the run, until the first diskette is copied and the
    // program waits for the second.
    static void wait_for_the_second_diskette(const testing_support::Tmux& tmux) {
        ASSERT_TRUE(tmux.wait_for("the introduction", testing_support::at_introduction));
        testing_support::go_to_destination_field(tmux);
        tmux.keys({"Enter"});
        ASSERT_TRUE(tmux.wait_for("the second diskette's prompt", [](const auto& rows) {
            return testing_support::contains(testing_support::Tmux::text(rows),
                                              "Insert the disk labeled Mivra Oxan System Disk 2");
        }));
    }
    Found found_in(const HardDisk& disk) const { return expect_sound(disk, set, machine.root() / "read"); }
    std::vector<std::string> arguments(const HardDisk& disk) const {
        std::vector<std::string> args = set.drive_options;
        args.insert(args.end(), {"--drive", "C=" + disk.image.string(), "--date", "1994-03-15", "--keys", keys.string()});
        return args;
    }
};

// One host call made to fail, at its first, an early and a late use: a read of the image is
// a read error of the drive, a failed write, reservation or sync fails the DOS call that
// needed it or the commit. A DOS call that failed gives back the clusters it took, so that
// the run's other changes are kept unless the log itself failed. Whatever failed, the image
// is sound with every file whole, and a run that did not finish does not end with status 0.
TEST_F(ImageHostFailures, OneFailedHostCallNeverLeavesAMixtureOrASuccessThatWasNotKept) {
    std::string output;
    if (testing_support::run_program({"sh", "-c", "command -v strace"}, output) != 0)
        GTEST_SKIP() << "strace is not installed (scripts/install-packages)";
    const HardDisk disk = boot_disk(machine.root() / "hd.img", 16);
    const std::string before = testing_support::read_host_file(disk.image);
    struct Injection {
        const char* call;
        const char* error;
    };
    const Injection injections[] = {
        {"pread64", "EIO"}, {"pwrite64", "EIO"}, {"pwrite64", "ENOSPC"}, {"fallocate", "ENOSPC"}, {"fdatasync", "EIO"},
    };
    int seen[3] = {};
    for (const Injection& injection : injections) {
        // Host room for the image is set aside once for a run of free clusters: few calls.
        const std::vector<int> whens = std::string(injection.call) == "fallocate" ? std::vector<int>{1, 2, 3}
                                                                                  : std::vector<int>{1, 12, 150};
        for (int when : whens) {
            SCOPED_TRACE(std::string(injection.call) + " " + injection.error + " at call " + std::to_string(when));
            testing_support::write_host_file(disk.image, before);
            fs::remove(disk.image.string() + ".journal");
            std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                             std::string("trace=") + injection.call, "-e",
                                             std::string("inject=") + injection.call + ":error=" + injection.error +
                                                 ":when=" + std::to_string(when),
                                             MINSTALL_BINARY};
            for (const std::string& argument : arguments(disk)) argv.push_back(argument);
            const int status = testing_support::run_program(argv, output);
            testing_support::wait_until_unlocked(disk.image);
            const fs::path journal = disk.image.string() + ".journal";
            if (fs::exists(journal)) {
                // A copy into the image that failed after the commit: told, not a success,
                // and finished by the next start.
                EXPECT_NE(status, 0) << output;
                EXPECT_NE(output.find("the next run without readonly finishes the copy"), std::string::npos) << output;
                const testing_support::RunResult next = testing_support::run_minstall(
                    machine, {"--drive", "C=" + disk.image.string(), "--start-drive", "C"}, "\"q\"");
                EXPECT_EQ(next.status, 0) << next.error_output;
                EXPECT_NE(next.error_output.find("finished copying the committed changes"), std::string::npos)
                    << next.error_output;
                EXPECT_FALSE(fs::exists(journal));
            }
            const Found found = found_in(disk);
            ++seen[static_cast<int>(found)];
            // A DOS call that failed gave back what it took: the run's other changes are
            // fit to keep, unless the log itself could not be written.
            EXPECT_EQ(output.find("the volume is not sound"), std::string::npos) << output;
            if (found != Found::new_tree) {
                EXPECT_NE(status, 0) << output;
            }
            if (found == Found::old_tree) {
                EXPECT_NE(output.find("minstall: "), std::string::npos) << "the loss is told";
            }
            if (found == Found::part) {
                EXPECT_EQ(output.find("keeps none of this run's changes"), std::string::npos) << output;
            }
        }
    }
    EXPECT_GT(seen[static_cast<int>(Found::old_tree)], 0) << "no failure fell where it mattered";
    EXPECT_GT(seen[static_cast<int>(Found::part)], 0) << "no failed call left the run's other changes";
}

// The commit comes before the final report: a seal that cannot be made durable (the first
// sync: the image keeps nothing) or a copy whose sync fails (the second: the log keeps the
// changes for the next start) is an installation that failed, on the screen and in the
// status, never a success told before the commit failed.
TEST_F(ImageHostFailures, ACommitThatFailsIsReportedAsAnErrorNotASuccess) {
    std::string output;
    if (testing_support::run_program({"sh", "-c", "command -v strace"}, output) != 0)
        GTEST_SKIP() << "strace is not installed (scripts/install-packages)";
    // With DOS's boot files, so that the run reviews the start-up files and would report a
    // whole success.
    const HardDisk disk = boot_disk(machine.root() / "hd.img", 16);
    ASSERT_TRUE(testing_support::put_file(disk, "IO.SYS", "") && testing_support::put_file(disk, "MSDOS.SYS", ""));
    const std::string before = testing_support::read_host_file(disk.image);
    const fs::path screen = machine.root() / "commit.screen";
    const fs::path journal = disk.image.string() + ".journal";
    const auto failing_run = [&](int when, const std::string& told, std::vector<std::string> more = {}) {
        // The leak check of a sanitizer build cannot run under ptrace, and would change the status.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> argv = {"env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0",
                                         "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fdatasync", "-e",
                                         "inject=fdatasync:error=EIO:when=" + std::to_string(when),
                                         MINSTALL_BINARY, "--screen", screen.string()};
        for (const std::string& argument : arguments(disk)) argv.push_back(argument);
        argv.insert(argv.end(), more.begin(), more.end());
        EXPECT_EQ(testing_support::run_program(argv, output), 5) << output;
        EXPECT_NE(output.find(told), std::string::npos) << output;
        testing_support::RunResult run;
        run.screens = testing_support::read_screen_record(screen);
        EXPECT_EQ(run.find("successfully"), nullptr) << run.dump();
        EXPECT_NE(run.find("Error installing Mivra Oxan."), nullptr) << run.dump();
    };
    for (int when : {1, 2}) {
        SCOPED_TRACE("fdatasync " + std::to_string(when));
        testing_support::write_host_file(disk.image, before);
        failing_run(when, when == 1 ? "writing failed; the image keeps none of this run's changes"
                                    : "the next run without readonly finishes the copy");
        if (when == 1) {
            EXPECT_FALSE(fs::exists(journal));
        }
        if (fs::exists(journal)) {
            const testing_support::RunResult next = testing_support::run_minstall(
                machine, {"--drive", "C=" + disk.image.string(), "--start-drive", "C"}, "\"q\"");
            EXPECT_EQ(next.status, 0) << next.error_output;
        }
        EXPECT_EQ(found_in(disk) == Found::new_tree, when != 1);
    }
    // Only CONFIG.MIV customised, on the installed image: not "successfully made changes".
    SCOPED_TRACE("CONFIG.MIV only");
    const std::optional<std::string> customised = testing_support::get_file(disk, "MIVRA/BIN/CONFIG.MIV");
    ASSERT_TRUE(customised.has_value());
    std::ofstream(keys) << "Enter \"N\" Enter \"N\" Enter \"N\" Enter \"N\" Enter \"N\" Enter Enter*12";
    failing_run(1, "writing failed; the image keeps none of this run's changes", {"--start-drive", "C"});
    EXPECT_EQ(testing_support::get_file(disk, "MIVRA/BIN/CONFIG.MIV"), customised);
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
}

// A sparse image on a small host disk that fills at different moments of the run: a write
// that finds no room fails the DOS call it belongs to (the space for the log and for the
// image's own blocks is set aside before the call returns, and what it took is given back),
// and the image is sound with every file whole.
TEST_F(ImageHostFailures, SparseImageOnAFillingHostDiskIsOldOrNew) {
    const fs::path folder = machine.root() / "small";
    testing_support::SmallDisk small(folder, 4u << 20);
    if (!small.mounted()) GTEST_SKIP() << "mounting a small file system needs the right to mount";
    HardDisk made = boot_disk(machine.root() / "template.img", 64);
    const std::string bytes = testing_support::read_host_file(made.image);
    int lost = 0, kept = 0;
    // The room the run finds: all there is, and less and less of it.
    for (std::uint64_t left : {std::uint64_t{0}, std::uint64_t{900} << 10, std::uint64_t{300} << 10, std::uint64_t{60} << 10,
                               std::uint64_t{8} << 10}) {
        SCOPED_TRACE("room left " + std::to_string(left) + " bytes");
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        // The image copied in sparse: only its used blocks take room.
        HardDisk disk = made;
        disk.image = folder / "hd.img";
        {
            std::ofstream out(disk.image, std::ios::binary);
        }
        fs::resize_file(disk.image, bytes.size());
        std::fstream out(disk.image, std::ios::binary | std::ios::in | std::ios::out);
        for (std::size_t at = 0; at < bytes.size(); at += 4096) {
            std::size_t n = std::min<std::size_t>(4096, bytes.size() - at);
            if (std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n),
                            [](char c) { return c == '\0'; }))
                continue;
            out.seekp(static_cast<std::streamoff>(at));
            out.write(bytes.data() + at, static_cast<std::streamsize>(n));
        }
        out.close();
        if (left) {
            const std::uint64_t free = small.free_bytes();
            ASSERT_GT(free, left);
            testing_support::write_host_file(folder / "filler", std::string(free - left, 'f'));
        }
        std::string output;
        std::vector<std::string> argv = {MINSTALL_BINARY};
        for (const std::string& argument : arguments(disk)) argv.push_back(argument);
        const int status = testing_support::run_program(argv, output);
        testing_support::wait_until_unlocked(disk.image);
        // Read back from a copy outside the small disk, which has no room for the tools' own.
        HardDisk copy = made;
        copy.image = machine.root() / "copy.img";
        fs::copy_file(disk.image, copy.image, fs::copy_options::overwrite_existing);
        const Found found = found_in(copy);
        (found == Found::new_tree ? kept : lost) += 1;
        EXPECT_EQ(output.find("the volume is not sound"), std::string::npos) << output;
        if (found != Found::new_tree) {
            EXPECT_NE(status, 0) << output;
        }
    }
    EXPECT_GT(kept, 0) << "no run had room";
    EXPECT_GT(lost, 0) << "no run met the full disk";
}

// A run killed while it writes, then the image changed with mtools (a file of 300 KB and a
// folder): the next start drops the killed run's log, tells it on standard error and in
// --log, and mtools' changes stay, sound.
TEST_F(ImageHostFailures, ChangesMadeAfterAKilledRunStayAndTheDroppedLogIsTold) {
    if (testing_support::tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    const HardDisk disk = boot_disk(machine.root() / "hd.img", 16);
    const fs::path journal = disk.image.string() + ".journal";
    {
        testing_support::Tmux tmux;
        testing_support::Pane pane(tmux, machine, 80, 26, {}, terminal_arguments(disk));
        wait_for_the_second_diskette(tmux);
        ASSERT_TRUE(fs::exists(journal)) << "the run has written";
        const pid_t pid = testing_support::program_pid(tmux);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        EXPECT_EQ(pane.status(), "137");
    }
    testing_support::wait_until_unlocked(disk.image);
    // DOSBox, at once, finds the disk as it was.
    if (testing_support::on_path("dosbox")) {
        const auto read = testing_support::dosbox_read(disk.image, machine.root() / "dosbox", {"config.sys", "mivra\\bin\\oxinst.exe"});
        ASSERT_TRUE(read.has_value()) << "DOSBox did not run to its end";
        EXPECT_EQ((*read)[0], old_config);
        EXPECT_EQ((*read)[1], std::nullopt);
    }
    std::string later(300000, '\0');
    for (std::size_t i = 0; i < later.size(); ++i) later[i] = static_cast<char>(i * 31 + i / 977);
    ASSERT_TRUE(testing_support::put_file(disk, "LATER.BIN", later));
    ASSERT_TRUE(testing_support::put_file(disk, "NEWDIR/NOTE.TXT", "made by mtools"));

    const fs::path log = machine.root() / "run.log";
    const testing_support::RunResult next = testing_support::run_minstall(
        machine, {"--drive", "C=" + disk.image.string(), "--start-drive", "C", "--log", log.string()}, "\"q\"");
    EXPECT_EQ(next.status, 0) << next.error_output;
    const std::string notice = "minstall: --drive C=" + disk.image.string() + ": dropped " + journal.string() +
                               ", the uncommitted changes of a run that did not end";
    EXPECT_EQ(next.error_output, notice + "\n");
    EXPECT_NE(testing_support::read_host_file(log).find(" image    " + notice + "\n"), std::string::npos)
        << testing_support::read_host_file(log);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(testing_support::get_file(disk, "LATER.BIN") == later);
    EXPECT_EQ(testing_support::get_file(disk, "NEWDIR/NOTE.TXT"), "made by mtools");
    EXPECT_EQ(found_in(disk), Found::old_tree);
}

// SIGTERM and SIGHUP (the terminal closed) end a run in a terminal as a kill does: the
// terminal is given back, and the image is the old one, though the first diskette's files
// were written when the signal came: only clusters that were free hold new bytes.
TEST_F(ImageHostFailures, TerminateAndHangUpInATerminalLeaveTheImageOld) {
    if (testing_support::tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    const HardDisk disk = boot_disk(machine.root() / "hd.img", 16);
    const std::string before = testing_support::read_host_file(disk.image);
    for (int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        testing_support::write_host_file(disk.image, before);
        fs::remove(disk.image.string() + ".journal");
        testing_support::Tmux tmux;
        testing_support::Pane pane(tmux, machine, 80, 26, {}, terminal_arguments(disk));
        wait_for_the_second_diskette(tmux);
        ASSERT_TRUE(fs::exists(disk.image.string() + ".journal")) << "the run has written";
        const pid_t pid = testing_support::program_pid(tmux);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, signal_number), 0);
        EXPECT_EQ(pane.status(), std::to_string(128 + signal_number));
        EXPECT_TRUE(pane.modes_restored());
        EXPECT_EQ(found_in(disk), Found::old_tree);
        std::string where;
        EXPECT_TRUE(testing_support::same_outside_free_clusters(disk, before, testing_support::read_host_file(disk.image), where))
            << where;
    }
}

// A terminal that goes away (its tmux server killed) while the program waits for a key, the
// hang-up signal ignored as nohup leaves it: the run ends as a hang-up ends it, at once,
// the image old, and the next start drops the log.
TEST_F(ImageHostFailures, ATerminalThatGoesEndsTheRunAsAHangUpWithTheSignalIgnored) {
    if (testing_support::tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    const HardDisk disk = boot_disk(machine.root() / "hd.img", 16);
    const std::string before = testing_support::read_host_file(disk.image);
    pid_t program = -1;
    {
        testing_support::Tmux tmux;
        testing_support::Pane pane(tmux, machine, 80, 26, {"--ignore-signal=HUP"}, terminal_arguments(disk));
        wait_for_the_second_diskette(tmux);
        ASSERT_TRUE(fs::exists(disk.image.string() + ".journal")) << "the run has written";
        program = testing_support::program_pid(tmux);
        std::string output;
        tmux.run(output, {"kill-server"});
    }
    // The run's lock on the image goes with the run.
    const int fd = open(disk.image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool ended = false;
    for (auto deadline = std::chrono::steady_clock::now() + testing_support::tmux_patience;
         !ended && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(testing_support::tmux_poll_interval))
        ended = flock(fd, LOCK_SH | LOCK_NB) == 0;
    close(fd);
    if (!ended && program > 0) kill(program, SIGKILL);
    ASSERT_TRUE(ended) << "the run still waits for a key of a terminal that has gone";
    EXPECT_EQ(found_in(disk), Found::old_tree);
    const testing_support::RunResult next =
        testing_support::run_minstall(machine, {"--drive", "C=" + disk.image.string(), "--start-drive", "C"}, "\"q\"");
    EXPECT_EQ(next.status, 0) << next.error_output;
    EXPECT_FALSE(fs::exists(disk.image.string() + ".journal"));
    std::string where;
    EXPECT_TRUE(testing_support::same_outside_free_clusters(disk, before, testing_support::read_host_file(disk.image), where))
        << where;
}

// A log found at the start is told on the screen where a terminal user sees it: until the
// first key, the line below the 80 x 25 screen (or, at exactly 80 x 25, the title) shows the
// recovery instead of the diskettes, each path by its file name; then the diskettes return.
// The screen itself is the program's as ever.
TEST_F(ImageHostFailures, ARecoveryIsShownBelowTheScreenOrInTheTitleUntilTheFirstKey) {
    if (testing_support::tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    struct Setup {
        std::vector<std::string> environment;
        int height;
    };
    const Setup setups[] = {{{"TERM=xterm-256color"}, 26}, {{"TERM=vt220", "LC_ALL=POSIX"}, 26}, {{"TERM=screen"}, 25},
                            {{"TERM=tmux-256color", "LANG=C.UTF-8", "LC_ALL="}, 26}};
    const HardDisk disk = boot_disk(machine.root() / "hd.img", 16);
    const std::string journal = disk.image.string() + ".journal";
    const std::string told = "--drive C=hd.img: dropped hd.img.journal, the uncommitted changes of a run that did not end";
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.environment[0]);
        testing_support::leave_uncommitted_journal(disk.image);
        testing_support::Tmux tmux;
        testing_support::Pane pane(tmux, machine, 80, setup.height, setup.environment, terminal_arguments(disk));
        ASSERT_TRUE(tmux.wait_for("the introduction", testing_support::at_introduction));
        if (setup.height == 25) {
            EXPECT_TRUE(testing_support::title_comes_to_hold(tmux, told + "  MINSTALL"));
        } else {
            EXPECT_TRUE(tmux.wait_for("the recovery below the screen", [&](const auto& rows) {
                return testing_support::Tmux::row(rows, 25) == told.substr(0, 76) + "...";
            }));
        }
        tmux.keys({"x"});
        ASSERT_TRUE(tmux.wait_for("the first question", [](const auto& rows) {
            return testing_support::contains(testing_support::Tmux::text(rows), "Install the Mivra Oxan System files (Y/N)? Y");
        }));
        if (setup.height == 25) {
            EXPECT_TRUE(testing_support::title_comes_to_hold(tmux, "A: 1 of 3 MV12M-OX-1  MINSTALL"));
        } else {
            EXPECT_TRUE(tmux.wait_for("the diskettes below the screen", [](const auto& rows) {
                return testing_support::Tmux::row(rows, 25).starts_with("A: MV12M-OX-1 (1 of 3)");
            }));
        }
        testing_support::confirm_exit(tmux);
        EXPECT_EQ(pane.status(), "1");
        EXPECT_FALSE(fs::exists(journal));
    }
}

// A changer key is a key too: the diskette it puts in is shown at once, not the recovery.
TEST_F(ImageHostFailures, AChangerKeyGivesTheLineBelowTheScreenBackToTheDiskettes) {
    if (testing_support::tmux_missing()) GTEST_SKIP() << "tmux is not installed";
    const HardDisk disk = boot_disk(machine.root() / "hd.img", 16);
    testing_support::leave_uncommitted_journal(disk.image);
    testing_support::Tmux tmux;
    testing_support::Pane pane(tmux, machine, 80, 26, {"TERM=xterm-256color"}, terminal_arguments(disk));
    ASSERT_TRUE(tmux.wait_for("the recovery below the screen", [](const auto& rows) {
        return testing_support::Tmux::row(rows, 25).starts_with("--drive C=hd.img: dropped hd.img.journal");
    }));
    tmux.keys({"F12"});
    EXPECT_TRUE(tmux.wait_for("the second diskette below the screen", [](const auto& rows) {
        return testing_support::Tmux::row(rows, 25).starts_with("A: MV12M-OX-2 (2 of 3)");
    }));
    testing_support::confirm_exit(tmux);
    EXPECT_EQ(pane.status(), "1");
}

}  // namespace
