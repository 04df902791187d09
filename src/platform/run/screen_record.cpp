// The screen record (--screen): the text screen, appended each time the program waits for a
// key and the screen changed since the last record, and once more at the end.
#include <cstdio>
#include <string>

#include "platform/machine.h"

namespace {

FILE* record_file = nullptr;
std::string record_name;  // as given on the command line, for the failure message
bool record_failed = false;
int record_number = 0;
std::uint64_t recorded_generation = 0;

void write_record() {
    if (!record_file) return;
    int row = 0;
    int column = 0;
    machine::screen_cursor(row, column);
    bool written = std::fprintf(record_file, "@@ screen %d cursor %d %d\n", ++record_number, row,
                                column) >= 0;
    for (int line = 0; line < screen_rows; ++line)
        written = std::fprintf(record_file, "%s\n", host_screen_row(line).c_str()) >= 0 && written;
    if (!written || std::fflush(record_file) != 0) record_failed = true;
    recorded_generation = machine::screen_generation();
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
    return 0;
}

void record_screen_if_changed() {
    if (record_file && machine::screen_generation() != recorded_generation) write_record();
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

void close_screen_record() {
    if (record_file) {
        std::fclose(record_file);
        record_file = nullptr;
    }
    record_number = 0;
}

}  // namespace machine
