// The screen model: video memory with page 0 of the text screen, the BIOS scroll, cursor
// and teletype services, and the console capture.
#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/pc/code_page_437.h"
#include "platform/pc/console_services.h"
#include "platform/pc/front_end.h"
#include "platform/pc/screen_model.h"
#include "platform/pc/screen_text.h"

namespace {

constexpr std::uint32_t colour_base = 0xB8000;
constexpr std::uint32_t colour_bytes = 16 * 1024;
constexpr std::uint32_t mono_base = 0xB0000;
constexpr std::uint32_t mono_bytes = 4 * 1024;       // mirrored through the 32 KB at B000h
constexpr std::uint32_t mono_window = 32 * 1024;
constexpr std::uint8_t normal_attribute = 0x07;
constexpr int cells_per_screen = screen_rows * screen_columns;

std::array<std::uint8_t, colour_bytes> colour_memory;
std::array<std::uint8_t, mono_bytes> mono_memory;
int adapter = 4;
int cursor_row = 0;
int cursor_column = 0;
std::uint64_t generation = 1;
long stores_since_show = 0;

bool capturing = false;
std::string captured;  // console text since begin_console_capture


// Page 0 of the active adapter.
std::uint8_t* page() { return adapter == 1 ? mono_memory.data() : colour_memory.data(); }

std::uint8_t* cell_address(int row, int column) { return page() + 2 * (row * screen_columns + column); }

void put_cell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
    std::uint8_t* cell = cell_address(row, column);
    cell[0] = character;
    cell[1] = attribute;
}

void scroll_window(int lines, std::uint8_t attribute, int top, int left, int bottom, int right) {
    const int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) lines = height;  // 0 blanks the whole window
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column) {
            const int from = row + lines;
            if (from <= bottom) {
                std::uint8_t* source = cell_address(from, column);
                put_cell(row, column, source[0], source[1]);
            } else {
                put_cell(row, column, ' ', attribute);
            }
        }
    ++generation;
}

// One character, teletype fashion: the cell keeps its attribute.
void teletype(std::uint8_t c) {
    if (capturing) captured.push_back(static_cast<char>(c));
    switch (c) {
    case '\n':
        cursor_column = 0;
        ++cursor_row;
        break;
    case '\r':
        cursor_column = 0;
        break;
    case '\a':
        break;
    case '\b':
        if (cursor_column > 0) --cursor_column;
        break;
    case '\t': {
        const bool was_capturing = capturing;
        capturing = false;
        do teletype(' ');
        while (cursor_column % 8 != 0);
        capturing = was_capturing;
        return;
    }
    default:
        cell_address(cursor_row, cursor_column)[0] = c;
        if (++cursor_column == screen_columns) {
            cursor_column = 0;
            ++cursor_row;
        }
    }
    if (cursor_row == screen_rows) {
        scroll_window(1, normal_attribute, 0, 0, screen_rows - 1, screen_columns - 1);
        cursor_row = screen_rows - 1;
    }
    ++generation;
}

std::string row_utf8(int row) {
    std::string text;
    for (int column = 0; column < screen_columns; ++column) {
        machine::append_utf8(text, machine::cp437_to_unicode(cell_address(row, column)[0]));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}



}  // namespace

// ----- BIOS services -----

void bios_scroll_up(int lines, std::uint8_t attribute, int top, int left, int bottom, int right) {
    if (bottom > screen_rows - 1) bottom = screen_rows - 1;
    if (right > screen_columns - 1) right = screen_columns - 1;
    if (top < 0) top = 0;
    if (left < 0) left = 0;
    if (top > bottom || left > right) return;
    scroll_window(lines, attribute, top, left, bottom, right);
    machine::run_chores().screen_changed(false);  // at once, also during long steps that read no key
}

void bios_set_cursor(int row, int column) {
    if (row < 0 || row >= screen_rows || column < 0 || column >= screen_columns) return;
    cursor_row = row;
    cursor_column = column;
    ++generation;
}

void bios_get_cursor(int& row, int& column) {
    row = cursor_row;
    column = cursor_column;
}

int bios_adapter_class() { return adapter; }

// ----- Console text -----

void dos_print(std::string_view text) {
    machine::break_signal().check();
    for (char c : text) teletype(static_cast<std::uint8_t>(c));
    machine::run_chores().screen_changed(false);  // at once, also during long steps that read no key
}

void dos_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    machine::print_formatted(format, args);
    va_end(args);
}

namespace machine {

void print_formatted(const char* format, va_list args) {
    std::string text;
    format_text(text, format, args);
    dos_print(text);
}

bool format_text(std::string& out, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    out.clear();
    if (length < 0) return false;
    out.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(length));
    return true;
}

}  // namespace machine

void dos_direct_output(char c) { teletype(static_cast<std::uint8_t>(c)); }

// ----- Video memory -----

void video_store(std::uint16_t segment, std::uint16_t offset, std::uint16_t cell) {
    const std::uint32_t address = std::uint32_t{segment} * 16 + offset;
    for (std::uint32_t byte = 0; byte < 2; ++byte) {
        const std::uint32_t at = address + byte;
        const auto value = static_cast<std::uint8_t>(cell >> (8 * byte));
        if (at >= colour_base && at < colour_base + colour_bytes)
            colour_memory[at - colour_base] = value;
        else if (at >= mono_base && at < mono_base + mono_window)
            mono_memory[(at - mono_base) % mono_bytes] = value;
    }
    ++generation;
    if (++stores_since_show == cells_per_screen) {
        stores_since_show = 0;
        machine::run_chores().screen_changed(true);
    }
}

std::uint16_t video_load(std::uint16_t segment, std::uint16_t offset) {
    std::uint16_t cell = 0;
    const std::uint32_t address = std::uint32_t{segment} * 16 + offset;
    for (std::uint32_t byte = 0; byte < 2; ++byte) {
        const std::uint32_t at = address + byte;
        std::uint8_t value = 0;
        if (at >= colour_base && at < colour_base + colour_bytes)
            value = colour_memory[at - colour_base];
        else if (at >= mono_base && at < mono_base + mono_window)
            value = mono_memory[(at - mono_base) % mono_bytes];
        cell |= static_cast<std::uint16_t>(value << (8 * byte));
    }
    return cell;
}

// ----- Host side -----

std::string host_screen_row(int row) {
    if (row < 0 || row >= screen_rows) return "";
    return row_utf8(row);
}

namespace machine {

CellLook cell_look(std::uint8_t attribute, bool monochrome) {
    const int foreground = attribute & 0x07;
    const int background = (attribute >> 4) & 0x07;
    CellLook look;
    look.reverse = background != 0;
    look.bold = (attribute & 0x08) != 0;
    look.blink = (attribute & 0x80) != 0;
    look.underline = monochrome && foreground == 1 && background == 0;
    look.invisible = foreground == background && !look.bold;
    return look;
}



void reset_screen(int adapter_class) {
    adapter = adapter_class;
    for (std::size_t i = 0; i < colour_memory.size(); i += 2) {
        colour_memory[i] = ' ';
        colour_memory[i + 1] = normal_attribute;
    }
    for (std::size_t i = 0; i < mono_memory.size(); i += 2) {
        mono_memory[i] = ' ';
        mono_memory[i + 1] = normal_attribute;
    }
    cursor_row = cursor_column = 0;
    ++generation;
    stores_since_show = 0;
}

std::uint16_t screen_cell(int row, int column) {
    const std::uint8_t* cell = cell_address(row, column);
    return static_cast<std::uint16_t>(cell[0] | (cell[1] << 8));
}

void screen_cursor(int& row, int& column) {
    row = cursor_row;
    column = cursor_column;
}

std::uint64_t screen_generation() { return generation; }

void begin_console_capture() {
    captured.clear();
    capturing = true;
}

std::string end_console_capture() {
    capturing = false;
    return std::exchange(captured, std::string());
}


}  // namespace machine
