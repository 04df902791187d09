// The work-area and index questions, the display adapter kind and the visible snow test.
#include <cstdint>

#include "config/config.h"
#include "console/console.h"

namespace {

// These bounds are also written out in the prompts and error messages below, so a change has to be
// made in both.
constexpr int min_work_areas = 10, max_work_areas = 30;
constexpr int min_indexes = 7, max_indexes = 100;

// The snow test writes twice the cells of the 80 x 25 screen, four times over.
constexpr int snow_test_cells = 4000;
constexpr int snow_test_passes = 4;
constexpr std::uint16_t blank_cell = 0x0720;  // a blank, light grey on black

}  // namespace

// Only mda and cga lead customize_configuration to the snow test; with other it is left out.
AdapterKind display_adapter_kind() {
    switch (bios_adapter_class()) {
    case 1: return AdapterKind::mda;
    case 2: return AdapterKind::cga;
    default: return AdapterKind::other;
    }
}

// Works on its own copy, so the caller's text is not realigned. Any character that is not a digit
// counts as 0 in its place: with three digits, "12" becomes " 12" and is read as 0, 1, 12. An
// empty text gives 0.
int field_value(std::string text, std::size_t digits) {
    right_align(text, digits + 1);
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        char c = i < text.size() ? text[i] : ' ';
        value = value * 10 + ((c >= '0' && c <= '9') ? c - '0' : 0);
    }
    return value;
}

// A value from the configuration file that is missing or out of range is replaced: an empty text
// gives 0 and "99" is above 30, so both become "10".
void choose_work_area_default(std::string& text) {
    right_align(text, work_area_digits + 1);
    int value = field_value(text, work_area_digits);
    if (value < min_work_areas || value > max_work_areas) text = "10";
}

// Same rule as for the work areas, with 7 as the fallback: "150" is above 100 and becomes "7".
// ask_indexes aligns the text again before showing it.
void choose_index_default(std::string& text) {
    right_align(text, index_digits + 1);
    int value = field_value(text, index_digits);
    if (value < min_indexes || value > max_indexes) text = "7";
}

int ask_work_areas(std::string& text) {
    int row = 0, column = 0;
    get_cursor(row, column);
    right_align(text, work_area_digits + 1);
    for (;;) {
        edit_field("What is the maximum number of work areas you want to use (10 to 30)? ", text,
                   row, 0, true);
        // edit_field has trimmed the answer. Aligning it again restores the full width, so that a
        // refused short answer can still be overtyped with a longer one.
        right_align(text, work_area_digits + 1);
        int value = field_value(text, work_area_digits);
        if (value >= min_work_areas && value <= max_work_areas) return value;
        dos_printf("Enter a work area number from 10 to 30.\n");
        press_any_key();
    }
}

int ask_indexes(std::string& text) {
    right_align(text, index_digits + 1);
    int row = 0, column = 0;
    get_cursor(row, column);
    for (;;) {
        edit_field("What is the maximum number of indexes you want per work area (7 to 100)? ",
                   text, row, 0, true);
        right_align(text, index_digits + 1);
        int value = field_value(text, index_digits);
        if (value >= min_indexes && value <= max_indexes) return value;
        dos_printf("Enter a number from 7 to 100.\n");
        press_any_key();
    }
}

// Returns 1 when the user wants snow eliminated and 0 otherwise. The program detects nothing
// itself; the user watches the screen and decides.
int test_for_snow(AdapterKind adapter) {
    dos_printf("\nTo determine if your screen generates \"snow\", watch for a static-like\n"
               "flickering during the following test. Snow is common on some monitors, and\n"
               "testing for it in no way harms your computer. Press any key to begin the test.\n");
    press_any_key();
    std::uint16_t segment =
        adapter == AdapterKind::mda ? video_segment_mda : video_segment_colour;
    // A text cell takes two bytes, character and attribute, hence the offset cell * 2. The last
    // one is 3999 * 2 = 7998, which fits 16 bits.
    for (int pass = 0; pass < snow_test_passes; ++pass)
        for (int cell = 0; cell < snow_test_cells; ++cell)
            video_store(segment, static_cast<std::uint16_t>(cell * 2), blank_cell);
    // The test has blanked the whole screen, so the banner is drawn again before the question.
    show_banner();
    clear_rows(4, 0);
    int answer = 0;
    ask_yes_no("Eliminating \"snow\" slows new screen displays. Do you want to eliminate any\n"
               "\"snow\" that may appear while you are using Mivra (Y/N)? ",
               answer, 5, 0);
    dos_printf("\n");
    return answer;
}
