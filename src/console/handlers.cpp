// The two handlers outside the main line: the exit question on Ctrl-C or Ctrl-Break, and
// the critical-error handler for drives that fail.
#include "console/console.h"

namespace {
// Differs from the 0 and 5 that minstall_main returns.
constexpr int exit_confirmed_status = 1;
}

// Runs as the signal handler and is also called directly by edit_field, which reads Ctrl-C as a
// key.
void on_break(int /*signal_number*/) {
    int answer = 0;
    // Ignored while the question stands, so a second Ctrl-C cannot start another one inside it.
    dos_signal(dos_sigint, dos_break_ignore);

    int return_row = 0, return_column = 0;
    get_cursor(return_row, return_column);
    dos_print("\nExit this program (Y/N)? ");
    int answer_row = 0, answer_column = 0;
    get_cursor(answer_row, answer_column);
    // Shows the default that answer already holds, so Enter alone continues the program.
    dos_print("N");
    set_cursor(answer_row, answer_column);

    for (;;) {
        int key = dos_key_poll();
        if (key == 0) continue;
        key = dos_upper(static_cast<char>(key));
        if (key == 'Y' || key == 'N') {
            set_cursor(answer_row, answer_column);
            dos_direct_output(static_cast<char>(key));
            // The cursor goes back onto the letter, so another Y or N overwrites it until Enter
            // settles the answer.
            set_cursor(answer_row, answer_column);
            answer = key == 'Y' ? 1 : 0;
        } else if (key == 13) {
            break;
        }
    }
    if (answer) {
        clear_rows(0, 0);
        dos_exit(exit_confirmed_status);
    }
    dos_signal(dos_sigint, on_break);
    // The question began with a line feed and so stands below the saved row, which itself stays
    // untouched.
    clear_rows(return_row + 1, 0);
    set_cursor(return_row, return_column);
}

// Drive 0 is A and 2 is C. A drive that is not ready fails the call and lets the program go on,
// with drive_error telling the caller; other errors abort it.
CriticalAction on_critical_error(int drive, int error_code) {
    drive_error = 1;
    const char letter = static_cast<char>('A' + (drive & 0xFF));
    if ((error_code & 0xFF) == dos_error_not_ready) {
        clear_rows(4, 0);
        dos_printf("\nDrive %c is not ready.\n", letter);
        dos_printf("Make sure the diskette is inserted properly and the drive door is closed.\n");
        return CriticalAction::fail;
    }
    dos_printf("There is an unknown critical error on Drive %c.\n", letter);
    dos_printf("Canceling program...\n");
    return CriticalAction::abort;
}
