// What the benchmark drivers share: their options, a work folder of their own, running a
// command in a process of its own for its wall time and peak memory, pairs of runs of ours
// and an anchor taken in turns, their medians, and the lines that set each ratio beside its
// goal.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Measure {
    double seconds = 0;
    long max_rss_kib = 0;
    int status = -1;
};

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
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) < 0) return measure;
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.max_rss_kib = usage.ru_maxrss;
    measure.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return measure;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Pairs of runs, ours first and then the anchor, each on freshly prepared files.
struct Paired {
    std::vector<double> ours, anchor, ratios;
    long ours_rss_kib = 0;
    bool ours_ok = true;
};

inline Paired run_pairs(int rounds, const std::function<void()>& prepare, const std::vector<std::string>& ours,
                        const std::vector<std::string>& anchor, const std::string& anchor_output = "/dev/null",
                        int ours_status = 0) {
    Paired paired;
    for (int round = 0; round < rounds; ++round) {
        prepare();
        const Measure a = run_measured(ours);
        prepare();
        const Measure b = run_measured(anchor, anchor_output);
        paired.ours.push_back(a.seconds);
        paired.anchor.push_back(b.seconds);
        paired.ratios.push_back(a.seconds / b.seconds);
        paired.ours_rss_kib = std::max(paired.ours_rss_kib, a.max_rss_kib);
        paired.ours_ok = paired.ours_ok && a.status == ours_status && b.status == 0;
    }
    return paired;
}

inline void print_header() {
    std::printf("%-44s %9s %9s %7s %6s  %s\n", "measure (ours against the anchor)", "ours", "anchor", "ratio",
                "goal", "");
}

// One line: the medians, the median of the pairs' ratios against the goal. true when met.
inline bool report(const std::string& what, const Paired& paired, double goal) {
    const double ratio = median(paired.ratios);
    const bool met = paired.ours_ok && ratio <= goal;
    std::printf("%-44s %8.3fs %8.3fs %6.2fx %5.2fx  %s\n", what.c_str(), median(paired.ours),
                median(paired.anchor), ratio, goal, met ? "met" : "missed");
    if (!paired.ours_ok) std::printf("  (a run ended with an unexpected exit status)\n");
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
    std::printf("\nMedians of %d paired runs, ours and the anchor in turns on the same files, each "
                "with new output files.\n%s\n",
                rounds, all_met ? "Every goal met." : "Some goals missed.");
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
