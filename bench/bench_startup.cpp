// bench_startup: times reading a CONFIG.SYS line by line (split_text_lines) against wc -l,
// and the whole review of a large CONFIG.SYS (scan, backup copy, FILES rewritten) and a
// large AUTOEXEC.BAT without the product's PATH (scan, backup copy, PATH appended) against
// cp and sed doing the same edits and against four plain cp calls of the same files (the
// floor); counts how often the review reads each file, and prints the peak memory for
// small and large files. Each run is a process of its own, start-up included on both sides.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/run/host_setup.h"
#include "startup/startup.h"

namespace fs = std::filesystem;

namespace {

constexpr double split_goal = 2.0;
constexpr double review_goal = 1.5;
constexpr double copy_floor_goal = 2.0;
constexpr double most_reads_of_a_file = 2.0;  // whole passes over one file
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

// Ordinary AUTOEXEC.BAT lines, none of them a PATH: the review appends one.
void write_autoexec(const fs::path& path, std::uint64_t bytes) {
    std::string seed;
    while (seed.size() < 1024) {
        seed += "@ECHO OFF\r\nPROMPT $P$G\r\nSET TEMP=C:\\TEMP\r\nLH C:\\DOS\\DOSKEY.COM\r\n";
        seed += "REM a comment line of ordinary length\r\nLH C:\\DOS\\MOUSE.COM /Y\r\n\r\n";
    }
    seed.resize(1024);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t written = 0; written < bytes; written += seed.size()) out << seed;
}

// A drive C for the review: boot files and fresh copies of the two start-up files.
void prepare_review(const fs::path& drive, const fs::path& files) {
    fs::create_directories(drive);
    for (const auto& entry : fs::directory_iterator(drive)) fs::remove_all(entry.path());
    for (const char* name : {"IO.SYS", "MSDOS.SYS"}) std::ofstream(drive / name);
    fs::copy_file(files / "CONFIG.SYS", drive / "CONFIG.SYS");
    fs::copy_file(files / "AUTOEXEC.BAT", drive / "AUTOEXEC.BAT");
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
    for (const auto& [folder, bytes] : {std::pair{"small", std::uint64_t{1024}}, {"large", large_mib * mib},
                                        {"huge", memory_mib * mib}}) {
        write_config(work / folder / "CONFIG.SYS", bytes);
        write_autoexec(work / folder / "AUTOEXEC.BAT", bytes);
    }
    // Introduction, components, source and destination, the boot drive, yes to raising
    // FILES, the pause after it, yes to the PATH, the pause after it.
    std::ofstream(work / "review.keys") << "Enter*8 Enter Enter Enter Enter\n";
    std::printf("CONFIG.SYS and AUTOEXEC.BAT of %llu MiB each for the timings; %llu MiB and 1 KiB for peak "
                "memory\n\n",
                static_cast<unsigned long long>(large_mib), static_cast<unsigned long long>(memory_mib));
    bench::print_header();
    bool all_met = true;

    const fs::path large = work / "large" / "CONFIG.SYS";
    const bench::Paired split = bench::run_pairs(rounds, [] {}, {self, "--split", (work / "large").string()},
                                                 {"wc", "-l", large.string()});
    all_met &= bench::report("split_text_lines against wc -l", split, split_goal);

    // The review against a backup copy and an edit of each file into a new one; and against
    // four plain copies, a backup and a new file for each.
    const fs::path ours = work / "ours", anchor = work / "anchor", files = work / "large";
    // The paths go to the shell as its arguments, never inside the script's text.
    const std::vector<std::string> edit_command = {
        "sh", "-c",
        "cp \"$1/CONFIG.SYS\" \"$1/CONFIG.OLD\" && sed 's/^FILES=40\\r$/FILES=99\\r/' \"$1/CONFIG.OLD\" "
        ">\"$1/CONFIG.\\$\\$\\$\" && mv \"$1/CONFIG.\\$\\$\\$\" \"$1/CONFIG.SYS\" && "
        "cp \"$1/AUTOEXEC.BAT\" \"$1/AUTOEXEC.OLD\" && { cat \"$1/AUTOEXEC.OLD\" && "
        "printf 'PATH=C:\\\\MIVRA\\\\BIN;%%PATH%%\\r\\n'; } >\"$1/AUTOEXEC.\\$\\$\\$\" && "
        "mv \"$1/AUTOEXEC.\\$\\$\\$\" \"$1/AUTOEXEC.BAT\"",
        "sh", anchor.string()};
    const std::vector<std::string> copy_command = {
        "sh", "-c",
        "cp \"$1/CONFIG.SYS\" \"$1/CONFIG.OLD\" && cp \"$1/CONFIG.OLD\" \"$1/CONFIG.NEW\" && "
        "cp \"$1/AUTOEXEC.BAT\" \"$1/AUTOEXEC.OLD\" && cp \"$1/AUTOEXEC.OLD\" \"$1/AUTOEXEC.NEW\"",
        "sh", anchor.string()};
    auto fresh = [&] {
        prepare_review(ours, files);
        prepare_review(anchor, files);
    };
    const bench::Paired review = bench::run_pairs(rounds, fresh, review_command(work, ours), edit_command,
                                                  "/dev/null", review_status);
    all_met &= bench::report("review against cp + sed, cp + append", review, review_goal);
    const bench::Paired floor = bench::run_pairs(rounds, fresh, review_command(work, ours), copy_command,
                                                 "/dev/null", review_status);
    all_met &= bench::report("review against four plain cp", floor, copy_floor_goal);
    prepare_review(ours, files);
    bench::run_measured(review_command(work, ours));
    const bool rewritten = fs::exists(ours / "CONFIG.OLD") && fs::exists(ours / "AUTOEXEC.OLD") &&
                           fs::file_size(ours / "CONFIG.SYS") > fs::file_size(files / "CONFIG.SYS") &&
                           fs::file_size(ours / "AUTOEXEC.BAT") > fs::file_size(files / "AUTOEXEC.BAT");
    if (!rewritten) {
        std::printf("  (the review did not change both files)\n");
        all_met = false;
    }

    // Whole passes over each file of the review, from a trace of its reads.
    prepare_review(ours, files);
    const auto reads = bench::bytes_read_by_path(
        bench::trace_calls(review_command(work, ours), "read,pread64,readv,preadv,copy_file_range,sendfile", (work / "trace").string()));
    if (reads.empty()) {
        std::printf("  (reads not counted: strace is missing)\n");
        all_met = false;
    }
    double passes = 0;
    for (const char* name : {"CONFIG.SYS", "CONFIG.OLD", "AUTOEXEC.BAT", "AUTOEXEC.OLD"}) {
        const auto found = reads.find((ours / name).string());
        const double file_passes = found == reads.end() ? 0 : static_cast<double>(found->second) / (large_mib * mib);
        passes += file_passes;
        all_met &= bench::report_limit(std::string("passes of the review over ") + name, file_passes,
                                       most_reads_of_a_file, "passes");
    }
    std::printf("%-46s %12.2f passes of %llu MiB over the four files\n", "reads of the review", passes,
                static_cast<unsigned long long>(large_mib));

    std::printf("\n");
    const bench::Measure split_small = bench::run_measured({self, "--split", (work / "small").string()});
    const bench::Measure split_huge = bench::run_measured({self, "--split", (work / "huge").string()});
    all_met &= bench::report_memory("peak memory of split_text_lines", split_small.max_rss_kib,
                                    split_huge.max_rss_kib, flat_memory_kib);
    prepare_review(ours, work / "small");
    const bench::Measure review_small = bench::run_measured(review_command(work, ours));
    prepare_review(ours, work / "huge");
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
