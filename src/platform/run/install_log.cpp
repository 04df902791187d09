// The installation log (--log): one line per change the run makes to a drive, with the
// local time and the full DOS path, written straight to the file as it happens so that a
// kill leaves every line up to that moment. A log that cannot be written never stops the
// run; the failure is told once on standard error at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/dos.h"
#include "platform/host/host_io.h"
#include "platform/dos/install_log_hooks.h"
#include "platform/dos/names.h"
#include "platform/run/records.h"

namespace {

int log_fd = -1;
std::string log_name;  // as given on the command line, for the failure message
bool log_failed = false;

std::string local_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return text;
}

// One whole line in one write, so that lines never interleave or stop half-way unless the
// host file system fails; after a failure nothing more is written.
void write_line(std::string_view action, std::string_view text) {
    if (log_fd < 0 || log_failed) return;
    std::string line = local_time_text();
    line += ' ';
    line += action;
    if (action.size() < 8) line.append(8 - action.size(), ' ');
    line += ' ';
    line += text;
    line += '\n';
    if (host_io::write_all(log_fd, line) != line.size()) log_failed = true;
}

// A DOS path in full ("C:\MIVRA\BIN\MIVRA.EXE"), worked out against the current drive
// and directory without touching the medium; as given, upper-cased, when it names no
// drive the machine has.
std::string full_path(std::string_view path) {
    using namespace dos;
    std::string_view rest;
    const int drive = path_drive(path, rest);
    std::vector<std::string> components;
    if (drive < 0 || !drives[drive].present || resolve_names(rest, drives[drive].current, components) != 0)
        return dos_upper_text(path);
    return dos_path_text(drive, components);
}

// The size of a file on a drive whose medium is in, without raising a critical error; -1
// when it cannot be known.
long quiet_file_size(std::string_view path) {
    using namespace dos;
    std::string_view rest;
    const int drive = path_drive(path, rest);
    if (drive < 0 || !drives[drive].present || drives[drive].inserted < 0) return -1;
    Located target;
    if (locate(path, target) != 0 || !target.found || target.is_directory) return -1;
    return static_cast<long>(target.size);
}

std::string bytes_text(long size) { return size < 0 ? std::string() : " " + std::to_string(size) + " bytes"; }

const char* status_meaning(int status) {
    switch (status) {
    case 0: return "normal end";
    case 1: return "exit confirmed";
    case 3: return "key script ran out";
    case 4: return "aborted after a critical error";
    case 5: return "normal end, the installation did not complete";
    default: return "ended";
    }
}

}  // namespace

// ----- What the program itself knows -----

void log_copied(std::string_view from, std::string_view to) {
    if (log_fd < 0) return;
    write_line("copied", full_path(to) + bytes_text(quiet_file_size(to)) + " from " + full_path(from));
}

void log_unpacked(std::string_view file, std::string_view archive) {
    if (log_fd < 0) return;
    write_line("unpacked", full_path(file) + bytes_text(quiet_file_size(file)) + " from " + full_path(archive));
}

void log_backup(std::string_view file, std::string_view backup) {
    if (log_fd < 0) return;
    write_line("backup", full_path(backup) + " of " + full_path(file));
}

namespace {

bool log_active() { return log_fd >= 0; }

void log_located(std::string_view action, const dos::Located& target, std::string_view detail) {
    if (log_fd < 0) return;
    write_line(action, dos::dos_path_text(target.drive, target.components) + std::string(detail));
}

void log_path_text(std::string_view action, std::string_view path_text, std::string_view detail) {
    if (log_fd < 0) return;
    write_line(action, std::string(path_text) + std::string(detail));
}

const dos::InstallLogHooks log_of_the_run = {log_active, log_located, log_path_text, log_unpacked};

}  // namespace

namespace machine {

int open_install_log(const std::string& path, std::string& error) {
    close_install_log();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "minstall: --log " + path + ": cannot write the file";
        return 2;
    }
    log_fd = fd;
    log_name = path;
    log_failed = false;
    dos::use_install_log(log_of_the_run);
    return 0;
}

void log_run_start(std::string_view version) { write_line("started", version); }

void log_image_notice(std::string_view text) { write_line("image", text); }

void log_notice(std::string_view text) { write_line("notice", text); }

void log_run_end(int status) {
    if (log_fd < 0) return;
    write_line("ended", "status " + std::to_string(status) + " (" + status_meaning(status) + ")");
    if (::close(log_fd) != 0) log_failed = true;
    log_fd = -1;
    if (log_failed) std::fprintf(stderr, "minstall: --log %s: writing failed; the log is incomplete\n", log_name.c_str());
    log_failed = false;
}

void close_install_log() {
    if (log_fd >= 0) ::close(log_fd);
    log_fd = -1;
    log_failed = false;
}

}  // namespace machine
