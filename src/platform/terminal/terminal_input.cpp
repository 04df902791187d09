// The terminal's key wait: raw bytes from standard input through the key decoder, with the
// Esc delay, window changes and signals seen during the wait, and the changer keys acted on
// before anything reaches the program.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cwchar>
#include <deque>
#include <vector>

#include "platform/machine.h"
#include "platform/pc/code_page_437.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_parts.h"

namespace terminal {

using namespace machine;

namespace {

constexpr int escape_delay_ms = 100;      // how long a lone Esc waits for the rest of a sequence
constexpr std::size_t read_chunk = 256;
constexpr int ctrl_c = 3;

std::deque<int> waiting_keys;         // keys read ahead by peek_key
std::deque<int> decoded_keys;         // what the decoder gave and nobody took yet
KeyDecoder decoder;
std::chrono::steady_clock::time_point last_byte_time;

void work_changer(int action) {
    const char drive = awaited_diskette_drive();
    int result = -1;
    if (action == terminal_next_diskette) result = changer_swap(drive);
    if (action == terminal_previous_diskette) result = changer_back(drive);
    if (action == terminal_eject_diskette) result = changer_eject(drive);
    if (result != 0) {
        refuse_key();
        return;
    }
    show_model(false);
}

// The next decoded key for the program, after acting on changer keys; -1 when none is left.
int take_decoded_key() {
    while (!decoded_keys.empty()) {
        const int code = decoded_keys.front();
        decoded_keys.pop_front();
        if (too_small()) {
            if (code == ctrl_c) end_from_size_notice();
            continue;  // typed at a screen that cannot be seen
        }
        end_recovery_notice();
        if (code >= terminal_next_diskette) {
            work_changer(code);
            continue;
        }
        return code;
    }
    return -1;
}

enum class Wait { bytes, timeout, interrupted };

// Waits up to wait_ms (negative: no limit) for bytes from the terminal and decodes them.
Wait read_bytes(int wait_ms) {
    // The window-change signal is let in only during the wait, so that none is missed.
    sigset_t change;
    sigemptyset(&change);
    sigaddset(&change, SIGWINCH);
    sigset_t old;
    sigprocmask(SIG_BLOCK, &change, &old);
    if (resize_pending) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return Wait::interrupted;
    }
    sigset_t during = old;
    sigdelset(&during, SIGWINCH);
    struct timespec limit {};
    limit.tv_sec = wait_ms / 1000;
    limit.tv_nsec = static_cast<long>(wait_ms % 1000) * 1000000L;
    struct pollfd input {};
    input.fd = STDIN_FILENO;
    input.events = POLLIN;
    const int ready = ppoll(&input, 1, wait_ms < 0 ? nullptr : &limit, &during);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (ready < 0) return Wait::interrupted;
    if (ready == 0) return Wait::timeout;
    char buffer[read_chunk];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Wait::interrupted;
    // The terminal has gone: no key will come, whether or not a hang-up signal does.
    if (got <= 0) end_as_hang_up();
    std::vector<int> keys;
    key_decoder_feed(decoder, std::string_view(buffer, static_cast<std::size_t>(got)), keys);
    decoded_keys.insert(decoded_keys.end(), keys.begin(), keys.end());
    last_byte_time = std::chrono::steady_clock::now();
    return Wait::bytes;
}

// The next key from the terminal within timeout_ms (negative: no limit), or -1.
int next_terminal_key(int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    bool waited = false;
    for (;;) {
        const int code = take_decoded_key();
        if (code >= 0) return code;
        if (resize_pending) {
            handle_resize();
            continue;
        }
        const auto now = clock::now();
        int wait_ms = -1;
        if (key_decoder_waiting(decoder)) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_byte_time);
            const int escape_left = escape_delay_ms - static_cast<int>(since.count());
            if (escape_left <= 0) {
                std::vector<int> keys;
                key_decoder_time_passed(decoder, keys);
                decoded_keys.insert(decoded_keys.end(), keys.begin(), keys.end());
                continue;
            }
            wait_ms = escape_left;
        }
        if (timeout_ms >= 0) {
            if (waited && now >= deadline) return -1;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            const int left_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            if (wait_ms < 0 || left_ms < wait_ms) wait_ms = left_ms;
        }
        const Wait result = read_bytes(wait_ms);
        waited = true;
        if (result == Wait::interrupted && !resize_pending) return -1;  // a signal: the caller looks for a break
    }
}

}  // namespace

void start_input(bool utf8) {
    // Without UTF-8, the key codes of the bytes 0x80-0xFF of the locale's character set.
    key_decoder_reset(decoder, utf8);
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const wint_t character = utf8 ? WEOF : btowc(byte);
        const int code = character == WEOF ? -1 : unicode_to_cp437(static_cast<char32_t>(character));
        decoder.high_bytes[static_cast<std::size_t>(byte - 0x80)] = code >= 0x80 ? code : -1;
    }
    decoded_keys.clear();
}

void stop_input() {
    waiting_keys.clear();
    decoded_keys.clear();
}

int read_key(int timeout_ms) {
    if (!started()) return -1;
    if (!waiting_keys.empty()) {
        const int code = waiting_keys.front();
        waiting_keys.pop_front();
        return code;
    }
    show_model(false);
    return next_terminal_key(timeout_ms);
}

int peek_key() {
    if (!started()) return -1;
    if (waiting_keys.empty()) {
        const int code = next_terminal_key(0);
        if (code >= 0) waiting_keys.push_back(code);
    }
    return waiting_keys.empty() ? -1 : waiting_keys.front();
}

}  // namespace terminal
