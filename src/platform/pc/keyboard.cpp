// The keyboard: DOS key poll, key wait and key-waiting test, fed by the front end (the key
// script of a headless run, or the terminal).
#include "platform/pc/console_services.h"
#include "platform/pc/front_end.h"
#include "platform/pc/screen_model.h"

namespace {

constexpr int extended = 0x100;
constexpr int poll_interval_ms = 50;
constexpr int ctrl_c = 3;

int pending_scan_code = -1;  // second byte of an extended key

// Delivers a key's first byte and keeps the scan code of an extended key for the next read.
int deliver(int code) {
    machine::run_chores().after_key_wait();
    if (code >= extended) {
        pending_scan_code = code - extended;
        return 0;
    }
    return code;
}

// One key code, or -1 when none came (a poll that timed out, or a Break).
int next_key(bool wait) {
    for (;;) {
        if (pending_scan_code >= 0) {
            const int code = pending_scan_code;
            pending_scan_code = -1;
            return code;
        }
        machine::run_chores().before_key_wait();
        const int code = machine::front_end().read_key(poll_interval_ms);
        if (code >= 0) return deliver(code);
        machine::run_chores().while_key_awaited();
        if (!wait) return -1;
        machine::break_signal().check();
    }
}

}  // namespace

int dos_key_poll() {
    machine::break_signal().check();
    const int code = next_key(false);
    return code < 0 ? 0 : code;
}

int dos_key_wait() {
    for (;;) {
        machine::break_signal().check();
        const int code = next_key(true);
        if (code >= 0) return code;
    }
}

int dos_key_waiting() {
    machine::break_signal().check();
    if (pending_scan_code >= 0) return 1;
    // Scripted keys are typed only when the program reads the keyboard: nothing waits.
    const int code = machine::front_end().peek_key();
    if (code == ctrl_c) {
        // DOS takes a waiting Ctrl-C as a break.
        machine::front_end().read_key(0);
        machine::break_signal().request();
        machine::break_signal().check();
        return 0;
    }
    return code >= 0 ? 1 : 0;
}

namespace machine {

void reset_keyboard() { pending_scan_code = -1; }

}  // namespace machine
