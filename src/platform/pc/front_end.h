// The front end that the PC's keyboard and screen are worked through (the key script of a
// headless run, or the terminal), the run's chores around key waits and screen changes and
// at its end, and the DOS break signal that the keyboard and video look at. Each is a table
// chosen once when the run starts; the keyboard, the video services, the terminal and the
// break and critical-error signals call them only through these tables, never by name, so
// that calls run one way: from the run's set-up down to the PC.
#pragma once

#include <string_view>

namespace machine {

struct FrontEnd {
    // One key within timeout_ms: a DOS key code 1..255, 0x100 + scan code for an extended
    // key, or -1 when none came (a timeout, or a Break that came first).
    int (*read_key)(int timeout_ms);
    // A key waiting to be read, without taking it: the same codes, or -1.
    int (*peek_key)();
    // The screen model changed: show it where the front end shows anything. video_stored:
    // the change came by stores to video memory.
    void (*show)(bool video_stored);
    // Puts the host's terminal back as it was, then writes the kept lines; safe to call
    // more than once.
    void (*stop)();
    // Code page 437 text that must stay readable after the end of the run.
    void (*keep_after_end)(std::string_view text);
};

// No front end: no key ever comes and nothing is shown (a fresh machine in tests).
extern const FrontEnd no_front_end;
void use_front_end(const FrontEnd& chosen);
const FrontEnd& front_end();

// The run's chores around the PC's key waits and screen changes and at the end of the run,
// a table that the run fills at start (run/front_end_in_use.cpp) as it chooses the front
// end: the PC, the DOS signals and the terminal call them only through it. A fresh machine
// has none.
struct RunChores {
    // The screen model changed: shown where the front end shows anything. video_stored:
    // the change came by stores to video memory.
    void (*screen_changed)(bool video_stored);
    void (*before_key_wait)();    // the program is about to wait for a key
    void (*while_key_awaited)();  // a read found no key: the program waits
    void (*after_key_wait)();     // a key came
    void (*end_run)(int status);  // the run ends with status (dos_exit)
};
extern const RunChores no_run_chores;
void use_run_chores(const RunChores& chosen);
const RunChores& run_chores();
// Ends the run with status through the chosen chores (a break's default action, a critical
// error answered Abort, a confirmed exit at the terminal); without them the process just
// exits with status.
[[noreturn]] void end_run(int status);

// The DOS break signal as the keyboard and video reach it, a table that the DOS wing fills
// when its signals are reset (dos/signals.cpp): they look for a break on entry as every DOS
// call does. A fresh machine has none: no break is delivered through it.
struct BreakSignal {
    void (*request)();  // marks a break as pending (a Ctrl-C that the keyboard took)
    void (*check)();    // delivers a pending break to the break handler now
};
extern const BreakSignal no_break_signal;
void use_break_signal(const BreakSignal& chosen);
const BreakSignal& break_signal();

}  // namespace machine
