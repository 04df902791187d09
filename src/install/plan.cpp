// The diskette plan: which diskettes hold which component's archive pieces.
#include "install/catalogue.h"

std::uint32_t round_to_sectors(std::uint32_t n) { return n + 512 - (n % 512); }

// Walks the components in table order, carrying the current diskette and its free space from one
// row to the next, so reordering the table changes the plan.
void plan_diskettes() {
    // Diskette 1 also carries the installer, which must fit on it: the unsigned subtraction would
    // wrap.
    std::uint32_t space_left = disk_capacity - round_to_sectors(installer_size);
    std::uint16_t diskette_no = 1;
    const std::uint32_t capacity_kb = disk_capacity / 1024;

    for (auto& row : components) {
        row.first_diskette = diskette_no;
        const std::uint32_t left_kb = space_left / 1024;
        if (round_to_sectors(row.archive_size) <= space_left) {
            space_left -= round_to_sectors(row.archive_size);
            row.diskette_count = 1;
        } else {
            // The first piece fills the whole kilobytes left; the rest goes on later diskettes.
            const std::uint32_t rest_bytes = row.archive_size - left_kb * 1024;
            if (round_to_sectors(rest_bytes) <= disk_capacity) {
                row.diskette_count = 2;
                space_left = disk_capacity - round_to_sectors(rest_bytes);
            } else {
                const auto full_diskettes =
                    static_cast<std::uint16_t>(rest_bytes / (capacity_kb * 1024));
                // Two more for the opening piece and the tail: with 1000 KB diskettes, 300 KB left
                // and a 2500 KB archive, 2200 KB remain, giving 2 full diskettes, a 200 KB tail
                // and a count of 4.
                row.diskette_count = full_diskettes + 2;
                const std::uint32_t tail_bytes = rest_bytes - full_diskettes * capacity_kb * 1024;
                space_left = disk_capacity - round_to_sectors(tail_bytes);
            }
        }
        // The next component shares this one's last diskette, hence the minus 1: start 3, count 4
        // gives 6.
        diskette_no = diskette_no + row.diskette_count - 1;
        // An exactly filled diskette is left behind, else the next row would name it as its first.
        if (space_left == 0) {
            space_left = disk_capacity;
            ++diskette_no;
        }
    }
}
