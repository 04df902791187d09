// The customisation dialogue: explains the settings, asks whether CONFIG.MIV is to be
// modified, asks the questions and has the file rewritten.
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "startup/startup.h"

namespace {

constexpr std::string_view standard_home = "C:\\MIVRA";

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

// After an installation that the user does not want customised, the product still needs
// its home directory and the function keys of the components just installed.
void append_installation_lines() {
    bool other_home = !dos_same_text(home_dir, standard_home);
    if (!other_home && !install_generator && !install_report_writer) return;
    std::string path = home_dir_path("BIN\\CONFIG.MIV");
    std::string lines;
    if (other_home) lines += "MIVRAHOME=" + home_dir + "\n";
    if (install_generator) lines += std::string(generator_key_line) + "\n";
    if (install_report_writer) lines += std::string(report_writer_key_line) + "\n";
    // The lines go where DOS reads them, before an early Ctrl-Z; what stood behind it is the
    // user's, so a backup keeps it first.
    // Any message is printed where the answer stands.
    std::string backup_path;
    if (has_hidden_text(path)) {
        backup_path = home_dir_path("BIN\\CONFIG.OLD");
        if (!keep_backup(path, backup_path)) {
            config_failed = 1;
            return;
        }
    }
    if (!append_text_lines(path, lines, backup_path)) {
        config_failed = 1;
        return;
    }
    if (!backup_path.empty()) {
        dos_printf("\nThe original CONFIG.MIV file was saved as: %s\n", backup_path.c_str());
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
    if (!read_configuration(directory, home, work_area_text, index_text, country_name)) {
        config_failed = 1;
        return;
    }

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
