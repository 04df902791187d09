// The changers of the diskette drives: the media loaded into A and B, swapped, ejected and
// inserted by the diskette keys, and the line that names what each holds.
#include "platform/dos.h"
#include "platform/dos/drives.h"
#include "platform/media/fat_volume.h"

namespace dos {

using namespace media;

namespace {

// After a change of diskette nothing of the old one is kept: the drive starts at its root.
void medium_changed(Drive& drive) { drive.current.clear(); }

// The medium last taken out of each drive (1 = first), so that a swap goes on from it.
int previous_medium[dos_drive_count] = {};

Drive* changer(char letter) {
    int index = drive_index(letter);
    if (index < 0 || !drives[index].present || !drives[index].diskette) return nullptr;
    return &drives[index];
}

}  // namespace

void forget_changers() { std::fill(std::begin(previous_medium), std::end(previous_medium), 0); }

}  // namespace dos

using namespace dos;

namespace machine {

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
    const int awaited_drive = awaited_drive_index();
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

}  // namespace machine
