// Asking for the distribution diskettes by title, accepting each by its volume label, and
// copying each one's file into the product home directory.
#include <cstdio>

#include "console/console.h"
#include "install/catalogue.h"
#include "install/install.h"

namespace {

constexpr std::string_view product_word = "Oxan";

// The diskette number as one digit below 10, else two.
std::string diskette_digits(unsigned diskette) {
    // Zero filling leaves a NUL after one digit or two.
    char digits[3] = {};
    if (diskette < 10) {
        digits[0] = static_cast<char>('0' + diskette);
    } else {
        // For 12 this gives '1', then '2'. From 100 on the hundreds would be lost, which the
        // max_diskette_number check in diskette_run_fits prevents.
        digits[0] = static_cast<char>('0' + diskette / 10 % 10);
        digits[1] = static_cast<char>('0' + diskette % 10);
    }
    return digits;
}

}  // namespace

std::string expected_label(unsigned diskette) {
    char label[32];
    std::snprintf(label, sizeof label, "MV%s-%s-%s", disk_type.c_str(),
                  std::string(components[system_row].code).c_str(),
                  diskette_digits(diskette).c_str());
    return label;
}

std::string diskette_title(unsigned diskette) {
    char title[48];
    std::snprintf(title, sizeof title, "Mivra %s System Disk %s", std::string(product_word).c_str(),
                  diskette_digits(diskette).c_str());
    return title;
}

int diskette_run_fits(unsigned first, unsigned count, std::string_view title, int mode) {
    const std::string name(title);
    // A run of 3 from diskette 4 ends on 6. A count of 0 is turned away by copy_from_diskettes
    // before it calls here.
    const unsigned last = first + count - 1;
    // piece_name adds the piece number to '0', so a tenth piece would get no digit. The installer
    // file has no piece number and skips this test.
    if (mode == component_mode && count > max_pieces) {
        dos_printf("\nThe Mivra %s files would take %u diskettes of this size; a component\n"
                   "can have at most %u pieces.\n",
                   name.c_str(), count, max_pieces);
        return 0;
    }
    if (last > max_diskette_number) {
        dos_printf("\nThe Mivra %s files would end on diskette %u of this size; a set can have\n"
                   "at most %u diskettes.\n",
                   name.c_str(), last, max_diskette_number);
        return 0;
    }
    return 1;
}

void read_volume_label(std::string& label, std::string_view drive) {
    label.clear();
    std::string name;
    const int found = dos_find_volume_label(drive.empty() ? ' ' : drive[0], name);
    // The label stays empty on failure, so it can never equal a wanted label, which begins with
    // "MV".
    if (drive_error || found != 0) return;
    // Diskette 3 of type "12M" arrives as "MV12M-OX.-3"; without its dot it equals what
    // expected_label builds.
    label = name;
    // DOS puts a dot after the 8th character of a longer label.
    if (label.size() > 8) label.erase(8, 1);
}

// Expects keep_going to be set on entry, because the result overwrites it. A refused run, a quit
// and a failed copy all clear diskettes_ok and meet in the one message at the end.
void copy_from_diskettes(std::uint16_t first, std::uint16_t count, std::string_view code,
                         std::string_view title, int mode) {
    const char source_letter = source_drive.empty() ? ' ' : source_drive[0];
    const std::string system_code(components[system_row].code);
    int diskettes_ok = 1;
    if (count == 0 || !diskette_run_fits(first, count, title, mode)) diskettes_ok = 0;

    std::string label;
    for (unsigned n = first; diskettes_ok && n < unsigned{first} + count; ++n) {
        const std::string wanted = expected_label(n);
        const std::string disk_title = diskette_title(n);

        bool in_drive = false;
        // Only the first diskette may already be in the drive, left there by the previous call.
        // For later ones the drive still holds the one just copied, so the user is asked at once.
        if (n == first) {
            read_volume_label(label, source_drive);
            in_drive = label == wanted;
        }
        if (!in_drive) {
            clear_rows(4, 0);
            dos_printf("\nInsert the disk labeled %s in Drive %s.\n\n", disk_title.c_str(),
                       source_drive.c_str());
            if (!press_q_to_quit()) {
                diskettes_ok = 0;
            } else {
                // read_volume_label tests drive_error but does not clear it; a leftover error
                // would make it discard a good label.
                drive_error = 0;
                read_volume_label(label, source_drive);
            }
            // Repeats until the wanted label is read without a drive error, or the user presses Q.
            while (diskettes_ok && (drive_error || label != wanted)) {
                clear_rows(4, 0);
                if (drive_error) {
                    dos_printf("\nDrive %c is not ready.\n", source_letter);
                    dos_printf(
                        "Make sure the diskette is inserted properly and the drive door is closed.\n");
                    drive_error = 0;
                } else {
                    dos_printf("\nIncorrectly labeled disk.\n");
                }
                dos_printf("Insert the disk labeled %s in Drive %s.\n\n", disk_title.c_str(),
                           source_drive.c_str());
                if (!press_q_to_quit())
                    diskettes_ok = 0;
                else
                    read_volume_label(label, source_drive);
            }
        }
        if (!diskettes_ok) break;

        std::string source;
        std::string destination;
        if (mode == installer_mode) {
            // Relative to the current directory, which choose_destination left at home_dir. The
            // result is ignored since BIN may already exist.
            dos_make_directory("BIN");
            source = std::string(1, source_letter) + ":" + system_code + "INST.EXE";
            destination = path_under(home_dir, "BIN\\" + system_code + "INST.EXE");
        } else {
            // Pieces count from 1 within the component: with first 3, diskette 4 holds piece 2,
            // "HLPZIP.002" for code "HLP".
            const std::string piece = piece_name(code, n - first + 1);
            source = std::string(1, source_letter) + ":" + piece;
            destination = path_under(home_dir, piece);
        }
        clear_rows(4, 0);
        dos_printf("\nCopying %s - %s files.\n", disk_title.c_str(), std::string(title).c_str());
        dos_printf("Copying %s to %s...", source.c_str(), destination.c_str());
        // A 0 from copy_file ends the loop through its condition, so no further diskette is asked
        // for.
        diskettes_ok = copy_file(source, destination);
    }

    if (!diskettes_ok) {
        dos_printf("\nUnable to copy files.\n\n");
        press_any_key();
    }
    keep_going = diskettes_ok;
}
