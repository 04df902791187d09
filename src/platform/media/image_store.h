// The image store: the bytes behind the volumes of a hard-disk or diskette image, and the
// journal beside a hard-disk image that its changes go through until the end of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/media/disk_container.h"
#include "platform/media/journal_index.h"

namespace media {

// The bytes behind one or more volumes. A file store never changes, during a run, a byte
// that a reader of the file system as it was could see: the blocks the run changes go to a
// journal beside the image (PATH.journal), and reads see them there. Only blocks that lie
// wholly in clusters free when the run began (which no reader looks at) are written into
// the image at once. At the end of the run those are synced, the journal is checked, sealed by
// a commit frame and made durable, then copied into the image and removed; a run that dies
// before the commit leaves the file system as it was, one that dies while copying is
// finished at the next open. The journal is tied to its image (device, inode, size), to its own
// generation (a random salt every frame carries, frames chained by checksum) and to each
// block's content before the run. A memory store holds a diskette read whole into memory;
// some of its sectors may fail to read.
constexpr std::size_t store_block_bytes = 4096;
constexpr std::size_t store_sector_bytes = 512;
// n rounded up to a whole number of to (the layouts of the containers and the store).
constexpr std::uint64_t round_up(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

struct ImageStore {
    int fd = -1;                 // the image file; -1 for a memory store
    std::string path;            // symbolic links resolved
    std::string journal_path;    // the journal: PATH.journal
    int journal_fd = -1;
    bool writable = false;
    bool failed = false;         // a write to the journal failed: the run's changes cannot be kept
    bool read_failed = false;    // a read failed during the run: its changes are not kept
    std::string unclean;         // why the volumes are not fit to commit ("" when they are)
    bool finished = false;       // finish_store has run
    int read_error = 0;          // the DOS critical error of the last read that failed
    std::uint64_t size = 0;          // the bytes of the disk (of a container: the disk it holds)
    std::uint64_t file_bytes = 0;    // of the image file as this run has it (a container may grow)
    std::uint64_t opened_bytes = 0;  // of the image file when it was opened
    std::unique_ptr<DiskContainer> container;  // the format the disk is held in, or none for a raw image
    std::uint64_t device = 0, inode = 0;
    std::vector<std::uint8_t> memory;         // a memory store's bytes
    std::vector<std::uint8_t> sector_errors;  // a memory store's sectors: 0, or the DOS error a read raises
    struct Dirty {
        std::vector<std::uint8_t> bytes;
        std::uint64_t before = 0;  // checksum of the block's bytes in the image
    };
    std::unordered_map<std::uint64_t, Dirty> dirty;  // block: its new bytes, not yet journalled
    JournalIndex journalled;  // the blocks in the journal: where their newest bytes are, their checksums
    std::uint64_t salt = 0;
    std::uint64_t chain = 0;        // checksum of the journal so far
    std::uint64_t journal_end = 0;      // bytes of the journal written
    std::uint64_t journal_reserved = 0; // bytes of the journal set aside on the host
    std::uint64_t frames = 0;       // block frames in the journal
    // A bit per block of the image file: blocks in clusters free when the run began (direct),
    // and blocks some volume or partition table holds (pinned). A block that is direct and
    // not pinned is written in place for the whole run, never journalled.
    std::vector<std::uint64_t> direct, pinned;
    std::vector<std::uint64_t> reserved;  // direct blocks whose host space is set aside
    std::uint64_t held_from = 0, held_to = 0;  // blocks found held on the host (no hole) lately
    std::vector<std::uint64_t> placed;    // direct blocks written: the commit holds the image to them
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
    std::string marker_path;        // the marker that leads every name of the image to its journal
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

// What opening file stores did with journals found beside their images (finished, set aside,
// dropped, left), one line each, since the caller last emptied it.
extern std::vector<std::string> store_notices;

// DOS critical errors a read of a store raises.
constexpr int store_error_data = 4;              // a sector recorded with a data error
constexpr int store_error_sector_not_found = 8;  // a sector that holds no data
constexpr int store_error_read_fault = 11;       // the host could not read the image

// The store of the image file at path, shared by every volume of this run on that file:
// opened, locked and recovered on its first use. nullptr with a reason.
std::shared_ptr<ImageStore> open_shared_store(const std::string& path, bool writable, std::string& reason);
// Opens an image file, taking a lock on it, finishing a committed journal and setting aside
// or dropping any other journal found beside it (told in store_notices). 0, or -1 with a reason.
int open_file_store(ImageStore& store, const std::string& path, bool writable, std::string& reason);
// Reads bytes at offset, the run's own changes included; false on a read error (then
// read_error tells which).
bool store_read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out);
// Changes bytes at offset, the host space for keeping them set aside first; false when
// the store cannot be written or the host has no room.
bool store_write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data);
// Moves the changes held in memory to the journal.
bool store_flush(ImageStore& store);
// Before a run's first change: the blocks wholly within the bytes at offset (free clusters
// of a volume) are written in place from now on, unless pinned.
void store_mark_free(ImageStore& store, std::uint64_t offset, std::uint64_t bytes);
// Every block that the bytes at offset touch goes through the journal for the whole run.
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

// The image file's own bytes, below any container: what store_read and store_write come to
// for a raw image. Both stay within the file as the run has it (a container grows by the
// places it allocates past its end).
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

// A container's bit per 4 KiB unit of the disk (units begin phase bytes before the disk's
// 4 KiB boundaries) for those in clusters free when the run began and those some volume or
// partition table holds: a new place's data goes in at once where its unit is free and not
// pinned; the rest of it is journalled.
struct DiskUnits {
    std::vector<std::uint64_t> free, pinned;
    // The disk's bytes from offset to end: marked free (the units wholly within them) or
    // pinned (every unit they touch).
    void mark(std::uint64_t offset, std::uint64_t end, bool is_free, std::uint64_t phase = 0);
    bool in_place(std::uint64_t unit) const { return store_bit(free, unit) && !store_bit(pinned, unit); }
};

}  // namespace media
