// The drives of DOS: what each holds (a diskette drive a changer of media) and the medium a
// DOS call on one works with.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/media/medium.h"

namespace dos {

using namespace media;

struct Drive {
    bool present = false;
    bool diskette = false;
    std::vector<Medium> media;
    int inserted = -1;                    // index into media, -1 when the drive is empty
    std::vector<std::string> current;     // current directory, names from the root
};
extern std::array<Drive, dos_drive_count> drives;
int drive_index(char letter);  // 0 = A, either case; -1 for a character that is no drive letter

// The medium a DOS call on drive (0 = A) works with. nullptr when there is no such drive
// or the drive holds no medium: then the not-ready critical error has been raised.
Medium* medium_for_access(int drive);
// Puts a partition of a hard-disk image that holds no FAT volume into fixed-disk drive
// request.letter, as --disk letters one (dos/mount.cpp): 0, or 2 when the letter is taken.
int mount_unformatted(const machine::DriveRequest& request, machine::MountRefusal& refusal);
constexpr int dos_error_unknown_media = 7;  // the critical error of a drive DOS finds no BPB on
// For a call that writes: true when the medium is read-only, after raising the
// write-protect critical error; the call then fails.
bool refuse_write(int drive, const Medium& medium);
// The volume label a medium carries: given by label= for a folder, an image's own.
const std::string& medium_label(const Medium& medium, bool& has_label);
// The diskette drive (0 = A) the program last looked at for a diskette (a label searched
// for, a drive not ready), or -1; note_awaited notes one.
void note_awaited(int drive);
int awaited_drive_index();
void forget_drives();    // no drive at all, the current drive A, no boot drive (dos/drives.cpp)
void forget_changers();  // no medium taken out of a changer yet (dos/changers.cpp)

}  // namespace dos
