// Screen and keyboard primitives: clearing rows, the cursor, keys and the two pauses,
// and the banner that heads every screen.
#include "console/console.h"

namespace {
constexpr std::uint8_t blank_attribute = 0x07;
constexpr int banner_inner_width = 77;
}  // namespace

void clear_rows(int row, int column) {
    // The window's lower edge is row 25; the BIOS model clips it to the screen.
    bios_scroll_up(0, blank_attribute, row, column, 25, 79);
    set_cursor(row, 0);
}

void set_cursor(int row, int column) { bios_set_cursor(row, column); }

void get_cursor(int& row, int& column) { bios_get_cursor(row, column); }

int wait_key() {
    int key = 0;
    while ((key = dos_key_poll()) == 0) {
    }
    if (key == 3) on_break(0);
    return key;
}

void flush_keyboard() {
    while (dos_key_waiting()) dos_key_poll();
}

void press_any_key() {
    flush_keyboard();
    dos_printf("Press any key to continue...");
    wait_key();
    dos_printf("\n");
}

int press_q_to_quit() {
    flush_keyboard();
    dos_printf("Press Q to quit or any other key to continue...");
    // Read as the field editor reads: an extended key's scan code (PgDn's is the code of
    // "Q") is any other key.
    int key = dos_key_wait();
    const bool extended = key == 0;
    if (extended)
        dos_key_wait();
    else if (key == 3)
        on_break(0);
    dos_printf("\n");
    return !extended && (key == 'Q' || key == 'q') ? 0 : 1;
}

void show_banner() {
    const std::string rule(banner_inner_width, '\xCD');
    auto framed = [](std::string text) {
        text.resize(banner_inner_width, ' ');
        return "\xBA" + text + "\xBA\n";
    };
    clear_rows(0, 0);
    dos_print("\xC9" + rule + "\xBB\n");
    dos_print(framed(" Mivra Oxan Installation (2.0)"));
    dos_print(framed(" Copyright (c) Pellmark Systems. All rights reserved."));
    dos_print("\xC8" + rule + "\xBC\n");
}
