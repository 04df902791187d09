// The drive services of DOS: the current drive and directories, the boot drive, free space,
// volume labels and the equipment word; the medium a DOS call on a drive works with.
#include "platform/dos.h"
#include "platform/dos/drives.h"
#include "platform/dos/names.h"
#include "platform/media/fat_volume.h"
#include "platform/media/host_folder.h"

namespace dos {

using namespace media;

std::array<Drive, dos_drive_count> drives;

namespace {

char boot_letter = 0;         // the boot drive the PC reports (DOS 3305h), 0 for none
bool boot_config_sys = true;  // that PC reads a CONFIG.SYS
int awaited_drive = -1;       // see awaited_drive_index

}  // namespace

const std::string& medium_label(const Medium& medium, bool& has_label) {
    if (medium.kind == MediumKind::volume) {
        has_label = medium.volume->has_label;
        return medium.volume->label;
    }
    has_label = medium.has_label;
    return medium.label;
}

void note_awaited(int drive) {
    if (drive >= 0 && drive < 2) awaited_drive = drive;
}

int awaited_drive_index() { return awaited_drive; }

int drive_index(char letter) {
    letter = dos_upper(letter);
    return (letter >= 'A' && letter <= 'Z') ? letter - 'A' : -1;
}

Medium* medium_for_access(int drive) {
    if (drive < 0 || drive >= dos_drive_count || !drives[drive].present) return nullptr;
    Drive& d = drives[drive];
    if (d.inserted < 0 || d.inserted >= static_cast<int>(d.media.size())) {
        note_awaited(drive);
        machine::raise_critical_error(drive, dos_error_not_ready);
        return nullptr;
    }
    if (d.media[d.inserted].unformatted) {
        machine::raise_critical_error(drive, dos_error_unknown_media);
        return nullptr;
    }
    return &d.media[d.inserted];
}

bool refuse_write(int drive, const Medium& medium) {
    if (!medium.readonly) return false;
    machine::raise_critical_error(drive, dos_error_write_protect);
    return true;
}

}  // namespace dos

using namespace dos;

int dos_current_drive() {
    machine::check_break();
    return current_drive_index + 1;
}

int dos_select_drive(int drive) {
    machine::check_break();
    if (drive >= 1 && drive <= dos_drive_count && drives[drive - 1].present) current_drive_index = drive - 1;
    return dos_drive_count;
}

std::string dos_current_directory() {
    machine::check_break();
    return dos_path_text(current_drive_index, drives[current_drive_index].current);
}

std::string dos_drive_directory(int drive) {
    machine::check_break();
    if (drive < 1 || drive > dos_drive_count || !drives[drive - 1].present) return "";
    return dos_path_text(drive - 1, drives[drive - 1].current);
}

int dos_boot_drive(bool& config_sys) {
    machine::check_break();
    config_sys = boot_config_sys;
    return boot_letter && drives[boot_letter - 'A'].present ? boot_letter - 'A' + 1 : 0;
}

int dos_disk_free(int drive, DiskFree& out) {
    machine::check_break();
    int index = drive == 0 ? current_drive_index : drive - 1;
    Medium* medium = medium_for_access(index);
    if (!medium) return -1;
    std::uint64_t free = 0, total = 0;
    std::uint32_t cluster = 1;
    medium_space(*medium, free, total, cluster);
    out.bytes_per_sector = static_cast<std::uint16_t>(cluster >= 512 ? 512 : cluster);
    out.sectors_per_cluster = static_cast<std::uint16_t>(cluster / out.bytes_per_sector);
    out.available_clusters = static_cast<std::uint32_t>(free / cluster);
    out.total_clusters = static_cast<std::uint32_t>(total / cluster);
    return 0;
}

int dos_find_volume_label(char drive_letter, std::string& name) {
    machine::check_break();
    note_awaited(drive_index(drive_letter));  // a label is read when a diskette is asked for
    Medium* medium = medium_for_access(drive_index(drive_letter));
    if (!medium) return -1;
    bool has_label = false;
    const std::string& label = medium_label(*medium, has_label);
    if (!has_label) return -1;
    name = label_search_name(label);
    return 0;
}

std::uint16_t bios_equipment_word() {
    int diskettes = machine::diskette_drive_count();
    std::uint16_t word = bios_adapter_class() == 1 ? 0x0030 : 0x0020;  // initial video mode
    if (diskettes > 0) word |= static_cast<std::uint16_t>(0x0001 | ((diskettes - 1) << 6));
    return word;
}

namespace dos {

void forget_drives() {
    for (auto& drive : drives) drive = Drive{};
    awaited_drive = -1;
    current_drive_index = 0;
    boot_letter = 0;
    boot_config_sys = true;
    machine::mount_read_only(false);
}

}  // namespace dos

namespace machine {

void set_boot_drive(char letter, bool config_sys) {
    boot_letter = letter;
    boot_config_sys = config_sys;
}

void set_start_drive(char letter) {
    int index = drive_index(letter);
    if (index >= 0) current_drive_index = index;
}

bool drive_exists(char letter) {
    int index = drive_index(letter);
    return index >= 0 && drives[index].present;
}

int diskette_drive_count() {
    return (drives[0].present ? 1 : 0) + (drives[1].present ? 1 : 0);
}

}  // namespace machine

