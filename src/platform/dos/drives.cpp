// Drives and media: diskette changers, the current drive and directories, free space,
// volume labels and the equipment word; what the end of the run commits and tells.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/dos/drives.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"
#include "platform/dos/text_stream.h"
#include "platform/media/fat_volume.h"
#include "platform/media/host_folder.h"

namespace drive_model {

std::array<Drive, dos_drive_count> drives;

namespace {

std::vector<std::string> notices_of_images;  // see machine::image_notices
std::vector<std::string> folders_of_notices;  // the folders ("DIR/") of the paths those name
// Why a commit lost changes, told on standard error at the end (the terminal is the
// program's until then); and whether any commit of the run lost them.
std::vector<std::string> commit_failures;
bool changes_lost = false;
char boot_letter = 0;         // the boot drive the PC reports (DOS 3305h), 0 for none
bool boot_config_sys = true;  // that PC reads a CONFIG.SYS

// The volume label a medium carries: given by label= for a folder, an image's own.
const std::string& medium_label(const Medium& medium, bool& has_label) {
    if (medium.kind == MediumKind::volume) {
        has_label = medium.volume->has_label;
        return medium.volume->label;
    }
    has_label = medium.has_label;
    return medium.label;
}

// After a change of diskette nothing of the old one is kept: the drive starts at its root.
void medium_changed(Drive& drive) { drive.current.clear(); }

// The medium last taken out of each drive (1 = first), so that a swap goes on from it.
int previous_medium[dos_drive_count] = {};

// The diskette drive the program last looked at for a diskette (0 = A), or -1.
int awaited_drive = -1;

void note_awaited(int drive) {
    if (drive >= 0 && drive < 2) awaited_drive = drive;
}

}  // namespace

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

}  // namespace drive_model

using namespace drive_model;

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

namespace machine {

void reset_drives() {
    close_all_files();
    commit_images();
    tell_commit_failures();
    changes_lost = false;
    notices_of_images.clear();
    folders_of_notices.clear();
    forget_host_directories();
    for (auto& drive : drives) drive = Drive{};
    std::fill(std::begin(previous_medium), std::end(previous_medium), 0);
    awaited_drive = -1;
    current_drive_index = 0;
    boot_letter = 0;
    boot_config_sys = true;
}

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

namespace {
Drive* changer(char letter) {
    int index = drive_index(letter);
    if (index < 0 || !drives[index].present || !drives[index].diskette) return nullptr;
    return &drives[index];
}
}  // namespace

int changer_swap(char letter) {
    Drive* drive = changer(letter);
    if (!drive || drive->media.empty()) return -1;
    int index = drive_index(letter);
    int from = drive->inserted >= 0 ? drive->inserted : previous_medium[index] - 1;
    drive->inserted = (from + 1) % static_cast<int>(drive->media.size());
    medium_changed(*drive);
    return 0;
}

int changer_back(char letter) {
    Drive* drive = changer(letter);
    if (!drive || drive->media.empty()) return -1;
    const int count = static_cast<int>(drive->media.size());
    int from = drive->inserted >= 0 ? drive->inserted : previous_medium[drive_index(letter)] - 1;
    if (from < 0) from = 0;
    drive->inserted = (from + count - 1) % count;
    medium_changed(*drive);
    return 0;
}

char awaited_diskette_drive() {
    if (awaited_drive >= 0 && drives[awaited_drive].present && drives[awaited_drive].diskette)
        return static_cast<char>('A' + awaited_drive);
    int changers = 0;
    char last_changer = 'A';
    for (int index = 0; index < 2; ++index)
        if (drives[index].present && drives[index].media.size() > 1) {
            ++changers;
            last_changer = static_cast<char>('A' + index);
        }
    if (changers == 1) return last_changer;
    return drives[0].present || !drives[1].present ? 'A' : 'B';
}

int changer_eject(char letter) {
    Drive* drive = changer(letter);
    if (!drive) return -1;
    if (drive->inserted >= 0) previous_medium[drive_index(letter)] = drive->inserted + 1;
    drive->inserted = -1;
    medium_changed(*drive);
    return 0;
}

int changer_insert(char letter, int number) {
    Drive* drive = changer(letter);
    if (!drive || number < 1 || number > static_cast<int>(drive->media.size())) return -1;
    drive->inserted = number - 1;
    medium_changed(*drive);
    return 0;
}

int changer_media_count(char letter) {
    const Drive* drive = changer(letter);
    return drive ? static_cast<int>(drive->media.size()) : -1;
}

std::string drive_status_line(bool count_first) {
    std::string line;
    for (int index = 0; index < 2; ++index) {
        const Drive& drive = drives[index];
        if (!drive.present) continue;
        if (!line.empty()) line += "  ";
        line += static_cast<char>('A' + index);
        line += ": ";
        if (drive.inserted < 0) {
            line += "no diskette";
            continue;
        }
        bool has_label = false;
        const std::string& label = medium_label(drive.media[drive.inserted], has_label);
        const std::string count = std::to_string(drive.inserted + 1) + " of " + std::to_string(drive.media.size());
        if (count_first && drive.media.size() > 1) line += count + " ";
        line += has_label ? label : "no label";
        if (!count_first && drive.media.size() > 1) line += " (" + count + ")";
    }
    return line;
}

void close_all_files() {
    close_all_streams();
    close_all_handles();
}

bool commit_images() {
    // Every volume of an image is checked before its store commits, for volumes of one
    // image share one store and one commit. C, whose start-up files may name the others,
    // comes last, in the order of one image's steps and of the images: nothing names what
    // is not there yet. A store already committed is left as it is.
    std::vector<std::size_t> order;
    for (std::size_t index = 0; index < drives.size(); ++index)
        if (index != 2) order.push_back(index);
    if (drives.size() > 2) order.push_back(2);
    for (std::size_t index : order)
        for (auto& medium : drives[index].media)
            if (medium.volume) check_before_commit(*medium.volume);
    for (std::size_t index : order)
        for (auto& medium : drives[index].media) {
            if (!medium.volume) continue;
            std::string why;
            StoreEnd end = finish_store(*medium.volume->store, why);
            const std::string drive = "minstall: " + medium.told_as + ": ";
            if (end == StoreEnd::lost) commit_failures.push_back(drive + why + "; the image keeps none of this run's changes");
            if (end == StoreEnd::unfinished) commit_failures.push_back(drive + why);
            if (end == StoreEnd::lost || end == StoreEnd::unfinished) changes_lost = true;
        }
    return !changes_lost;
}

void tell_commit_failures() {
    for (const std::string& line : commit_failures) std::fprintf(stderr, "%s\n", line.c_str());
    commit_failures.clear();
}

const std::vector<std::string>& image_notices() { return notices_of_images; }

std::string image_notices_in_brief() {
    // A folder within another goes after it.
    std::vector<std::string> folders = folders_of_notices;
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string text;
    for (const std::string& notice : notices_of_images) {
        std::string line = notice.starts_with("minstall: ") ? notice.substr(10) : notice;
        for (const std::string& folder : folders)
            for (std::size_t at = line.find(folder); at != std::string::npos; at = line.find(folder, at)) line.erase(at, folder.size());
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

void take_image_notices(std::string_view told_as, const std::string& image_path) {
    if (drive_model::store_notices.empty()) return;
    for (const std::string& notice : drive_model::store_notices)
        notices_of_images.push_back("minstall: " + std::string(told_as) + ": " + notice);
    drive_model::store_notices.clear();
    // The notices name the image as given and its log beside the file the path leads to.
    char* real = realpath(image_path.c_str(), nullptr);
    for (const std::string& path : {image_path, std::string(real ? real : "")})
        if (const std::size_t slash = path.rfind('/'); slash != std::string::npos) folders_of_notices.push_back(path.substr(0, slash + 1));
    free(real);
}

}  // namespace machine

int dos_disk_reset() {
    drive_model::flush_all_streams();
    return machine::commit_images() ? 0 : -1;
}
