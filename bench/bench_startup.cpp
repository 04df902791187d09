// bench_startup: times reading a CONFIG.SYS line by line (split_text_lines) against wc -l,
// and the whole review of a large CONFIG.SYS (scan, backup copy, rewrite) against cp and
// sed doing the same, and prints the peak memory for a small and a large file. Each run is
// a process of its own, start-up included on both sides.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "startup/startup.h"

namespace fs = std::filesystem;

namespace {

constexpr double split_goal = 2.0;
constexpr double review_goal = 1.5;
constexpr long flat_memory_kib = 1024;
constexpr int review_status = 3;  // the key script ends after the review, while the program waits

// Child side: every line of FOLDER/CONFIG.SYS through split_text_lines; prints the count.
int split_child(const std::string& folder) {
    host_reset();
    std::string error;
    if (machine::mount_drive("C=" + folder, error) != 0) {
        std::fprintf(stderr, "bench_startup: %s\n", error.c_str());
        return 2;
    }
    TextFile* file = text_open("C:\\CONFIG.SYS", "r");
    if (!file) return 2;
    std::uint64_t lines = 0;
    int done = split_text_lines(file, [&](const TextLine& line) { lines += !line.more; });
    text_close(file);
    std::printf("%llu\n", static_cast<unsigned long long>(lines));
    return done ? 0 : 1;
}

// Ordinary CONFIG.SYS lines with CR LF line ends, bytes long: 1 KiB doubled until it is.
void write_config(const fs::path& path, std::uint64_t bytes) {
    std::string seed;
    while (seed.size() < 1024) {
        seed += "DEVICE=C:\\DOS\\HIMEM.SYS\r\nDOS=HIGH,UMB\r\nFILES=40\r\nBUFFERS=20\r\n";
        seed += "REM a comment line of ordinary length\r\nSHELL=C:\\COMMAND.COM /P /E:1024\r\n\r\n";
    }
    seed.resize(1024);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t written = 0; written < bytes; written += seed.size()) out << seed;
}

// A drive C for the review: boot files, an AUTOEXEC.BAT with the path already set, and a
// fresh copy of the CONFIG.SYS.
void prepare_review(const fs::path& drive, const fs::path& config) {
    fs::create_directories(drive);
    for (const auto& entry : fs::directory_iterator(drive)) fs::remove_all(entry.path());
    for (const char* name : {"IO.SYS", "MSDOS.SYS"}) std::ofstream(drive / name);
    std::ofstream(drive / "AUTOEXEC.BAT") << "PATH=C:\\MIVRA\\BIN;C:\\DOS\r\n";
    fs::copy_file(config, drive / "CONFIG.SYS");
}

std::vector<std::string> review_command(const fs::path& work, const fs::path& drive) {
    const fs::path minstall = fs::path(bench::self_path()).parent_path() / "minstall";
    return {minstall.string(), "--drive", "A=" + (work / "A").string() + ",label=MV12M-OX-1,type=1.2M",
            "--drive", "C=" + drive.string(), "--env", "MINSTALLNOCOPY=1", "--keys", (work / "review.keys").string()};
}

int benchmark(const fs::path& work, std::uint64_t large_mib, std::uint64_t memory_mib, int rounds) {
    const std::string self = bench::self_path();
    const std::uint64_t mib = 1 << 20;
    for (const char* folder : {"small", "large", "huge", "A", "ours", "anchor"}) fs::create_directories(work / folder);
    std::printf("Preparing files in %s ...\n", work.c_str());
    write_config(work / "small" / "CONFIG.SYS", 1024);
    write_config(work / "large" / "CONFIG.SYS", large_mib * mib);
    write_config(work / "huge" / "CONFIG.SYS", memory_mib * mib);
    // Introduction, components, source and destination, the boot drive, yes to raising
    // FILES, the pause after it, the pause of the AUTOEXEC.BAT notice.
    std::ofstream(work / "review.keys") << "Enter*8 Enter Enter Space Space\n";
    std::printf("CONFIG.SYS of %llu MiB for the timings; %llu MiB and 1 KiB for peak memory\n\n",
                static_cast<unsigned long long>(large_mib), static_cast<unsigned long long>(memory_mib));
    bench::print_header();
    bool all_met = true;

    const fs::path large = work / "large" / "CONFIG.SYS";
    const bench::Paired split = bench::run_pairs(rounds, [] {}, {self, "--split", (work / "large").string()},
                                                 {"wc", "-l", large.string()});
    all_met &= bench::report("split_text_lines against wc -l", split, split_goal);

    // The review against a backup copy and an edit of the same file into a new CONFIG.SYS.
    const fs::path ours = work / "ours", anchor = work / "anchor";
    // The paths go to the shell as its arguments, never inside the script's text.
    const std::vector<std::string> anchor_command = {
        "sh", "-c", "cp \"$1\" \"$2\" && sed 's/^FILES=40\\r$/FILES=99\\r/' \"$2\" >\"$1\"", "sh",
        (anchor / "CONFIG.SYS").string(), (anchor / "CONFIG.OLD").string()};
    const bench::Paired review = bench::run_pairs(
        rounds,
        [&] {
            prepare_review(ours, large);
            prepare_review(anchor, large);
        },
        review_command(work, ours), anchor_command, "/dev/null", review_status);
    all_met &= bench::report("review of CONFIG.SYS against cp + sed", review, review_goal);
    prepare_review(ours, large);
    bench::run_measured(review_command(work, ours));
    const bool rewritten = fs::exists(ours / "CONFIG.OLD") && fs::file_size(ours / "CONFIG.SYS") > fs::file_size(large);
    if (!rewritten) {
        std::printf("  (the review did not rewrite CONFIG.SYS)\n");
        all_met = false;
    }

    std::printf("\n");
    const bench::Measure split_small = bench::run_measured({self, "--split", (work / "small").string()});
    const bench::Measure split_huge = bench::run_measured({self, "--split", (work / "huge").string()});
    all_met &= bench::report_memory("peak memory of split_text_lines", split_small.max_rss_kib,
                                    split_huge.max_rss_kib, flat_memory_kib);
    prepare_review(ours, work / "small" / "CONFIG.SYS");
    const bench::Measure review_small = bench::run_measured(review_command(work, ours));
    prepare_review(ours, work / "huge" / "CONFIG.SYS");
    const bench::Measure review_huge = bench::run_measured(review_command(work, ours));
    all_met &= bench::report_memory("peak memory of the review", review_small.max_rss_kib, review_huge.max_rss_kib,
                                    flat_memory_kib);
    bench::print_verdict(all_met, rounds);
    return all_met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--split") return split_child(argv[2]);
    fs::path work = fs::temp_directory_path();
    std::uint64_t large_mib = 64;
    std::uint64_t memory_mib = 256;
    int rounds = 11;
    if (!bench::parse_options(argc, argv,
                              {{"--work", [&](const char* value) { work = value; }},
                               {"--mib", [&](const char* value) { large_mib = bench::at_least_one(value); }},
                               {"--memory-mib", [&](const char* value) { memory_mib = bench::at_least_one(value); }},
                               {"--rounds", [&](const char* value) { rounds = std::max(1, std::atoi(value)); }}},
                              "usage: bench_startup [--work DIR] [--mib N] [--memory-mib N] [--rounds N]"))
        return 2;
    return bench::run_in_own_folder(work, "bench_startup", [&](const fs::path& files) {
        return benchmark(files, large_mib, memory_mib, rounds);
    });
}
