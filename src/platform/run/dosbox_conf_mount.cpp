// Mounting the drives of a DOSBox configuration for --dosbox-conf: the file read whole, its
// drives mounted by the one mount of every drive except those --drive gives, what that
// DOSBox cannot read from an image told and left out, and drive Z for its start-up files.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/host/host_io.h"
#include "platform/machine.h"
#include "platform/media/imd_image.h"
#include "platform/media/td0_image.h"
#include "platform/run/dosbox_conf.h"
#include "platform/run/dosbox_startup_files.h"
#include "platform/run/host_setup.h"

namespace dosbox_conf {

namespace {

bool read_bounded(const std::string& path, std::string& text, std::string& reason) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        reason = "a folder, not a configuration file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = "cannot read the file";
        return false;
    }
    text.assign(size_limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        reason = "cannot read the file";
        return false;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > size_limit) {
        reason = "larger than " + std::to_string(size_limit / 1024) + " KiB, too large for a configuration";
        return false;
    }
    return true;
}

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid())) return entry->pw_dir;
    return "";
}

// Why the DOSBox that wrote the configuration gets no readable drive from an image file:
// an ImageDisk or TeleDisk file is not an image of sectors to any of them; DOSBox 0.74 finds a hard
// disk's geometry only in whole cylinders of 16 heads of 63 sectors, and mounts only the
// first partition, which must then be FAT12 or FAT16. Empty when it reads the image.
std::string dosbox_cannot_read(const Drive& drive, const std::string& host, const struct stat& status) {
    const bool imagedisk = media::is_imd_file(host);
    if (imagedisk || media::is_td0_file(host)) {
        return "skipped: " + host + (imagedisk ? " is an ImageDisk file" : " is a TeleDisk file") +
               ", which DOSBox cannot read: it mounts the file's bytes as a diskette on which DOS finds nothing" +
               std::string(drive.letter <= 'B' ? ", so the drive holds no diskette here" : "");
    }
    std::string start;
    if (!host_io::read_whole_file(host, start, 511) && start.size() <= 511) return "";  // mounting tells why
    if (!drive.needs_whole_cylinders) return "";
    constexpr std::uint64_t cylinder_bytes = 16 * 63 * 512;
    if (status.st_size <= 0 || static_cast<std::uint64_t>(status.st_size) % cylinder_bytes != 0)
        return "skipped: DOSBox 0.74 finds no geometry in " + host + ", which is not whole cylinders of 16 heads of "
               "63 sectors (\"Could not extract drive geometry from image.\"; -size gives it)";
    const unsigned char type = start.size() > 450 ? static_cast<unsigned char>(start[450]) : 0;
    if (start.size() <= 511 || static_cast<unsigned char>(start[510]) != 0x55 ||
        static_cast<unsigned char>(start[511]) != 0xAA || (type != 0x01 && type != 0x04 && type != 0x06 && type != 0x0E))
        return "skipped: DOSBox 0.74 mounts only the first partition of " + host +
               ", and that is no FAT12 or FAT16 partition (\"Can't create drive from file.\")";
    return "";
}

}  // namespace

int drive_paths(const HostOptions& options, std::vector<std::pair<char, std::string>>& paths, std::string& error) {
    const std::string& path = *options.dosbox_conf;
    std::string text, reason;
    if (!read_bounded(path, text, reason)) {
        error = "minstall: --dosbox-conf " + path + ": " + reason;
        return 2;
    }
    std::error_code ignored;
    Reading reading;
    if (parse(text, path, std::filesystem::absolute(path, ignored).parent_path().string(), home_folder(), reading, error) != 0)
        return 2;
    for (const Drive& drive : reading.drives) paths.emplace_back(drive.letter, drive.path);
    return 0;
}

int mount(const HostOptions& options, std::string& error) {
    const std::string& path = *options.dosbox_conf;
    std::string text, reason;
    if (!read_bounded(path, text, reason)) {
        error = "minstall: --dosbox-conf " + path + ": " + reason;
        return 2;
    }
    std::error_code ignored;
    const std::string folder = std::filesystem::absolute(path, ignored).parent_path().string();
    Reading reading;
    if (parse(text, path, folder, home_folder(), reading, error) != 0) return 2;
    for (const std::string& message : reading.skipped) std::fprintf(stderr, "%s\n", message.c_str());

    bool given[26] = {};  // by --drive, which takes the place of the configuration's drive
    for (const std::string& argument : options.drives)
        if (argument.size() >= 2 && argument[1] == '=' && std::isalpha(static_cast<unsigned char>(argument[0])))
            given[std::toupper(static_cast<unsigned char>(argument[0])) - 'A'] = true;
    const auto place = [&](int line) { return path + " line " + std::to_string(line); };
    const auto where = [&](int line) { return "minstall: " + place(line) + ": "; };

    int told_line = 0;
    for (std::size_t i = 0; i < reading.drives.size(); ++i) {
        const Drive& drive = reading.drives[i];
        if (given[drive.letter - 'A']) {
            if (drive.line != told_line)
                std::fprintf(stderr, "%sdrive %c is taken from --drive instead\n", where(drive.line).c_str(), drive.letter);
            told_line = drive.line;
            continue;
        }
        const std::string& host = drive.path;
        struct stat status {};
        if (stat(host.c_str(), &status) == 0 && S_ISDIR(status.st_mode) != drive.folder) {
            error = where(drive.line) + (drive.folder ? "mount takes a folder: " : "imgmount takes an image file: ") + host;
            return 2;
        }
        const bool last_of_line = i + 1 == reading.drives.size() || reading.drives[i + 1].line != drive.line;
        if (!drive.folder) {
            if (const std::string why = dosbox_cannot_read(drive, host, status); !why.empty()) {
                std::fprintf(stderr, "%s%s\n", where(drive.line).c_str(), why.c_str());
                // DOSBox gives the drive, but DOS reads nothing from it: a diskette drive
                // without a diskette here, no drive at all for a hard disk.
                if (last_of_line && drive.letter <= 'B' && !machine::drive_exists(drive.letter)) {
                    machine::MountRefusal unused;
                    machine::mount_request({drive.letter, "", {}, place(drive.line)}, unused);
                }
                if (!machine::drive_exists(drive.letter)) reading.skipped_drives.push_back({drive.line, drive.letter});
                continue;
            }
        }
        const machine::DriveRequest request{drive.letter, host, drive.options, place(drive.line)};
        machine::MountRefusal refusal;
        if (machine::mount_request(request, refusal) != 0) {
            error = where(drive.line) + machine::drive_argument_text(request) + ": " + refusal.reason;
            return 2;
        }
    }
    // The program starts from its drive: a line of that drive that was skipped is why.
    const char start = options.start_drive;
    if (!options.list_drives && !machine::drive_exists(start) && !given[start - 'A'])
        for (const SkippedDrive& skipped : reading.skipped_drives)
            if (skipped.letter == start) {
                error = where(skipped.line) + "drive " + std::string(1, start) +
                        ", the start drive, was skipped, so the program cannot be started from it";
                return 2;
            }
    if (reading.adapter_class && !options.adapter_given) machine::reset_screen(reading.adapter_class);
    // Drive Z is DOSBox's own, where it shows its start-up files, unless --drive gives it
    // or DOSBox boots a DOS of its own.
    if (!given['Z' - 'A'] && !reading.boots_dos && show_startup_files(path, text, reading.writer == Writer::dosbox_x, error) != 0) return 2;
    return 0;
}

}  // namespace dosbox_conf
