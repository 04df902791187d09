// The customisation dialogue: explains the settings, asks whether CONFIG.MIV is to be
// modified, asks the questions and has the file rewritten.
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"

namespace {

constexpr std::string_view standard_home = "C:\\MIVRA";
constexpr char end_of_file_byte = 26;

void explain_settings(bool installed, bool snow_possible) {
    dos_printf("\nThis program will customize Mivra Oxan according to your preferences by\n"
               "enabling you to specify the value of certain parameters in the Mivra Oxan\n"
               "configuration file, called CONFIG.MIV. These parameters indicate:\n\n");
    dos_printf("   1. The maximum number of database work areas and index files.\n"
               "   2. A country standard that determines how Mivra formats dates, numbers, and\n"
               "      currency.\n");
    if (!installed)
        dos_printf("   3. The Mivra \"home\" directory--the directory that contains the Mivra\n"
                   "      subdirectories.\n");
    if (snow_possible)
        dos_printf("   %s. To eliminate the screen flickering that may apppear with certain computer\n"
                   "      adapters (CGA and MDA).\n",
                   installed ? "3" : "4");
}

// How an existing file looked before lines were appended to it, so that a failed append
// can be taken back.
struct AppendUndo {
    bool existed = false;
    std::uint32_t size = 0;
    bool ended_with_eof_byte = false;
};

AppendUndo remember_for_append(const std::string& path) {
    AppendUndo undo;
    if (!dos_exists(path) || dos_file_size(path, undo.size) != 0) return undo;
    undo.existed = true;
    int handle = dos_open(path, dos_read_only);
    if (handle < 0) return undo;
    std::vector<char> block(block_bytes);
    char last = 0;
    for (int got; (got = dos_read(handle, block)) > 0;) last = block[got - 1];
    dos_close(handle);
    undo.ended_with_eof_byte = undo.size > 0 && last == end_of_file_byte;
    return undo;
}

void take_back_append(const std::string& path, const AppendUndo& undo) {
    if (!undo.existed) {
        dos_delete(path);
        return;
    }
    // Appending wrote over a final byte 26; put it back behind the old text.
    std::uint32_t text_size = undo.size - (undo.ended_with_eof_byte ? 1 : 0);
    if (dos_truncate(path, text_size) != 0 || !undo.ended_with_eof_byte) return;
    int handle = dos_open(path, dos_write_only);
    if (handle < 0) return;
    const char eof_byte[] = {end_of_file_byte};
    if (dos_seek_end(handle) >= 0) dos_write(handle, eof_byte);
    dos_close(handle);
}

// After an installation that the user does not want customised, the product still needs
// its home directory and the function keys of the components just installed.
void append_installation_lines() {
    bool other_home = !dos_same_text(home_dir, standard_home);
    if (!other_home && !install_generator && !install_report_writer) return;
    std::string path = home_dir_path("BIN\\CONFIG.MIV");
    AppendUndo undo = remember_for_append(path);
    TextFile* file = text_open(path, "a+");
    if (!file) {
        dos_printf("Error opening file: %s\n", path.c_str());
        press_any_key();
        return;
    }
    bool ok = true;
    if (other_home) ok = text_printf(file, "MIVRAHOME=%s\n", home_dir.c_str()) >= 0 && ok;
    if (install_generator)
        ok = text_puts(generator_key_line, file) == 0 && text_puts("\n", file) == 0 && ok;
    if (install_report_writer)
        ok = text_puts(report_writer_key_line, file) == 0 && text_puts("\n", file) == 0 && ok;
    ok = text_putc(end_of_file_byte, file) != -1 && ok;
    ok = text_close(file) == 0 && ok;
    if (!ok) {
        take_back_append(path, undo);
        dos_printf("\nError writing file: %s\n", path.c_str());
        press_any_key();
    }
}

}  // namespace

void customize_configuration() {
    bool installed = (install_system || install_help || install_example || install_report_writer ||
                      install_generator) &&
                     keep_going;
    AdapterKind adapter = display_adapter_kind();
    bool snow_possible = adapter == AdapterKind::mda || adapter == AdapterKind::cga;

    clear_rows(4, 0);
    explain_settings(installed, snow_possible);
    int row = 0, column = 0;
    get_cursor(row, column);
    int modify = 1;
    ask_yes_no("Do you want this program to modify your CONFIG.MIV file (Y/N)? ", modify, row + 1, 0);

    if (!modify) {
        if (installed) append_installation_lines();
        return;
    }

    std::string directory;
    if (installed)
        directory = home_dir_path("BIN");
    else
        ask_configuration_directory(directory);

    std::string home, work_area_text, index_text, country_name;
    clear_rows(4, 0);
    if (!read_configuration(directory, home, work_area_text, index_text, country_name)) return;

    dos_printf("\nBy default, Mivra reserves 10 database work areas and allows a maximum of 7\n"
               "index files open per work area. Under most circumstances, these defaults are\n"
               "sufficient. You should consult the Mivra manual before changing these settings.\n\n");
    choose_work_area_default(work_area_text);
    int work_areas = ask_work_areas(work_area_text);
    choose_index_default(index_text);
    int indexes = ask_indexes(index_text);
    int country = country_number(country_name);
    ask_country(country);

    if (!installed) {
        clear_rows(5, 0);
        ask_home_directory(home);
        home_dir = home;
    }

    clear_rows(5, 0);
    int eliminate_snow = snow_possible ? test_for_snow(adapter) : 0;
    config_changed =
        rewrite_configuration(directory, adapter, eliminate_snow, work_areas, indexes, country);
}
