// The key script of a headless run: parsing it (quoted text, key names, Ctrl-letters, Break,
// media tokens, TOKEN*N), and the front end that types it.
#include "platform/pc/screen_text.h"
#include "platform/run/key_script.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc/front_end.h"
#include "platform/pc/scan_codes.h"
#include "platform/run/command_line.h"

namespace machine {

namespace {

// One row of the key-name table below: the spelling a script uses and the code that
// next_script_key hands to the program for it.
struct NamedKey {
    std::string_view name;
    int code;
};

// Added to a scan code, this marks a key that has no character of its own, so that its number
// can't be taken for that of a typed character.
constexpr int extended = scan_code::extended;
// Names match exactly, case included: "enter" is an unknown token. F2 to F9 are counted up from
// F1, which relies on those scan codes being consecutive; F11 and F12 have constants of their own
// because they don't continue that run.
constexpr NamedKey named_keys[] = {
    {"Enter", 13},
    {"Esc", 27},
    {"Tab", 9},
    {"Backspace", 8},
    {"Space", 32},
    {"Up", extended + scan_code::up},
    {"Down", extended + scan_code::down},
    {"Left", extended + scan_code::left},
    {"Right", extended + scan_code::right},
    {"Home", extended + scan_code::home},
    {"End", extended + scan_code::end},
    {"PgUp", extended + scan_code::page_up},
    {"PgDn", extended + scan_code::page_down},
    {"Ins", extended + scan_code::insert},
    {"Del", extended + scan_code::del},
    {"F1", extended + scan_code::f1},
    {"F2", extended + scan_code::f1 + 1},
    {"F3", extended + scan_code::f1 + 2},
    {"F4", extended + scan_code::f1 + 3},
    {"F5", extended + scan_code::f1 + 4},
    {"F6", extended + scan_code::f1 + 5},
    {"F7", extended + scan_code::f1 + 6},
    {"F8", extended + scan_code::f1 + 7},
    {"F9", extended + scan_code::f1 + 8},
    {"F10", extended + scan_code::f10},
    {"F11", extended + scan_code::f11},
    {"F12", extended + scan_code::f12},
};

bool is_drive_letter(char c) { return c >= 'A' && c <= 'Z'; }

// A token as an error message shows it.
std::string shown(std::string_view token) { return shown_in_message(token); }

// How an error names its token: quoted, its first 40 characters at most, once an earlier
// token has shown the file to be a key script. A file that does not even begin as one (a
// file named by mistake, a link to some other file) never has its text shown.
std::string naming(std::string_view token, bool seen_token) {
    // The cut is made before shown() runs, so the limit counts characters of the script, not of
    // the text as displayed. A token of exactly 40 characters gets no dots; one of 41 does.
    constexpr std::size_t shown_chars = 40;
    if (!seen_token) return " (the file does not begin as a key script; its text is not shown)";
    return " '" + shown(token.substr(0, shown_chars)) + (token.size() > shown_chars ? "...'" : "'");
}

std::string line_error(int line, std::string_view what) {
    return "minstall: key script line " + std::to_string(line) + ": " + std::string(what);
}

// One token without its repetition; false when it is not a token.
bool parse_token(std::string_view token, std::vector<KeyEvent>& out, std::string& why) {
    // The size test keeps a lone quote from serving as both its own opening and closing. An empty
    // pair of quotes is accepted and adds no keystroke.
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        for (std::size_t i = 1; i + 1 < token.size(); ++i) {
            char c = token[i];
            // A backslash gives up its place to the character after it, whatever that is: "a\"b"
            // types a, then a quote, then b. The range test below then applies to the escaped
            // character too.
            if (c == '\\') c = token[++i];
            if (c < 32 || c > 126) {
                why = "only printable ASCII may stand between quotes";
                return false;
            }
            out.push_back({KeyEvent::key, c, 0, 0});
        }
        return true;
    }
    for (const auto& named : named_keys)
        if (token == named.name) {
            out.push_back({KeyEvent::key, named.code, 0, 0});
            return true;
        }
    // Letters become control codes 1 to 26: Ctrl-C is 'C' - 'A' + 1 = 3, and Ctrl-M is 13, the
    // same event as Enter. Ctrl-C is thus an ordinary key here, while Break is an event of its own
    // kind that delivers no key.
    if (token.size() == 6 && token.substr(0, 5) == "Ctrl-" && token[5] >= 'A' && token[5] <= 'Z') {
        out.push_back({KeyEvent::key, token[5] - 'A' + 1, 0, 0});
        return true;
    }
    if (token == "Break") {
        out.push_back({KeyEvent::brk, 0, 0, 0});
        return true;
    }
    if (token.size() == 6 && token.substr(0, 5) == "Swap:" && is_drive_letter(token[5])) {
        out.push_back({KeyEvent::swap, 0, token[5], 0});
        return true;
    }
    if (token.size() == 7 && token.substr(0, 6) == "Eject:" && is_drive_letter(token[6])) {
        out.push_back({KeyEvent::eject, 0, token[6], 0});
        return true;
    }
    // Ten characters is the shortest complete form, as in Insert:A=1. Whether the drive has that
    // many media isn't known here; check_media_tokens settles it.
    if (token.size() >= 10 && token.substr(0, 7) == "Insert:" && is_drive_letter(token[7]) &&
        token[8] == '=') {
        std::string digits(token.substr(9));
        // At most four digits, checked before atoi, keep the conversion in range. Medium numbers
        // start at 1, so 0 falls through to the unknown-token message.
        if (!digits.empty() && digits.size() <= 4 &&
            digits.find_first_not_of("0123456789") == std::string::npos && std::atoi(digits.c_str()) > 0) {
            out.push_back({KeyEvent::insert, 0, token[7], std::atoi(digits.c_str())});
            return true;
        }
    }
    why = "unknown token";
    return false;
}

}  // namespace

int parse_key_script(std::string_view text, std::vector<KeyEvent>& events, std::string& error) {
    int line = 1;
    std::size_t i = 0;
    bool seen_token = false;  // a token of the script has been read
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        // A token runs to the next blank; a quoted one to its closing quote.
        const std::size_t start = i;
        if (c == '"') {
            ++i;
            while (i < text.size() && text[i] != '"' && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
            if (i >= text.size() || text[i] != '"') {
                error = line_error(line, "unterminated quoted text");
                return 2;
            }
            ++i;
        }
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
            ++i;
        std::string_view token = text.substr(start, i - start);
        if (token.size() > key_script_token_limit) {
            error = line_error(line, "a token longer than " + std::to_string(key_script_token_limit) + " characters");
            return 2;
        }
        // TOKEN*N: the count is read up to one past the most keystrokes a script holds.
        std::uint64_t repeat = 1;
        std::string_view count;
        const std::size_t star = token.rfind('*');
        const bool repeated =
            star != std::string_view::npos && star > 0 && !(token.front() == '"' && star < token.rfind('"'));
        const std::string_view whole = token;
        if (repeated) {
            count = token.substr(star + 1);
            token = token.substr(0, star);
        }
        std::vector<KeyEvent> one;
        std::string why;
        const bool known = parse_token(token, one, why);
        // A first token that is no token at all: the file is not a key script, and nothing of
        // it is shown, its repeat count included.
        if (!known && !seen_token) {
            error = line_error(line, why + naming(token, seen_token));
            return 2;
        }
        if (repeated) {
            if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos) {
                error = line_error(line, "bad repeat count in" + naming(whole, true));
                return 2;
            }
            repeat = 0;
            for (const char digit : count)
                repeat = std::min<std::uint64_t>(repeat * 10 + static_cast<std::uint64_t>(digit - '0'),
                                                 key_script_event_limit + 1);
            if (repeat == 0) {
                error = line_error(line, "'" + shown(whole) + "' repeats its key 0 times; a repeat count starts at 1");
                return 2;
            }
        }
        if (!known) {
            error = line_error(line, why + naming(token, seen_token));
            return 2;
        }
        seen_token = true;
        for (auto& event : one) event.line = line;
        if (static_cast<std::uint64_t>(one.size()) * repeat > key_script_event_limit - events.size()) {
            error = line_error(line, "the script would hold more than " + std::to_string(key_script_event_limit) +
                                         " keystrokes");
            return 2;
        }
        for (std::uint64_t n = 0; n < repeat; ++n) events.insert(events.end(), one.begin(), one.end());
    }
    return 0;
}

// Needs the drives mounted already, as host_start does before loading the script. It finds a bad
// media token before the first key is typed, not halfway through a run.
int check_media_tokens(const std::vector<KeyEvent>& events, std::string& error) {
    for (const KeyEvent& event : events) {
        if (event.kind == KeyEvent::key || event.kind == KeyEvent::brk) continue;
        const std::string drive(1, event.drive);
        const int media = changer_media_count(event.drive);
        // A negative count means the drive can't change diskettes; zero means it can but holds
        // none, which is refused for Swap below and lets Eject pass.
        if (media < 0) {
            const std::string token = event.kind == KeyEvent::swap    ? "Swap:" + drive
                                      : event.kind == KeyEvent::eject ? "Eject:" + drive
                                                                      : "Insert:" + drive + "=" + std::to_string(event.number);
            if (event.drive > 'B')
                error = line_error(event.line, token + ": drive " + drive + " is a fixed disk; only A and B take diskettes");
            else
                error = line_error(event.line, token + ": there is no drive " + drive + "; give its diskettes with --drive " +
                                                   drive + "=PATH");
            return 2;
        }
        if (event.kind == KeyEvent::swap && media == 0) {
            error = line_error(event.line, "drive " + drive + " has no medium to swap in");
            return 2;
        }
        if (event.kind == KeyEvent::insert && event.number > media) {
            error = line_error(event.line, "Insert:" + drive + "=" + std::to_string(event.number) + " names medium " +
                                               std::to_string(event.number) + ", but drive " + drive + " holds " +
                                               std::to_string(media));
            return 2;
        }
    }
    return 0;
}

namespace {

// The installation log's status_meaning words this same number, so the two must change together.
constexpr int status_script_ran_out = 3;

// What is still to be typed; next_script_key takes from the front, and load_key_script replaces
// the whole queue.
std::deque<KeyEvent> script;

// The next key of the script: media tokens take effect as they are reached; a Break is seen
// by DOS during the next system call. -1 when a Break came first (no key this time).
int next_script_key(int) {
    // Media events don't return, so several in a row take effect within one key wait, before the
    // key that follows them.
    while (!script.empty()) {
        const KeyEvent event = script.front();
        script.pop_front();
        switch (event.kind) {
        case KeyEvent::key:
            return event.code;
        case KeyEvent::brk:
            request_break();
            return -1;
        case KeyEvent::swap:
            changer_swap(event.drive);
            break;
        case KeyEvent::eject:
            changer_eject(event.drive);
            break;
        case KeyEvent::insert:
            changer_insert(event.drive, event.number);
            break;
        }
    }
    // The program waits for a key that will never come: say where, for the script's writer.
    std::string where;
    // Searches from the bottom row upwards and stops at the first that yields text, which goes
    // into the message.
    for (int row = screen_rows - 1; row >= 0 && where.empty(); --row) where = host_screen_row(row);
    where.erase(0, where.find_first_not_of(' '));
    std::fprintf(stderr, "minstall: key script ran out at: %s\n", where.c_str());
    // No value is returned after this call, so it must not come back.
    dos_exit(status_script_ran_out);
}

// Scripted keys are typed only when the program reads the keyboard: none is ever waiting.
int no_waiting_key() { return -1; }
void show_nothing(bool) {}
void nothing_to_stop() {}
void keep_nothing(std::string_view) {}

const FrontEnd script_front_end = {next_script_key, no_waiting_key, show_nothing, nothing_to_stop,
                                   keep_nothing};

}  // namespace

// The queue and the front end are touched only once both checks pass, so a refused script leaves
// the earlier ones in place.
int load_key_script(std::string_view text, std::string& error) {
    std::vector<KeyEvent> events;
    if (parse_key_script(text, events, error) != 0 || check_media_tokens(events, error) != 0) return 2;
    script.assign(events.begin(), events.end());
    reset_keyboard();
    use_front_end(script_front_end);
    return 0;
}

}  // namespace machine
