// The one-line field editor for every answer that is not yes or no, and the small
// routines that prepare and clean field values.
#include <algorithm>

#include "console/console.h"

namespace {

constexpr int key_home = 71;
constexpr int key_up = 72;
constexpr int key_left = 75;
constexpr int key_right = 77;
constexpr int key_end = 79;
constexpr int key_down = 80;
constexpr int key_del = 83;
constexpr int key_ctrl_c = 3;
constexpr int key_backspace = 8;
constexpr int key_enter = 13;

struct Field {
    int row;     // where position 0 stands
    int column;
    // Position p continues on the next row once it passes column 79.
    void place_cursor(std::size_t position) const {
        const int cell = column + static_cast<int>(position);
        if (cell > screen_columns - 1)
            set_cursor(row + 1, cell - screen_columns);
        else
            set_cursor(row, cell);
    }
};

// After a character left the value at from and the rest moved up by one, shows what moved:
// the cells from `from` to the last that changes. The blank end that only moved onto blanks
// is not printed again, so the cursor does not travel there and back. A value holding
// characters that the console moves the cursor for is printed whole, as it first was.
void show_moved_part(const Field& field, const std::string& before, const std::string& value, std::size_t from) {
    const bool plain = std::none_of(value.begin(), value.end(), [](char c) { return c >= 0 && c < 32; });
    if (!plain) {
        field.place_cursor(0);
        dos_print(value);
        return;
    }
    std::size_t end = value.size();
    while (end > from && value[end - 1] == before[end - 1]) --end;
    field.place_cursor(from);
    dos_print(std::string_view(value).substr(from, end - from));
}

bool accepted(int key, bool digits_only) {
    if (digits_only) return key >= '0' && key <= '9';
    return key >= 32 && key <= 126;
}

}  // namespace

void edit_field(std::string_view prompt, std::string& value, int row, int column, bool digits_only) {
    clear_rows(row, 0);
    set_cursor(row, column);
    dos_print(prompt);
    Field field{};
    get_cursor(field.row, field.column);
    dos_print(value);
    field.place_cursor(0);

    std::size_t position = 0;
    bool changed = false;
    bool at_end = false;  // a character was typed into the last cell
    for (;;) {
        const int key = dos_key_wait();
        const std::size_t n = value.size();
        const std::size_t last = n > 0 ? n - 1 : 0;
        if (key == 0) {
            switch (dos_key_wait()) {
            case key_home:
                position = 0;
                field.place_cursor(position);
                at_end = false;
                break;
            case key_up:
            case key_left:
                if (position > 0) {
                    --position;
                    field.place_cursor(position);
                    at_end = false;
                }
                break;
            case key_right:
            case key_down:
                if (position < last) {
                    ++position;
                    field.place_cursor(position);
                    at_end = false;
                }
                break;
            case key_end: {
                const std::size_t non_blank = value.find_last_not_of(' ');
                if (non_blank == std::string::npos)
                    position = 0;
                else
                    position = non_blank == last ? non_blank : non_blank + 1;
                field.place_cursor(position);
                at_end = false;
                break;
            }
            case key_del:
                if (n > 0) {
                    const std::string before = value;
                    value.erase(position, 1);
                    value.push_back(' ');
                    show_moved_part(field, before, value, position);
                    field.place_cursor(position);
                    changed = true;
                    at_end = false;
                }
                break;
            default:
                break;
            }
            continue;
        }
        if (key == key_ctrl_c) {
            on_break(0);
        } else if (key == key_backspace) {
            if (position > 0) {
                const std::string before = value;
                value.erase(position - 1, 1);
                value.push_back(' ');
                show_moved_part(field, before, value, position - 1);
                --position;
                field.place_cursor(position);
                changed = true;
                at_end = false;
            }
        } else if (key == key_enter) {
            dos_print("\r");
            break;
        } else if (accepted(key, digits_only) && n > 0) {
            value[position] = static_cast<char>(key);
            dos_print(std::string(1, static_cast<char>(key)));
            if (position < last) {
                ++position;
                at_end = false;
            } else {
                at_end = true;
            }
            field.place_cursor(position);
            changed = true;
        }
    }

    if (digits_only && changed && !at_end) {
        // Typing stopped inside the field: what stands from the cursor on is dropped.
        value.resize(position);
        clear_rows(field.row, field.column);
        set_cursor(field.row, field.column);
        dos_print(value);
    }

    int cursor_row = 0, cursor_column = 0;
    get_cursor(cursor_row, cursor_column);
    if (cursor_row == field.row && prompt.size() + value.size() > screen_columns) dos_print("\n");
    dos_print("\n");

    dos_upper_in_place(value);
    value = std::string(trim_spaces(value));
}

std::string_view trim_spaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void pad_blanks(std::string& text, std::size_t width) {
    if (width > 0 && text.size() < width - 1) text.resize(width - 1, ' ');
}

void right_align(std::string& text, std::size_t width) {
    text = std::string(trim_spaces(text));
    if (width > 0 && text.size() < width - 1) text.insert(0, width - 1 - text.size(), ' ');
}
