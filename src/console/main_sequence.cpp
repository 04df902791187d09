// The program's entry and its fixed order of steps, from the banner to the final report.
#include <array>
#include <cstdio>

#include "config/config.h"
#include "console/console.h"
#include "install/catalogue.h"
#include "install/install.h"

namespace {

constexpr const char* product_word = "Oxan";
constexpr int status_installation_incomplete = 5;  // a normal end, but the installation did not complete
constexpr std::size_t question_prompt_bytes = 72;  // the longest prompt has 63 characters

bool changes_kept = true;  // the disk reset made the run's writes lasting

void show_introduction() {
    dos_printf(
        "\n\nThis program prepares your computer to run Mivra Oxan by performing these\nsteps:\n\n"
        "   1. Copies the Mivra Oxan files onto your hard disk, and, if necessary,\n"
        "      modifies your computer's CONFIG.SYS and AUTOEXEC.BAT files.\n"
        "   2. Customizes the Mivra Oxan configuration file, called CONFIG.MIV.\n\n"
        "This program prompts you before performing each step, enabling you to skip any\n"
        "or all steps. The first time you run this program, you should perform the\n"
        "first step.\n\nTo exit at any time, press Ctrl-C.\n\n");
}

void ask_components() {
    for (int i = 0; i < component_count; ++i) {
        std::array<char, question_prompt_bytes> prompt{};
        std::snprintf(prompt.data(), prompt.size(), "Install the Mivra %s files (Y/N)? ",
                      std::string(components[i].title).c_str());
        components[i].selected = 1;
        ask_yes_no(prompt.data(), components[i].selected, 5 + i, 0);
    }
    install_system = components[system_row].selected;
    install_help = components[help_row].selected;
    install_example = components[example_row].selected;
    install_report_writer = components[report_writer_row].selected;
    install_generator = components[generator_row].selected;
}

bool any_component_chosen() {
    return install_system || install_help || install_example || install_report_writer ||
           install_generator;
}

void final_report() {
    clear_rows(4, 0);
    if (any_component_chosen() && keep_going && startup_files_ok) {
        dos_printf("\nYou have successfully completed the installation of Mivra %s.\n\n", product_word);
        if (startup_files_altered)
            dos_printf("Since your CONFIG.SYS file and/or AUTOEXEC.BAT file was altered, be sure\n"
                       "to reboot your computer before running Mivra %s.\n\n",
                       product_word);
        if (install_report_writer)
            dos_printf("Run the KOSETUP program to set up Mivra Kolo Relational Report Writer to run\n"
                       "on your computer.\n\n");
        dos_printf("For information about how to optimize your computer to run Mivra most\n"
                   "efficiently, refer to the configuration section of the Release Notes.\n\n");
        dos_printf("Enter MIVRA at your DOS prompt to start Mivra Oxan.\n\n");
        press_any_key();
    } else if (config_changed && changes_kept) {
        dos_printf("\nThis program has successfully made changes in your Mivra CONFIG.MIV file.\n\n");
        dos_printf("Enter MIVRA at your DOS prompt to start Mivra Oxan.\n\n");
        press_any_key();
    } else if (keep_going) {
        // Nothing was done: no report and no pause.
    } else {
        dos_printf("\nError installing Mivra %s.\n\n", product_word);
        dos_printf("If you have any questions, consult your Mivra manual or contact \n"
                   "Pellmark Systems at (555) 555-0100.\n\n");
        press_any_key();
    }
}

}  // namespace

int minstall_main(std::string_view own_path) {
    dos_set_critical_handler(on_critical_error);
    dos_signal(dos_sigint, on_break);

    show_banner();
    show_introduction();
    if (press_q_to_quit()) {
        ask_components();
        start_drive = own_path.empty() ? 'A' : own_path[0];
        if (any_component_chosen()) install_files();
        if (keep_going) customize_configuration();
        // What the run wrote is made lasting before the report tells of it: changes a disk
        // did not keep are a step that failed.
        if (dos_disk_reset() != 0) {
            changes_kept = false;
            keep_going = false;
        }
        final_report();
    }
    clear_rows(0, 0);
    // Scripts tell a failed or quit installation from a success by the status: the report
    // gave no success message although components were chosen, or a change of CONFIG.MIV
    // that was chosen failed or was not kept.
    if (any_component_chosen() && !(keep_going && startup_files_ok)) return status_installation_incomplete;
    if (config_failed || !changes_kept) return status_installation_incomplete;
    return 0;
}
