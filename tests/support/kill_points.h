// What the kill library (support/preload/kill_at_call.cpp) tells a kill test: the write-side
// calls each process made, and the calls the test kills or fails at.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run.h"

namespace testing_support {

// The "run N" and "child N" lines of MINSTALL_KILL_COUNTS, written by each process as it
// ends: a process killed on its way writes none.
struct KillCounts {
    long run = 0, child = 0;
    bool child_ended = false;  // the commit's own process ran to its end
};
inline KillCounts read_kill_counts(const std::filesystem::path& counts) {
    KillCounts read;
    for (const std::string& line : read_host_lines(counts)) {
        if (line.rfind("run ", 0) == 0) read.run = std::atol(line.c_str() + 4);
        if (line.rfind("child ", 0) == 0) {
            read.child = std::atol(line.c_str() + 6);
            read.child_ended = true;
        }
    }
    return read;
}

// MINSTALL_KILL_EVERY=1 asks for every call, as scripts/kill-sweep does.
inline bool kill_every_call() {
    const char* every = std::getenv("MINSTALL_KILL_EVERY");
    return every && std::string(every) == "1";
}
// Calls 1 to calls: every one when asked, else about samples spread evenly, the last ones
// among them.
inline std::vector<long> kill_points(long calls, long samples) {
    const long step = kill_every_call() ? 1 : std::max(1L, calls / samples);
    std::vector<long> chosen;
    for (long n = calls; n >= 1; n -= step) chosen.push_back(n);
    return chosen;
}

}  // namespace testing_support
