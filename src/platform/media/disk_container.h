// Disk containers: a hard disk held in a file of an emulator's own format (a VHD, and the
// formats that follow it), read and written as the disk it holds, below the image store.
// A raw image has no container: the file is the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace media {

struct ImageStore;

// A stretch of the disk the file holds: bytes of the disk at disk_at, in the file at file_at.
struct HeldStretch {
    std::uint64_t file_at = 0, disk_at = 0, bytes = 0;
};

// The steps of a commit's copy that a container's own tables take, before the volumes' steps
// (counts, tables, map) or after them all (after): the counts that make a new place used
// (refcounts), then the tables that find those counts, then the map entries that name the
// new places, and last the counts of places no entry names any more.
constexpr int container_step_counts = 0, container_step_tables = 1, container_step_map = 2, container_step_after = 3;
constexpr int container_steps_before = 3;  // the first volume's steps begin after these

// One container format's map of the disk onto the file. Its reads and writes go to the file
// through raw_read and raw_write, so that every change a reader of the file could see goes
// through the store's journal. A container that allocates goes past the file's end, where no
// reader looks, keeps the file whole at every moment, and sends the metadata that names a
// new place (a table entry) through the journal with the file system's own changes.
class DiskContainer {
public:
    virtual ~DiskContainer() = default;
    virtual std::uint64_t disk_bytes() const = 0;
    virtual std::string_view format_name() const = 0;  // "dynamic VHD", for messages and listings
    // false on a read error (the file too short, a place the map cannot have).
    virtual bool read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // false when the host has no room for a new place, nothing changed; a failure after the
    // file began to grow fails the store (store.failed), the file still whole.
    virtual bool write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
    // store_mark_free (free) or store_pin for the disk's bytes at offset: kept for the places
    // not allocated yet, passed on (store_mark_file_free, store_pin_file) to the file's bytes
    // of those allocated.
    virtual void mark(ImageStore& store, std::uint64_t offset, std::uint64_t bytes, bool free) = 0;
    // After the run's growth was dropped, the file cut back to its length at open: the map as
    // it was at open.
    virtual void forget_growth(ImageStore& store) = 0;
    // Every stretch of the disk the file holds now, for the commit's order of steps.
    virtual std::vector<HeldStretch> held_stretches() const = 0;
    // Why this disk may be read but not written, in one line; "" when it may be written.
    virtual std::string write_refusal() const { return {}; }
    // The step (container_step_*) at which a changed sector of the file that holds none of
    // the disk's bytes (the container's own tables) takes its new bytes; for a sector that
    // takes bytes of its own at an earlier such step, those bytes and that step too.
    virtual int metadata_step(std::uint64_t file_offset, std::span<const std::uint8_t> old_sector,
                              std::span<const std::uint8_t> new_sector, std::vector<std::uint8_t>& earlier,
                              int& earlier_step) const {
        (void)file_offset, (void)old_sector, (void)new_sector, (void)earlier, (void)earlier_step;
        return container_step_map;
    }
};

// What the image file is: 0 a raw image; 1 a disk in a container (container set); -1 a file
// this program refuses, with a reason of one line that names its format and what is missing.
int open_disk_container(int fd, std::uint64_t file_bytes, std::unique_ptr<DiskContainer>& container, std::string& reason);
// The file of a container that a run which did not end grew from opened_bytes to file_bytes:
// cut back to opened_bytes when the file is a sound container there (what the run found at
// open). false, the file as it was, when it is not.
bool cut_back_container(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes);

}  // namespace media
