// The keyboard: DOS key poll, key wait and key-waiting test, fed by the key script of a
// headless run or by the terminal.
#include <cstdio>
#include <deque>
#include <vector>

#include "platform/media/drive_model.h"
#include "platform/run/key_script.h"
#include "platform/machine.h"

namespace {

constexpr int extended = 0x100;
constexpr int poll_interval_ms = 50;
constexpr int status_script_ran_out = 3;

bool from_terminal = false;
std::deque<machine::KeyEvent> script;
int pending_scan_code = -1;  // second byte of an extended key

// Delivers a key's first byte and keeps the scan code of an extended key for the next read.
int deliver(int code) {
    machine::record_screen_if_changed();
    // While the program waited the user may have changed what is on a disk: the folders are
    // looked at afresh.
    drive_model::forget_host_directories();
    if (code >= extended) {
        pending_scan_code = code - extended;
        return 0;
    }
    return code;
}

// The next key from the script: media tokens take effect as they are reached; a Break is
// seen by DOS during the next system call. -1 when a Break came first (no key this time).
int next_script_key() {
    while (!script.empty()) {
        const machine::KeyEvent event = script.front();
        script.pop_front();
        switch (event.kind) {
        case machine::KeyEvent::key:
            return deliver(event.code);
        case machine::KeyEvent::brk:
            machine::request_break();
            return -1;
        case machine::KeyEvent::swap:
            machine::changer_swap(event.drive);
            break;
        case machine::KeyEvent::eject:
            machine::changer_eject(event.drive);
            break;
        case machine::KeyEvent::insert:
            machine::changer_insert(event.drive, event.number);
            break;
        }
    }
    // The program waits for a key that will never come: say where, for the script's writer.
    std::string where;
    for (int row = screen_rows - 1; row >= 0 && where.empty(); --row) where = host_screen_row(row);
    where.erase(0, where.find_first_not_of(' '));
    std::fprintf(stderr, "minstall: key script ran out at: %s\n", where.c_str());
    dos_exit(status_script_ran_out);
}

// One key code, or -1 when none came (a terminal poll that timed out, or a Break).
int next_key(bool wait) {
    if (pending_scan_code >= 0) {
        const int code = pending_scan_code;
        pending_scan_code = -1;
        return code;
    }
    if (!from_terminal) {
        machine::cast_frame();
        return next_script_key();
    }
    for (;;) {
        machine::cast_frame();
        machine::terminal::refresh();
        const int code = machine::terminal::read_key(poll_interval_ms);
        if (code >= 0) return deliver(code);
        if (!wait) return -1;
        machine::check_break();
    }
}

}  // namespace

int dos_key_poll() {
    machine::check_break();
    const int code = next_key(false);
    return code < 0 ? 0 : code;
}

int dos_key_wait() {
    for (;;) {
        machine::check_break();
        const int code = next_key(true);
        if (code >= 0) return code;
    }
}

int dos_key_waiting() {
    machine::check_break();
    if (pending_scan_code >= 0) return 1;
    // Scripted keys are typed only when the program reads the keyboard.
    if (!from_terminal) return 0;
    const int code = machine::terminal::peek_key();
    if (code == 3) {
        // DOS takes a waiting Ctrl-C as a break.
        machine::terminal::read_key(0);
        machine::request_break();
        machine::check_break();
        return 0;
    }
    return code >= 0 ? 1 : 0;
}

namespace machine {

int load_key_script(std::string_view text, std::string& error) {
    std::vector<KeyEvent> events;
    if (parse_key_script(text, events, error) != 0 || check_media_tokens(events, error) != 0) return 2;
    script.assign(events.begin(), events.end());
    from_terminal = false;
    pending_scan_code = -1;
    return 0;
}

void use_terminal_keyboard() {
    script.clear();
    from_terminal = true;
    pending_scan_code = -1;
}

}  // namespace machine
