// --list-drives: what each drive holds, as the options and the DOSBox configuration give it,
// one line per medium in the changer's order, and the boot drive the start-up review would
// find; read from the mounted drives, all mounted read-only.
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos/drives.h"
#include "platform/media/fat_volume.h"
#include "platform/media/host_folder.h"
#include "platform/run/dosbox_startup_files.h"
#include "platform/run/host_setup.h"

namespace {

using namespace dos;

std::string with_commas(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string padded(std::string text, std::size_t width, bool right = false) {
    if (text.size() < width) text.insert(right ? 0 : text.size(), width - text.size(), ' ');
    return text;
}

// The host file of a medium, and the container format a hard disk is held in.
std::string path_of(const Medium& medium) {
    if (!medium.member.empty()) return medium.host_path + ": " + medium.member;
    if (medium.kind == MediumKind::volume && medium.volume->store && medium.volume->store->container)
        return medium.host_path + " (" + std::string(medium.volume->store->container->format_name()) + ")";
    return medium.host_path;
}

// The label a medium carries: label= for a folder, an image's own.
std::string label_of(const Medium& medium) {
    const bool has = medium.kind == MediumKind::volume ? medium.volume->has_label : medium.has_label;
    const std::string& label = medium.kind == MediumKind::volume ? medium.volume->label : medium.label;
    return has && !label.empty() ? label : "(none)";
}

std::string kind_of(const Drive& drive, const Medium& medium, char letter) {
    if (letter == 'Z' && !dosbox_conf::shown_configuration().empty() && medium.kind == MediumKind::folder)
        return "start-up files";
    if (medium.kind == MediumKind::folder) return drive.diskette ? "diskette folder" : "folder";
    if (drive.diskette) return "diskette image";
    return medium.partition ? "hard disk, partition " + std::to_string(medium.partition) : "hard disk";
}

// Both files of one of the DOS boot file pairs in the drive's root, as the review looks.
bool holds_boot_files(char letter) {
    const std::string root = std::string(1, letter) + ":\\";
    const auto exists = [&](const char* name) { return dos_exists(root + name); };
    return (exists("IO.SYS") && exists("MSDOS.SYS")) || (exists("IBMBIO.COM") && exists("IBMDOS.COM"));
}

std::string boot_drive_line() {
    bool config_sys = true;
    if (const int reported = dos_boot_drive(config_sys)) {
        const char letter = static_cast<char>('A' + reported - 1);
        const std::string& conf = dosbox_conf::shown_configuration();
        std::string line = std::string("boot drive: ") + letter + ", where the PC shows its start-up files";
        if (!conf.empty())
            line += config_sys ? " (the [autoexec] and [config] sections of " + conf + ")"
                               : " (the [autoexec] section of " + conf + "; no CONFIG.SYS)";
        return line + "\n";
    }
    std::string list;
    for (char letter = 'C'; letter <= 'Z'; ++letter)
        if (drives[letter - 'A'].present && drives[letter - 'A'].inserted >= 0 && holds_boot_files(letter)) list += letter;
    if (list.empty())
        return "boot drive: none (no drive C to Z holds IO.SYS and MSDOS.SYS, or IBMBIO.COM and IBMDOS.COM)\n";
    if (list.size() == 1) return "boot drive: " + list + "\n";
    return "boot drive: " + list.substr(0, 1) + " (boot files on " + list + ": the review asks, offering " +
           list.substr(0, 1) + ")\n";
}

}  // namespace

std::string host_drive_listing() {
    std::string out = "drive  medium    kind                     label             free bytes     total bytes  path\n";
    for (std::size_t index = 0; index < drives.size(); ++index) {
        Drive& drive = drives[index];
        if (!drive.present) continue;
        const char letter = static_cast<char>('A' + index);
        const std::string name = std::string(1, letter) + ":";
        if (drive.media.empty()) {
            out += padded(name, 7) + padded("", 10) + "no diskette\n";
            continue;
        }
        for (std::size_t n = 0; n < drive.media.size(); ++n) {
            Medium& medium = drive.media[n];
            std::string order;
            if (drive.media.size() > 1 || drive.diskette)
                order = std::to_string(n + 1) + " of " + std::to_string(drive.media.size()) +
                        (static_cast<int>(n) == drive.inserted ? "*" : "");
            std::uint64_t free = 0, total = 0;
            std::uint32_t cluster = 0;
            medium_space(medium, free, total, cluster);
            const bool startup = kind_of(drive, medium, letter) == "start-up files";
            out += padded(name, 7) + padded(order, 10) + padded(kind_of(drive, medium, letter), 25) +
                   padded(label_of(medium), 13) +
                   padded(with_commas(free), 15, true) + padded(with_commas(total), 16, true) + "  " +
                   (startup ? dosbox_conf::shown_configuration() : path_of(medium)) + "\n";
        }
    }
    bool any_changer = false;
    for (const Drive& drive : drives) any_changer = any_changer || (drive.present && drive.media.size() > 1);
    if (any_changer) out += "(* the diskette in the drive when the program starts)\n";
    return out + boot_drive_line();
}
