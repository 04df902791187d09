// The order in which a run into a hard-disk image reaches the host's disk, as strace sees
// the calls of the run and of the process that copies its commit in: the data written into
// the image in place is synced before the commit frame is written into the journal, the journal is
// synced before the first byte of the image is copied, the copy is synced before the journal is
// removed (and the journal never emptied). Told apart by what each call does to which file, not by the journal's format: the
// commit frame is the last write into the journal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/disk_images.h"
#include "support/distribution_set.h"
#include "support/run.h"
#include "support/typical_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DistributionSet;
using testing_support::make_distribution_set;
using testing_support::Machine;

// One traced call on the image, its journal or the folder that holds them.
enum class On { image, journal_file, folder };
struct Call {
    enum class What { write, sync, truncate, remove } what;
    On on;
};

// The calls on the image, on its journal and on their folder, in the order strace saw them begin.
std::vector<Call> calls_on(const fs::path& trace, const std::string& image) {
    std::vector<Call> calls;
    const std::string journal_file = image + ".journal";
    const std::string folder = fs::path(image).parent_path().string();
    for (const std::string& line : testing_support::read_host_lines(trace)) {
        // "PID name(FD</path>, ...", a call cut by another process's "<unfinished ...>" too.
        // (strace pads a short process id with blanks.)
        const std::size_t open = line.find('(');
        const std::size_t name_at = line.find_first_not_of(' ', line.find(' '));
        if (open == std::string::npos || name_at == std::string::npos || name_at > open) continue;
        const std::string name = line.substr(name_at, open - name_at);
        // A removal names its file in quotes, the other calls by descriptor.
        const bool removal = name == "unlink";
        const std::size_t path_at = line.find(removal ? '"' : '<', open);
        const std::size_t path_end = line.find(removal ? '"' : '>', path_at + 1);
        if (path_at == std::string::npos || path_end == std::string::npos) continue;
        const std::string path = line.substr(path_at + 1, path_end - path_at - 1);
        if (path != image && path != journal_file && path != folder) continue;
        Call call{Call::What::write, path == journal_file ? On::journal_file : path == folder ? On::folder : On::image};
        if (name == "fsync" || name == "fdatasync") call.what = Call::What::sync;
        else if (name == "ftruncate") call.what = Call::What::truncate;
        else if (removal) call.what = Call::What::remove;
        else if (name != "pwrite64" && name != "write" && name != "pwritev" && name != "pwritev2") continue;
        calls.push_back(call);
    }
    return calls;
}

TEST(ImageCommitOrder, InPlaceDataIsSyncedBeforeTheSealAndTheSealBeforeTheCopy) {
    if (!testing_support::on_path("strace")) GTEST_SKIP() << "strace is not installed (scripts/install-packages)";
    Machine machine;
    DistributionSet set = make_distribution_set(machine);
    const fs::path image = machine.root() / "hd.img";
    std::string output;
    ASSERT_EQ(testing_support::run_program({(fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk").string(),
                                            "--output", image.string(), "--size", "16"},
                                           output),
              0)
        << output;
    const testing_support::HardDisk disk{image, 63 * 512, fs::file_size(image) - 63 * 512};
    // With DOS's boot files, so that the run reviews the start-up files and ends as a success.
    for (const char* name : {"IO.SYS", "MSDOS.SYS"}) ASSERT_TRUE(testing_support::put_file(disk, name, ""));
    ASSERT_TRUE(testing_support::put_file(disk, "CONFIG.SYS", testing_support::old_config));
    const fs::path keys = machine.root() / "typical.keys";
    std::ofstream(keys) << testing_support::typical_keys;
    const fs::path trace = machine.root() / "calls.trace";
    // The leak check of a sanitizer build cannot run under ptrace.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv = {"env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0",
                                     "strace", "-f", "-qq", "-y", "-s", "256", "-o", trace.string(), "-e",
                                     "trace=write,pwrite64,pwritev,pwritev2,fsync,fdatasync,ftruncate,unlink", MINSTALL_BINARY};
    for (const std::string& option : set.drive_options) argv.push_back(option);
    argv.insert(argv.end(), {"--drive", "C=" + image.string(), "--date", "1994-03-15", "--keys", keys.string()});
    ASSERT_EQ(testing_support::run_program(argv, output), 0) << output;
    testing_support::wait_until_unlocked(image);

    const std::vector<Call> calls = calls_on(trace, fs::canonical(image).string());
    std::size_t seal = calls.size();
    for (std::size_t k = 0; k < calls.size(); ++k)
        if (calls[k].on == On::journal_file && calls[k].what == Call::What::write) seal = k;
    ASSERT_LT(seal, calls.size()) << "nothing was written into the log";
    auto last_before = [&](std::size_t end, On on, Call::What what) {
        std::size_t found = calls.size();
        for (std::size_t k = 0; k < end; ++k)
            if (calls[k].on == on && calls[k].what == what) found = k;
        return found;
    };
    auto first_after = [&](std::size_t start, On on, Call::What what) {
        for (std::size_t k = start + 1; k < calls.size(); ++k)
            if (calls[k].on == on && calls[k].what == what) return k;
        return calls.size();
    };
    // Data went into the image in place during the run, and reached its disk before the seal.
    const std::size_t in_place = last_before(seal, On::image, Call::What::write);
    ASSERT_LT(in_place, calls.size()) << "the run wrote nothing into the image in place";
    const std::size_t in_place_synced = first_after(in_place, On::image, Call::What::sync);
    EXPECT_LT(in_place_synced, seal) << "the data written in place is not synced before the commit frame";
    // The seal is durable before the copy begins; the copy is durable before the journal is emptied.
    const std::size_t copy = first_after(seal, On::image, Call::What::write);
    ASSERT_LT(copy, calls.size()) << "nothing was copied into the image";
    EXPECT_LT(first_after(seal, On::journal_file, Call::What::sync), copy) << "the commit frame is not synced before the copy";
    // So is the journal's name: its folder is synced after the journal was first written, before the copy.
    std::size_t log_begun = 0;
    while (calls[log_begun].on != On::journal_file) ++log_begun;
    EXPECT_LT(first_after(log_begun, On::folder, Call::What::sync), copy) << "the log's folder is not synced before the copy";
    const std::size_t removed = first_after(copy, On::journal_file, Call::What::remove);
    ASSERT_LT(removed, calls.size()) << "the log was not removed";
    const std::size_t copied = last_before(removed, On::image, Call::What::write);
    EXPECT_LT(first_after(copied, On::image, Call::What::sync), removed) << "the copy is not synced before the log is removed";
    EXPECT_EQ(first_after(0, On::journal_file, Call::What::truncate), calls.size()) << "the log was emptied";
}

}  // namespace
