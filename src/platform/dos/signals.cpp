// The break signal and the critical-error handler.
#include <csignal>
#include <string>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc/front_end.h"

namespace {

volatile std::sig_atomic_t break_pending = 0;
BreakHandler break_handler = dos_break_default;
CriticalHandler critical_handler = nullptr;
constexpr int status_break_default = 1;
constexpr int status_aborted = 4;

}  // namespace

void dos_break_default(int) {}
void dos_break_ignore(int) {}

BreakHandler dos_signal(int signal_number, BreakHandler handler) {
    if (signal_number != dos_sigint) return nullptr;
    BreakHandler previous = break_handler;
    break_handler = handler;
    return previous;
}

void dos_set_critical_handler(CriticalHandler handler) { critical_handler = handler; }

namespace machine {

void request_break() { break_pending = 1; }

void check_break() {
    if (!break_pending) return;
    break_pending = 0;
    BreakHandler handler = break_handler;
    if (handler == dos_break_ignore) return;
    if (handler == dos_break_default) end_run(status_break_default);
    // As the C runtime does: the disposition goes back to the default before the handler runs.
    break_handler = dos_break_default;
    handler(dos_sigint);
}

CriticalAction raise_critical_error(int drive, int error_code) {
    if (!critical_handler) return CriticalAction::fail;
    begin_console_capture();
    const CriticalAction action = critical_handler(drive, error_code);
    const std::string printed = end_console_capture();
    if (action == CriticalAction::abort) {
        // What the handler said before the abort must outlive the terminal's screen.
        front_end().keep_after_end(printed);
        end_run(status_aborted);
    }
    return CriticalAction::fail;
}

// The keyboard and video reach the break signal through this table.
const BreakSignal dos_break_signal = {request_break, check_break};

void reset_signals() {
    use_break_signal(dos_break_signal);
    break_pending = 0;
    break_handler = dos_break_default;
    critical_handler = nullptr;
}

}  // namespace machine
