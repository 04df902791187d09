// FAT volumes reached by sectors through an image store: hard-disk images (an MBR partition
// or a bare volume) and diskettes (raw images, ImageDisk files) held in memory, read-only;
// their directory entries, mounting and checks, and the file operations on them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/media/image_store.h"

namespace media {

// ----- Directory entries (media/fat_directory.cpp) -----
struct FatEntry {
    std::string name;       // "NAME.EXT"
    std::uint8_t attributes = 0;
    std::uint16_t time = 0, date = 0;
    std::uint32_t first_cluster = 0;  // FAT32 keeps its upper half in the slot's bytes 20-21
    std::uint32_t size = 0;
    bool is_directory() const { return (attributes & 0x10) != 0; }
    bool is_read_only() const { return (attributes & 0x01) != 0; }
};

// The DOS date that what a volume writes is stamped with, given by the DOS wing whenever its
// date is set (the host's date at start, or --date); 1 January 1980 until then.
void set_stamp_date(int year, int month, int day);

// A directory entry of a volume and where it is kept.
struct VolumeEntry {
    FatEntry entry;
    std::uint32_t directory = 0;  // first cluster of the directory that holds it, 0 = the root
    std::uint32_t slot = 0;       // its 32-byte slot in that directory
    // Where the last read or write left off in the file's chain, as DOS keeps the current
    // cluster in the open file's entry: cluster number chain_index of the chain that starts
    // at chain_first is chain_cluster (0: none kept). It holds while the volume has freed no
    // cluster since (chain_frees).
    std::uint32_t chain_first = 0;
    std::uint32_t chain_index = 0;
    std::uint32_t chain_cluster = 0;
    std::uint64_t chain_frees = 0;
};

// ----- Directory slots (media/fat_directory.cpp), on volumes and diskette images alike -----
// n bytes of a slot with the blanks and NULs at their end left off.
std::string trimmed(const std::uint8_t* p, std::size_t n);
// True when a 32-byte slot names a file or a directory (not free, a long-name piece, a
// label, "." or "..").
bool names_entry(const std::uint8_t* slot);
// The entry a slot holds, its name as "NAME.EXT" in upper case.
FatEntry decode_entry(const std::uint8_t* slot);

// The whole of a regular file of min_bytes to max_bytes, as a diskette image is read
// (media/fat_mount.cpp); false with a reason.
bool read_diskette_file(const std::string& path, std::size_t min_bytes, std::size_t max_bytes,
                        std::vector<std::uint8_t>& out, std::string& reason);
// True when the file at path begins with start (a format's signature).
bool file_begins_with(const std::string& path, std::string_view start);
// A decoder of a diskette file of tracks (ImageDisk, TeleDisk) into the sectors of a PC
// diskette and the DOS error of each; false with a reason.
using DisketteDecoder = bool (*)(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& bytes,
                                 std::vector<std::uint8_t>& sector_errors, std::string& reason);

// ----- The volume (media/fat_mount.cpp mounts it, media/fat_files.cpp works on it) -----
struct FatVolume {
    std::shared_ptr<ImageStore> store;  // shared by the volumes of one image file
    std::uint64_t base = 0;              // byte offset of the boot sector in the store
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t sectors_per_cluster = 0;
    std::uint32_t cluster_bytes = 0;
    int fat_bits = 0;                    // 12, 16 or 32
    std::uint32_t fat_sector = 0;        // first sector of the first FAT
    std::uint32_t sectors_per_fat = 0;
    std::uint32_t fat_count = 0;
    std::uint32_t root_sector = 0;       // FAT12 and FAT16: the fixed root directory
    std::uint32_t root_entries = 0;
    std::uint32_t root_cluster = 0;      // FAT32: the first cluster of the root's chain
    std::uint32_t fsinfo_sector = 0;     // FAT32: its FSInfo sector, 0 when it has none usable
    std::uint32_t data_sector = 0;       // first sector of cluster 2
    std::uint32_t total_sectors = 0;
    std::uint32_t clusters = 0;          // data clusters, numbered 2 to clusters + 1
    std::uint64_t total_bytes = 0;       // of the volume
    std::vector<std::uint8_t> fat;       // the first FAT as on disk; every copy is written alike
    std::uint32_t free_clusters = 0;
    std::uint32_t next_free = 2;         // where the search for a free cluster starts
    std::uint64_t frees = 0;             // clusters given back so far: kept chain places older than this may be stale
    bool space_changed = false;          // FAT32: clusters were taken or given back this run
    std::string label;
    bool has_label = false;
    // Clusters taken in the FAT that no file held at the mount (lost ones, as a disk check finds
    // them), in order: a commit leaves them as they were and is not refused for them.
    std::vector<std::uint32_t> lost_at_mount;
    // The clusters in use at the mount, a bit each, and the values then of those among them
    // whose entries the run changed: the clusters of the file system as it was.
    std::vector<std::uint64_t> taken_at_mount;
    std::unordered_map<std::uint32_t, std::uint32_t> mount_values;
    // Files whose chain was longer than their size at the mount (first cluster, clusters), in
    // order: left so by a commit, as the clusters lost before it.
    std::vector<std::pair<std::uint32_t, std::size_t>> overlong_at_mount;
    // Directories read lately as read_directory gives them, kept while no FAT entry or
    // zeroed cluster touches their clusters; slot writes go through them. Each keeps, once a
    // name is looked up in it, the slot of every name before its end mark (the first slot
    // of a name that occurs twice), and the slot from which a free one is searched.
    struct CachedDirectory {
        bool valid = false;
        std::uint32_t dir = 0;  // its first cluster; 0 for a fixed root
        std::vector<std::uint8_t> raw;
        std::vector<std::uint32_t> clusters;
        bool indexed = false;    // names and end hold
        bool duplicates = false;  // a name occurs in two slots
        std::unordered_map<std::string, std::uint32_t> names;  // "NAME.EXT" to its slot
        std::uint32_t end = 0;   // the slot of the end mark, or the slot count
        std::uint32_t free_from = 0;  // no slot before it is free
    };
    std::array<CachedDirectory, 4> directories;
    std::size_t next_directory = 0;
};

// Mounts a hard-disk image: the volume that find_fat_volume finds, checked whole (boot
// sector, FAT, every cluster chain). nullptr with a reason when it is refused.
std::shared_ptr<FatVolume> mount_hard_disk(const std::string& path, int partition, bool readonly,
                                           std::string& reason);
// Mounts a diskette held in memory (decoded from another format), read-only.
std::shared_ptr<FatVolume> mount_memory_diskette(std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> sector_errors,
                                                 std::string& reason);
// Mounts the diskette file of tracks at path (of at most max_bytes), decoded, read-only.
std::shared_ptr<FatVolume> mount_decoded_diskette(const std::string& path, std::size_t max_bytes, DisketteDecoder decode,
                                                  std::string& reason);
// The PC diskette format of a file of tracks whose records reach that many cylinders, heads
// and sectors a track, with bytes and sector_errors made ready for its sectors (zeros, each
// "sector not found" until a record places it); nullptr with a reason when no format has that
// geometry.
struct DisketteFormat;
const DisketteFormat* track_file_format(int cylinders, int heads, int sectors, std::vector<std::uint8_t>& bytes,
                                        std::vector<std::uint8_t>& sector_errors, std::string& reason);
// Mounts a raw FAT12 diskette image, read whole into memory, read-only.
std::shared_ptr<FatVolume> mount_raw_diskette(const std::string& path, std::string& reason);
// The same for the bytes of such an image, read from elsewhere (a set archive).
std::shared_ptr<FatVolume> mount_raw_diskette_bytes(std::vector<std::uint8_t> bytes, std::string& reason);

// What volume calls give besides a count: a plain failure, or a sector that cannot be read
// (the caller raises the critical error the store's read_error names).
constexpr int volume_failed = -1;
constexpr int volume_unreadable = -2;

// The entry that names components (from the root down) and where it is kept; for a missing
// entry whose directory exists, found is false and directory tells that directory.
// -1 when a directory on the way is missing or damaged.
int volume_locate(FatVolume& volume, const std::vector<std::string>& components, VolumeEntry& out, bool& found);
// Reads and writes keep the file's place in its chain in file, so that reading or writing on
// from there walks no chain from its start.
int volume_read(FatVolume& volume, VolumeEntry& file, std::uint32_t position, std::span<char> out);
// Bytes written: fewer than asked when the volume fills, -1 on error. The entry's size
// and first cluster follow, in memory and on the volume.
int volume_write(FatVolume& volume, VolumeEntry& file, std::uint32_t position, std::span<const char> data);
int volume_truncate(FatVolume& volume, VolumeEntry& file, std::uint32_t size);
int volume_set_time(FatVolume& volume, VolumeEntry& file, std::uint16_t date, std::uint16_t time);
// The attributes of a file (read-only, hidden, system, archive); a directory stays one.
int volume_set_attributes(FatVolume& volume, VolumeEntry& file, std::uint8_t attributes);
// A new empty file named name in directory.
int volume_create(FatVolume& volume, std::uint32_t directory, std::string_view name, VolumeEntry& out);
int volume_make_directory(FatVolume& volume, std::uint32_t directory, std::string_view name);
int volume_remove_directory(FatVolume& volume, const VolumeEntry& entry);  // an empty one only
int volume_delete(FatVolume& volume, const VolumeEntry& entry);
// Moves an entry to a new name, in its directory or another one.
int volume_rename(FatVolume& volume, const VolumeEntry& from, std::uint32_t directory, std::string_view name);
// Moves the file from over the file to in one step: to takes from's content and stamp and
// keeps its attributes (with the archive bit), its old clusters are freed, and from's entry
// is gone.
int volume_replace(FatVolume& volume, const VolumeEntry& from, const VolumeEntry& to);
void volume_space(const FatVolume& volume, std::uint64_t& free, std::uint64_t& total, std::uint32_t& cluster);
// Before the end of a run commits a volume's store: FSInfo made true, then the volume
// checked (its FAT copies equal, every chain sound, no cluster taken that no file holds,
// the free count true); a volume that fails marks its store unclean, so that the run's
// changes to it are dropped.
void check_before_commit(FatVolume& volume);
// The volume's part in its store's commit order (after those given before it).
void add_commit_part(FatVolume& volume);

}  // namespace media
