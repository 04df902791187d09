// The screen record (--screen): the text screen, appended each time the program waits for a
// key and the screen changed since the last record, and once more at the end.
#include <cstdio>
#include <string>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc/screen_text.h"
#include "platform/run/records.h"

namespace {

FILE* record_file = nullptr;
std::string record_name;  // as given on the command line, for the failure message
bool record_failed = false;
int record_number = 0;
std::uint64_t recorded_generation = 0;
std::string recorded_screen;  // the cursor and rows of the last record, as written

// The cursor line's end and the 25 rows, as a record shows them.
std::string screen_text() {
    int row = 0;
    int column = 0;
    machine::screen_cursor(row, column);
    std::string text = " cursor " + std::to_string(row) + " " + std::to_string(column) + "\n";
    for (int line = 0; line < screen_rows; ++line) {
        text += host_screen_row(line);
        text += '\n';
    }
    return text;
}

void write_record(const std::string& text) {
    const bool written = std::fprintf(record_file, "@@ screen %d%s", ++record_number, text.c_str()) >= 0;
    if (!written || std::fflush(record_file) != 0) record_failed = true;
    recorded_generation = machine::screen_generation();
    recorded_screen = text;
}

}  // namespace

namespace machine {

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
    recorded_screen.clear();
    return 0;
}

// A screen written over with what it showed (Del on an empty field) is no change.
void record_screen_if_changed() {
    if (!record_file || machine::screen_generation() == recorded_generation) return;
    std::string text = screen_text();
    if (record_number > 0 && text == recorded_screen) {
        recorded_generation = machine::screen_generation();
        return;
    }
    write_record(text);
}

void record_screen_final() {
    if (!record_file) return;
    write_record(screen_text());
    if (std::fclose(record_file) != 0) record_failed = true;
    record_file = nullptr;
    if (record_failed)
        std::fprintf(stderr, "minstall: --screen %s: writing failed; the screen record is incomplete\n",
                     record_name.c_str());
    record_failed = false;
}

void close_screen_record() {
    if (record_file) {
        std::fclose(record_file);
        record_file = nullptr;
    }
    record_number = 0;
}

}  // namespace machine
