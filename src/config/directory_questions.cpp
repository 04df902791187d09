// Where CONFIG.MIV is to be found and where the product lives, when no installation said so.
#include <string>

#include "config/config.h"
#include "console/console.h"

namespace {

constexpr std::string_view root_suffix = ":\\";

// Drive 1 gives A and drive 3 gives C.
char current_drive_letter() { return static_cast<char>('A' + dos_current_drive() - 1); }

// Takes off one backslash at most, so "C:\" becomes "C:". path_in puts the separator back when a
// file name is joined on.
void remove_trailing_backslash(std::string& text) {
    if (!text.empty() && text.back() == '\\') text.pop_back();
}

// Tries the standard directory on the current drive, then BIN below MIVRAHOME, and takes the first
// that holds CONFIG.MIV. The current directory comes last and is not tested for the file, because
// the question also accepts a place for a new one.
std::string configuration_directory_default() {
    std::string standard = std::string(1, current_drive_letter()) + ":\\MIVRA\\BIN";
    if (dos_exists(standard + "\\CONFIG.MIV")) return standard;
    if (auto home = dos_getenv("MIVRAHOME")) {
        std::string bin = *home + "\\BIN";
        // A value that would not fit the entry field is no default.
        if (bin.size() <= config_directory_limit && dos_exists(bin + "\\CONFIG.MIV")) return bin;
    }
    return current_directory_default(current_directory_limit);
}

// A home passed in wins without a test here, since ask_home_directory checks for MIVRA.EXE after
// the entry anyway.
std::string home_directory_default(const std::string& home) {
    if (!home.empty()) return home;
    std::string standard = std::string(1, current_drive_letter()) + ":\\MIVRA";
    if (dos_exists(standard + "\\BIN\\MIVRA.EXE")) return standard;
    if (auto value = dos_getenv("MIVRAHOME")) {
        if (value->size() <= home_text_limit && dos_exists(*value + "\\BIN\\MIVRA.EXE"))
            return *value;
    }
    return current_directory_default(current_directory_limit);
}

}  // namespace

// Shortens the path by whole directory names, so the result is a real parent directory and not a
// name cut in the middle. With a limit of 8, "C:\AAA\BBB" becomes "C:\AAA".
std::string current_directory_default(std::size_t limit) {
    std::string directory = dos_current_directory();
    while (directory.size() > limit) {
        std::size_t cut = directory.rfind('\\');
        // In "C:\LONGNAME" the last backslash is at index 2, the size of root_suffix. Cutting
        // there would leave "C:" without its backslash, so the root is put together from the drive
        // letter instead.
        if (cut == std::string::npos || cut <= root_suffix.size()) {
            // Only the root of the drive is left.
            return directory.substr(0, 1) + std::string(root_suffix);
        }
        directory.resize(cut);
    }
    return directory;
}

void ask_configuration_directory(std::string& directory) {
    std::string text = configuration_directory_default();
    int row = 0, column = 0;
    get_cursor(row, column);
    for (;;) {
        pad_blanks(text, config_directory_limit + 1);
        edit_field("Enter the drive and directory location of a new or existing CONFIG.MIV\nfile: ",
                   text, row + 2, 0, false);
        // An empty text has to be refused before path_in, which would turn it into a path in the
        // root of the current drive.
        if (text.empty()) {
            dos_printf("\nThe drive and directory location must not be empty.\n");
            press_any_key();
            continue;
        }
        std::string path = path_in(text, "CONFIG.MIV");
        // Opening for appending proves that the file can be created or written; a file that
        // was not there before is removed again.
        bool existed = dos_exists(path);
        // Mode "a+" creates a missing file but keeps the contents of an existing one, which a
        // writing mode such as "w" would empty. The state in existed has to be taken before this
        // call, as afterwards the file is there in both cases.
        TextFile* probe = text_open(path, "a+");
        if (!probe) {
            dos_printf("\nError opening or creating file: %s\n", path.c_str());
            press_any_key();
            continue;
        }
        text_close(probe);
        if (!existed) dos_delete(path);
        break;
    }
    remove_trailing_backslash(text);
    directory = text;
}

void ask_home_directory(std::string& home) {
    std::string text = home_directory_default(home);
    int row = 0, column = 0;
    get_cursor(row, column);
    for (;;) {
        // Padding is repeated on each pass because edit_field trims the answer, and the field can
        // hold no more characters than it is given.
        pad_blanks(text, home_text_limit + 1);
        edit_field("Enter the Mivra \"home\" directory--the drive and directory that contains\n"
                   "Mivra subdirectories: ",
                   text, row + 1, 0, false);
        if (text.empty()) {
            dos_printf("\nThe drive and directory location must not be empty.\n");
            press_any_key();
            continue;
        }
        std::string test_path = path_in(text, "BIN\\MIVRA.EXE");
        if (!dos_exists(test_path)) {
            dos_printf("\nNot a valid Mivra \"home\" directory since there is no file:\n%s\n",
                       test_path.c_str());
            press_any_key();
            continue;
        }
        break;
    }
    // Runs only after MIVRA.EXE was found, and home keeps its old value until then.
    remove_trailing_backslash(text);
    home = text;
}
