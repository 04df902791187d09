// The installation driver: the whole installation step in its fixed order, from the choice
// of drives to the start-up file review.
#include "console/console.h"
#include "install/catalogue.h"
#include "install/install.h"
#include "startup/startup.h"

namespace {

// The source drive's total bytes. While the drive gives no figures (no diskette, door
// open) the user is asked for diskette 1 again or may quit.
bool measure_source_drive(std::uint32_t& total_bytes) {
    const char letter = source_drive.empty() ? ' ' : source_drive[0];
    for (;;) {
        std::uint32_t free_bytes = 0;
        drive_error = 0;
        if (disk_space(letter - 64, free_bytes, total_bytes) && !drive_error) return true;
        clear_rows(4, 0);
        if (drive_error) {
            dos_printf("\nDrive %c is not ready.\n", letter);
            dos_printf("Make sure the diskette is inserted properly and the drive door is closed.\n");
            drive_error = 0;
        } else {
            dos_printf("\nThe size of Drive %c cannot be read.\n", letter);
        }
        dos_printf("Insert the disk labeled %s in Drive %s.\n\n", diskette_title(1).c_str(),
                   source_drive.c_str());
        if (!press_q_to_quit()) {
            dos_printf("\nUnable to copy files.\n\n");
            press_any_key();
            keep_going = 0;
            return false;
        }
    }
}

// Every selected component can be named on diskettes of this size.
bool plan_is_usable() {
    for (const auto& row : components)
        if (row.selected && !diskette_run_fits(row.first_diskette, row.diskette_count, row.title,
                                               component_mode)) {
            dos_printf("\nUnable to copy files.\n\n");
            press_any_key();
            return false;
        }
    return true;
}

void copy_and_unpack() {
    if (dos_getenv("MINSTALLNOCOPY")) return;

    std::uint32_t total_bytes = 0;
    if (!measure_source_drive(total_bytes)) return;
    if (total_bytes <= round_to_sectors(installer_size)) {
        // Not even the installer program file would fit: no set can be laid out on it.
        dos_printf("\nDrive %s holds only %ld bytes, too few for a distribution diskette.\n",
                   source_drive.c_str(), static_cast<long>(total_bytes));
        dos_printf("\nUnable to copy files.\n\n");
        press_any_key();
        keep_going = 0;
        return;
    }
    disk_capacity = total_bytes;
    set_disk_type(total_bytes);

    if (keep_going) copy_from_diskettes(1, 1, "", "Installation", installer_mode);
    if (!keep_going) return;

    plan_diskettes();
    if (!plan_is_usable()) {
        keep_going = 0;
        return;
    }
    for (const auto& row : components) {
        if (!keep_going) break;
        if (!row.selected) continue;
        copy_from_diskettes(row.first_diskette, row.diskette_count, row.code, row.title,
                            component_mode);
        if (keep_going) join_and_unpack(row.diskette_count, row.code);
    }
}

}  // namespace

void install_files() {
    const std::string starting_directory = dos_current_directory();
    choose_source_drive();
    choose_destination();
    if (keep_going) copy_and_unpack();
    // Restores that drive's current directory only; the destination drive stays current.
    dos_change_directory(starting_directory);
    if (keep_going) startup_files_ok = review_startup_files();
}
