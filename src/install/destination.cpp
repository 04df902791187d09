// Choosing the source drive and the destination directory: the drive checks, the space
// check with its credit for an existing installation, and the directory walk.
#include <algorithm>

#include "console/console.h"
#include "install/catalogue.h"
#include "install/install.h"

namespace {

constexpr std::size_t entry_width = 50;          // destination entry buffer, NUL included
constexpr std::size_t source_width = 2;          // source drive letter and NUL
constexpr std::uint64_t largest_figure = 0x7FFFFFFF;  // space figures print as signed longs
// Characters a directory name cannot hold, in the order they are looked for.
constexpr std::string_view forbidden_characters = "+=/[]:;,?*<>| \"";

bool is_drive_letter(char c) { return c >= 'A' && c <= 'Z'; }

std::uint32_t file_bytes(const std::string& path) {
    std::uint32_t size = 0;
    return dos_file_size(path, size) == 0 ? size : 0;
}

enum class Room { enough, ask_again, quit };

// Reads the destination drive's space twice at most; a reading counts when DOS gave
// figures and the critical-error handler was not called.
Room check_space(std::string_view entry, char letter) {
    std::uint32_t free_bytes = 0;
    std::uint32_t total_bytes = 0;
    drive_error = 0;
    int measured = disk_space(letter - 64, free_bytes, total_bytes);
    if (drive_error || !measured) {
        drive_error = 0;
        measured = disk_space(letter - 64, free_bytes, total_bytes);
        if (drive_error || !measured) {
            dos_printf("A hardware error occurred on Drive %c. Unable to copy files.\n", letter);
            press_any_key();
            return Room::ask_again;
        }
    }

    long required = installer_size;
    std::uint32_t largest_archive = 0;
    for (const auto& row : components)
        if (row.selected) {
            required += row.installed_size;
            largest_archive = std::max(largest_archive, row.archive_size);
        }
    required += largest_archive;
    const long credit = existing_files_credit(entry);
    const long available = free_bytes;
    if (required - credit <= available) return Room::enough;

    dos_printf("\n\n%10ld bytes total are required to install Mivra, and\n", required);
    dos_printf("%10ld bytes are available on the drive you entered.\n", available);
    if (credit != 0)
        dos_printf("At least %10ld bytes of existing Mivra system files can be overwritten.\n",
                   credit);
    dos_printf("%10ld bytes more are required.\n", required - available - credit);
    dos_printf("\n");
    if (!press_q_to_quit()) {
        keep_going = 0;
        return Room::quit;
    }
    return Room::ask_again;
}

// The first forbidden character in the entry after its drive letter and colon.
bool name_is_valid(const std::string& entry) {
    for (const char bad : forbidden_characters)
        if (entry.find(bad, 2) != std::string::npos) {
            dos_printf("\nInvalid directory name. Directory names cannot include ");
            if (bad == ' ')
                dos_printf("an embedded space.\n");
            else
                dos_printf("the %c character.\n", bad);
            press_any_key();
            return false;
        }
    return true;
}

// The absolute home directory for an entry: as typed when it starts at the root, else
// under the destination drive's current directory. Empty when it would be too long.
std::string absolute_home(const std::string& entry) {
    std::string home;
    if (entry.size() > 2 && entry[2] == '\\') {
        home = entry;
    } else {
        home = dos_current_directory();
        if (home.empty() || home.back() != '\\') home += '\\';
        home += entry.substr(2);
    }
    // "C:\MIVRA\" names the same directory as "C:\MIVRA"; keeping the backslash would
    // double it in every path built on home_dir.
    if (home.size() > 3 && home.back() == '\\') home.pop_back();
    if (home.size() > home_dir_limit) {
        dos_printf("\nInvalid directory name. %s has more than %d characters.\n", home.c_str(),
                   static_cast<int>(home_dir_limit));
        press_any_key();
        return "";
    }
    return home;
}

// Makes sure of every directory on the path of home, from the first below the root.
bool make_directories(const std::string& home) {
    for (std::size_t i = 3; i < home.size(); ++i) {
        std::string directory;
        if (home[i] == '\\')
            directory = home.substr(0, i);
        else if (i + 1 == home.size())
            directory = home;
        else
            continue;
        if (dos_change_directory(directory) == 0) continue;
        dos_printf("Creating directory %s.\n", directory.c_str());
        if (dos_make_directory(directory) == 0) continue;
        // A user's file standing where the directory should be is never deleted for it.
        if (dos_exists(directory)) {
            dos_printf("\nUnable to create the directory %s since a file of that name exists.\n",
                       directory.c_str());
            press_any_key();
            return false;
        }
        dos_printf("\nUnable to create the directory %s.\n", directory.c_str());
        press_any_key();
        return false;
    }
    return true;
}

}  // namespace

std::string path_under(std::string_view dir, std::string_view rest) {
    std::string path(dir);
    if (!path.empty() && path.back() != '\\' && path.back() != ':') path += '\\';
    path += rest;
    return path;
}

int current_drive() { return dos_current_drive(); }

int select_drive(int drive) { return dos_select_drive(drive); }

int floppy_count() {
    const std::uint16_t equipment = bios_equipment_word();
    if (!(equipment & 1)) return 0;
    return ((equipment >> 6) & 3) + 1;
}

int disk_space(int drive, std::uint32_t& free_bytes, std::uint32_t& total_bytes) {
    free_bytes = 0;
    total_bytes = 0;
    DiskFree info;
    if (dos_disk_free(drive, info) != 0) return 0;
    const std::uint64_t cluster_bytes =
        std::uint64_t{info.sectors_per_cluster} * info.bytes_per_sector;
    free_bytes = static_cast<std::uint32_t>(
        std::min(cluster_bytes * info.available_clusters, largest_figure));
    total_bytes =
        static_cast<std::uint32_t>(std::min(cluster_bytes * info.total_clusters, largest_figure));
    return 1;
}

std::uint32_t existing_files_credit(std::string_view entry) {
    if (!install_system) return 0;
    std::uint64_t credit = 0;
    for (const auto marker : marker_files) credit += file_bytes(path_under(entry, marker));
    const std::string installer_copy = "BIN\\" + std::string(components[system_row].code) + "INST.EXE";
    credit += file_bytes(path_under(entry, installer_copy));
    return static_cast<std::uint32_t>(std::min(credit, largest_figure));
}

void choose_source_drive() {
    const int original_drive = current_drive();
    char letter = start_drive;
    if (letter == 'C' || letter == 'c') letter = 'A';
    source_drive = std::string(1, letter);
    clear_rows(4, 0);
    dos_upper_in_place(source_drive);

    for (;;) {
        pad_blanks(source_drive, source_width);
        edit_field("Drive to copy files from: ", source_drive, 7, 0, false);
        letter = source_drive.empty() ? ' ' : source_drive[0];
        bool valid = is_drive_letter(letter);
        if (valid) {
            select_drive(letter - 64);
            valid = current_drive() == letter - 64;
            select_drive(original_drive);
        }
        if (valid && letter == 'B' && floppy_count() == 1) valid = false;
        if (valid) return;
        dos_printf("Drive %c is invalid.\n", letter);
        press_any_key();
    }
}

void choose_destination() {
    std::string entry = "C:\\MIVRA";
    for (;;) {
        pad_blanks(entry, entry_width);
        edit_field("Drive and directory to copy files to: ", entry, 8, 0, false);
        const char letter = entry.empty() ? ' ' : entry[0];
        const char source_letter = source_drive.empty() ? ' ' : source_drive[0];
        if (entry.size() < 2 || entry[1] != ':' || !is_drive_letter(letter) ||
            letter == source_letter) {
            dos_printf(
                "Enter a valid drive letter (A-Z excluding the source drive) followed by a colon.\n");
            press_any_key();
            continue;
        }
        if (floppy_count() == 1 && letter == 'B') {
            dos_printf("Cannot find Drive B. Enter a valid drive letter.\n");
            press_any_key();
            continue;
        }
        const int drive = letter - 64;
        if (current_drive() != drive) {
            select_drive(drive);
            if (current_drive() != drive) {
                dos_printf("Invalid drive letter.\n");
                press_any_key();
                continue;
            }
        }
        if (install_system && dos_exists(path_under(entry, "bin\\MIVRA.EXE"))) {
            int overwrite = 0;
            ask_yes_no(
                "A copy of Mivra Oxan has been installed in this directory (it contains\n"
                "the file BIN\\MIVRA.EXE). Do you want to overwrite the copy (Y/N)? ",
                overwrite, 11, 0);
            if (!overwrite) continue;
        }
        const Room room = check_space(entry, letter);
        if (room == Room::quit) return;
        if (room == Room::ask_again) continue;
        if (!name_is_valid(entry)) continue;
        const std::string home = absolute_home(entry);
        if (home.empty()) continue;
        home_dir = home;
        if (!make_directories(home_dir)) continue;
        dos_change_directory(home_dir);
        return;
    }
}
