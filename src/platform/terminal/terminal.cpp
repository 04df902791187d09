// The terminal front end: draws the screen model with ncursesw in the terminal's own
// character set, shows the diskette status below the screen or in the title, follows
// changes of the window's size, and starts and stops the terminal. The key wait is in
// terminal_input.cpp, the signal-safe restore in terminal_restore.cpp. This is the one file
// of the program that includes curses.
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>
#include <string_view>

#include "platform/dos.h"
#include "platform/pc/screen_text.h"
#include "platform/terminal/terminal.h"

#include "platform/host/host_io.h"
#include "platform/machine.h"
#include "platform/pc/code_page_437.h"
#include "platform/terminal/terminal_parts.h"

// curses last: its headers define macros with common names.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

namespace terminal {

using namespace machine;
namespace {

constexpr int status_row = screen_rows;   // the line below the 80 x 25 screen
constexpr int status_exit_confirmed = 1;
// The changer keys, long where the line has room and short where it has not.
constexpr std::string_view status_hint_long = "  Ctrl-F4/F12 next  Ctrl-F3/F11 back  Ctrl-F5/F10 eject";
constexpr std::string_view status_hint_short = "  F12 next  F11 back  F10 eject";

SCREEN* curses_screen = nullptr;
bool terminal_started = false;        // curses draws the screen model
bool below_minimum = false;           // the terminal is below 80 x 25: only a notice is drawn
std::uint64_t shown_generation = 0;   // screen model generation on the terminal
bool screen_shown = false;
std::string shown_status;
bool status_shown = false;
bool recovery_shown = false;          // the start's recovery lines stand in the status until a key
int cursor_visibility = -1;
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

// ----- Reset sequences, worked out while curses is up -----

std::string building;  // the reset sequence being worked out

int append_reset_byte(int c) {
    building += static_cast<char>(c);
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
    building.clear();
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
        building += title_restore;
    set_reset_sequence(building);
}

// ----- Characters -----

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

// What each diskette drive holds, and the changer keys where there is room for them; until
// the first key, the recovery lines of the start instead.
std::string status_text() {
    const std::size_t room = screen_columns - 1;
    if (recovery_shown) {
        std::string text = plain_text(machine::image_notices_in_brief());
        if (text.size() > room) text = text.substr(0, room - 3) + "...";
        return text;
    }
    std::string text = plain_text(machine::drive_status_line());
    if (!any_diskette_drive()) return text;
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
// xterm title for the terminal families known to have it. An xterm title is pushed on the
// terminal's title stack before it is first set; at the end it is blanked and the stack
// popped, so that a terminal with the stack gets back the title it had, and one without it
// (urxvt, st, GNU screen) keeps no diskette status after the run.
constexpr std::string_view title_push = "\033[22;0t";
constexpr std::string_view title_pop = "\033[23;0t";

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
        // A status line that is the window title ("ESC ]": rxvt, tmux, st): the title
        // stack keeps and gives back the one the terminal had.
        if (title_start.rfind("\033]", 0) == 0) {
            title_save = title_push;
            title_restore = title_start + title_end;
            title_restore += title_pop;
            return;
        }
        const char* disable = tigetstr("dsl");
        if (has_capability(disable)) title_restore = disable;
        return;
    }
    const char* type = std::getenv("TERM");
    const std::string_view name = type ? type : "";
    constexpr std::string_view families[] = {"xterm", "rxvt", "screen", "tmux", "putty", "gnome", "konsole",
                                             "alacritty", "kitty", "foot", "vte", "mlterm", "zutty"};
    for (std::string_view family : families)
        if (name.substr(0, family.size()) == family) {
            title_start = "\033]2;";
            title_end = "\007";
            title_save = title_push;
            title_restore = title_start + title_end;
            title_restore += title_pop;
            return;
        }
}

// Where no row is free below the screen, the status goes to the terminal's title; once
// there, the title is kept up to date.
void show_title_if_changed() {
    if (title_start.empty() || (LINES > status_row && !title_used)) return;
    // What a key changes comes first, for title bars that show only the start of it; until
    // the first key, the recovery lines of the start.
    std::string text = plain_text(recovery_shown ? machine::image_notices_in_brief() : machine::drive_status_line(true));
    text += text.empty() ? "MINSTALL" : "  MINSTALL";
    if (any_diskette_drive() && !recovery_shown) text += status_hint_long;
    if (title_used && text == shown_title) return;
    std::string bytes;
    if (!title_used) {
        bytes += title_save;
        title_used = true;
        prepare_reset_sequence();
    }
    bytes += title_start + text + title_end;
    host_io::write_all(STDOUT_FILENO, bytes);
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

}  // namespace

void show_model(bool force) {
    if (!terminal_started) return;
    if (resize_pending) handle_resize();
    if (below_minimum) return;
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

namespace {

void redraw_everything() {
    werase(stdscr);
    clearok(curscr, TRUE);
    screen_shown = false;
    status_shown = false;
    cursor_visibility = -1;
    show_model(true);
}

// The notice's text in lines of at most width columns, broken at blanks between words; a
// size ("80 x 25") is one word. Paragraphs are split at "\n".
std::vector<std::string> wrapped_lines(const std::string& text, int width) {
    std::vector<std::string> pieces;
    std::size_t paragraph_start = 0;
    while (paragraph_start <= text.size()) {
        std::size_t paragraph_end = text.find('\n', paragraph_start);
        if (paragraph_end == std::string::npos) paragraph_end = text.size();
        std::vector<std::string> words;
        for (std::size_t at = paragraph_start; at < paragraph_end;) {
            std::size_t end = text.find(' ', at);
            if (end == std::string::npos || end > paragraph_end) end = paragraph_end;
            std::string word = text.substr(at, end - at);
            if (!words.empty() && (word == "x" || (words.back().size() >= 2 && words.back().ends_with(" x"))))
                words.back() += " " + word;
            else if (!word.empty())
                words.push_back(word);
            at = end + 1;
        }
        std::string line;
        for (const std::string& word : words) {
            if (!line.empty() && line.size() + 1 + word.size() > static_cast<std::size_t>(width)) {
                pieces.push_back(line);
                line.clear();
            }
            line += line.empty() ? word : " " + word;
        }
        pieces.push_back(line);
        paragraph_start = paragraph_end + 1;
    }
    return pieces;
}

// Below 80 x 25 nothing of the screen is drawn: a notice says what is needed and how to leave.
// The terminal is cleared whole first: one that scrolled or reflowed on the resize keeps
// text that curses believes gone.
void show_size_notice() {
    werase(stdscr);
    clearok(curscr, TRUE);
    curs_set(0);
    cursor_visibility = 0;
    char message[320];
    std::snprintf(message, sizeof message,
                  "Please make the terminal at least 80 x 25 cells; it is %d x %d now. "
                  "80 x 26 also shows the diskette status line.\n\n"
                  "Press Ctrl-C to end the program.",
                  COLS, LINES);
    int row = 0;
    for (const std::string& line : wrapped_lines(message, COLS)) {
        if (row >= LINES) break;
        mvwaddnstr(stdscr, row++, 0, line.c_str(), COLS);
    }
    wrefresh(stdscr);
}

}  // namespace

void handle_resize() {
    resize_pending = 0;
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resize_term(size.ws_row, size.ws_col);
    below_minimum = terminal_too_small();
    prepare_reset_sequence();  // the bottom line moved
    if (below_minimum)
        show_size_notice();
    else
        redraw_everything();
}

// Ctrl-C at the size notice: the end a confirmed exit gives, a blank screen and status 1.
[[noreturn]] void end_from_size_notice() {
    bios_scroll_up(0, 0x07, 0, 0, screen_rows - 1, screen_columns - 1);
    bios_set_cursor(0, 0);
    machine::end_run(status_exit_confirmed);
}

namespace {

void stop_at_exit() { terminal::front_end.stop(); }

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

void stop();

bool start(std::string& error) {
    if (terminal_started) return true;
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
        set_terminal_taken(true);
        resize_pending = 0;
    }
    if (terminal_too_small()) {
        const int columns_now = COLS;
        const int rows_now = LINES;
        stop();
        error = size_refusal(columns_now, rows_now);
        return false;
    }
    terminal_started = true;
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(stop_at_exit) == 0;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    typeahead(-1);  // draw every update in full, even while keys are waiting
    prepare_tables();
    start_input(utf8_terminal);
    kept_text.clear();
    shown_title.clear();
    below_minimum = false;
    recovery_shown = !machine::image_notices().empty();
    redraw_everything();
    return true;
}

void stop() {
    if (!curses_screen) return;
    SignalsHeld held;
    // The last screen stays where a terminal has no alternate screen to leave; the status
    // line does not, so that nothing of it is left beside what is written after the end.
    if (terminal_started) {
        show_model(false);
        if (LINES > status_row) {
            wmove(stdscr, status_row, 0);
            wclrtobot(stdscr);
            wrefresh(stdscr);
        }
    }
    endwin();
    if (title_used) host_io::write_all(STDOUT_FILENO, title_restore);
    set_terminal_taken(false);
    restore_terminal_modes();
    delscreen(curses_screen);
    curses_screen = nullptr;
    restore_signal_handlers();
    terminal_started = false;
    title_used = false;
    stop_input();
    screen_shown = false;
    status_shown = false;
    recovery_shown = false;
    cursor_visibility = -1;
    if (!kept_text.empty()) {
        const std::string text = text_for_terminal(kept_text);
        host_io::write_all(STDERR_FILENO, text);
        kept_text.clear();
    }
}

// Stores to video memory are drawn at once; any other change with the status line and title.
void show(bool video_stored) {
    if (!video_stored) {
        show_model(false);
        return;
    }
    if (!terminal_started || below_minimum) return;
    draw_cells();
    place_cursor();
    wrefresh(stdscr);
}

void keep_after_end(std::string_view text) {
    if (terminal_started) kept_text += text;
}

bool started() { return terminal_started; }
bool too_small() { return below_minimum; }
void refuse_key() { beep(); }

void end_recovery_notice() {
    if (!recovery_shown) return;
    recovery_shown = false;
    show_model(false);
}

const FrontEnd front_end = {read_key, peek_key, show, stop, keep_after_end};

}  // namespace terminal
