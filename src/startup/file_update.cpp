// Changing a start-up file without losing it: backup copies, appends that start a line of
// their own, and putting the old content back after a failed write.
#include <string>
#include <vector>

#include "console/console.h"
#include "install/install.h"
#include "startup/startup.h"

namespace {

constexpr char ctrl_z = 26;

// Where an append to a text file lands, measured on the bytes of the file.
struct AppendPoint {
    bool existed = false;
    std::uint32_t size = 0;        // bytes on disk
    std::uint32_t text_bytes = 0;  // bytes before the first Ctrl-Z (all when there is none)
    bool ends_line = true;         // the text is empty or its last byte ends a line
};

enum class Measured { ok, open_failed, read_failed };

// Reads the bytes of the file (if it exists) to find where its text ends.
Measured find_append_point(std::string_view name, AppendPoint& point) {
    point = AppendPoint{};
    if (!dos_exists(name)) return Measured::ok;
    int handle = dos_open(name, dos_read_only);
    if (handle < 0) return Measured::open_failed;
    point.existed = true;
    std::vector<char> buffer(block_bytes);
    bool found_ctrl_z = false;
    char last = '\n';
    int got = 0;
    while ((got = dos_read(handle, buffer)) > 0) {
        for (int i = 0; i < got; ++i) {
            if (!found_ctrl_z) {
                if (buffer[i] == ctrl_z) {
                    found_ctrl_z = true;
                } else {
                    last = buffer[i];
                    ++point.text_bytes;
                }
            }
        }
        point.size += static_cast<std::uint32_t>(got);
    }
    dos_close(handle);
    point.ends_line = last == '\n';
    return got < 0 ? Measured::read_failed : Measured::ok;
}

// Puts back a Ctrl-Z that "a+" dropped from the end of the file.
bool put_back_ctrl_z(std::string_view name) {
    int handle = dos_open(name, dos_read_write);
    if (handle < 0) return false;
    const char end_mark[1] = {ctrl_z};
    bool ok = dos_seek_end(handle) >= 0 && dos_write(handle, end_mark) == 1;
    return dos_close(handle) == 0 && ok;
}

// Gives the file its content from before the append: true when that worked.
bool undo_append(std::string_view name, const AppendPoint& point, bool cut,
                 std::string_view backup_name) {
    if (!point.existed) return dos_delete(name) == 0;
    if (cut) return copy_file(backup_name, name) == 1;
    if (dos_truncate(name, point.text_bytes) != 0) return false;
    return point.text_bytes == point.size || put_back_ctrl_z(name);
}

}  // namespace

std::string boot_file_name(std::string_view boot_drive, std::string_view file) {
    std::string name(boot_drive.substr(0, 1));
    name += ":\\";
    name += file;
    return name;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int keep_backup(std::string_view file, std::string& backup_name) {
    if (!next_backup_name(backup_name)) {
        std::string file_text(file);
        dos_printf("\nCannot save a backup copy of %s: the backup names up to %s are all in use.\n",
                   file_text.c_str(), backup_name.c_str());
        dos_printf("%s has not been changed.\n", file_text.c_str());
        press_any_key();
        return 0;
    }
    if (!copy_file(file, backup_name)) return 0;
    log_backup(file, backup_name);
    return 1;
}

void restore_from_backup(std::string_view name, std::string_view backup_name) {
    if (copy_file(backup_name, name) != 1) {
        std::string backup_text(backup_name);
        dos_printf("Its original content was saved as: %s\n", backup_text.c_str());
    }
}

int append_text_lines(std::string_view name, std::string_view text, std::string_view backup_name) {
    std::string name_text(name);
    AppendPoint point;
    Measured measured = find_append_point(name, point);
    if (measured != Measured::ok) {
        if (measured == Measured::open_failed)
            dos_printf("Error opening file: %s\n", name_text.c_str());
        else
            dos_printf("Error reading file: %s\n", name_text.c_str());
        press_any_key();
        return 0;
    }
    // Text behind a Ctrl-Z that is not the last byte is never read; cut it off (the backup
    // keeps it) so that the appended lines are seen.
    bool cut = point.existed && !backup_name.empty() && point.text_bytes + 1 < point.size;
    if (cut && dos_truncate(name, point.text_bytes) != 0) {
        dos_printf("Error writing to file: %s\n", name_text.c_str());
        press_any_key();
        return 0;
    }
    TextFile* file = text_open(name, "a+");
    if (!file) {
        dos_printf("Error opening file: %s\n", name_text.c_str());
        if (cut) restore_from_backup(name, backup_name);
        press_any_key();
        return 0;
    }
    bool ok = point.ends_line || text.starts_with('\n') || text_putc('\n', file) != -1;
    ok = ok && text_puts(text, file) == 0;
    ok = ok && text_putc(ctrl_z, file) != -1;
    if (text_close(file) != 0) ok = false;
    if (!ok) {
        bool undone = undo_append(name, point, cut, backup_name);
        dos_printf("Error writing to file: %s\n", name_text.c_str());
        if (!undone && !backup_name.empty()) {
            std::string backup_text(backup_name);
            dos_printf("Its original content was saved as: %s\n", backup_text.c_str());
        }
        press_any_key();
        return 0;
    }
    return 1;
}
