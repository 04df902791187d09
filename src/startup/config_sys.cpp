// CONFIG.SYS: finding a FILES setting that is missing or too small, and raising it to 99.
#include <cstdint>
#include <string>

#include "console/console.h"
#include "startup/startup.h"

int files_value_too_small(std::string_view value) {
    if (value.size() >= 4) return 1;
    // The number formed by at most three leading digits.
    int number = 0;
    for (std::size_t i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        number = number * 10 + (value[i] - '0');
    return number < files_wanted ? 1 : 0;
}

int scan_config_sys(std::string_view boot_drive, int& files_missing, int& files_too_small,
                    std::uint64_t& files_position) {
    files_missing = 1;
    files_too_small = 0;
    files_position = 0;
    std::string name = boot_file_name(boot_drive, "CONFIG.SYS");
    if (!dos_exists(name)) return 1;
    TextFile* file = text_open(name, "r");
    if (!file) {
        dos_printf("\nError opening file: %s\n", name.c_str());
        press_any_key();
        return 0;
    }
    // Positions count the characters of the text, each newline one. A line longer than the
    // line buffer is judged by its first piece. Only a line that begins with a blank or FI
    // can be a FILES line.
    int read_to_end = split_marked_text_lines(file, "FI", [&](const TextLine& line) {
        if (line.continued) return;
        std::string_view text = line.text;
        std::size_t key_start = 0;
        while (key_start < text.size() && is_blank(text[key_start])) ++key_start;
        // Most lines are told apart by their first letter, before any search.
        if (key_start == text.size() || (text[key_start] != 'F' && text[key_start] != 'f')) return;
        std::size_t key_end = key_start;
        while (key_end < text.size() && text[key_end] != ' ' && text[key_end] != '=') ++key_end;
        if (!dos_same_text(text.substr(key_start, key_end - key_start), "FILES")) return;
        // The first "=" of the line: the blanks and the key before key_end hold none.
        std::size_t equals = key_end < text.size() && text[key_end] == '=' ? key_end : text.find('=', key_end);
        if (equals == std::string_view::npos) return;
        std::string_view value = trim_spaces(text.substr(equals + 1));
        files_missing = 0;
        if (files_value_too_small(value)) {
            files_too_small = 1;
            files_position = line.at + equals + 1;
        }
    });
    text_close(file);
    if (!read_to_end) {
        dos_printf("\nError reading file: %s\n", name.c_str());
        press_any_key();
        return 0;
    }
    return 1;
}

// Copies the text of the backup into a scratch file that then takes config_name's place in
// one step, with the value of the FILES line whose value starts at files_position (the
// characters of the text before it) replaced by 99. Every line ends with a line end, as
// text mode writes lines, and the text with a Ctrl-Z.
static int rewrite_config_sys(std::string_view config_name, std::string_view backup_name,
                              std::uint64_t files_position) {
    // A read-only CONFIG.SYS does not open for writing.
    std::string scratch;
    TextFile* backup = text_open(backup_name, "r");
    TextFile* config = backup && !is_read_only_file(config_name) && free_scratch_name(config_name, scratch)
                           ? text_open(scratch, "w")
                           : nullptr;
    if (!backup || !config) {
        dos_printf("Error opening file.\n");
        press_any_key();
        if (backup) text_close(backup);
        return 0;
    }
    char last = '\n';  // the last character written
    if (text_copy(backup, config, files_position, last) == files_position) {
        text_puts("99\n", config);
        last = '\n';
        // The rest of the line is left out.
        TextLineView rest;
        while (text_get_line(backup, text_line_chars, rest) && rest.more) {
        }
    }
    text_copy(backup, config, UINT64_MAX, last);
    if (last != '\n') text_putc('\n', config);
    text_putc(26, config);
    const bool read_to_end = !text_error(backup);
    text_close(backup);
    bool written = text_close(config) == 0;
    if (read_to_end && written && !replace_with_scratch(scratch, config_name)) written = false;
    if (!read_to_end || !written) {
        dos_delete(scratch);
        std::string failed(read_to_end ? config_name : backup_name);
        if (read_to_end)
            dos_printf("Error writing to file: %s\n", failed.c_str());
        else
            dos_printf("Error reading file: %s\n", failed.c_str());
        press_any_key();
        return 0;
    }
    return 1;
}

int update_config_sys(std::string_view config_name, std::string_view backup_name,
                      int files_too_small, std::uint64_t files_position) {
    int done = files_too_small ? rewrite_config_sys(config_name, backup_name, files_position)
                               : append_text_lines(config_name, "FILES=99\n", backup_name);
    if (done) startup_files_altered = 1;
    return done;
}
