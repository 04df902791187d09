// Rewriting CONFIG.MIV with the user's choices: the setting lines brought up to date, a
// dated stamp line, missing settings appended, and the old file kept under a backup name.
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "startup/startup.h"

namespace {

constexpr char end_of_file_byte = 26;

bool write_stamp_line(TextFile* file) {
    int day = 0, month = 0, year = 0;
    dos_get_date(day, month, year);
    return text_printf(file, "* Modified by MINSTALL on %d/%d/%d\n", month, day, year - 1900) >= 0;
}

bool write_line(TextFile* file, std::string_view line) {
    return text_puts(line, file) == 0 && text_puts("\n", file) == 0;
}

// After a failed write the new content goes away; CONFIG.MIV itself was never touched, so
// its backup copy goes too.
void undo_rewrite(const std::string& scratch_path, const std::string& backup_path, bool backed_up) {
    if (!scratch_path.empty()) dos_delete(scratch_path);
    if (!backed_up) return;
    dos_delete(backup_path);
    dos_printf("The previous CONFIG.MIV file was kept.\n");
}

// One pass over the old file, writing the new one line by line.
struct RewritePass {
    TextFile* out = nullptr;
    ConfigSettings* settings = nullptr;
    bool stamped = false;
    bool changed = false;
    bool write_failed = false;

    // A line too long for the format comes in pieces and is copied as it stands.
    void take(const TextLine& piece) {
        if (!piece.more && !piece.continued) {
            take_line(piece.text);
            return;
        }
        if (!piece.continued) place_stamp_before(piece.text, false);
        if (text_puts(piece.text, out) != 0) write_failed = true;
        if (!piece.more && text_puts("\n", out) != 0) write_failed = true;
    }

    // The stamp line goes before the first line that is no comment, or takes the place of
    // an old stamp line that comes first. true when the line was that old stamp line.
    bool place_stamp_before(std::string_view line, bool may_be_stamp) {
        if (stamped) return false;
        std::size_t first = line.find_first_not_of(' ');
        bool comment = first != std::string_view::npos && line[first] == '*';
        bool old_stamp = comment && may_be_stamp && is_stamp_line(line);
        if (comment && !old_stamp) return false;
        if (!write_stamp_line(out)) write_failed = true;
        stamped = true;
        return old_stamp;
    }

    void take_line(std::string_view line) {
        if (place_stamp_before(line, true)) return;
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            if (!write_line(out, line)) write_failed = true;
            return;
        }
        std::string_view key = setting_key(line);
        for (int index = 0; index < setting_count; ++index) {
            if (!match_setting(key, line, equals, *settings, index)) continue;
            ConfigSetting& setting = (*settings)[index];
            bool ok;
            if (dos_same_text(setting_value(line, equals), setting.value)) {
                ok = write_line(out, line);
            } else {
                ok = text_puts(line.substr(0, equals + 1), out) == 0 && write_line(out, setting.value);
                changed = true;
            }
            if (!ok) write_failed = true;
            setting.pending = 'N';
            return;
        }
        if (!write_line(out, line)) write_failed = true;
    }
};

}  // namespace

int rewrite_configuration(std::string_view directory, AdapterKind adapter, int eliminate_snow,
                          int work_areas, int indexes, int country) {
    ConfigSettings settings = build_settings(adapter, eliminate_snow, work_areas, indexes, country);
    bool changed = false, backed_up = false, stamped = false;
    std::string config_path = std::string(directory) + "\\CONFIG.MIV";
    std::string backup_path = std::string(directory) + "\\CONFIG.OLD";
    // The new file is written beside CONFIG.MIV, under a name nobody uses, and takes its name
    // in one step at the end, so that CONFIG.MIV always holds either the old content or the
    // whole new one.
    std::string scratch_path;
    const bool scratch_free = free_scratch_name(config_path, scratch_path);
    if (!scratch_free) scratch_path.clear();  // the names are the user's: none is deleted

    if (dos_exists(config_path)) {
        // A read-only file is the user's word that it is not to change.
        if (is_read_only_file(config_path)) {
            dos_printf("\n%s is read-only, so it was not changed.\n", config_path.c_str());
            press_any_key();
            config_failed = 1;
            return 0;
        }
        // Without a backup the file is not changed.
        if (!keep_backup(config_path, backup_path)) {
            config_failed = 1;
            return 0;
        }
        backed_up = true;
        TextFile* out = scratch_free ? text_open(scratch_path, "w") : nullptr;
        TextFile* in = out ? text_open(backup_path, "r") : nullptr;
        if (!out || !in) {
            if (out) text_close(out);
            dos_printf("File open problem.\n");
            undo_rewrite(scratch_path, backup_path, backed_up);
            press_any_key();
            config_failed = 1;
            return 0;
        }
        RewritePass pass;
        pass.out = out;
        pass.settings = &settings;
        bool read_failed = !split_text_lines(in, [&pass](const TextLine& piece) { pass.take(piece); });
        if (text_putc(end_of_file_byte, out) == -1) pass.write_failed = true;
        text_close(in);
        if (text_close(out) != 0) pass.write_failed = true;
        if (pass.write_failed || read_failed) {
            if (pass.write_failed)
                dos_printf("\nError writing to file: %s\n", config_path.c_str());
            else
                dos_printf("\nError reading file: %s\n", backup_path.c_str());
            undo_rewrite(scratch_path, backup_path, backed_up);
            press_any_key();
            config_failed = 1;
            return 0;
        }
        changed = pass.changed;
        stamped = pass.stamped;
    }

    bool pending = false;
    for (const ConfigSetting& setting : settings) pending = pending || setting.pending == 'Y';
    if (pending || install_generator || install_report_writer) {
        TextFile* out = scratch_free ? text_open(scratch_path, "a+") : nullptr;
        if (!out) {
            dos_printf("Error opening file: %s\n", config_path.c_str());
            undo_rewrite(scratch_path, backup_path, backed_up);
            press_any_key();
            config_failed = 1;
            return 0;
        }
        bool ok = true;
        if (!stamped) ok = write_stamp_line(out) && ok;
        for (const ConfigSetting& setting : settings)
            if (setting.pending == 'Y' && !setting.name.empty())
                ok = text_printf(out, "%s=%s\n", setting.name.c_str(), setting.value.c_str()) >= 0 && ok;
        if (install_generator) ok = write_line(out, generator_key_line) && ok;
        if (install_report_writer) ok = write_line(out, report_writer_key_line) && ok;
        ok = text_putc(end_of_file_byte, out) != -1 && ok;
        ok = text_close(out) == 0 && ok;
        if (!ok) {
            dos_printf("\nError writing to file: %s\n", config_path.c_str());
            undo_rewrite(scratch_path, backup_path, backed_up);
            press_any_key();
            config_failed = 1;
            return 0;
        }
        changed = true;
    }

    if (!changed) {
        // The new file and the backup copy both equal CONFIG.MIV: neither stays.
        dos_delete(scratch_path);
        dos_delete(backup_path);
        dos_printf("\nNo changes were made to: %s\n", config_path.c_str());
        press_any_key();
        return 0;
    }
    if (dos_replace(scratch_path, config_path) != 0) {
        dos_printf("\nError writing to file: %s\n", config_path.c_str());
        undo_rewrite(scratch_path, backup_path, backed_up);
        press_any_key();
        config_failed = 1;
        return 0;
    }
    if (backed_up) {
        dos_printf("\nThe original CONFIG.MIV file was saved as: %s\n", backup_path.c_str());
        press_any_key();
    }
    return 1;
}
