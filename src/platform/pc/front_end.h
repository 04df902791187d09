// The front end that the PC's keyboard and screen are worked through: the key script of a
// headless run, or the terminal. It is chosen once when the run starts; the keyboard, the
// video services and the break and critical-error signals call it only through this table,
// never by name, so that calls run one way: from the run's set-up down to the PC.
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

// The chores of every key wait, in one place: before it the screen is recorded for the
// recording and shown; once a key came the screen record is brought up to date and the
// host folders are looked at afresh (the user may have changed a disk meanwhile).
// A read that found no key means the program waits: the screen record is brought up to
// date then too, so that it is whole on disk while the user looks at the screen.
void show_screen(bool video_stored);
void before_key_wait();
void while_key_awaited();
void after_key_wait();

}  // namespace machine
