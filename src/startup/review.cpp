// Finding the drive DOS boots from, and the review of CONFIG.SYS and AUTOEXEC.BAT there:
// its questions, changes and notices in their order.
#include <string>

#include "console/console.h"
#include "startup/startup.h"

namespace {

// Both files of one of the two DOS boot file pairs are in the root of the drive.
bool holds_boot_files(char letter) {
    // For letter C the root is "C:\", so the names tested are "C:\io.sys" and so on.
    std::string root(1, letter);
    root += ":\\";
    auto exists = [&](const char* file) { return dos_exists(root + file); };
    // Both names must come from the same pair: io.sys beside ibmdos.com does not count as
    // bootable.
    return (exists("io.sys") && exists("msdos.sys")) ||
           (exists("ibmbio.com") && exists("ibmdos.com"));
}

// The CONFIG.SYS half of the review: 1 to go on with AUTOEXEC.BAT.
int review_config_sys(const std::string& boot_drive, int& files_missing, int& files_too_small) {
    std::uint64_t files_position = 0;
    // A failed scan returns 0, which the caller passes on, so AUTOEXEC.BAT is not looked at
    // either.
    if (!scan_config_sys(boot_drive, files_missing, files_too_small, files_position)) return 0;
    if (!files_missing && !files_too_small) return 1;
    int answer = 1;
    ask_yes_no("\nYour computer's CONFIG.SYS file does not contain the line FILES=99 (or more\n"
               "than 99), and it should in order to ensure that your computer can open enough\n"
               "files.\n\nDo you want this program to modify your CONFIG.SYS file (Y/N)? ",
               answer, 5, 0);
    // A refusal still goes on to AUTOEXEC.BAT. The two flags stay set, so the closing notice that
    // CONFIG.SYS needs no change is left out.
    if (!answer) return 1;
    std::string config_name = boot_file_name(boot_drive, "CONFIG.SYS");
    std::string backup_name = boot_file_name(boot_drive, "CONFIG.OLD");
    bool backup_made = false;
    if (dos_exists(config_name)) {
        // The backup comes before the update, so a failed copy stops the review with CONFIG.SYS
        // unchanged. The call may also renumber backup_name, for example to CONFIG.OL2 when
        // CONFIG.OLD is taken, which is why the notice below prints it only afterwards.
        if (!keep_backup(config_name, backup_name)) return 0;
        backup_made = true;
    }
    if (!update_config_sys(config_name, backup_name, files_too_small, files_position)) return 0;
    if (backup_made) {
        dos_printf("\n\nThe original CONFIG.SYS file was saved as: %s\n", backup_name.c_str());
        press_any_key();
    }
    return 1;
}

}  // namespace

void find_boot_drive(std::string& boot_drive) {
    // A PC that reports its boot drive (a DOSBox PC: the drive where it shows its start-up
    // files) is taken at its word.
    bool config_sys = true;
    if (const int reported = dos_boot_drive(config_sys)) {
        boot_drive.assign(1, static_cast<char>('A' + reported - 1));
        return;
    }
    std::string list;
    for (char letter = 'C'; letter <= 'Z'; ++letter)
        if (holds_boot_files(letter)) list += letter;
    boot_drive.clear();
    if (list.size() == 1) {
        boot_drive = list;
        return;
    }
    if (list.empty()) {
        dos_printf("Cannot locate a drive upon which DOS boots.\n");
        press_any_key();
        return;
    }
    // The field clears from row 5 down, so the list goes on row 4 where it stays in sight.
    clear_rows(4, 0);
    dos_printf("System boot files exist on these drives: %s.\n", list.c_str());
    boot_drive = list.substr(0, 1);
    edit_field("Enter the drive letter on which DOS boots: ", boot_drive, 5, 0, false);
}

int review_startup_files() {
    std::string boot_drive;
    find_boot_drive(boot_drive);
    if (boot_drive.empty()) {
        dos_printf("No access to a boot drive. Cannot confirm values in AUTOEXEC.BAT and CONFIG.SYS.\n");
        press_any_key();
        host_tell_no_boot_drive();
        return 0;
    }
    clear_rows(4, 0);
    // A PC without a FILES setting (DOSBox 0.74) has no CONFIG.SYS to ask about.
    bool config_sys = true;
    const bool reads_config_sys = dos_boot_drive(config_sys) != boot_drive[0] - 'A' + 1 || config_sys;
    int files_missing = 0;
    int files_too_small = 0;
    if (reads_config_sys && !review_config_sys(boot_drive, files_missing, files_too_small)) return 0;

    int path_missing = 0;
    int path_too_long = 0;
    if (!scan_autoexec_bat(boot_drive, path_missing, path_too_long)) return 0;
    if (path_missing) {
        clear_rows(4, 0);
        dos_printf("\nA PATH environmental variable located in your computer's AUTOEXEC.BAT file\n"
                   "does not indicate the directory in which the Mivra executable files are stored,\n"
                   "and it should in order to ensure that DOS can locate those files.\n\n");
        int row = 0;
        int column = 0;
        get_cursor(row, column);
        int answer = 1;
        ask_yes_no("Do you want this program to modify your computer's AUTOEXEC.BAT file (Y/N)? ",
                   answer, row, 0);
        if (answer && !update_autoexec_bat(boot_drive)) return 0;
    }
    if (!path_missing && !path_too_long) {
        dos_printf("\nYour AUTOEXEC.BAT file does not require any changes to the PATH environmental\n");
        dos_printf("variable, since it includes the directory which contains Mivra's executable\n");
        dos_printf("files.\n");
        press_any_key();
    }
    if (reads_config_sys && !files_missing && !files_too_small) {
        dos_printf("\n\nYour computer's CONFIG.SYS files does not require any changes to run\n");
        dos_printf("Mivra since it contains the line FILES=99 (or more than 99).\n");
        press_any_key();
    }
    return 1;
}
