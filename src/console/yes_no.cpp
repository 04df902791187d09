// Yes/no questions with a shown default, answered with Y or N and confirmed with Enter.
#include "console/console.h"

namespace {

// Writes the answer letter on its cell and leaves the cursor there.
void show_answer(char letter, int row, int column) {
    set_cursor(row, column);
    dos_direct_output(letter);
    set_cursor(row, column);
}

}  // namespace

void ask_yes_no(std::string_view prompt, int& answer, int row, int column) {
    clear_rows(row, 0);
    set_cursor(row, column);
    dos_print(prompt);
    int answer_row = 0, answer_column = 0;
    get_cursor(answer_row, answer_column);
    dos_print(answer ? "Y" : "N");
    set_cursor(answer_row, answer_column);
    for (;;) {
        int key = dos_key_poll();
        if (key == 0) continue;
        if (key == 'y') key = 'Y';
        if (key == 'n') key = 'N';
        if (key == 'Y' || key == 'N') {
            show_answer(static_cast<char>(key), answer_row, answer_column);
            answer = key == 'Y' ? 1 : 0;
        } else if (key == 3) {
            on_break(0);
        } else if (key == 13) {
            return;
        }
    }
}
