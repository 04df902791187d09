// The 17 country standards for dates, numbers and currency, and the question that picks one.
#include <string>

#include "config/config.h"
#include "console/console.h"

// Byte 157 is the yen sign and byte 156 the pound sign of code page 437.
const std::array<CountryStandard, country_count> country_standards = {{
    {"Australia", "DMY", '-', "$", 'L', '.', ','},
    {"Belgium", "DMY", '/', " F", 'R', '.', ','},
    {"Brazil", "DMY", '-', "Cz$", 'L', '.', ','},
    {"Denmark", "DMY", '/', " Kr", 'R', '.', ','},
    {"Finland", "DMY", '-', " MK", 'R', ' ', ','},
    {"France", "FRENCH", '/', " F", 'R', '.', ','},
    {"Germany", "GERMAN", '.', " DM", 'R', '.', ','},
    {"Israel", "DMY", '/', "NIS ", 'L', ',', '.'},
    {"Italy", "ITALIAN", '-', "L. ", 'L', '.', ','},
    {"Japan", "JAPAN", '/', "\x9D", 'L', ',', '.'},
    {"Netherlands", "DMY", '-', "Fl", 'L', '.', ','},
    {"Norway", "DMY", '/', " Kr", 'R', '.', ','},
    {"Spain", "DMY", '/', " Pts", 'R', '.', ','},
    {"Sweden", "YMD", '-', " Kr", 'R', '.', ','},
    {"Switzerland", "DMY", '.', "SF ", 'L', '.', ','},
    {"United Kingdom", "BRITISH", ' ', "\x9C", 'L', ',', '.'},
    {"U.S.A.", "AMERICAN", '-', "$", 'L', ',', '.'},
}};

// Numbers count from 1 as in the menu of ask_country, so the row found is raised by one: "Brazil"
// stands in row 2 and gives 3. An empty or unknown name gives default_country, so the result can
// always be offered as an answer.
int country_number(std::string_view name) {
    if (name.empty()) return default_country;
    for (int row = 0; row < country_count; ++row)
        if (dos_same_text(name, country_standards[row].name)) return row + 1;
    return default_country;
}

namespace {

constexpr std::size_t country_digits = 2;

// One or two digits give their number; anything else 0.
int country_answer_value(const std::string& text) {
    // The length is tested before the loop, so the value stays at 99 or below. The 0 returned here
    // lies outside 1 to 17 and makes ask_country ask again.
    if (text.empty() || text.size() > country_digits) return 0;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        // "17" is built as 0 * 10 + 1 = 1, then 1 * 10 + 7 = 17.
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// The value passed in is shown as the ready answer, and it is replaced only once a number from 1
// to 17 has been entered.
void ask_country(int& country) {
    std::string text = std::to_string(country);
    int row = 0, column = 0;
    get_cursor(row, column);
    clear_rows(row, 0);
    dos_printf("\nYou can determine how Mivra formats dates, numbers, and currency by choosing\n"
               "a particular country's standard.\n"
               " 1. Australia   5. Finland    9. Italy         13. Spain            17. U.S.A.\n"
               " 2. Belgium     6. France    10. Japan         14. Sweden\n"
               " 3. Brazil      7  Germany   11. Netherlands   15. Switzerland\n"
               " 4. Denmark     8. Israel    12. Norway        16. United Kingdom\n");
    // The menu has moved the cursor, so its position is read again. The question then stands below
    // the menu, and each retry reuses that row.
    get_cursor(row, column);
    for (;;) {
        // edit_field returns the text trimmed and never makes it longer, so the blanks are put
        // back before each pass. Without them a refused "5" would leave a field of one cell, too
        // short for "17".
        pad_blanks(text, country_digits + 1);
        edit_field("What country standard (1 to 17)? ", text, row, 0, true);
        int number = country_answer_value(text);
        if (number >= 1 && number <= country_count) {
            country = number;
            return;
        }
        dos_printf("Enter a country number from 1 to 17.\n");
        press_any_key();
    }
}
