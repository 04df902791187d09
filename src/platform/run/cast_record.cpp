// The recording of a run (--cast) in the asciicast v2 format: a JSON header line, then one
// [seconds, "o", text] event each time the screen model shows something new. The text is
// what a terminal of 80 columns needs to draw the change: cursor moves, renditions and
// UTF-8 characters, with the diskette status line as a 26th row where the machine has
// diskette drives. Times are those of the run, from the steady clock, and for a key script
// a fixed delay more for each key delivered.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc/code_page_437.h"
#include "platform/run/records.h"

namespace {

// What a terminal shows of one cell: the character and its rendition bits.
struct Shown {
    char32_t glyph = U' ';
    std::uint8_t rendition = 0;
    bool operator==(const Shown&) const = default;
};
constexpr std::uint8_t bold = 1, underline = 2, blink = 4, reverse = 8;

FILE* cast_file = nullptr;
std::string cast_name;
bool cast_failed = false;
bool with_status_row = false;
std::chrono::steady_clock::time_point started_at;
double last_seconds = 0;
int key_delay_ms = 0;   // the recording's time per key of a key script
long keys_delivered = 0;

std::array<Shown, screen_rows * screen_columns> shown{};
std::uint64_t shown_generation = 0;
int shown_row = 0, shown_column = 0;
std::string shown_status;
bool first_frame = true;
std::uint8_t current_rendition = 0;

// The cell as the terminal front end shows it.
Shown shown_of(std::uint16_t cell) {
    const machine::CellLook look = machine::cell_look(static_cast<std::uint8_t>(cell >> 8), bios_adapter_class() == 1);
    Shown out;
    out.glyph = look.invisible ? U' ' : machine::cp437_to_unicode(static_cast<std::uint8_t>(cell & 0xFF));
    if (out.glyph < U' ') out.glyph = U' ';
    if (look.reverse) out.rendition |= reverse;
    if (look.bold) out.rendition |= bold;
    if (look.blink) out.rendition |= blink;
    if (look.underline) out.rendition |= underline;
    return out;
}

void move_to(std::string& out, int row, int column) {
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

void set_rendition(std::string& out, std::uint8_t rendition) {
    if (rendition == current_rendition) return;
    out += "\x1b[0";
    if (rendition & bold) out += ";1";
    if (rendition & underline) out += ";4";
    if (rendition & blink) out += ";5";
    if (rendition & reverse) out += ";7";
    out += 'm';
    current_rendition = rendition;
}

// The cells of each row that differ from what the terminal shows, drawn from the first
// changed cell to the last.
void draw_changed_cells(std::string& out) {
    for (int row = 0; row < screen_rows; ++row) {
        int first = -1, last = -1;
        std::array<Shown, screen_columns> now;
        for (int column = 0; column < screen_columns; ++column) {
            now[column] = shown_of(machine::screen_cell(row, column));
            if (!(now[column] == shown[row * screen_columns + column])) {
                if (first < 0) first = column;
                last = column;
            }
        }
        if (first < 0) continue;
        move_to(out, row, first);
        for (int column = first; column <= last; ++column) {
            set_rendition(out, now[column].rendition);
            machine::append_utf8(out, now[column].glyph);
            shown[row * screen_columns + column] = now[column];
        }
    }
}

void draw_status_row(std::string& out) {
    std::string text = machine::drive_status_line();
    if (text.size() > screen_columns - 1) text.resize(screen_columns - 1);
    if (text == shown_status && !first_frame) return;
    move_to(out, screen_rows, 0);
    set_rendition(out, 0);
    out += "\x1b[K";
    if (!text.empty()) {
        set_rendition(out, reverse);
        // A volume label is DOS bytes: code page 437 as on the screen, never raw bytes in the
        // UTF-8 of the file.
        for (char c : text) {
            const char32_t glyph = machine::cp437_to_unicode(static_cast<std::uint8_t>(c));
            machine::append_utf8(out, glyph < U' ' ? U'?' : glyph);
        }
        set_rendition(out, 0);
    }
    shown_status = std::move(text);
}

// The text as a JSON string: quotes, backslashes and control characters escaped; UTF-8
// stays as it is.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void put(const std::string& line) {
    if (!cast_file || cast_failed) return;
    if (std::fputs(line.c_str(), cast_file) < 0 || std::fflush(cast_file) != 0) cast_failed = true;
}

}  // namespace

namespace machine {

int open_cast_record(const std::string& path, int delay_ms, std::string& error) {
    close_cast_record();
    cast_file = std::fopen(path.c_str(), "w");
    if (!cast_file) {
        error = "minstall: --cast " + path + ": cannot write the file";
        return 2;
    }
    cast_name = path;
    cast_failed = false;
    with_status_row = diskette_drive_count() > 0;
    started_at = std::chrono::steady_clock::now();
    last_seconds = 0;
    key_delay_ms = delay_ms;
    keys_delivered = 0;
    shown.fill(Shown{});
    shown_generation = 0;
    shown_row = shown_column = 0;
    shown_status.clear();
    first_frame = true;
    current_rendition = 0;
    put("{\"version\": 2, \"width\": " + std::to_string(screen_columns) + ", \"height\": " +
        std::to_string(screen_rows + (with_status_row ? 1 : 0)) + ", \"timestamp\": " +
        std::to_string(static_cast<long long>(std::time(nullptr))) +
        ", \"title\": \"minstall\", \"env\": {\"TERM\": \"xterm-256color\"}}\n");
    return 0;
}

void cast_frame() {
    if (!cast_file) return;
    int row = 0, column = 0;
    screen_cursor(row, column);
    std::string out;
    if (first_frame) out = "\x1b[0m\x1b[2J";
    if (first_frame || screen_generation() != shown_generation) {
        draw_changed_cells(out);
        shown_generation = screen_generation();
    }
    if (with_status_row) draw_status_row(out);
    if (out.empty() && row == shown_row && column == shown_column) return;
    move_to(out, row, column);
    shown_row = row;
    shown_column = column;
    first_frame = false;
    const double seconds =
        std::max(last_seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count() +
                                   keys_delivered * (key_delay_ms / 1000.0));
    last_seconds = seconds;
    char time_text[32];
    std::snprintf(time_text, sizeof time_text, "%.6f", seconds);
    put(std::string("[") + time_text + ", \"o\", " + json_string(out) + "]\n");
}

void cast_key_delivered() { ++keys_delivered; }

void close_cast_record() {
    if (!cast_file) return;
    cast_frame();
    if (std::fclose(cast_file) != 0) cast_failed = true;
    cast_file = nullptr;
    if (cast_failed)
        std::fprintf(stderr, "minstall: --cast %s: writing failed; the recording is incomplete\n",
                     cast_name.c_str());
    cast_failed = false;
}

}  // namespace machine
