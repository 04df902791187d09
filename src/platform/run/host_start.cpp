// Starting the hosted machine from the parsed command line, and resetting it to a fresh
// one; tests run parts of the program in-process through these hooks.
#include "platform/host/host_io.h"
#include "platform/machine.h"
#include "platform/run/command_line.h"
#include "platform/run/dosbox_conf.h"
#include "platform/terminal/terminal.h"

void host_reset() {
    machine::reset_signals();
    machine::reset_drives();
    machine::reset_environment();
    machine::reset_screen(4);
    machine::close_screen_record();
    machine::use_front_end(machine::no_front_end);
    machine::reset_keyboard();
    machine::close_install_log();
    machine::close_cast_record();
}

int host_start(const HostOptions& options, std::string& error) {
    host_reset();
    machine::reset_screen(adapter_class_of(options.adapter));
    if (!options.date.empty()) {
        int year, month, day;
        if (!parse_date(options.date, year, month, day)) {
            error = "minstall: --date " + options.date + ": not a date YYYY-MM-DD";
            return 2;
        }
        machine::set_date(year, month, day);
    }
    for (const auto& setting : options.env) {
        const std::size_t equals = setting.find('=');
        machine::set_environment(setting.substr(0, equals), setting.substr(equals + 1));
    }
    if (options.dosbox_conf && dosbox_conf::mount(options, error) != 0) return 2;
    for (const auto& drive_argument : options.drives)
        if (machine::mount_drive(drive_argument, error) != 0) return 2;
    if (!machine::drive_exists(options.start_drive)) {
        error = std::string("minstall: --start-drive ") + options.start_drive +
                ": no medium was given for that drive (use --drive)";
        return 2;
    }
    machine::set_start_drive(options.start_drive);
    if (options.keys) {
        std::string script;
        if (!host_io::read_whole_file(*options.keys, script)) {
            error = "minstall: --keys " + *options.keys + ": cannot read the file";
            return 2;
        }
        if (machine::load_key_script(script, error) != 0) return 2;
    }
    if (options.screen && machine::open_screen_record(*options.screen, error) != 0) return 2;
    if (options.log && machine::open_install_log(*options.log, error) != 0) return 2;
    if (options.cast && machine::open_cast_record(*options.cast, error) != 0) return 2;
    // The front end, chosen once: the key script loaded above, or the terminal.
    if (!options.keys) {
        if (!machine::terminal::start(error)) return 2;
        machine::use_front_end(machine::terminal::front_end);
    }
    machine::log_run_start(version_text);
    return 0;
}

int host_set_key_script(std::string_view script, std::string& error) {
    return machine::load_key_script(script, error);
}
