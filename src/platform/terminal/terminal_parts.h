// What the three files of the terminal front end share: the signal-safe restore
// (terminal_restore.cpp), the key wait (terminal_input.cpp) and the curses drawing and
// start and stop (terminal.cpp, the one file of the program that includes curses).
#pragma once

#include <signal.h>

#include <csignal>
#include <string_view>

namespace terminal {

using namespace machine;

// ----- The signal-safe restore (terminal_restore.cpp) -----
extern volatile std::sig_atomic_t resize_pending;  // the window changed size
// Blocks the asynchronous signals for a stretch of main-line work on what the signal
// handlers share.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};
void save_terminal_modes();     // standard input and output as we found them
void restore_terminal_modes();  // ... put back once what was sent has gone out
// Our handlers for the ending and crash signals, the host interrupt and window changes;
// restore_signal_handlers puts back what was there before (also what curses set).
void install_signal_handlers();
void restore_signal_handlers();
// What a signal handler sends to put the terminal back, worked out while curses is up.
void set_reset_sequence(std::string_view bytes);
// While taken, an ending or crash signal puts the terminal modes back and sends the reset
// sequence before the process ends.
void set_terminal_taken(bool taken);
// The terminal has gone (its input ended): the run ends as a hang-up ends it, the terminal
// modes put back, even where the hang-up signal itself is ignored.
[[noreturn]] void end_as_hang_up();

// ----- The key wait (terminal_input.cpp) -----
void start_input(bool utf8);  // bytes above 0x7F come as UTF-8, else in the locale's set
void stop_input();
int read_key(int timeout_ms);
int peek_key();

// ----- Drawing (terminal.cpp) -----
bool started();
bool too_small();       // below 80 x 25: only a notice is drawn
void handle_resize();
void show_model(bool force);
void refuse_key();      // a changer key that cannot act: the bell
void end_recovery_notice();  // a key came: the status shows the diskettes again
[[noreturn]] void end_from_size_notice();

}  // namespace terminal
