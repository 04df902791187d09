// FAT volumes reached by sectors: hard-disk images (an MBR partition or a bare volume)
// written in place under a rollback journal, and diskettes (raw images, ImageDisk files)
// held in memory, read-only. The media wing's door for the drive and file services.
// Internal to src/platform.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/media/drive_model.h"
#include "platform/media/log_index.h"

namespace drive_model {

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

// ----- Image stores (media/image_store.cpp, media/redo_log.cpp) -----
// The bytes behind one or more volumes. A file store never changes, during a run, a byte
// that a reader of the file system as it was could see: the blocks the run changes go to a
// redo log beside the image (PATH.journal), and reads see them there. Only blocks that lie
// wholly in clusters free when the run began (which no reader looks at) are written into
// the image at once. At the end of the run those are synced, the log is checked, sealed by
// a commit frame and made durable, then copied into the image and removed; a run that dies
// before the commit leaves the file system as it was, one that dies while copying is
// finished at the next open. The log is tied to its image (device, inode, size), to its own
// generation (a random salt every frame carries, frames chained by checksum) and to each
// block's content before the run. A memory store holds a diskette read whole into memory;
// some of its sectors may fail to read.
constexpr std::size_t store_block_bytes = 4096;
constexpr std::size_t store_sector_bytes = 512;

struct VhdLayout;
struct ImageStore {
    int fd = -1;                 // the image file; -1 for a memory store
    std::string path;            // symbolic links resolved
    std::string journal_path;    // the redo log: PATH.journal
    int journal_fd = -1;
    bool writable = false;
    bool failed = false;         // a write to the log failed: the run's changes cannot be kept
    bool read_failed = false;    // a read failed during the run: its changes are not kept
    std::string unclean;         // why the volumes are not fit to commit ("" when they are)
    bool finished = false;       // finish_store has run
    int read_error = 0;          // the DOS critical error of the last read that failed
    std::uint64_t size = 0;          // the bytes of the disk (of a VHD: the disk it holds)
    std::uint64_t file_bytes = 0;    // of the image file as this run has it (a dynamic VHD grows)
    std::uint64_t opened_bytes = 0;  // of the image file when it was opened
    std::shared_ptr<VhdLayout> vhd;  // the VHD the disk is held in, or none for a raw image
    std::uint64_t device = 0, inode = 0;
    std::vector<std::uint8_t> memory;         // a memory store's bytes
    std::vector<std::uint8_t> sector_errors;  // a memory store's sectors: 0, or the DOS error a read raises
    struct Dirty {
        std::vector<std::uint8_t> bytes;
        std::uint64_t before = 0;  // checksum of the block's bytes in the image
    };
    std::unordered_map<std::uint64_t, Dirty> dirty;  // block: its new bytes, not yet logged
    LogIndex logged;  // the blocks in the log: where their newest bytes are, their checksums
    std::uint64_t salt = 0;
    std::uint64_t chain = 0;        // checksum of the log so far
    std::uint64_t log_end = 0;      // bytes of the log written
    std::uint64_t log_reserved = 0; // bytes of the log set aside on the host
    std::uint64_t frames = 0;       // block frames in the log
    // A bit per block of the image file: blocks in clusters free when the run began (direct),
    // and blocks some volume or partition table holds (pinned). A block that is direct and
    // not pinned is written in place for the whole run, never logged.
    std::vector<std::uint64_t> direct, pinned;
    std::vector<std::uint64_t> reserved;  // direct blocks whose host space is set aside
    bool direct_written = false;    // bytes went into the image in place: synced before the seal
    struct Pending {
        std::uint64_t at = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Pending> pending;   // runs of bytes to be written in place, held to be few writes
    std::size_t pending_count = 0;  // of those runs, the ones in use
    // The image file as this run last saw it after its own changes (modified and changed
    // times, length): any other change is another program's.
    std::int64_t seen_modified_ns = 0, seen_changed_ns = 0;
    std::uint64_t seen_bytes = 0;
    bool writers_checked = false;   // other writers looked for before the first write in place
    std::string changed_by;         // why the image is no longer as this run left it ("" when it is)
    std::string marker_path;        // the marker that leads every name of the image to its log
    // The volumes of the image in the order their changes are committed, each with the step
    // (0 to 4, see CommitPart) at which a changed sector of it may take its new bytes.
    std::vector<struct CommitPart> commit_parts;
    ImageStore() = default;
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;
    ~ImageStore();
};

// A volume's part in the commit's order. Its steps, one after another: 0 what no reader of
// the file system as it was looks at (free clusters), 1 the FAT copies taking the run's
// clusters (with FSInfo's free count unknown), 2 the directory sectors that let go of
// entries, 3 every other changed sector (directories, boot area), 4 the FAT copies giving
// back clusters (and FSInfo made true). order gives the step of a sector's new bytes and,
// for a sector that takes bytes of its own at an earlier step, those bytes and that step.
struct CommitPart {
    std::uint64_t begin = 0, end = 0;  // the volume's bytes in the disk
    std::function<int(std::uint64_t disk_offset, std::span<const std::uint8_t> old_sector,
                      std::span<const std::uint8_t> new_sector, std::vector<std::uint8_t>& earlier, int& earlier_step)>
        order;
};
constexpr int commit_part_steps = 5;

// What opening file stores did with logs found beside their images (finished, set aside,
// dropped, left), one line each, since the caller last emptied it.
extern std::vector<std::string> store_notices;

// DOS critical errors a read of a store raises.
constexpr int store_error_data = 4;              // a sector recorded with a data error
constexpr int store_error_sector_not_found = 8;  // a sector that holds no data
constexpr int store_error_read_fault = 11;       // the host could not read the image

// The store of the image file at path, shared by every volume of this run on that file:
// opened, locked and recovered on its first use. nullptr with a reason.
std::shared_ptr<ImageStore> open_shared_store(const std::string& path, bool writable, std::string& reason);
// Opens an image file, taking a lock on it, finishing a committed log and setting aside
// or dropping any other log found beside it (told in store_notices). 0, or -1 with a reason.
int open_file_store(ImageStore& store, const std::string& path, bool writable, std::string& reason);
// Reads bytes at offset, the run's own changes included; false on a read error (then
// read_error tells which).
bool store_read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out);
// Changes bytes at offset, the host space for keeping them set aside first; false when
// the store cannot be written or the host has no room.
bool store_write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data);
// Moves the changes held in memory to the log.
bool store_flush(ImageStore& store);
// Before a run's first change: the blocks wholly within the bytes at offset (free clusters
// of a volume) are written in place from now on, unless pinned.
void store_mark_free(ImageStore& store, std::uint64_t offset, std::uint64_t bytes);
// Every block that the bytes at offset touch goes through the log for the whole run.
void store_pin(ImageStore& store, std::uint64_t offset, std::uint64_t bytes);
bool store_writes_in_place(const ImageStore& store, std::uint64_t block);
// What the end of a run did with a store's changes.
enum class StoreEnd { kept, nothing, lost, unfinished };
// The end of a run: the changes committed and copied into the image (kept), dropped after
// a failure (lost, with why), or committed but not yet all copied (unfinished: the next
// open finishes it). Only the first call acts; later ones give nothing.
StoreEnd finish_store(ImageStore& store, std::string& why);
void close_store(ImageStore& store);  // its changes dropped unless finished, its files closed
// False, with store.changed_by set, when another program changed the image file since this
// run last wrote it, or holds it open for writing.
bool store_unchanged_by_others(ImageStore& store);

// The image file's own bytes, below any VHD layer: what store_read and store_write come to
// for a raw image. Both stay within the file as the run has it (a dynamic VHD grows by the
// blocks it places past its end).
bool raw_read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out);
bool raw_write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data);
// A bit per block of the image file or the disk: one block's bit, and blocks first to end set.
bool store_bit(const std::vector<std::uint64_t>& bits, std::uint64_t block);
void store_set_bits(std::vector<std::uint64_t>& bits, std::uint64_t first, std::uint64_t end);
// store_mark_free and store_pin for bytes of the image file rather than of the disk.
void store_mark_file_free(ImageStore& store, std::uint64_t offset, std::uint64_t bytes);
void store_pin_file(ImageStore& store, std::uint64_t offset, std::uint64_t bytes);
// A block of the file past its length at open that no reader looks at: written in place,
// its host room already set aside.
void store_place_in_place(ImageStore& store, std::uint64_t block);

// ----- VHD images (media/vhd.cpp) -----
struct VhdLayout {
    bool dynamic = false;
    std::uint64_t disk_bytes = 0;           // the disk it holds (the footer's current size)
    std::uint64_t footer_at = 0;            // where the footer is: the file's last 512 bytes
    std::array<std::uint8_t, 512> footer{};
    std::uint64_t table_at = 0;             // dynamic: the block allocation table
    std::uint32_t block_bytes = 0;          // dynamic: data bytes of a block
    std::uint32_t bitmap_bytes = 0;         // dynamic: the sector bitmap before each block's data
    std::vector<std::uint32_t> table;       // dynamic: each block's first sector, or FFFFFFFFh
    // dynamic: a bit per 4 KiB block of the disk, for those in clusters free when the run
    // began and those some volume or partition table holds. A new block's data goes in place
    // where free and not pinned; the rest of it is logged.
    std::vector<std::uint64_t> disk_free, disk_pinned;
};
// What an image file is: 0 a raw image; 1 a fixed or dynamic VHD (vhd filled); -1 a format
// this program refuses (differencing VHD, qcow2, VDI, VMDK, a damaged VHD), with a reason that
// names it and says how to convert it.
int probe_disk_format(int fd, std::uint64_t file_bytes, VhdLayout& vhd, std::string& reason);
// True when the file at path is held in a disk format (VHD, qcow2, VDI, VMDK) rather than
// raw: whatever its size, it is a hard disk, refused by name when it is not a VHD.
bool is_disk_container(const std::string& path);
// The disk's bytes through the VHD: a dynamic disk's blocks are allocated as they are first
// written, past the file's end. false when the host has no room for a new block; a new
// block whose footer, bitmap or table entry cannot be written fails the store.
bool vhd_read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out);
bool vhd_write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data);
// A dynamic disk's store_mark_free (free) or store_pin: kept for the disk's blocks, and
// passed on to the file's bytes of the blocks allocated.
void vhd_mark(ImageStore& store, std::uint64_t offset, std::uint64_t bytes, bool free);
// After a dynamic disk's new blocks were dropped with the file cut back to its length at
// open: the table and footer place as they were.
void vhd_forget_growth(ImageStore& store);
// The file of a dynamic VHD that a run which did not end grew from opened_bytes to
// file_bytes, cut back when it is so (its footer at opened_bytes the same as its last, and a
// sound VHD to there). false, the file as it was, when it is not.
bool vhd_cut_back(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes);

// ----- Partition tables (media/partition_table.cpp) -----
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
// Mounts a raw FAT12 diskette image, read whole into memory, read-only.
std::shared_ptr<FatVolume> mount_raw_diskette(const std::string& path, std::string& reason);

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

// ----- ImageDisk diskettes (media/imd_image.cpp) -----
// Decodes an ImageDisk file into the sectors of a diskette of a PC format in
// order; sector_errors gives each sector 0, or the DOS error its read raises (no data
// recorded, or recorded with a data error). false with a reason.
bool decode_imd(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& sector_errors,
                std::string& reason);
// True when the file at path begins as an ImageDisk file does.
bool is_imd_file(const std::string& path);
std::shared_ptr<FatVolume> mount_imd_diskette(const std::string& path, std::string& reason);

}  // namespace drive_model
