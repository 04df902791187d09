// The terminal front end: draws the screen model with ncursesw in the terminal's own
// character set, reads the raw bytes of the keyboard through the key decoder, works the
// diskette changers, shows the diskette status, and puts the terminal back on every way out.
// This is the one file of the program that includes curses.
#include <langinfo.h>
#include <poll.h>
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
#include <string_view>
#include <vector>

#include "platform/terminal/terminal.h"

#include "platform/machine.h"
#include "platform/pc/code_page_437.h"
#include "platform/terminal/terminal_keys.h"

// curses last: its headers define macros with common names.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

namespace {

constexpr int status_row = screen_rows;   // the line below the 80 x 25 screen
constexpr int escape_delay_ms = 100;      // how long a lone Esc waits for the rest of a sequence
constexpr std::size_t reset_capacity = 512;
constexpr std::size_t read_chunk = 256;
constexpr int ctrl_c = 3;
constexpr int status_exit_confirmed = 1;
// The changer keys, long where the line has room and short where it has not.
constexpr std::string_view status_hint_long = "  Ctrl-F4/F12 next  Ctrl-F3/F11 back  Ctrl-F5/F10 eject";
constexpr std::string_view status_hint_short = "  F12 next  F11 back  F10 eject";

SCREEN* curses_screen = nullptr;
bool started = false;
bool too_small = false;               // the terminal is below 80 x 25: only a notice is drawn
std::uint64_t shown_generation = 0;   // screen model generation on the terminal
bool screen_shown = false;
std::string shown_status;
bool status_shown = false;
int cursor_visibility = -1;
std::deque<int> waiting_keys;         // keys read ahead by peek_key
std::deque<int> decoded_keys;         // what the decoder gave and nobody took yet
machine::KeyDecoder decoder;
std::chrono::steady_clock::time_point last_byte_time;
bool input_gone = false;              // the terminal's input ended (hang-up)
std::string kept_text;                // written to standard error after the end

// The terminal's title, where there is no row for the status line.
std::string title_start;              // empty: the terminal has no title we know of
std::string title_end;
std::string title_save;               // sent before the title is first set
std::string title_restore;            // sent at the end, once the title was used
bool title_used = false;
std::string shown_title;

bool utf8_terminal = false;           // the locale's character set is UTF-8
struct Glyph {
    wchar_t character = L' ';
    attr_t extra = A_NORMAL;          // A_ALTCHARSET for the line-drawing set
};
std::array<Glyph, 256> glyphs{};      // code page 437 byte -> what is drawn
std::array<attr_t, 256> renditions{}; // attribute byte -> curses rendition

// ----- What the signal handlers use: written in the main line with signals blocked -----
volatile std::sig_atomic_t terminal_taken = 0;  // curses owns the terminal now
volatile std::sig_atomic_t resize_pending = 0;  // the window changed size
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

extern "C" void on_window_change(int) { resize_pending = 1; }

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

void set_signal_action(int number, void (*handler)(int), int flags) {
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

// ----- Reset sequences, worked out while curses is up -----

std::size_t building_length = 0;

int append_reset_byte(int c) {
    if (building_length < reset_capacity) reset_sequence[building_length++] = static_cast<char>(c);
    return c;
}

bool has_capability(const char* text) { return text && text != reinterpret_cast<const char*>(-1); }

void append_capability(const char* text) {
    if (has_capability(text)) tputs(text, 1, append_reset_byte);
}

// What stop sends, for the signal handlers: the status line cleared, cursor to the lower
// left, normal rendition, visible cursor, keypad off, the normal screen back, and the title
// as it was.
void prepare_reset_sequence() {
    SignalsHeld held;
    building_length = 0;
    const char* move = tigetstr("cup");
    if (has_capability(move) && LINES > status_row) {
        append_capability(tiparm(move, status_row, 0));
        append_capability(tigetstr("ed"));
    }
    if (has_capability(move)) append_capability(tiparm(move, LINES - 1, 0));
    append_capability(tigetstr("sgr0"));
    append_capability(tigetstr("cnorm"));
    append_capability(tigetstr("rmkx"));
    append_capability(tigetstr("rmcup"));
    if (title_used)
        for (char c : title_restore) append_reset_byte(static_cast<unsigned char>(c));
    reset_length = building_length;
}

// ----- Characters -----

// The code page 437 byte of a character of the locale, or -1.
int cp437_byte_of(wint_t character) {
    return character == WEOF ? -1 : machine::unicode_to_cp437(static_cast<char32_t>(character));
}

// Glyphs and renditions. With UTF-8 every code page 437 character is sent as it is; with
// any other character set, what the set lacks is drawn with the terminal's line-drawing set
// or the nearest ASCII character, so that nothing the terminal cannot show is sent.
void prepare_tables() {
    const bool monochrome = bios_adapter_class() == 1;
    for (int byte = 0; byte < 256; ++byte) {
        const auto u = static_cast<wchar_t>(machine::cp437_to_unicode(static_cast<std::uint8_t>(byte)));
        Glyph glyph;
        if (byte == 0) {
            glyph.character = L' ';
        } else if (u >= 0x20 && u < 0x7F) {
            glyph.character = u;
        } else if (utf8_terminal) {
            glyph.character = wcwidth(u) == 1 ? u : L'?';
        } else if (wctob(static_cast<wint_t>(u)) != EOF && wcwidth(u) == 1) {
            glyph.character = u;  // the terminal's own single-byte set has it
        } else if (const char letter = machine::cp437_line_drawing_letter(static_cast<std::uint8_t>(byte));
                   letter && (acs_map[static_cast<unsigned char>(letter)] & A_ALTCHARSET)) {
            glyph.character = static_cast<wchar_t>(acs_map[static_cast<unsigned char>(letter)] & A_CHARTEXT);
            glyph.extra = A_ALTCHARSET;
        } else {
            glyph.character = static_cast<wchar_t>(machine::cp437_nearest_ascii(static_cast<std::uint8_t>(byte)));
        }
        glyphs[byte] = glyph;
        const machine::CellLook look = machine::cell_look(static_cast<std::uint8_t>(byte), monochrome);
        attr_t rendition = A_NORMAL;
        if (look.reverse) rendition |= A_REVERSE;
        if (look.bold) rendition |= A_BOLD;
        if (look.blink) rendition |= A_BLINK;
        if (look.underline) rendition |= A_UNDERLINE;
        renditions[byte] = rendition;
    }
}

// Without UTF-8, the key codes of the bytes 0x80-0xFF of the locale's character set.
void prepare_key_decoder() {
    machine::key_decoder_reset(decoder, utf8_terminal);
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const int code = utf8_terminal ? -1 : cp437_byte_of(btowc(byte));
        decoder.high_bytes[static_cast<std::size_t>(byte - 0x80)] = code >= 0x80 ? code : -1;
    }
}

// Text for the status line and the title: printable ASCII only, anything else as "?".
std::string plain_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte >= 0x20 && byte < 0x7F ? c : '?';
    }
    return out;
}

// ----- Drawing -----

bool terminal_too_small() { return LINES < screen_rows || COLS < screen_columns; }

void draw_cells() {
    cchar_t cell_image;
    for (int row = 0; row < screen_rows; ++row)
        for (int column = 0; column < screen_columns; ++column) {
            const std::uint16_t cell = machine::screen_cell(row, column);
            const int character = cell & 0xFF;
            const int attribute = cell >> 8;
            const bool invisible = machine::cell_look(static_cast<std::uint8_t>(attribute), false).invisible;
            const Glyph& glyph = invisible ? glyphs[' '] : glyphs[character];
            const wchar_t text[2] = {glyph.character, L'\0'};
            setcchar(&cell_image, text, renditions[attribute] | glyph.extra, 0, nullptr);
            mvwadd_wch(stdscr, row, column, &cell_image);  // the lower right cell reports ERR
        }
    shown_generation = machine::screen_generation();
    screen_shown = true;
}

bool any_diskette_drive() { return machine::drive_exists('A') || machine::drive_exists('B'); }

// What each diskette drive holds, and the changer keys where there is room for them.
std::string status_text() {
    std::string text = plain_text(machine::drive_status_line());
    if (!any_diskette_drive()) return text;
    const std::size_t room = screen_columns - 1;
    if (text.size() + status_hint_long.size() <= room)
        text += status_hint_long;
    else if (text.size() + status_hint_short.size() <= room)
        text += status_hint_short;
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

// The title sequences of the terminal: terminfo's status line where it has one, else the
// xterm title for the terminal families known to have it.
void prepare_title() {
    title_start.clear();
    title_end.clear();
    title_save.clear();
    title_restore.clear();
    const char* to_status = tigetstr("tsl");
    const char* from_status = tigetstr("fsl");
    if (tigetflag("hs") > 0 && has_capability(to_status) && has_capability(from_status)) {
        title_start = tiparm(to_status, 0);
        title_end = from_status;
        const char* disable = tigetstr("dsl");
        if (has_capability(disable)) title_restore = disable;
        return;
    }
    const char* type = std::getenv("TERM");
    const std::string_view name = type ? type : "";
    constexpr std::string_view families[] = {"xterm", "rxvt", "screen", "tmux", "putty", "gnome",
                                             "konsole", "alacritty", "kitty", "foot", "vte"};
    for (std::string_view family : families)
        if (name.substr(0, family.size()) == family) {
            title_start = "\033]2;";
            title_end = "\007";
            title_save = "\033[22;0t";     // the terminal keeps the title it had ...
            title_restore = "\033[23;0t";  // ... and takes it back at the end
            return;
        }
}

// Where no row is free below the screen, the status goes to the terminal's title; once
// there, the title is kept up to date.
void show_title_if_changed() {
    if (title_start.empty() || (LINES > status_row && !title_used)) return;
    const std::string text = "MINSTALL  " + status_text();
    if (title_used && text == shown_title) return;
    std::string bytes;
    if (!title_used) {
        bytes += title_save;
        title_used = true;
        prepare_reset_sequence();
    }
    bytes += title_start + text + title_end;
    write_all(STDOUT_FILENO, bytes.data(), bytes.size());
    shown_title = text;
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

void handle_resize();

void show_model(bool force) {
    if (!started) return;
    if (resize_pending) handle_resize();
    if (too_small) return;
    bool changed = false;
    if (force || !screen_shown || machine::screen_generation() != shown_generation) {
        draw_cells();
        changed = true;
    }
    changed = draw_status_if_changed() || changed;
    if (changed) {
        place_cursor();
        wrefresh(stdscr);
    }
    show_title_if_changed();  // after the refresh, so that it follows what curses sent
}

void redraw_everything() {
    werase(stdscr);
    clearok(curscr, TRUE);
    screen_shown = false;
    status_shown = false;
    cursor_visibility = -1;
    show_model(true);
}

// Below 80 x 25 nothing of the screen is drawn: a notice says what is needed and how to leave.
void show_size_notice() {
    werase(stdscr);
    curs_set(0);
    cursor_visibility = 0;
    char message[320];
    std::snprintf(message, sizeof message,
                  "Please make the terminal at least 80 x 25 cells; it is %d x %d now. "
                  "80 x 26 also shows the diskette status line.\n\n"
                  "Press Ctrl-C to end the program.",
                  COLS, LINES);
    mvwaddstr(stdscr, 0, 0, message);
    wrefresh(stdscr);
}

void handle_resize() {
    resize_pending = 0;
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resize_term(size.ws_row, size.ws_col);
    too_small = terminal_too_small();
    prepare_reset_sequence();  // the bottom line moved
    if (too_small)
        show_size_notice();
    else
        redraw_everything();
}

// Ctrl-C at the size notice: the end a confirmed exit gives, a blank screen and status 1.
[[noreturn]] void end_from_size_notice() {
    bios_scroll_up(0, 0x07, 0, 0, screen_rows - 1, screen_columns - 1);
    bios_set_cursor(0, 0);
    dos_exit(status_exit_confirmed);
}

// ----- Keys -----

void work_changer(int action) {
    const char drive = machine::awaited_diskette_drive();
    int result = -1;
    if (action == machine::terminal_next_diskette) result = machine::changer_swap(drive);
    if (action == machine::terminal_previous_diskette) result = machine::changer_back(drive);
    if (action == machine::terminal_eject_diskette) result = machine::changer_eject(drive);
    if (result != 0) {
        beep();
        return;
    }
    show_model(false);
}

// The next decoded key for the program, after acting on changer keys; -1 when none is left.
int take_decoded_key() {
    while (!decoded_keys.empty()) {
        const int code = decoded_keys.front();
        decoded_keys.pop_front();
        if (too_small) {
            if (code == ctrl_c) end_from_size_notice();
            continue;  // typed at a screen that cannot be seen
        }
        if (code >= machine::terminal_next_diskette) {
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
    const int ready = ppoll(input_gone ? nullptr : &input, input_gone ? 0 : 1,
                            wait_ms < 0 ? nullptr : &limit, &during);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (ready < 0) return Wait::interrupted;
    if (ready == 0) return Wait::timeout;
    char buffer[read_chunk];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Wait::interrupted;
    if (got <= 0) {
        input_gone = true;  // hang-up: the keyboard is gone, the waits stay waits
        return Wait::interrupted;
    }
    std::vector<int> keys;
    machine::key_decoder_feed(decoder, std::string_view(buffer, static_cast<std::size_t>(got)), keys);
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
        if (machine::key_decoder_waiting(decoder)) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_byte_time);
            const int escape_left = escape_delay_ms - static_cast<int>(since.count());
            if (escape_left <= 0) {
                std::vector<int> keys;
                machine::key_decoder_time_passed(decoder, keys);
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

namespace machine::terminal {
void stop();
}  // namespace machine::terminal

namespace {

void stop_at_exit() { machine::terminal::stop(); }

bool save_terminal_modes() {
    for (int fd = 0; fd < 2; ++fd) saved_modes_valid[fd] = tcgetattr(fd, &saved_modes[fd]) == 0;
    return saved_modes_valid[0] || saved_modes_valid[1];
}

// The user's own character set: only the character type, number and date formats stay
// those of the C runtime.
void use_terminal_locale() {
    std::setlocale(LC_CTYPE, "");
    utf8_terminal = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

std::string size_refusal(int width, int height) {
    return "minstall: the terminal has " + std::to_string(width) + " x " + std::to_string(height) +
           " cells; it must have at least 80 x 25 (80 x 26 also shows the diskette status line)";
}

// A terminal type that can address the cursor, or a one-line reason why not.
bool check_terminal_type(std::string& error) {
    const char* type = std::getenv("TERM");
    if (!type || !*type) {
        error = "minstall: TERM is not set; say which terminal this is, e.g. TERM=xterm";
        return false;
    }
    int status = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) {
        error = std::string("minstall: TERM=") + type +
                (status == 0 ? ": unknown terminal type (no terminfo entry)"
                             : ": the terminal descriptions (terminfo) cannot be found");
        return false;
    }
    const bool addressable = has_capability(tigetstr("cup")) && tigetflag("hc") <= 0;
    del_curterm(cur_term);
    if (!addressable) {
        error = std::string("minstall: TERM=") + type +
                ": this terminal cannot place the cursor (try --keys FILE)";
        return false;
    }
    return true;
}

// Code page 437 text as the terminal's character set shows it.
std::string text_for_terminal(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n' || byte == '\t' || (byte >= 0x20 && byte < 0x7F))
            out += c;
        else if (byte == '\r' || byte == '\a')
            continue;
        else if (utf8_terminal)
            out += host_cp437_to_utf8(std::string_view(&c, 1));
        else
            out += machine::cp437_nearest_ascii(static_cast<std::uint8_t>(byte));
    }
    return out;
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
        error = size_refusal(size.ws_col, size.ws_row);
        return false;
    }
    if (!check_terminal_type(error)) return false;
    use_terminal_locale();
    save_terminal_modes();
    {
        SignalsHeld held;
        install_signal_handlers();
        std::fflush(stdout);
        // The size is the terminal's own, as on a resize, never LINES and COLUMNS left over
        // in the environment.
        use_tioctl(TRUE);
        curses_screen = newterm(nullptr, stdout, stdin);
        if (!curses_screen) {
            restore_signal_handlers();
            const char* type = std::getenv("TERM");
            error = std::string("minstall: cannot drive a terminal of type \"") + (type ? type : "") +
                    "\"";
            return false;
        }
        set_term(curses_screen);
        title_used = false;
        prepare_title();
        prepare_reset_sequence();
        terminal_taken = 1;
        resize_pending = 0;
    }
    if (terminal_too_small()) {
        const int columns_now = COLS;
        const int rows_now = LINES;
        stop();
        error = size_refusal(columns_now, rows_now);
        return false;
    }
    started = true;
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(stop_at_exit) == 0;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    typeahead(-1);  // draw every update in full, even while keys are waiting
    prepare_tables();
    prepare_key_decoder();
    decoded_keys.clear();
    input_gone = false;
    kept_text.clear();
    shown_title.clear();
    too_small = false;
    redraw_everything();
    return true;
}

void stop() {
    if (!curses_screen) return;
    SignalsHeld held;
    // The last screen stays where a terminal has no alternate screen to leave; the status
    // line does not, so that nothing of it is left beside what is written after the end.
    if (started) {
        show_model(false);
        if (LINES > status_row) {
            wmove(stdscr, status_row, 0);
            wclrtobot(stdscr);
            wrefresh(stdscr);
        }
    }
    endwin();
    if (title_used) write_all(STDOUT_FILENO, title_restore.data(), title_restore.size());
    terminal_taken = 0;
    for (int fd = 0; fd < 2; ++fd)
        if (saved_modes_valid[fd]) tcsetattr(fd, TCSADRAIN, &saved_modes[fd]);
    delscreen(curses_screen);
    curses_screen = nullptr;
    restore_signal_handlers();
    started = false;
    title_used = false;
    waiting_keys.clear();
    decoded_keys.clear();
    screen_shown = false;
    status_shown = false;
    cursor_visibility = -1;
    if (!kept_text.empty()) {
        const std::string text = text_for_terminal(kept_text);
        write_all(STDERR_FILENO, text.data(), text.size());
        kept_text.clear();
    }
}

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

// Stores to video memory are drawn at once; any other change with the status line and title.
void show(bool video_stored) {
    if (!video_stored) {
        show_model(false);
        return;
    }
    if (!started || too_small) return;
    draw_cells();
    place_cursor();
    wrefresh(stdscr);
}

void keep_after_end(std::string_view text) {
    if (started) kept_text += text;
}

const FrontEnd front_end = {read_key, peek_key, show, stop, keep_after_end};

}  // namespace machine::terminal
