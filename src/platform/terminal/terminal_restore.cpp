// Putting the terminal back on every way out: the modes as we found them, the reset
// sequence worked out in advance, and the signal handlers that use them. Everything a
// handler calls is async-signal-safe; curses is never called from here.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "platform/host/host_io.h"
#include "platform/machine.h"
#include "platform/terminal/terminal_parts.h"

namespace terminal {

using namespace machine;

volatile std::sig_atomic_t resize_pending = 0;

}  // namespace terminal

namespace {

constexpr std::size_t reset_capacity = 512;

// ----- What the signal handlers use: written in the main line with signals blocked -----
volatile std::sig_atomic_t terminal_taken = 0;  // curses owns the terminal now
struct termios saved_modes[2];                  // standard input and output as we found them
bool saved_modes_valid[2] = {false, false};
char reset_sequence[reset_capacity];
std::size_t reset_length = 0;

// Signals we catch, and those curses installs handlers for that must be put back at the end.
constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int restored_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE,
                                    SIGILL, SIGABRT, SIGINT, SIGTSTP, SIGWINCH};
struct sigaction previous_actions[NSIG];
bool previous_saved[NSIG] = {};
std::array<char, 64 * 1024> crash_stack;

// Puts the terminal modes back and leaves curses' screen with pre-computed sequences; only
// async-signal-safe calls, so that a signal handler may use it.
void restore_terminal_at_once() {
    if (!terminal_taken) return;
    terminal_taken = 0;
    const int saved_errno = errno;
    for (int fd = 0; fd < 2; ++fd)
        if (saved_modes_valid[fd]) tcsetattr(fd, TCSANOW, &saved_modes[fd]);
    host_io::write_all(STDOUT_FILENO, std::string_view(reset_sequence, reset_length));
    errno = saved_errno;
}

// Ends the process with the signal's own action (the default, or a sanitizer's handler).
void reraise(int number) {
    struct sigaction action {};
    if (previous_saved[number] && previous_actions[number].sa_handler != SIG_IGN)
        action = previous_actions[number];
    else
        action.sa_handler = SIG_DFL;
    sigaction(number, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
}

extern "C" void on_ending_signal(int number) {
    restore_terminal_at_once();
    reraise(number);
}

extern "C" void on_host_interrupt(int) { machine::request_break(); }

extern "C" void on_window_change(int) { terminal::resize_pending = 1; }

sigset_t asynchronous_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : ending_signals) sigaddset(&set, number);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGWINCH);
    sigaddset(&set, SIGTSTP);
    return set;
}

void set_signal_action(int number, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(number, &action, nullptr);
}

}  // namespace

namespace terminal {

using namespace machine;

SignalsHeld::SignalsHeld() {
    const sigset_t set = asynchronous_signals();
    sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void save_terminal_modes() {
    for (int fd = 0; fd < 2; ++fd) saved_modes_valid[fd] = tcgetattr(fd, &saved_modes[fd]) == 0;
}

void restore_terminal_modes() {
    for (int fd = 0; fd < 2; ++fd)
        if (saved_modes_valid[fd]) tcsetattr(fd, TCSADRAIN, &saved_modes[fd]);
}

void install_signal_handlers() {
    for (int number : restored_signals)
        previous_saved[number] = sigaction(number, nullptr, &previous_actions[number]) == 0;
    // A stack of our own, so that a stack overflow can still put the terminal back.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ours{};
        ours.ss_sp = crash_stack.data();
        ours.ss_size = crash_stack.size();
        sigaltstack(&ours, nullptr);
    }
    for (int number : ending_signals) {
        // A hang-up or termination that the user chose to ignore (nohup) stays ignored.
        if (previous_saved[number] && previous_actions[number].sa_handler == SIG_IGN) continue;
        set_signal_action(number, on_ending_signal, 0);
    }
    for (int number : crash_signals) set_signal_action(number, on_ending_signal, SA_ONSTACK);
    // A host interrupt (kill -INT) is the break key; raw mode keeps Ctrl-C a key code.
    set_signal_action(SIGINT, on_host_interrupt, 0);
    // Ours before curses starts, so that curses leaves the window size to us.
    set_signal_action(SIGWINCH, on_window_change, 0);
}

void restore_signal_handlers() {
    for (int number : restored_signals)
        if (previous_saved[number]) sigaction(number, &previous_actions[number], nullptr);
}

void set_reset_sequence(std::string_view bytes) {
    SignalsHeld held;
    reset_length = bytes.size() < reset_capacity ? bytes.size() : reset_capacity;
    bytes.copy(reset_sequence, reset_length);
}

void set_terminal_taken(bool taken) { terminal_taken = taken ? 1 : 0; }

void end_as_hang_up() {
    restore_terminal_at_once();
    if (previous_saved[SIGHUP] && previous_actions[SIGHUP].sa_handler == SIG_IGN) previous_saved[SIGHUP] = false;
    reraise(SIGHUP);
    _exit(128 + SIGHUP);  // SIGHUP blocked by whoever started the run
}

}  // namespace terminal
