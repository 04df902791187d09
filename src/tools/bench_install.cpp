// bench_install: times the installer's file copy, archive join and unpack against cp, cat
// and unzip on the same files, and compares their peak memory for small and large files.
// Each measured operation runs in a process of its own, so that its wall time and maximum
// resident set size are its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "install/install.h"
#include "platform/dos.h"

namespace fs = std::filesystem;

namespace {

// Ours divided by the peer: 3 s against 2 s just passes.
constexpr double allowed_ratio = 1.5;
constexpr long flat_memory_kib = 1024;  // peak memory may differ by this much between sizes
// The shortest of five runs is the one least disturbed by other work on the machine.
constexpr int rounds = 5;               // best of

// The status of -1 remains when the process could not be started or waited for, and is also set
// when a signal ended it, so none of these looks like an exit status of 0.
struct Measure {
    double seconds = 0;
    long max_rss_kib = 0;
    int status = -1;
};

// Runs argv with standard output into output_path (or nowhere); wall time and peak memory.
Measure run_measured(const std::vector<std::string>& argv,
                     const std::string& output_path = "/dev/null") {
    Measure measure;
    // The clock starts before the fork, so process creation and program loading count for ours and
    // the peer alike.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return measure;
    if (child == 0) {
        const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) dup2(out, STDOUT_FILENO);
        // Error output is dropped to keep the result table readable, so a failed run shows only
        // through its status.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        // execvp finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp failed. _exit leaves the stdio buffers inherited from the
        // parent unflushed, where exit would write the parent's pending output a second time.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest
    // peak of all children waited for so far.
    if (wait4(child, &status, 0, &usage) < 0) return measure;
    measure.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.max_rss_kib = usage.ru_maxrss;
    measure.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return measure;
}

// The bytes depend only on the seed and the kind of data, so each run of the benchmark works on
// the same content.
void write_pattern(const fs::path& path, std::uint64_t bytes, std::uint32_t seed,
                   bool compressible) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    std::uint32_t state = seed;
    while (bytes > 0) {
        for (char& c : block) {
            // The state carries on from block to block, so the data does not restart at each MiB.
            // The bytes are taken from the upper bits because the low bits of such a generator
            // repeat after short periods.
            state = state * 1103515245u + 12345u;
            // Sixteen symbols compress to about half; all 256 hardly at all.
            c = compressible ? static_cast<char>('a' + ((state >> 16) & 15))
                             : static_cast<char>(state >> 24);
        }
        // A full block is generated each time but only the rest is written: 1.5 MiB gives one
        // block of 1048576 bytes and one of 524288.
        const std::size_t step = std::min<std::uint64_t>(bytes, block.size());
        out.write(block.data(), static_cast<std::streamsize>(step));
        bytes -= step;
    }
}

// ----- Child side: one installer operation on drive C = folder -----

int start_headless(const std::string& folder) {
    const std::string keys = folder + "/bench.keys";
    // The temporary stream is closed at the end of this statement, so the key file is complete
    // before host_start is given its name. It lies in the benchmark's own folder and is removed
    // with it.
    std::ofstream(keys) << "Enter*8\n";
    HostOptions options;
    options.drives = {"C=" + folder};
    options.start_drive = 'C';
    options.keys = keys;
    std::string error;
    if (host_start(options, error) != 0) {
        std::fprintf(stderr, "bench_install: %s\n", error.c_str());
        return 2;
    }
    return 0;
}

// The exit status is what the parent sees in Measure::status: 0 for done, 1 for an operation that
// failed, 2 for wrong arguments or a failed setup.
int child_operation(int argc, char** argv) {
    const std::string mode = argv[1];
    // The count is tested first, so argv[2] and argv[3] are read only when they exist. Each mode
    // then asks for exactly five arguments.
    if (argc < 4 || start_headless(argv[2]) != 0) return 2;
    if (mode == "--copy" && argc == 5) return copy_file(argv[3], argv[4]) == 1 ? 0 : 1;
    if (mode == "--join" && argc == 5) {
        // The pieces are named without a path and lie in the root of drive C.
        dos_change_directory("C:\\");
        join_and_unpack(static_cast<std::uint16_t>(std::atoi(argv[4])), argv[3]);
        return 0;
    }
    if (mode == "--unpack" && argc == 5) {
        // The archive is started by its bare name, so its folder has to be the current one.
        if (dos_change_directory(std::string("C:\\") + argv[3]) != 0) return 2;
        return dos_system(std::string(argv[4]) + " -d -o >nul") == 0 ? 0 : 1;
    }
    return 2;
}

// ----- Parent side -----

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// The two halves are chosen separately and may come from different rounds.
struct Pair {
    Measure ours;
    Measure peer;
};

// Best of several rounds, ours and the peer taking turns on the same files.
Pair compare(const std::function<void()>& prepare, const std::vector<std::string>& ours,
             const std::vector<std::string>& peer, const std::string& peer_output = "/dev/null") {
    Pair best;
    for (int round = 0; round < rounds; ++round) {
        // Preparation runs before each of the two and outside the measured time, because a join
        // uses up its pieces and the next run needs them whole.
        prepare();
        const Measure a = run_measured(ours);
        prepare();
        const Measure b = run_measured(peer, peer_output);
        // The first round is taken as it is, since the initial 0 seconds could not be beaten.
        if (round == 0 || a.seconds < best.ours.seconds) best.ours = a;
        if (round == 0 || b.seconds < best.peer.seconds) best.peer = b;
    }
    return best;
}

bool report(const char* what, const Pair& pair, long small_rss_kib) {
    const double ratio = pair.ours.seconds / pair.peer.seconds;
    // A run that ended with an error counts as slow however quick it was.
    const bool fast = ratio <= allowed_ratio && pair.ours.status == 0;
    // Only growth counts, so a large run with a lower peak passes. With a small peak of 3000 KiB,
    // 4024 is still flat and 4025 is not.
    const bool flat = pair.ours.max_rss_kib - small_rss_kib <= flat_memory_kib;
    std::printf("%-34s %8.3f s %8.3f s %6.2fx %-5s %8ld KiB %8ld KiB %s\n", what, pair.ours.seconds,
                pair.peer.seconds, ratio, fast ? "ok" : "SLOW", small_rss_kib,
                pair.ours.max_rss_kib, flat ? "flat" : "GROWS");
    if (pair.ours.status != 0)
        std::printf("  (the installer's run ended with status %d)\n", pair.ours.status);
    return fast && flat;
}

void make_pieces(const fs::path& folder, const fs::path& master) {
    // Piece 1 is renamed to the archive and written to, so it is a file of its own; piece 2
    // is a link to the master, which the join only reads and then unlinks.
    fs::remove(folder / "BIGZIP.EXE");
    // A hard link cannot be created over an existing name, so a leftover piece has to go first.
    // Removing a name that does not exist is no error.
    fs::remove(folder / "BIGZIP.002");
    write_pattern(folder / "BIGZIP.001", 1024, 3, false);
    // The link gives the piece its full size without copying the master's data before every run.
    fs::create_hard_link(master, folder / "BIGZIP.002");
}

// An archive of about target bytes: files of compressible data, zipped, behind an "MZ"
// stub, offsets adjusted.
bool make_archive(const fs::path& folder, const std::string& name, std::uint64_t target) {
    const fs::path content = folder / (name + ".content");
    fs::remove_all(content);
    fs::create_directories(content / "DATA");
    // A target of 64 MiB gives 112 MiB of raw data, which makes 14 files of 8 MiB. A target of 1
    // MiB gives a single file of 1.75 MiB.
    const std::uint64_t raw_bytes = target / 4 * 7;  // the data packs to about 4/7 of its size
    const std::uint64_t file_bytes = std::min<std::uint64_t>(8u << 20, raw_bytes);
    // The division drops a remainder: 17.5 MiB of raw data becomes two files of 8 MiB, so the
    // archive can fall short of its target.
    const std::uint64_t files = std::max<std::uint64_t>(1, raw_bytes / file_bytes);
    // Each file has its own seed, so their contents differ.
    for (std::uint64_t i = 0; i < files; ++i)
        write_pattern(content / "DATA" / ("FILE" + std::to_string(i) + ".DAT"), file_bytes,
                      static_cast<std::uint32_t>(i + 11), true);
    // The path must be absolute because the child changes directory before zip uses it.
    const fs::path zip = fs::absolute(folder / (name + ".ZIP"));
    // zip would add to an existing archive instead of starting a new one.
    fs::remove(zip);
    const pid_t child = fork();
    if (child == 0) {
        // Changing directory in the child leaves the parent's alone, and makes the stored names
        // relative, such as DATA/FILE0.DAT.
        if (chdir(content.c_str()) != 0) _exit(127);
        execlp("zip", "zip", "-q", "-r", zip.c_str(), ".", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    const fs::path archive = folder / (name + ".EXE");
    {
        // The enclosing block closes both streams, so the archive is completely written before zip
        // opens it again below.
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        // The stub is 2 + 510 = 512 bytes long, which moves everything in the zip file by that
        // much. The offsets stored inside are wrong until zip -A corrects them.
        out << "MZ" << std::string(510, '\0');
        std::ifstream in(zip, std::ios::binary);
        out << in.rdbuf();
    }
    fs::remove(zip);
    fs::remove_all(content);
    // Only the status is of interest here; the measured time and memory are ignored.
    return run_measured({"zip", "-q", "-A", archive.string()}).status == 0;
}

// Returns 0 when all targets are met, 1 when one is missed and 2 when the archives could not be
// made.
int benchmark(const fs::path& work, std::uint64_t big_mib, std::uint64_t archive_mib) {
    // The program starts itself again for its own operations, and this path works from any current
    // directory.
    const std::string self = self_path();
    fs::create_directories(work);
    const std::string c = fs::absolute(work).string();
    const std::uint64_t mib = 1 << 20;
    std::printf("Preparing files in %s ...\n", c.c_str());
    write_pattern(work / "BIG.DAT", big_mib * mib, 1, false);
    // The 1 MiB files give the memory baseline that the peaks of the large runs are held against.
    write_pattern(work / "SMALL.DAT", mib, 2, false);
    fs::create_directories(work / "UNPACK");
    fs::create_directories(work / "PEER");
    if (!make_archive(work / "UNPACK", "BENCH", archive_mib * mib) ||
        !make_archive(work / "UNPACK", "SMALL", mib)) {
        std::fprintf(stderr, "bench_install: zip failed\n");
        return 2;
    }
    const auto archive_bytes = fs::file_size(work / "UNPACK" / "BENCH.EXE");
    std::printf("copy and join: %llu MiB; unpack: an archive of %.1f MiB\n\n",
                static_cast<unsigned long long>(big_mib), static_cast<double>(archive_bytes) / mib);
    std::printf("%-34s %10s %10s %7s %-5s %12s %12s\n", "operation (ours against peer)", "ours",
                "peer", "ratio", "", "small peak", "large peak");

    auto nothing = [] {};
    bool all_good = true;

    // Copy.
    const Measure small_copy = run_measured({self, "--copy", c, "SMALL.DAT", "SMALLCP.DAT"});
    // Ours names the files as seen on drive C, while cp gets the host paths into the same folder.
    const Pair copy =
        compare(nothing, {self, "--copy", c, "BIG.DAT", "COPY.DAT"},
                {"cp", (work / "BIG.DAT").string(), (work / "PEERCOPY.DAT").string()});
    // With &= the report is still called after an earlier miss, so every row is printed; && would
    // skip it.
    all_good &= report("copy_file against cp", copy, small_copy.max_rss_kib);
    fs::remove(work / "COPY.DAT");
    fs::remove(work / "PEERCOPY.DAT");
    fs::remove(work / "SMALLCP.DAT");

    // Join: piece 2 holds the whole file; cat writes both pieces into one.
    make_pieces(work, work / "SMALL.DAT");
    const Measure small_join = run_measured({self, "--join", c, "BIG", "2"});
    // cat writes to standard output, so its result file is given as the peer's output path.
    const Pair join =
        compare([&] { make_pieces(work, work / "BIG.DAT"); }, {self, "--join", c, "BIG", "2"},
                {"cat", (work / "BIGZIP.001").string(), (work / "BIGZIP.002").string()},
                (work / "PEERJOIN.DAT").string());
    all_good &= report("join_and_unpack's join against cat", join, small_join.max_rss_kib);
    // This removes only the link to BIG.DAT, whose data stays under its own name.
    for (const char* name : {"BIGZIP.EXE", "BIGZIP.001", "BIGZIP.002", "PEERJOIN.DAT"})
        fs::remove(work / name);

    // Unpack.
    const Measure small_unpack = run_measured({self, "--unpack", c, "UNPACK", "SMALL"});
    // From the second round on the unpacked files already exist, and -o lets unzip overwrite them
    // without a question.
    const Pair unpack = compare(nothing, {self, "--unpack", c, "UNPACK", "BENCH"},
                                {"unzip", "-q", "-o", (work / "UNPACK" / "BENCH.EXE").string(),
                                 "-d", (work / "PEER").string()});
    all_good &= report("unpack against unzip -o", unpack, small_unpack.max_rss_kib);

    std::printf(
        "\nTargets: within %.1fx of the peer's wall time, peak memory within %ld KiB "
        "between small and large: %s\n",
        allowed_ratio, flat_memory_kib, all_good ? "met" : "NOT MET");
    return all_good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        const std::string first = argv[1];
        // The child modes are recognised before any option is read, so a child never reaches the
        // benchmark or the removal of its folder.
        if (first == "--copy" || first == "--join" || first == "--unpack")
            return child_operation(argc, argv);
    }
    fs::path work = fs::temp_directory_path();
    std::uint64_t big_mib = 256;
    std::uint64_t archive_mib = 64;
    // Options come in pairs of name and value. A name without a value leaves value null and ends
    // in the usage message.
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--work" && value) {
            work = value;
        } else if (arg == "--big-mib" && value) {
            big_mib = std::strtoull(value, nullptr, 10);
        } else if (arg == "--archive-mib" && value) {
            archive_mib = std::strtoull(value, nullptr, 10);
        } else {
            std::fprintf(stderr,
                         "usage: bench_install [--work DIR] [--big-mib N] [--archive-mib N]\n");
            return 2;
        }
    }
    // Only a folder of our own inside work is made and removed again.
    const fs::path files = work / "bench_install.files";
    const int status = benchmark(files, big_mib, archive_mib);
    // The folder is also removed when the benchmark returned a failure, and the status is kept for
    // the exit code.
    fs::remove_all(files);
    return status;
}
