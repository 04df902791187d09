// The screen model: video memory with page 0 of the text screen, the BIOS scroll, cursor
// and teletype services, code page 437 and the --screen record.
#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/machine.h"
#include "platform/pc/front_end.h"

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

FILE* record_file = nullptr;
std::string record_name;  // as given on the command line, for the failure message
bool record_failed = false;
int record_number = 0;
std::uint64_t recorded_generation = 0;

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
        std::uint8_t c = cell_address(row, column)[0];
        text += host_cp437_to_utf8(std::string_view(reinterpret_cast<const char*>(&c), 1));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void write_record() {
    if (!record_file) return;
    bool written = std::fprintf(record_file, "@@ screen %d cursor %d %d\n", ++record_number, cursor_row,
                                cursor_column) >= 0;
    for (int row = 0; row < screen_rows; ++row)
        written = std::fprintf(record_file, "%s\n", row_utf8(row).c_str()) >= 0 && written;
    if (!written || std::fflush(record_file) != 0) record_failed = true;
    recorded_generation = generation;
}

// Code page 437 as Unicode; 0 shows as a blank.
constexpr char32_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

// ----- BIOS services -----

void bios_scroll_up(int lines, std::uint8_t attribute, int top, int left, int bottom, int right) {
    if (bottom > screen_rows - 1) bottom = screen_rows - 1;
    if (right > screen_columns - 1) right = screen_columns - 1;
    if (top < 0) top = 0;
    if (left < 0) left = 0;
    if (top > bottom || left > right) return;
    scroll_window(lines, attribute, top, left, bottom, right);
    machine::show_screen(false);  // at once, also during long steps that read no key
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
    machine::check_break();
    for (char c : text) teletype(static_cast<std::uint8_t>(c));
    machine::show_screen(false);  // at once, also during long steps that read no key
}

void dos_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    dos_print(text);
}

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
        machine::show_screen(true);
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

std::string host_cp437_to_utf8(std::string_view text) {
    std::string out;
    for (char c : text) machine::append_utf8(out, cp437[static_cast<std::uint8_t>(c)]);
    return out;
}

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

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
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
    if (record_file) {
        std::fclose(record_file);
        record_file = nullptr;
    }
    record_number = 0;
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

char32_t cp437_to_unicode(std::uint8_t byte) { return cp437[byte]; }

int unicode_to_cp437(char32_t character) {
    if (character < 0x80) return static_cast<int>(character);
    for (int byte = 0x80; byte < 0x100; ++byte)
        if (cp437[byte] == character) return byte;
    return -1;
}

void begin_console_capture() {
    captured.clear();
    capturing = true;
}

std::string end_console_capture() {
    capturing = false;
    return std::exchange(captured, std::string());
}

int open_screen_record(const std::string& path, std::string& error) {
    record_file = std::fopen(path.c_str(), "w");
    if (!record_file) {
        error = "minstall: --screen " + path + ": cannot write the file";
        return 2;
    }
    record_name = path;
    record_failed = false;
    record_number = 0;
    recorded_generation = 0;
    return 0;
}

void record_screen_if_changed() {
    if (record_file && generation != recorded_generation) write_record();
}

void record_screen_final() {
    if (!record_file) return;
    write_record();
    if (std::fclose(record_file) != 0) record_failed = true;
    record_file = nullptr;
    if (record_failed)
        std::fprintf(stderr, "minstall: --screen %s: writing failed; the screen record is incomplete\n",
                     record_name.c_str());
    record_failed = false;
}

}  // namespace machine
