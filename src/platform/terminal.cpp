// The terminal front end: draws the screen model with ncursesw, decodes the keypad into DOS
// key codes, swaps diskettes on Ctrl-F4 or F12, and puts the terminal back on every way out.
// This is the one file of the program that includes curses.
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>

#include "platform/machine.h"

// curses last: its headers define macros with common names.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

namespace {

constexpr int extended = 0x100;           // key codes above this are 0x100 + scan code
constexpr int status_row = screen_rows;   // the line below the 80 x 25 screen
constexpr int escape_delay_ms = 100;      // how long a lone Esc waits for the rest of a sequence
constexpr std::size_t reset_capacity = 256;
constexpr char status_hint[] = "  Ctrl-F4/F12 swaps diskettes";

SCREEN* curses_screen = nullptr;
bool started = false;
bool too_small = false;               // the terminal is below 80 x 25: nothing is drawn
std::uint64_t shown_generation = 0;   // screen model generation on the terminal
bool screen_shown = false;
std::string shown_status;
bool status_shown = false;
int cursor_visibility = -1;
std::deque<int> waiting_keys;         // keys read ahead by peek_key

std::array<wchar_t, 256> glyphs{};    // code page 437 byte -> character drawn
std::array<attr_t, 256> renditions{}; // attribute byte -> curses rendition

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

// ----- Async-signal-safe restoring -----

void write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Puts the terminal modes back and leaves curses' screen with pre-computed sequences; only
// async-signal-safe calls, so that a signal handler may use it.
void restore_terminal_at_once() {
    if (!terminal_taken) return;
    terminal_taken = 0;
    const int saved_errno = errno;
    for (int fd = 0; fd < 2; ++fd)
        if (saved_modes_valid[fd]) tcsetattr(fd, TCSANOW, &saved_modes[fd]);
    write_all(STDOUT_FILENO, reset_sequence, reset_length);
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

sigset_t asynchronous_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : ending_signals) sigaddset(&set, number);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGWINCH);
    sigaddset(&set, SIGTSTP);
    return set;
}

// Blocks the asynchronous signals for a stretch of main-line work on the shared state.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t set = asynchronous_signals();
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

void install(int number, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(number, &action, nullptr);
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
        install(number, on_ending_signal, 0);
    }
    for (int number : crash_signals) install(number, on_ending_signal, SA_ONSTACK);
    // A host interrupt (kill -INT) is the break key; raw mode keeps Ctrl-C a key code.
    install(SIGINT, on_host_interrupt, 0);
}

void restore_signal_handlers() {
    for (int number : restored_signals)
        if (previous_saved[number]) sigaction(number, &previous_actions[number], nullptr);
}

// ----- Reset sequences, worked out while curses is up -----

std::size_t building_length = 0;

int append_reset_byte(int c) {
    if (building_length < reset_capacity) reset_sequence[building_length++] = static_cast<char>(c);
    return c;
}

void append_capability(const char* text) {
    if (text && text != reinterpret_cast<const char*>(-1)) tputs(text, 1, append_reset_byte);
}

// What endwin sends, for the signal handlers: cursor to the lower left, normal rendition,
// visible cursor, keypad off, the normal screen back.
void prepare_reset_sequence() {
    SignalsHeld held;
    building_length = 0;
    const char* move = tigetstr("cup");
    if (move && move != reinterpret_cast<const char*>(-1))
        append_capability(tiparm(move, LINES - 1, 0));
    append_capability(tigetstr("sgr0"));
    append_capability(tigetstr("cnorm"));
    append_capability(tigetstr("rmkx"));
    append_capability(tigetstr("rmcup"));
    reset_length = building_length;
}

// ----- Drawing -----

void prepare_tables() {
    const bool monochrome = bios_adapter_class() == 1;
    for (int byte = 0; byte < 256; ++byte) {
        const auto u = static_cast<wchar_t>(machine::cp437_to_unicode(static_cast<std::uint8_t>(byte)));
        const bool drawable = u >= 0x20 && u != 0x7F && wcwidth(u) == 1;
        glyphs[byte] = byte == 0 ? L' ' : drawable ? u : L'?';
        attr_t rendition = A_NORMAL;
        const int foreground = byte & 0x07;
        const int background = (byte >> 4) & 0x07;
        if (background != 0) rendition |= A_REVERSE;
        if (byte & 0x08) rendition |= A_BOLD;
        if (byte & 0x80) rendition |= A_BLINK;
        if (monochrome && foreground == 1 && background == 0) rendition |= A_UNDERLINE;
        renditions[byte] = rendition;
    }
}

bool terminal_too_small() { return LINES < screen_rows || COLS < screen_columns; }

void draw_cells() {
    cchar_t cell_image;
    for (int row = 0; row < screen_rows; ++row)
        for (int column = 0; column < screen_columns; ++column) {
            const std::uint16_t cell = machine::screen_cell(row, column);
            const int character = cell & 0xFF;
            const int attribute = cell >> 8;
            // Foreground as the background shows nothing on a PC either.
            const bool invisible =
                (attribute & 0x07) == ((attribute >> 4) & 0x07) && !(attribute & 0x08);
            const wchar_t text[2] = {invisible ? L' ' : glyphs[character], L'\0'};
            setcchar(&cell_image, text, renditions[attribute], 0, nullptr);
            mvwadd_wch(stdscr, row, column, &cell_image);  // the lower right cell reports ERR
        }
    shown_generation = machine::screen_generation();
    screen_shown = true;
}

std::string status_text() {
    std::string text = machine::drive_status_line();
    if (machine::drive_exists('A')) text += status_hint;
    return text;
}

// The status line below the screen, where the terminal has room for it.
bool draw_status_if_changed() {
    if (LINES <= status_row) return false;
    std::string text = status_text();
    if (status_shown && text == shown_status) return false;
    if (text.size() > screen_columns - 1) text.resize(screen_columns - 1);
    wmove(stdscr, status_row, 0);
    wclrtoeol(stdscr);
    if (!text.empty()) {
        wattrset(stdscr, A_REVERSE);
        waddnstr(stdscr, text.c_str(), static_cast<int>(text.size()));
        wattrset(stdscr, A_NORMAL);
    }
    shown_status = std::move(text);
    status_shown = true;
    return true;
}

void place_cursor() {
    int row = 0;
    int column = 0;
    machine::screen_cursor(row, column);
    const bool on_screen = row >= 0 && row < screen_rows && column >= 0 && column < screen_columns;
    const int wanted = on_screen ? 1 : 0;
    if (wanted != cursor_visibility) {
        curs_set(wanted);
        cursor_visibility = wanted;
    }
    if (on_screen) wmove(stdscr, row, column);
}

void show_model(bool force) {
    if (!started || too_small) return;
    bool changed = false;
    if (force || !screen_shown || machine::screen_generation() != shown_generation) {
        draw_cells();
        changed = true;
    }
    changed = draw_status_if_changed() || changed;
    if (!changed) return;
    place_cursor();
    wrefresh(stdscr);
}

void redraw_everything() {
    werase(stdscr);
    clearok(curscr, TRUE);
    screen_shown = false;
    status_shown = false;
    cursor_visibility = -1;
    show_model(true);
}

// The terminal shrank below 80 x 25: ask for more room and drop every key until it has it.
void wait_until_large_enough() {
    too_small = terminal_too_small();
    while (too_small) {
        werase(stdscr);
        curs_set(0);
        cursor_visibility = 0;
        char message[160];
        std::snprintf(message, sizeof message,
                      "Please make the terminal at least 80 x 25 cells; it is %d x %d now.", COLS,
                      LINES);
        mvwaddstr(stdscr, 0, 0, message);
        wrefresh(stdscr);
        wtimeout(stdscr, -1);
        wint_t ignored = 0;
        wget_wch(stdscr, &ignored);  // a resize comes as a key too
        too_small = terminal_too_small();
    }
    prepare_reset_sequence();  // the bottom line moved
    redraw_everything();
}

// ----- Keys -----

struct KeyPair {
    int curses_key;
    int dos_code;
};

constexpr KeyPair function_keys[] = {
    {KEY_UP, extended + 72},    {KEY_DOWN, extended + 80},  {KEY_LEFT, extended + 75},
    {KEY_RIGHT, extended + 77}, {KEY_HOME, extended + 71},  {KEY_END, extended + 79},
    {KEY_PPAGE, extended + 73}, {KEY_NPAGE, extended + 81}, {KEY_IC, extended + 82},
    {KEY_DC, extended + 83},    {KEY_A1, extended + 71},    {KEY_A3, extended + 73},
    {KEY_C1, extended + 79},    {KEY_C3, extended + 81},    {KEY_BTAB, extended + 15},
    {KEY_F(11), extended + 133}, {KEY_BACKSPACE, 8},        {KEY_ENTER, 13},
};
constexpr int f1_scan_code = 59;
constexpr int ctrl_f4 = KEY_F(28);  // as xterm-like terminals report it

void swap_diskettes() {
    if (machine::changer_swap('A') != 0) {
        beep();
        return;
    }
    show_model(false);
}

// A DOS key code for a curses function key, or -1 for none (after acting on it).
int decode_function_key(wint_t key) {
    const int k = static_cast<int>(key);
    if (k == KEY_RESIZE) {
        if (terminal_too_small())
            wait_until_large_enough();
        else {
            prepare_reset_sequence();
            redraw_everything();
        }
        return -1;
    }
    if (k == KEY_F(12) || k == ctrl_f4) {
        swap_diskettes();
        return -1;
    }
    if (k >= KEY_F(1) && k <= KEY_F(10)) return extended + f1_scan_code + (k - KEY_F(1));
    for (const KeyPair& pair : function_keys)
        if (pair.curses_key == k) return pair.dos_code;
    return -1;
}

// A DOS key code for a typed character: ASCII and control codes as they are, DEL as
// Backspace, other characters through code page 437; -1 for what DOS cannot receive.
int decode_character(wint_t character) {
    if (character == 0x7F) return 8;
    if (character >= 1 && character < 0x7F) return static_cast<int>(character);
    if (character >= 0x80)
        for (int byte = 0x80; byte < 256; ++byte)
            if (machine::cp437_to_unicode(static_cast<std::uint8_t>(byte)) ==
                static_cast<char32_t>(character))
                return byte;
    return -1;
}

// The next key from the terminal within timeout_ms (negative: no limit), or -1.
int next_terminal_key(int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        wtimeout(stdscr, wait_ms);
        wint_t input = 0;
        const int kind = wget_wch(stdscr, &input);
        if (kind == ERR) return -1;  // none came, or a signal cut the wait short
        const int code = kind == KEY_CODE_YES ? decode_function_key(input) : decode_character(input);
        if (code >= 0) return code;
        if (timeout_ms >= 0 && clock::now() >= deadline) return -1;
    }
}

void stop_at_exit() { machine::terminal::stop(); }

bool save_terminal_modes() {
    for (int fd = 0; fd < 2; ++fd) saved_modes_valid[fd] = tcgetattr(fd, &saved_modes[fd]) == 0;
    return saved_modes_valid[0] || saved_modes_valid[1];
}

void use_utf8_locale() {
    // Only the character type: number and date formats stay those of the C runtime.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

namespace machine::terminal {

bool start(std::string& error) {
    if (started) return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "minstall: standard input and output must be a terminal (or use --keys FILE)";
        return false;
    }
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0 &&
        (size.ws_col < screen_columns || size.ws_row < screen_rows)) {
        error = "minstall: the terminal has " + std::to_string(size.ws_col) + " x " +
                std::to_string(size.ws_row) + " cells; it must have at least 80 x 25";
        return false;
    }
    use_utf8_locale();
    save_terminal_modes();
    {
        SignalsHeld held;
        install_signal_handlers();
        std::fflush(stdout);
        curses_screen = newterm(nullptr, stdout, stdin);
        if (!curses_screen) {
            restore_signal_handlers();
            const char* type = std::getenv("TERM");
            error = std::string("minstall: cannot drive a terminal of type \"") + (type ? type : "") +
                    "\"";
            return false;
        }
        set_term(curses_screen);
        prepare_reset_sequence();
        terminal_taken = 1;
    }
    if (terminal_too_small()) {
        const int columns_now = COLS;
        const int rows_now = LINES;
        stop();
        error = "minstall: the terminal has " + std::to_string(columns_now) + " x " +
                std::to_string(rows_now) + " cells; it must have at least 80 x 25";
        return false;
    }
    started = true;
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(stop_at_exit) == 0;
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    typeahead(-1);  // draw every update in full, even while keys are waiting
    set_escdelay(escape_delay_ms);
    prepare_tables();
    too_small = false;
    redraw_everything();
    return true;
}

void stop() {
    if (!curses_screen) return;
    SignalsHeld held;
    // The last screen stays where a terminal has no alternate screen to leave.
    if (started) show_model(false);
    endwin();
    terminal_taken = 0;
    for (int fd = 0; fd < 2; ++fd)
        if (saved_modes_valid[fd]) tcsetattr(fd, TCSADRAIN, &saved_modes[fd]);
    delscreen(curses_screen);
    curses_screen = nullptr;
    restore_signal_handlers();
    started = false;
    waiting_keys.clear();
    screen_shown = false;
    status_shown = false;
    cursor_visibility = -1;
}

bool active() { return started; }

void refresh() { show_model(false); }

int read_key(int timeout_ms) {
    if (!started) return -1;
    if (!waiting_keys.empty()) {
        const int code = waiting_keys.front();
        waiting_keys.pop_front();
        return code;
    }
    show_model(false);
    return next_terminal_key(timeout_ms);
}

int peek_key() {
    if (!started) return -1;
    if (waiting_keys.empty()) {
        const int code = next_terminal_key(0);
        if (code >= 0) waiting_keys.push_back(code);
    }
    return waiting_keys.empty() ? -1 : waiting_keys.front();
}

void video_written() {
    if (!started || too_small) return;
    draw_cells();
    place_cursor();
    wrefresh(stdscr);
}

}  // namespace machine::terminal
