// AUTOEXEC.BAT: finding whether the last PATH statement names the product's BIN directory,
// and appending one that does.
#include <string>

#include "console/console.h"
#include "startup/startup.h"

namespace {

// Skips blanks from i, stopping before the last character of the line.
std::size_t skip_blanks(std::string_view line, std::size_t i) {
    while (i + 1 < line.size() && is_blank(line[i])) ++i;
    return i;
}

// The end of a word starting at i: the first space or "=", or the last character.
std::size_t word_end(std::string_view line, std::size_t i) {
    while (i + 1 < line.size() && line[i] != ' ' && line[i] != '=') ++i;
    return i;
}

// Where the value of a PATH statement starts in line, or npos when line is none.
std::size_t path_value_start(std::string_view line) {
    std::size_t start = skip_blanks(line, 0);
    // Most lines are told apart by their first two letters: only PATH and SET statements count.
    if (start < line.size()) {
        const char first = dos_upper(line[start]);
        const char second = start + 1 < line.size() ? dos_upper(line[start + 1]) : '\0';
        if (!(first == 'P' && second == 'A') && !(first == 'S' && second == 'E')) return std::string_view::npos;
    }
    std::size_t end = word_end(line, start);
    std::string_view first = line.substr(start, end - start);
    if (dos_same_text(first, "PATH")) {
        std::size_t i = end;
        while (i + 1 < line.size() && (is_blank(line[i]) || line[i] == '=')) ++i;
        return i;
    }
    if (dos_same_text(first, "SET")) {
        std::size_t second_start = skip_blanks(line, end);
        std::size_t second_end = word_end(line, second_start);
        if (dos_same_text(line.substr(second_start, second_end - second_start), "PATH") &&
            second_end < line.size() && line[second_end] == '=')
            return skip_blanks(line, second_end + 1);
    }
    return std::string_view::npos;
}

}  // namespace

int scan_autoexec_bat(std::string_view boot_drive, int& path_missing, int& path_too_long) {
    path_missing = 1;
    path_too_long = 0;
    std::string name = boot_file_name(boot_drive, "AUTOEXEC.BAT");
    std::string bin_dir = home_dir_path("BIN");
    bool seen_statement = false;
    bool holds_bin_dir = false;
    std::size_t last_value_length = 0;
    if (dos_exists(name)) {
        TextFile* file = text_open(name, "r");
        if (!file) {
            dos_printf("Error opening file: %s\n", name.c_str());
            press_any_key();
            return 0;
        }
        // A line longer than the line buffer is judged by its first piece. Only a line that
        // begins with a blank, PA or SE can be a PATH or SET statement.
        int read_to_end = split_marked_text_lines(file, "PASE", [&](const TextLine& line) {
            if (line.continued) return;
            std::size_t start = path_value_start(line.text);
            if (start == std::string_view::npos) return;
            std::string value(trim_spaces(line.text.substr(start)));
            dos_upper_in_place(value);
            seen_statement = true;
            holds_bin_dir = value.find(bin_dir) != std::string::npos;
            last_value_length = value.size();
        });
        text_close(file);
        if (!read_to_end) {
            dos_printf("Error reading file: %s\n", name.c_str());
            press_any_key();
            return 0;
        }
    }
    if (holds_bin_dir) {
        path_missing = 0;
        return 1;
    }
    // The extended path is bin_dir, ";" and the old path.
    std::size_t current_path_length = dos_getenv("PATH").value_or("").size();
    bool too_long = (seen_statement && bin_dir.size() + last_value_length + 1 > dos_path_limit) ||
                    bin_dir.size() + current_path_length + 1 > dos_path_limit;
    if (too_long) {
        clear_rows(4, 0);
        dos_printf("\nYou should modify your AUTOEXEC.BAT file so that the path includes\n");
        dos_printf("the Mivra directory.\n\n");
        dos_printf("This program will not modify your AUTOEXEC.BAT file since the total\n");
        dos_printf("length of either your current PATH or the last PATH statement in\n");
        dos_printf("your AUTOEXEC.BAT file would exceed the DOS limit of %d characters\n",
                   static_cast<int>(dos_path_limit));
        dos_printf("if this program were to add the Mivra directory to that path.\n");
        press_any_key();
        path_missing = 0;
        path_too_long = 1;
    }
    return 1;
}

int update_autoexec_bat(std::string_view boot_drive) {
    std::string name = boot_file_name(boot_drive, "AUTOEXEC.BAT");
    std::string backup_name = boot_file_name(boot_drive, "AUTOEXEC.OLD");
    std::string bin_dir = home_dir_path("BIN");
    bool backup_made = false;
    if (dos_exists(name)) {
        if (!keep_backup(name, backup_name)) return 0;
        backup_made = true;
    }
    // The statement begins with a line end, so it never joins the old last line; %PATH%
    // keeps the path that earlier statements set.
    std::string statement = "\nPATH=" + bin_dir + ";%PATH%\n";
    if (!append_text_lines(name, statement, backup_made ? backup_name : std::string())) return 0;
    startup_files_altered = 1;
    if (backup_made) {
        dos_printf("\n\nThe original AUTOEXEC.BAT file was saved as: %s\n", backup_name.c_str());
        press_any_key();
    }
    return 1;
}
