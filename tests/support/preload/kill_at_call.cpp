// A library the kill tests preload into the program (LD_PRELOAD): it counts the write-side
// calls of each process (writes, syncs, truncations, space set aside on regular files;
// links, renames and removals) and kills the process with SIGKILL just before the one
// numbered in the environment:
//   MINSTALL_KILL_RUN_AT=N    the Nth call of the program's own process
//   MINSTALL_KILL_CHILD_AT=N  the Nth call of a process it forks (the commit's copy)
//   MINSTALL_FAIL_RUN_AT=N, MINSTALL_FAIL_CHILD_AT=N  instead of a kill, that call fails
//                             without being made, with errno MINSTALL_FAIL_ERRNO (EIO unless set)
//   MINSTALL_KILL_COUNTS=PATH each process appends "run N" or "child N" there as it exits,
//                             N the calls it made
// Processes the program starts with exec are left alone.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

enum Role { none, run, child };
Role role = none;
long calls = 0, kill_at = 0, fail_at = 0;
int fail_errno = EIO;
bool told = false;

long number(const char* name) {
    const char* text = getenv(name);
    return text ? atol(text) : 0;
}

void tell_count() {
    const char* path = getenv("MINSTALL_KILL_COUNTS");
    if (told || role == none || !path) return;
    told = true;
    char line[64];
    int n = snprintf(line, sizeof line, "%s %ld\n", role == run ? "run" : "child", calls);
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd < 0) return;
    syscall(SYS_write, fd, line, static_cast<size_t>(n));
    syscall(SYS_close, fd);
}

void in_child() {
    role = role == run ? child : none;
    calls = 0;
    told = false;
    kill_at = role == child ? number("MINSTALL_KILL_CHILD_AT") : 0;
    fail_at = role == child ? number("MINSTALL_FAIL_CHILD_AT") : 0;
}

__attribute__((constructor)) void start() {
    if (getenv("MINSTALL_KILL_ROOT")) return; /* started by the program: not counted */
    setenv("MINSTALL_KILL_ROOT", "1", 1);
    role = run;
    kill_at = number("MINSTALL_KILL_RUN_AT");
    fail_at = number("MINSTALL_FAIL_RUN_AT");
    if (number("MINSTALL_FAIL_ERRNO") > 0) fail_errno = static_cast<int>(number("MINSTALL_FAIL_ERRNO"));
    pthread_atfork(NULL, NULL, in_child);
}

__attribute__((destructor)) void end() { tell_count(); }

// true when the call is to fail.
bool count() {
    if (role == none) return false;
    if (++calls == kill_at) kill(getpid(), SIGKILL);
    if (calls != fail_at) return false;
    errno = fail_errno;
    return true;
}

bool count_fd(int fd) {
    struct stat status;
    return role != none && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && count();
}

}  // namespace

#define NEXT(name) (reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name)))

extern "C" {


ssize_t write(int fd, const void* p, size_t n) { return count_fd(fd) ? -1 : NEXT(write)(fd, p, n); }
ssize_t writev(int fd, const struct iovec* v, int n) { return count_fd(fd) ? -1 : NEXT(writev)(fd, v, n); }
ssize_t pwrite(int fd, const void* p, size_t n, off_t at) { return count_fd(fd) ? -1 : NEXT(pwrite)(fd, p, n, at); }
ssize_t pwrite64(int fd, const void* p, size_t n, off_t at) { return count_fd(fd) ? -1 : NEXT(pwrite64)(fd, p, n, at); }
ssize_t pwritev(int fd, const struct iovec* v, int n, off_t at) { return count_fd(fd) ? -1 : NEXT(pwritev)(fd, v, n, at); }
int fallocate(int fd, int mode, off_t at, off_t n) { return count_fd(fd) ? -1 : NEXT(fallocate)(fd, mode, at, n); }
int fallocate64(int fd, int mode, off_t at, off_t n) { return count_fd(fd) ? -1 : NEXT(fallocate64)(fd, mode, at, n); }
int ftruncate(int fd, off_t n) { return count_fd(fd) ? -1 : NEXT(ftruncate)(fd, n); }
int ftruncate64(int fd, off_t n) { return count_fd(fd) ? -1 : NEXT(ftruncate64)(fd, n); }
int fsync(int fd) { return count() ? -1 : NEXT(fsync)(fd); }
int fdatasync(int fd) { return count() ? -1 : NEXT(fdatasync)(fd); }
int unlink(const char* path) { return count() ? -1 : NEXT(unlink)(path); }
int unlinkat(int dir, const char* path, int flags) { return count() ? -1 : NEXT(unlinkat)(dir, path, flags); }
int link(const char* from, const char* to) { return count() ? -1 : NEXT(link)(from, to); }
int linkat(int a, const char* from, int b, const char* to, int flags) { return count() ? -1 : NEXT(linkat)(a, from, b, to, flags); }
int rename(const char* from, const char* to) { return count() ? -1 : NEXT(rename)(from, to); }
int renameat(int a, const char* from, int b, const char* to) { return count() ? -1 : NEXT(renameat)(a, from, b, to); }

void _exit(int status) {
    tell_count();
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

}  // extern "C"
