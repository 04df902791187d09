// What the FAT units (fat_boot, fat_table, fat_directory, fat_mount, fat_files) share: the
// on-disk constants and little-endian fields, the FAT table and the directory slots.
// Internal to src/platform/media.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/fat_volume.h"

namespace drive_model::fat {

constexpr std::size_t entry_bytes = 32;
constexpr std::uint8_t attribute_read_only = 0x01;
constexpr std::uint8_t attribute_label = 0x08;
constexpr std::uint8_t attribute_directory = 0x10;
constexpr std::uint8_t attribute_archive = 0x20;
constexpr std::uint8_t attribute_long_name = 0x0F;
constexpr std::uint8_t deleted_mark = 0xE5;
constexpr std::uint32_t fat12_cluster_limit = 4085;
constexpr std::uint32_t fat16_cluster_limit = 65525;
constexpr std::uint32_t largest_cluster_bytes = 32768;  // DOS takes no larger clusters

using Slot = std::array<std::uint8_t, entry_bytes>;

inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const std::uint8_t* p) { return get16(p) | (static_cast<std::uint32_t>(get16(p + 2)) << 16); }
inline void set16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void set32(std::uint8_t* p, std::uint32_t v) {
    set16(p, v);
    set16(p + 2, v >> 16);
}

// ----- The FAT (media/fat_table.cpp) -----
inline std::uint32_t end_mark(const FatVolume& v) { return v.fat_bits == 16 ? 0xFFFF : 0x0FFF; }
inline bool is_end(const FatVolume& v, std::uint32_t x) { return x >= (v.fat_bits == 16 ? 0xFFF8u : 0x0FF8u); }
inline bool is_bad(const FatVolume& v, std::uint32_t x) { return x == (v.fat_bits == 16 ? 0xFFF7u : 0x0FF7u); }
inline bool valid_cluster(const FatVolume& v, std::uint32_t n) { return n >= 2 && n < v.clusters + 2; }
std::uint32_t fat_get(const FatVolume& v, std::uint32_t n);
// Sets one FAT entry in memory and in every FAT copy of the volume.
bool fat_set(FatVolume& v, std::uint32_t n, std::uint32_t value);
// The clusters of a chain in order; false when it leaves the volume, meets a bad or free
// cluster, or loops.
bool chain(const FatVolume& v, std::uint32_t first, std::vector<std::uint32_t>& out);
// Gives a chain's clusters back to the FAT; a damaged chain is left as it is.
bool free_chain(FatVolume& v, std::uint32_t first);
std::uint64_t cluster_offset(const FatVolume& v, std::uint32_t n);
bool zero_cluster(FatVolume& v, std::uint32_t n);
// Adds a cluster to the end of a chain (its last cluster given, 0 for none). 0 when full.
std::uint32_t append_cluster(FatVolume& v, std::uint32_t last);

// ----- Directories (media/fat_directory.cpp) -----
// The raw slots of a directory and its clusters; false when its chain is damaged or a
// sector cannot be read.
bool read_directory(FatVolume& v, std::uint32_t dir, std::vector<std::uint8_t>& raw, std::vector<std::uint32_t>& clusters);
bool read_slot(FatVolume& v, std::uint32_t dir, std::uint32_t slot, Slot& out);
bool write_slot(FatVolume& v, std::uint32_t dir, std::uint32_t slot, const Slot& e);
// "NAME.EXT" as the 11 bytes of a slot.
void encode_name(std::string_view name, std::uint8_t* out);
// The date and time DOS stamps on what it writes now.
void stamp_now(std::uint16_t& date, std::uint16_t& time);
// Marks a slot free, and the long-name pieces just before it that belong to it.
bool free_slot(FatVolume& v, std::uint32_t dir, std::uint32_t slot);
// A free slot of a directory, a subdirectory growing by a zeroed cluster when it is full.
bool take_slot(FatVolume& v, std::uint32_t dir, std::uint32_t& slot);
inline bool entry_slot(FatVolume& v, const VolumeEntry& file, Slot& e) { return read_slot(v, file.directory, file.slot, e); }
// Writes an entry's size, first cluster and stamp back into its slot.
bool store_entry(FatVolume& v, const VolumeEntry& file);
// True when directory dir is ancestor or lies below it (found through the ".." slots).
bool lies_within(FatVolume& v, std::uint32_t dir, std::uint32_t ancestor);

// ----- The boot sector (media/fat_boot.cpp) -----
// Reads and checks the boot sector and FAT of the volume at place; false with a reason.
bool load_volume(FatVolume& v, const VolumePlace& place, std::string& reason);

}  // namespace drive_model::fat
