// Partitions and disks: the MBR and the chain of the extended partition, and where a hard
// disk image's FAT volume lies.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/media/image_store.h"

namespace media {

struct VolumePlace {
    std::uint64_t offset = 0;  // byte offset of the volume's boot sector in the image
    std::uint64_t bytes = 0;   // room the partition (or the file) gives the volume
};
// A primary partition (numbered 1 to 4 by its entry) or a logical drive of an extended
// partition (5 and up in the order of the chains, as Linux numbers them).
struct DiskPartition {
    int number = 0;
    std::uint8_t type = 0;
    std::uint64_t first = 0;  // absolute sector
    std::uint64_t count = 0;  // sectors
    bool logical = false;
    bool active = false;      // a primary whose entry carries the boot flag
    int extended = 0;         // a logical drive: the number of the extended partition that holds it
    std::uint64_t record = 0; // a logical drive: the sector of the extended boot record that names it
};
struct DiskLayout {
    bool bare = false;                      // the file is one FAT volume, no table
    std::vector<DiskPartition> primaries;   // in entry order, empty entries left out
    // The logical drives of every extended partition (05h, 0Fh, 85h), in entry order and
    // each chain in its order.
    std::vector<DiskPartition> logicals;
    // Why a chain was not followed to its end: the extended partition's number, and why.
    std::vector<std::pair<int, std::string>> chain_faults;
};
// Reads the MBR and the chain of every extended partition. 0, or -1 with a reason when the
// primary table itself is unusable, the disk is a GPT disk, or a logical drive overlaps
// another, an extended boot record or a primary partition (a broken chain only ends its
// logical drives).
int read_disk_layout(ImageStore& store, DiskLayout& layout, std::string& reason);
bool is_extended_type(std::uint8_t type);  // 05h, 0Fh, 85h
bool is_dos_type(std::uint8_t type);       // a FAT volume's: 01h, 04h, 06h, 0Eh, 0Bh, 0Ch
// The drives DOS letters on one disk, as DOS 5 and later letter them by the rules of the
// first DOS that reads every type DOS meets on it (DOS 5 to 6.22: 01h, 04h, 06h and
// extended 05h; DOS 7.0 adds 0Eh and 0Fh; DOS 7.1 adds 0Bh and 0Ch): C is the active
// primary DOS partition, else the first; then the logical drives of the first extended
// partition of type 05h or 0Fh in chain order (one per extended boot record); then the
// other primary DOS partitions in entry order. Type 85h and further extended partitions
// are not read, as DOS does not read them.
struct DosLettering {
    const char* dos = "";               // whose rules: "DOS 5 to 6.22", "DOS 7.0", "DOS 7.1"
    int extended = 0;                   // the extended partition DOS reads, 0 = none
    std::vector<DiskPartition> drives;  // C first, at most 24
};
DosLettering dos_lettering(const DiskLayout& layout);
// What a disk holds, for messages: "partition 1 is of type 83h; partition 2 is an extended
// partition whose logical drives are 5 (06h), 6 (0Bh)".
std::string describe_disk(const DiskLayout& layout);
// Why a disk gives DOS no drive: "no FAT partition or logical drive that DOS reads: " and
// what it holds.
std::string no_dos_drive(const DiskLayout& layout);
// The partition numbered partition, or for 0 the drive DOS makes C (dos_lettering's first).
// 0, or -1 with a reason that names what the disk holds.
int choose_partition(const DiskLayout& layout, int partition, DiskPartition& chosen, std::string& reason);
// Where the FAT volume of a hard-disk image lies: the partition or logical drive numbered
// partition, or DOS's choice when partition is 0, or the whole file when it is a bare
// volume. 0, or -1 with a reason.
int find_fat_volume(ImageStore& store, int partition, VolumePlace& place, std::string& reason);
// True when a sector looks like the boot sector of a FAT volume (jump and sane BPB).
bool looks_like_boot_sector(std::span<const std::uint8_t> sector);

}  // namespace media
