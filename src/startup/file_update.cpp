// Changing a start-up file without losing it: backup copies, appends that start a line of
// their own, and putting the old content back after a failed write.
#include <algorithm>
#include <cstring>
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

enum class Measured { ok, open_failed, read_failed, write_failed };

// A block's part in measuring a file's text, the bytes before its first Ctrl-Z: counted into
// point, the last of them kept in last, found_ctrl_z set once the Ctrl-Z is found. The bytes
// of the block that are text (none once a Ctrl-Z was found before it).
std::size_t measure_text(std::span<const char> block, AppendPoint& point, bool& found_ctrl_z, char& last) {
    if (found_ctrl_z) return 0;
    const void* at = std::memchr(block.data(), ctrl_z, block.size());
    const std::size_t text = at ? static_cast<std::size_t>(static_cast<const char*>(at) - block.data()) : block.size();
    if (text > 0) last = block[text - 1];
    point.text_bytes += static_cast<std::uint32_t>(text);
    found_ctrl_z = at != nullptr;
    return text;
}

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
        measure_text(std::span<const char>(buffer.data(), static_cast<std::size_t>(got)), point, found_ctrl_z, last);
        point.size += static_cast<std::uint32_t>(got);
    }
    dos_close(handle);
    point.ends_line = last == '\n';
    return got < 0 ? Measured::read_failed : Measured::ok;
}

// Starts a new scratch with the bytes of source, in one pass that also finds where its
// text ends (point). With cut, the bytes behind an early Ctrl-Z are left out; a Ctrl-Z that
// ends the file is copied as it stands. A failed copy leaves scratch to the caller.
Measured copy_leading_bytes(std::string_view source, std::string_view scratch, bool cut, AppendPoint& point) {
    point = AppendPoint{};
    int in = dos_open(source, dos_read_only);
    if (in < 0) return Measured::open_failed;
    point.existed = true;
    int out = dos_create(scratch);
    if (out < 0) {
        dos_close(in);
        return Measured::write_failed;
    }
    std::vector<char> buffer(block_bytes);
    bool found_ctrl_z = false;
    bool held_ctrl_z = false;  // a Ctrl-Z that ended a block: copied only when it ends the file
    char last = '\n';
    Measured result = Measured::ok;
    for (bool done = false; !done;) {
        int got = dos_read(in, buffer);
        if (got < 0) result = Measured::read_failed;
        if (got <= 0) {
            if (held_ctrl_z && got == 0 &&
                dos_write(out, std::span<const char>(&ctrl_z, 1)) != 1)
                result = Measured::write_failed;
            break;
        }
        point.size += static_cast<std::uint32_t>(got);
        if (held_ctrl_z) break;  // bytes follow it: hidden text, left out
        std::size_t keep = static_cast<std::size_t>(got);
        if (!found_ctrl_z) {
            const std::size_t text =
                measure_text(std::span<const char>(buffer.data(), static_cast<std::size_t>(got)), point, found_ctrl_z, last);
            if (found_ctrl_z && cut) {
                keep = text;
                held_ctrl_z = text + 1 == static_cast<std::size_t>(got);
                done = !held_ctrl_z;
            }
        }
        if (keep > 0 && dos_write(out, std::span<const char>(buffer.data(), keep)) != static_cast<int>(keep)) {
            result = Measured::write_failed;
            break;
        }
    }
    dos_close(in);
    if (dos_close(out) != 0 && result == Measured::ok) result = Measured::write_failed;
    point.ends_line = last == '\n';
    return result;
}

}  // namespace

std::string boot_file_name(std::string_view boot_drive, std::string_view file) {
    std::string name(boot_drive.substr(0, 1));
    name += ":\\";
    name += file;
    return name;
}

bool is_read_only_file(std::string_view name) {
    std::uint8_t attributes = 0;
    return dos_get_attributes(name, attributes) == 0 && (attributes & dos_attribute_read_only) != 0;
}

int keep_backup(std::string_view file, std::string& backup_name) {
    if (next_backup_name(backup_name) && copy_file(file, backup_name) == 1) {
        // The backup is what the file was, its hidden, system and read-only marks included.
        dos_copy_attributes(file, backup_name);
        log_backup(file, backup_name);
        return 1;
    }
    // A failed copy has printed its own error line above; the user said yes and must see
    // that nothing was changed.
    dos_printf("\nNo backup of %s could be made, so it was not changed.\n", std::string(file).c_str());
    press_any_key();
    return 0;
}

int free_scratch_name(std::string_view name, std::string& scratch) {
    std::size_t base_start = name.find_last_of("\\:");
    base_start = base_start == std::string_view::npos ? 0 : base_start + 1;
    std::size_t dot = name.find('.', base_start);
    scratch = std::string(name.substr(0, dot)) + ".$$$";
    return next_backup_name(scratch);
}

int replace_with_scratch(std::string_view scratch, std::string_view name) {
    if (dos_replace(scratch, name) == 0) return 1;
    dos_delete(scratch);
    return 0;
}

bool has_hidden_text(std::string_view name) {
    AppendPoint point;
    return find_append_point(name, point) == Measured::ok && point.existed &&
           point.text_bytes + 1 < point.size;
}

int append_text_lines(std::string_view name, std::string_view text, std::string_view backup_name) {
    std::string name_text(name);
    // The new content is made beside the file, under a name nobody uses, and then takes the
    // file's name in one step, so that the file is never seen cut short. It starts as a copy
    // of the file's bytes, taken from the backup where there is one (the same bytes), so the
    // file itself is read once less. Text behind a Ctrl-Z that is not the last byte is never
    // read; with a backup to keep it, it is left out so that the appended lines are seen.
    // A read-only file does not open for appending.
    const bool exists = dos_exists(name);
    std::string scratch;
    if ((exists && is_read_only_file(name)) || !free_scratch_name(name, scratch)) {
        dos_printf("Error opening file: %s\n", name_text.c_str());
        press_any_key();
        return 0;
    }
    AppendPoint point;
    Measured measured = Measured::ok;
    if (exists)
        measured = copy_leading_bytes(backup_name.empty() ? name : backup_name, scratch, !backup_name.empty(), point);
    if (measured == Measured::open_failed || measured == Measured::read_failed) {
        if (measured == Measured::open_failed) {
            dos_printf("Error opening file: %s\n", name_text.c_str());
        } else {
            dos_delete(scratch);
            dos_printf("Error reading file: %s\n", name_text.c_str());
        }
        press_any_key();
        return 0;
    }
    bool ok = measured == Measured::ok;
    TextFile* file = ok ? text_open(scratch, "a+") : nullptr;
    if (ok && !file) {
        dos_delete(scratch);
        dos_printf("Error opening file: %s\n", name_text.c_str());
        press_any_key();
        return 0;
    }
    if (file) {
        ok = point.ends_line || text.starts_with('\n') || text_putc('\n', file) != -1;
        ok = ok && text_puts(text, file) == 0;
        ok = ok && text_putc(ctrl_z, file) != -1;
        if (text_close(file) != 0) ok = false;
    }
    if (!ok || !replace_with_scratch(scratch, name)) {
        dos_delete(scratch);
        dos_printf("Error writing to file: %s\n", name_text.c_str());
        press_any_key();
        return 0;
    }
    return 1;
}
