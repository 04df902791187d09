// Measures reading a CONFIG.SYS: the line count and time of split_text_lines over it, then a
// full scan_config_sys, and the peak memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/dos.h"
#include "platform/machine.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_startup FOLDER   (FOLDER holds CONFIG.SYS)\n");
        return 2;
    }
    host_reset();
    std::string error;
    // The folder becomes drive C, so the timed reading and the scan below open the same
    // CONFIG.SYS.
    if (machine::mount_drive(std::string("C=") + argv[1], error) != 0) {
        std::fprintf(stderr, "bench_startup: %s\n", error.c_str());
        return 2;
    }
    TextFile* file = text_open("C:\\CONFIG.SYS", "r");
    if (!file) {
        std::fprintf(stderr, "bench_startup: cannot open C:\\CONFIG.SYS in %s\n", argv[1]);
        return 2;
    }
    std::uint64_t lines = 0;
    auto start = std::chrono::steady_clock::now();
    // Only the last piece of a line counts: 2500 characters arrive as 1023, 1023 and 454 and add 1
    // in total.
    split_text_lines(file, [&](const TextLine& line) { lines += !line.more; });
    auto end = std::chrono::steady_clock::now();
    text_close(file);

    int files_missing = 0, files_too_small = 0;
    std::uint64_t files_position = 0;
    // The scan runs after the clock was stopped, so its time is not in the seconds printed.
    int scanned = scan_config_sys("C", files_missing, files_too_small, files_position);

    rusage usage{};
    // Taken last, because the peak is to cover both the line reading and the scan.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("lines %llu seconds %.6f scan %d peak_kib %ld\n", static_cast<unsigned long long>(lines),
                std::chrono::duration<double>(end - start).count(), scanned, usage.ru_maxrss);
    return 0;
}
