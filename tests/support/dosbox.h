// DOSBox 0.74 as the tests' oracle: run headless (no window, no sound) on configurations
// written by the test, what DOS prints caught by redirection into a mounted host folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// True when dosbox is on PATH; a test that needs it skips with dosbox_missing otherwise.
bool dosbox_available();
inline const char* const dosbox_missing = "dosbox is not installed (scripts/install-packages)";

// The settings every test configuration starts with, for a quick and silent DOSBox.
inline const std::string dosbox_quiet_settings =
    "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncycles=max\n"
    "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n";

// Runs DOSBox with the configurations in order (DOSBox runs their [autoexec] sections one
// after the other: the last should end with "exit"), in folder, where it takes relative
// paths from, with HOME there so that the host's own DOSBox settings stay untouched. Gives
// its exit status (124 when it was stopped after a minute), what it printed in output.
int run_dosbox(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& confs,
               std::string& output);

// Starts DOSBox on the configuration as run_dosbox does, without waiting for it: its
// process id, or -1. Stop it with stop_dosbox.
int start_dosbox(const std::filesystem::path& folder, const std::filesystem::path& conf);
// Waits (up to 30 s) until process pid holds file open; false when it never does.
bool wait_until_held(int pid, const std::filesystem::path& file);
void stop_dosbox(int pid);  // killed and waited for

// Runs DOS commands in DOSBox with host folder c mounted as C, the current drive, then exits.
// Gives DOSBox's exit status; a command sends what it prints into a file of C with "> C:\F".
int run_dos_commands(const std::filesystem::path& c, const std::vector<std::string>& commands, std::string& output);

}  // namespace testing_support
