// Internals shared by the platform's own files: the pieces of the hosted PC that talk to
// each other (signals, drives and changers, environment, and the screen model and keyboard
// of platform/pc/screen_model.h). The front ends are reached through platform/pc/front_end.h;
// the run's records are declared in platform/run/records.h, for the run's own files. Outside
// src/platform only the tests, the benchmarks and the fuzz targets include this header.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/screen_model.h"

// How the program answers a critical error (platform/dos.h).
enum class CriticalAction;

namespace machine {

// ----- Breaks and critical errors (dos/signals.cpp) -----
// Marks a break as pending; safe to call from a POSIX signal handler.
void request_break();
// Delivers a pending break to the break handler now. Every DOS call of the model calls it
// on entry (file, directory and drive services, console text, the key-waiting test).
void check_break();
// Raises a critical error for drive (0 = A) with the error code through the program's
// handler. Gives CriticalAction::fail when the call is to fail with -1; on abort the
// program ends here with status 4.
CriticalAction raise_critical_error(int drive, int error_code);
void reset_signals();  // default break action, no critical-error handler

// ----- Drives and media (dos/drives.cpp and its neighbours) -----
// A drive asked for: parsed from --drive, or built by --disk and the DOSBox reader; the
// options are those of --drive. type=: the diskette format a folder stands for.
enum class DisketteType { none, d160k, d180k, d320k, d360k, d720k, d1_2m, d1_44m, d1_68m, d1_72m, d2_88m };
struct DriveOptions {
    bool readonly = false;
    std::optional<std::string> label;  // label=: a folder's volume label as given (empty: none)
    DisketteType type = DisketteType::none;
    std::optional<std::uint32_t> free_bytes;   // free=
    std::optional<std::uint32_t> total_bytes;  // total=
    int partition = 0;  // partition=: 1 to 4 primary, 5 and up logical; 0 the one DOS makes C
};
struct DriveRequest {
    char letter = 'A';
    std::string path;  // the host path; empty for a diskette drive that holds no diskette
    DriveOptions options;
    // How the user gave the drive, as later messages name it (a log found beside its image,
    // a commit that failed): "--drive C=PATH", "--disk FILE", "FILE line N".
    std::string told_as;
};
// Why mount_request refused a request: the reason alone (no program name, no option), and
// whether it is about the path or the options, where a path cut at a comma would be why.
struct MountRefusal {
    std::string reason;
    bool about_path_or_options = false;
};
// Mounts the drive a request asks for, a medium more in its changer for A or B: 0, or 2.
int mount_request(const DriveRequest& request, MountRefusal& refusal);
// Every later mount read-only, whatever its options say: nothing of any medium changes, an
// image's log included (--list-drives). Until a fresh machine.
void mount_read_only(bool all);
// Mounts one --drive argument "L=PATH[,OPT...]" (PATH in double quotes when it holds a
// comma, "" for a quote inside), parsed into a request: 0, or 2 with "minstall: --drive
// ARGUMENT: reason" in error.
int mount_drive(std::string_view drive_argument, std::string& error);
// The same argument parsed only, nothing mounted (the request into parsed where given): 0, or
// 2 with the same error.
int check_drive_argument(std::string_view drive_argument, std::string& error, DriveRequest* parsed = nullptr);
// A request as the --drive argument that would ask for it: "C=PATH,readonly".
std::string drive_argument_text(const DriveRequest& request);
// Mounts --disk FILE: its drives lettered from C as DOS 5 and later letter one disk (the
// active primary DOS partition, the logical drives, the other primaries; dos/whole_disk.cpp);
// 0, or 2 with a one-line message.
int mount_disk(const std::string& path, std::string& error);
void reset_drives();                 // no drives at all, current drive A
void set_start_drive(char letter);   // the current drive when the program starts
bool drive_exists(char letter);      // a drive letter that DOS knows
int diskette_drive_count();          // diskette drives (A, B) that were given
// Changers of the diskette drives: 0, or -1 when the drive has no such medium.
int changer_swap(char letter);             // next medium (after the last, the first)
int changer_eject(char letter);            // no medium: the drive is not ready
int changer_insert(char letter, int number);  // medium number (1 = first listed)
int changer_back(char letter);             // previous medium (before the first, the last)
// The diskette drive the program waits for: the last one whose label it looked for or that
// was not ready; else the one drive with a changer; else A (else B).
char awaited_diskette_drive();
int changer_media_count(char letter);      // media in the changer; -1 when the drive has none
// One line naming the medium in each diskette drive and its label, for the status line.
// What each diskette drive holds: "A: MV12M-OX-2 (2 of 3)", or with count_first
// "A: 2 of 3 MV12M-OX-2", for a title whose end may be cut off.
std::string drive_status_line(bool count_first = false);
void close_all_files();  // every open handle and text stream closed
// What the run wrote into hard-disk images checked and made lasting (by the disk reset,
// else at the end of the run); a store committed once takes no more writes. False where an
// image keeps none (or not yet all) of what any commit of the run held.
bool commit_images();
void tell_commit_failures();  // why, on standard error: once the terminal is given back
// What mounting the hard-disk images did with logs found beside them (a commit finished,
// a log set aside or dropped), one line each: told on the screen and in the log at the
// start, and on standard error at the end.
const std::vector<std::string>& image_notices();
// image_notices in one line for a status line or a title: without the program's name, each
// host path by its file name alone.
std::string image_notices_in_brief();
// Takes what opening image stores just did with logs found beside them into image_notices,
// each line told as told_as, the option that opened the store ("--disk FILE") at image_path.
void take_image_notices(std::string_view told_as, const std::string& image_path);
// The drive that the PC reports as its boot drive (DOS 3305h), and whether the PC reads a
// CONFIG.SYS there; 0: the PC reports none (dos/drives.cpp).
void set_boot_drive(char letter, bool config_sys);
// Called by dos_replace before a file of a host folder takes new content (fd: the new
// content, name: the file's DOS name in the drive's root or folder); false makes the replace
// fail (dos/file_changes.cpp). One check at a time; nullptr for none.
using ReplaceCheck = bool (*)(int drive, std::string_view name, int fd);
void set_replace_check(ReplaceCheck check);

// ----- The host's user (run/run_end.cpp) -----
// A line for the user of the host, beyond the screen: in the log at once (a "notice"
// line), on standard error once the terminal is given back at the end of the run.
void tell_host_user(const std::string& line);
void forget_host_user_lines();  // a fresh machine

// ----- Environment and date (dos/environment.cpp) -----
void reset_environment();
void set_environment(std::string_view name, std::string_view value);  // empty value removes
void set_date(int year, int month, int day);

}  // namespace machine
