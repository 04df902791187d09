// The component catalogue, the constants of the distribution set and the diskette plan.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct Component {
    std::string_view code;   // piece names begin with it; at most 4 characters
    std::string_view title;  // at most 32 characters
    std::uint32_t archive_size;    // bytes of the whole archive, all pieces together
    std::uint32_t installed_size;  // bytes the unpacked files take
    int selected;
    std::uint16_t first_diskette;  // written by plan_diskettes
    std::uint16_t diskette_count;  // diskettes, and pieces, of the component
};

constexpr int component_count = 5;
// Rows by role.
constexpr int system_row = 0;
constexpr int help_row = 1;
constexpr int example_row = 2;
constexpr int report_writer_row = 3;
constexpr int generator_row = 4;

extern std::array<Component, component_count> components;

// Files that show the system component is installed, relative to the home directory.
constexpr std::array<std::string_view, 4> marker_files = {
    "BIN\\MIVRA.EXE", "BIN\\MIVRA.HLF", "BIN\\MIVRA.HLT", "BIN\\MIVRA.HLX"};

constexpr std::uint32_t installer_size = 65812;  // the installer program file on diskette 1
constexpr std::uint32_t default_disk_capacity = 1213952;
extern std::uint32_t disk_capacity;  // bytes of one distribution diskette
extern std::string disk_type;        // "360", "720", "12M", "14M" or empty

// Sets disk_type from a source drive's total bytes (empty for any other figure).
void set_disk_type(std::uint32_t total_bytes);

// n + 512 - (n mod 512): a whole multiple of 512 still gains 512.
std::uint32_t round_to_sectors(std::uint32_t n);
// Lays the five archives out on diskettes of disk_capacity bytes, diskette 1 beginning
// with the installer program file; fills first_diskette and diskette_count of every row.
void plan_diskettes();
