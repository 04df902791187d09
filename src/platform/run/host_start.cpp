// Starting the hosted machine from the parsed command line, and resetting it to a fresh
// one; tests run parts of the program in-process through these hooks.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/dos.h"
#include "platform/host/host_io.h"
#include "platform/machine.h"
#include "platform/dos/drives.h"
#include "platform/run/command_line.h"
#include "platform/run/dosbox_conf.h"
#include "platform/run/dosbox_startup_files.h"
#include "platform/run/host_setup.h"
#include "platform/run/key_script.h"
#include "platform/run/records.h"
#include "platform/terminal/terminal.h"

namespace {

// The longest key script taken: a script of a million keystrokes fits in it many times.
constexpr std::size_t key_script_byte_limit = 16 * 1024 * 1024;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A character device that may take an output: a terminal (the consoles, /dev/tty, the
// pseudo-terminals), /dev/null, or /dev/full, which refuses every write and harms nothing.
bool is_harmless_device(const struct stat& status) {
    const unsigned number = major(status.st_rdev);
    const unsigned minor_number = minor(status.st_rdev);
    return number == 4 || number == 5 || (number >= 136 && number <= 143) ||
           (number == 1 && (minor_number == 3 || minor_number == 7));
}

// Whether a file with more than one name has one of them inside folder (a hard link).
bool holds_link_of(const std::filesystem::path& folder, const struct stat& file) {
    namespace fs = std::filesystem;
    struct stat entry {};
    if (!S_ISREG(file.st_mode) || file.st_nlink < 2 || stat(folder.c_str(), &entry) != 0 || entry.st_dev != file.st_dev)
        return false;
    std::error_code failed;
    for (fs::recursive_directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed))
        if (lstat(it->path().c_str(), &entry) == 0 && same_file(entry, file)) return true;
    return false;
}

// The file that opening path reaches: a link followed to its end even when that end does not
// exist yet, as opening it would, the whole made absolute and canonical.
std::filesystem::path opened_path(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code failed;
    fs::path target = fs::absolute(path, failed);
    for (int hops = 0; hops < 40 && fs::is_symlink(target, failed); ++hops) {
        const fs::path link = fs::read_symlink(target, failed);
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return fs::weakly_canonical(target, failed);
}

// Two records in one file would write over each other: the second output that names a file
// an earlier one names (the same file by another name, device and inode, where it exists) is
// refused. A device or a pipe, which keeps nothing, may take several. 0, or 2 with a message.
int check_outputs_apart(const HostOptions& options, std::string& error) {
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = {
        {"--screen", &options.screen}, {"--log", &options.log}, {"--cast", &options.cast}};
    for (std::size_t later = 1; later < std::size(outputs); ++later) {
        if (!*outputs[later].second) continue;
        const std::string& path = **outputs[later].second;
        struct stat status {};
        const bool exists = stat(path.c_str(), &status) == 0;
        if (exists && !S_ISREG(status.st_mode)) continue;
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            if (!*outputs[earlier].second) continue;
            const std::string& other = **outputs[earlier].second;
            struct stat other_status {};
            const bool one_file = exists ? stat(other.c_str(), &other_status) == 0 && same_file(status, other_status)
                                         : opened_path(path) == opened_path(other);
            if (one_file) {
                error = std::string("minstall: ") + outputs[later].first + " " + path + ": is also the file of " +
                        outputs[earlier].first + "; each record needs a file of its own";
                return 2;
            }
        }
    }
    return 0;
}

// A medium of a drive as an output must keep clear of it: its letter, host path and kind.
struct MediumPlace {
    char letter;
    std::string host_path;
    bool folder;
};

// The media the drives hold now.
std::vector<MediumPlace> mounted_places() {
    std::vector<MediumPlace> places;
    for (std::size_t drive = 0; drive < dos::drives.size(); ++drive)
        for (const media::Medium& medium : dos::drives[drive].media)
            if (!medium.host_path.empty())
                places.push_back({static_cast<char>('A' + drive), medium.host_path,
                                  medium.kind == media::MediumKind::folder});
    return places;
}

// The media the options will mount, known before anything is mounted (so that an output that
// would harm one is refused before any journal beside an image is looked at): --disk images
// (lettered from C), --drive paths and the DOSBox configuration's. 0, or 2 with a message.
int planned_places(const HostOptions& options, std::vector<MediumPlace>& places, std::string& error) {
    std::vector<std::pair<char, std::string>> paths, configured;
    for (const std::string& disk : options.disks) paths.emplace_back('C', disk);
    for (const std::string& argument : options.drives) {
        machine::DriveRequest request;
        if (machine::check_drive_argument(argument, error, &request) != 0) return 2;
        paths.emplace_back(request.letter, request.path);
    }
    // A drive of the configuration that --drive gives instead is not mounted.
    if (options.dosbox_conf && dosbox_conf::drive_paths(options, configured, error) != 0) return 2;
    for (const auto& [letter, path] : configured)
        if (std::none_of(options.drives.begin(), options.drives.end(), [letter = letter](const std::string& argument) {
                return !argument.empty() && dos_upper(argument[0]) == letter;
            }))
            paths.emplace_back(letter, path);
    for (const auto& [letter, path] : paths) {
        std::error_code failed;
        if (!path.empty()) places.push_back({letter, path, std::filesystem::is_directory(path, failed)});
    }
    return 0;
}

// A file that an output option may write: never a drive's image or its journal, nothing
// inside a drive's folder, not the key script or the DOSBox configuration, and no device
// but a terminal, /dev/null or /dev/full.
// Pipes and sockets are let be. 0, or 2 with a one-line message.
int check_output_file(const char* option, const std::string& path, const HostOptions& options,
                      const std::vector<MediumPlace>& places, std::string& error) {
    namespace fs = std::filesystem;
    const std::string start = std::string("minstall: ") + option + " " + path + ": ";
    struct stat status {};
    const bool exists = stat(path.c_str(), &status) == 0;
    if (exists && (S_ISBLK(status.st_mode) || S_ISCHR(status.st_mode))) {
        if (S_ISCHR(status.st_mode) && is_harmless_device(status)) return 0;
        error = start + "a device; an output goes to a file, a terminal or /dev/null";
        return 2;
    }
    struct stat input {};
    for (const auto& [file, what] : {std::pair{&options.keys, "the key script"},
                                     std::pair{&options.dosbox_conf, "the DOSBox configuration"}})
        if (exists && *file && **file != "-" && stat((*file)->c_str(), &input) == 0 && same_file(status, input)) {
            error = start + "is " + what;
            return 2;
        }
    std::error_code failed;
    const fs::path where = opened_path(path);
    for (const MediumPlace& medium : places) {
        const std::string letter(1, medium.letter);
        if (medium.folder) {
            const fs::path folder = fs::weakly_canonical(medium.host_path, failed);
            auto [end, unused] = std::mismatch(folder.begin(), folder.end(), where.begin(), where.end());
            if (!folder.empty() && (end == folder.end() || (exists && holds_link_of(folder, status)))) {
                error = start + "lies in the folder of drive " + letter + "; choose a file outside every drive";
                return 2;
            }
            continue;
        }
        struct stat image {};
        for (const std::string& file : {medium.host_path, medium.host_path + ".journal"})
            if (exists && stat(file.c_str(), &image) == 0 && same_file(status, image)) {
                error = start + "is the image of drive " + letter + (file == medium.host_path ? "" : " (its journal)");
                return 2;
            }
        if (!exists && where == fs::weakly_canonical(medium.host_path + ".journal", failed)) {
            error = start + "is the journal of drive " + letter + "'s image";
            return 2;
        }
    }
    return 0;
}

// Every output checked against the media: 0, or 2 with a one-line message.
int check_outputs(const HostOptions& options, const std::vector<MediumPlace>& places, std::string& error) {
    for (const auto& [option, path] : {std::pair{"--screen", &options.screen}, std::pair{"--log", &options.log},
                                       std::pair{"--cast", &options.cast}})
        if (*path && check_output_file(option, **path, options, places, error) != 0) return 2;
    return check_outputs_apart(options, error);
}

}  // namespace

void host_reset() {
    dosbox_conf::forget_startup_files();
    machine::forget_host_user_lines();
    machine::reset_signals();
    machine::reset_drives();
    machine::reset_environment();
    machine::reset_screen(4);
    machine::close_screen_record();
    machine::use_front_end(machine::no_front_end);
    machine::use_run_chores(machine::key_wait_chores);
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
    // A --drive argument or a key script that cannot be read or parsed is refused before
    // any drive is mounted, so that no journal beside an image is finished, dropped or set
    // aside for a run that never starts.
    for (const auto& drive_argument : options.drives)
        if (machine::check_drive_argument(drive_argument, error) != 0) return 2;
    std::string script;
    if (options.keys && !options.list_drives) {
        if (!host_io::read_whole_file(*options.keys, script, key_script_byte_limit)) {
            error = "minstall: --keys " + *options.keys +
                    (script.size() > key_script_byte_limit ? ": longer than 16 MiB, too long for a key script"
                                                           : ": cannot read the file");
            return 2;
        }
        std::vector<machine::KeyEvent> events;
        if (machine::parse_key_script(script, events, error) != 0) return 2;
    }
    // Outputs that would harm a drive the options name are refused before any is mounted,
    // and again once they are (a medium may show a path the options did not).
    std::vector<MediumPlace> planned;
    if (!options.list_drives && (planned_places(options, planned, error) != 0 || check_outputs(options, planned, error) != 0))
        return 2;
    // A listing of the drives changes nothing on them.
    machine::mount_read_only(options.list_drives);
    for (const auto& disk : options.disks)
        if (machine::mount_disk(disk, error) != 0) return 2;
    if (options.dosbox_conf && dosbox_conf::mount(options, error) != 0) return 2;
    for (const auto& drive_argument : options.drives)
        if (machine::mount_drive(drive_argument, error) != 0) return 2;
    if (options.list_drives) return 0;
    if (!machine::drive_exists(options.start_drive)) {
        if (options.start_drive_given)
            error = std::string("minstall: --start-drive ") + options.start_drive +
                    ": no medium was given for that drive (use --drive)";
        else if (options.drives.empty() && !options.dosbox_conf)
            error = "minstall: no drive was given: the distribution diskettes go in drive A "
                    "(--drive A=PATH) and the hard disk is C (--drive C=PATH); try --help";
        else
            error = "minstall: the program starts from drive A, and no medium was given for it: "
                    "use --drive A=PATH, or --start-drive for another drive";
        return 2;
    }
    machine::set_start_drive(options.start_drive);
    if (options.keys && machine::load_key_script(script, error) != 0) return 2;
    // Nothing is opened for writing before every output is known to harm no drive.
    if (check_outputs(options, mounted_places(), error) != 0) return 2;
    if (options.screen && machine::open_screen_record(*options.screen, error) != 0) return 2;
    if (options.log && machine::open_install_log(*options.log, error) != 0) return 2;
    if (options.cast && machine::open_cast_record(*options.cast, options.keys ? options.cast_delay_ms : 0, error) != 0)
        return 2;
    // The front end, chosen once: the key script loaded above, or the terminal.
    if (!options.keys) {
        if (!terminal::start(error)) return 2;
        machine::use_front_end(terminal::front_end);
    }
    machine::log_run_start(version_text);
    for (const std::string& notice : machine::image_notices()) {
        machine::log_image_notice(notice);
        dos_print(notice + "\r\n");
    }
    return 0;
}

int host_set_key_script(std::string_view script, std::string& error) {
    return machine::load_key_script(script, error);
}
