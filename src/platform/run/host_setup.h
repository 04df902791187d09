// The host set-up of a run, for the program's entry and the tests: the command line, the
// machine started and reset, a key script given as text; and the screen read back as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/screen_text.h"

struct HostOptions {
    std::vector<std::string> drives;  // "L=PATH[,OPT...]", in command-line order
    char start_drive = 'A';
    bool start_drive_given = false;   // by --start-drive; else A is the start drive by default
    std::string adapter = "vga";      // mda, cga, ega, vga
    bool adapter_given = false;       // by --adapter, which a DOSBox configuration's yields to
    std::string date;                 // YYYY-MM-DD, empty for today
    std::vector<std::string> env;     // NAME=VALUE
    std::optional<std::string> keys;  // key script file, "-" for standard input
    std::optional<std::string> screen;  // screen record file
    std::optional<std::string> log;     // installation log file
    std::optional<std::string> cast;    // asciicast recording file
    int cast_delay_ms = 300;            // with keys: the recording's time per key
    std::optional<std::string> dosbox_conf;  // DOSBox configuration whose drives are mounted
    std::vector<std::string> disks;   // --disk FILE: whole hard disks, lettered from C
    bool list_drives = false;         // --list-drives: the drives printed, nothing else done
};
// Parses the command line; 0 on success, 1 when --help or --version was answered,
// 2 with a one-line message in error for a bad command line.
int host_parse_command_line(int argc, char** argv, HostOptions& options, std::string& error);
// Mounts the drives and sets up the machine; 0, or 2 with a message in error.
int host_start(const HostOptions& options, std::string& error);
// Key script text for a headless run (instead of a --keys file); 0 or 2 with a message.
int host_set_key_script(std::string_view script, std::string& error);
void host_reset();                    // forget everything: a fresh machine (tests)
// What --list-drives prints: one line per medium of every drive, then the boot drive.
std::string host_drive_listing();
