// What the benchmark drivers share: their options, a work folder of their own, running a
// command in a process of its own for its wall time, peak memory and I/O counts, pairs of
// runs of ours and an anchor taken in turns, their medians with their spread, and the lines
// that set each ratio beside its goal.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

struct Measure {
    double seconds = 0;
    long max_rss_kib = 0;
    int status = -1;
    // From /proc/PID/io of the finished process: bytes and calls of read and write.
    std::uint64_t read_bytes = 0, write_bytes = 0, read_calls = 0, write_calls = 0;
};

// The counters of /proc/PID/io (rchar, wchar, syscr, syscw) into measure.
inline void read_io_counts(pid_t pid, Measure& measure) {
    std::FILE* io = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
    if (!io) return;
    char name[32];
    unsigned long long value = 0;
    while (std::fscanf(io, "%31[^:]: %llu\n", name, &value) == 2) {
        const std::string_view key = name;
        if (key == "rchar") measure.read_bytes = value;
        if (key == "wchar") measure.write_bytes = value;
        if (key == "syscr") measure.read_calls = value;
        if (key == "syscw") measure.write_calls = value;
    }
    std::fclose(io);
}

// Runs argv (no shell) with standard output into output_path, in folder when one is given;
// its wall time, peak memory and exit status.
inline Measure run_measured(const std::vector<std::string>& argv, const std::string& output_path = "/dev/null",
                            const std::string& folder = {}) {
    Measure measure;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return measure;
    if (child == 0) {
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) dup2(out, STDOUT_FILENO);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            dup2(null, STDIN_FILENO);
        }
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Ended but not yet reaped: its I/O counters can still be read.
    siginfo_t info {};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) == 0) {
        measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        read_io_counts(child, measure);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) < 0) return measure;
    measure.max_rss_kib = usage.ru_maxrss;
    measure.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return measure;
}

inline double smallest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}
inline double largest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Pairs of runs of ours and the anchor, each on freshly prepared files (prepare removes
// both sides' outputs), in turns: ours first in even rounds, the anchor first in odd ones,
// so that neither side always finds the caches as the other left them.
struct Paired {
    std::vector<double> ours, anchor, ratios;
    std::vector<Measure> ours_runs;
    long ours_rss_kib = 0;
    bool ours_ok = true;
};

inline Paired run_pairs(int rounds, const std::function<void()>& prepare, const std::vector<std::string>& ours,
                        const std::vector<std::string>& anchor, const std::string& anchor_output = "/dev/null",
                        int ours_status = 0) {
    Paired paired;
    for (int round = 0; round < rounds; ++round) {
        Measure a, b;
        if (round % 2 == 0) {
            prepare();
            a = run_measured(ours);
            prepare();
            b = run_measured(anchor, anchor_output);
        } else {
            prepare();
            b = run_measured(anchor, anchor_output);
            prepare();
            a = run_measured(ours);
        }
        paired.ours.push_back(a.seconds);
        paired.anchor.push_back(b.seconds);
        paired.ratios.push_back(a.seconds / b.seconds);
        paired.ours_runs.push_back(a);
        paired.ours_rss_kib = std::max(paired.ours_rss_kib, a.max_rss_kib);
        paired.ours_ok = paired.ours_ok && a.status == ours_status && b.status == 0;
    }
    return paired;
}

inline void print_header() {
    std::printf("%-46s %-22s %-22s %-20s %6s\n", "measure (ours against the anchor)", "ours s (min-max)",
                "anchor s (min-max)", "ratio (min-max)", "goal");
}

// "median (min-max)" of seconds or ratios.
inline std::string spread_text(const std::vector<double>& values, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f%s (%.3f-%.3f)", median(values), unit, smallest(values), largest(values));
    return text;
}

// One line: the medians with their spread, the median of the pairs' ratios against the
// goal. true when met; a goal of 0 marks a floor, shown for scale and never missed.
inline bool report(const std::string& what, const Paired& paired, double goal) {
    const double ratio = median(paired.ratios);
    const bool met = paired.ours_ok && (goal == 0 || ratio <= goal);
    char ratio_text[64];
    std::snprintf(ratio_text, sizeof ratio_text, "%.2fx (%.2f-%.2f)", ratio, smallest(paired.ratios),
                  largest(paired.ratios));
    char goal_text[16];
    if (goal == 0)
        std::snprintf(goal_text, sizeof goal_text, "floor");
    else
        std::snprintf(goal_text, sizeof goal_text, "%.2fx", goal);
    std::printf("%-46s %-22s %-22s %-20s %6s  %s\n", what.c_str(), spread_text(paired.ours, "").c_str(),
                spread_text(paired.anchor, "").c_str(), ratio_text, goal_text,
                !paired.ours_ok ? "missed" : goal == 0 ? "(no goal)" : met ? "met" : "missed");
    if (!paired.ours_ok) std::printf("  (a run ended with an unexpected exit status)\n");
    return met;
}

// One line for a figure against a limit it must not pass; true when met.
inline bool report_limit(const std::string& what, double value, double limit, const char* unit) {
    const bool met = value <= limit;
    std::printf("%-46s %12.2f %-6s goal at most %.2f %s  %s\n", what.c_str(), value, unit, limit, unit,
                met ? "met" : "missed");
    return met;
}
// One line for a figure that must reach a floor; true when met.
inline bool report_floor(const std::string& what, double value, double floor, const char* unit) {
    const bool met = value >= floor;
    std::printf("%-46s %12.2f %-6s goal at least %.2f %s  %s\n", what.c_str(), value, unit, floor, unit,
                met ? "met" : "missed");
    return met;
}

// Peak memory of ours for a small and a large input: flat when within allowed KiB.
inline bool report_memory(const std::string& what, long small_kib, long large_kib, long allowed_kib) {
    const bool met = large_kib - small_kib <= allowed_kib;
    std::printf("%-44s %7ld KiB small, %7ld KiB large, goal within %ld KiB  %s\n", what.c_str(), small_kib,
                large_kib, allowed_kib, met ? "met" : "missed");
    return met;
}

inline void print_verdict(bool all_met, int rounds) {
    std::printf("\nMedians of %d paired runs, ours and the anchor in turns (ABBA) on the same files, each "
                "with its outputs removed before it.\n%s\n",
                rounds, all_met ? "Every goal met." : "Some goals missed.");
}

// The system calls named in calls (strace's -e trace= list) that argv makes, it and its
// children, each traced call one line of the trace; -y adds each descriptor's path. Run
// apart from the timings: tracing slows the run. Empty when strace is missing.
inline std::vector<std::string> trace_calls(const std::vector<std::string>& argv, const std::string& calls,
                                            const std::string& trace_path) {
    std::vector<std::string> traced = {"strace", "-f", "-qq", "-y", "-e", "trace=" + calls, "-e", "signal=none",
                                       "-o", trace_path};
    traced.insert(traced.end(), argv.begin(), argv.end());
    std::vector<std::string> lines;
    if (run_measured(traced).status < 0) return lines;
    std::ifstream in(trace_path);
    for (std::string line; std::getline(in, line);)
        if (line.find("resumed>") == std::string::npos) lines.push_back(line);
    std::filesystem::remove(trace_path);
    return lines;
}

// Bytes that traced read calls returned (copy_file_range and sendfile among them, by their
// source), by the path of the descriptor they read.
inline std::map<std::string, std::uint64_t> bytes_read_by_path(const std::vector<std::string>& lines) {
    std::map<std::string, std::uint64_t> bytes;
    for (const std::string& line : lines) {
        const std::size_t open = line.find('<'), close = line.find(">,", open);
        const std::size_t result = line.rfind(" = ");
        if (open == std::string::npos || close == std::string::npos || result == std::string::npos) continue;
        const long long got = std::atoll(line.c_str() + result + 3);
        if (got > 0) bytes[line.substr(open + 1, close - open - 1)] += static_cast<std::uint64_t>(got);
    }
    return bytes;
}

// Host bytes the files beside the image take while command runs, sampled every millisecond:
// the peak.
inline std::uint64_t peak_space_beside(const std::vector<std::string>& command, const std::filesystem::path& image) {
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> peak{0};
    std::thread watcher([&] {
        while (running) {
            std::uint64_t bytes = 0;
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(image.parent_path(), error)) {
                struct stat status {};
                if (entry.path() != image && lstat(entry.path().c_str(), &status) == 0)
                    bytes += static_cast<std::uint64_t>(status.st_blocks) * 512;
            }
            peak = std::max<std::uint64_t>(peak, bytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    run_measured(command);
    running = false;
    watcher.join();
    return peak;
}

inline std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// An option "--name VALUE" of a driver and what takes its value.
struct Option {
    const char* name;
    std::function<void(const char*)> set;
};

// argv[1...] as options and their values; false, with the usage line on standard error, on
// an option not among them or one without its value.
inline bool parse_options(int argc, char** argv, const std::vector<Option>& options, const char* usage) {
    for (int i = 1; i < argc; i += 2) {
        const Option* found = nullptr;
        for (const Option& option : options)
            if (std::string_view(argv[i]) == option.name) found = &option;
        if (!found || i + 1 >= argc) {
            std::fprintf(stderr, "%s\n", usage);
            return false;
        }
        found->set(argv[i + 1]);
    }
    return true;
}

inline std::uint64_t at_least_one(const char* value) {
    return std::max<std::uint64_t>(1, std::strtoull(value, nullptr, 10));
}

// The benchmark run in a folder of its own, NAME.files inside work, removed again at the end;
// nothing else in work is touched.
inline int run_in_own_folder(const std::filesystem::path& work, const std::string& name,
                             const std::function<int(const std::filesystem::path&)>& benchmark) {
    const std::filesystem::path files = work / (name + ".files");
    const int status = benchmark(files);
    std::filesystem::remove_all(files);
    return status;
}

}  // namespace bench
