// What the FAT units (fat_boot, fat_table, fat_directory, fat_mount, fat_files) share: the
// on-disk constants, the FAT table and the directory slots.
// Internal to src/platform/media.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/byte_order.h"
#include "platform/media/fat_volume.h"
#include "platform/media/partition_table.h"

namespace media::fat {

constexpr std::size_t entry_bytes = 32;
constexpr std::uint8_t attribute_read_only = 0x01;
constexpr std::uint8_t attribute_label = 0x08;
constexpr std::uint8_t attribute_directory = 0x10;
constexpr std::uint8_t attribute_archive = 0x20;
constexpr std::uint8_t attribute_long_name = 0x0F;
constexpr std::uint8_t deleted_mark = 0xE5;
constexpr std::uint32_t fat12_cluster_limit = 4085;
constexpr std::uint32_t fat16_cluster_limit = 65525;
constexpr std::uint32_t fat32_cluster_limit = 0x0FFFFFF5;  // clusters 2 to 0x0FFFFFF6
constexpr std::uint32_t fat32_entry_mask = 0x0FFFFFFF;     // the upper four bits are kept as found
constexpr std::uint32_t fsinfo_unknown = 0xFFFFFFFF;
constexpr std::size_t fsinfo_free_at = 488;  // FSInfo: the free count
constexpr std::size_t fsinfo_next_at = 492;  // FSInfo: where to look for a free cluster
constexpr std::uint32_t largest_cluster_bytes = 32768;  // DOS takes no larger clusters

using Slot = std::array<std::uint8_t, entry_bytes>;

using byte_order::le16;
using byte_order::le32;
using byte_order::put_le16;
using byte_order::put_le32;

// ----- The FAT (media/fat_table.cpp) -----
// The largest entry value of the volume's FAT: end marks lie just below it, and the bad mark below them.
inline std::uint32_t entry_max(const FatVolume& v) {
    return v.fat_bits == 32 ? fat32_entry_mask : v.fat_bits == 16 ? 0xFFFFu : 0x0FFFu;
}
inline std::uint32_t end_mark(const FatVolume& v) { return entry_max(v); }
inline bool is_end(const FatVolume& v, std::uint32_t x) { return x >= entry_max(v) - 7; }
inline bool is_bad(const FatVolume& v, std::uint32_t x) { return x == entry_max(v) - 8; }
inline bool valid_cluster(const FatVolume& v, std::uint32_t n) { return n >= 2 && n < v.clusters + 2; }
std::uint32_t fat_get(const FatVolume& v, std::uint32_t n);
// Sets entry n of a FAT's bytes (the upper four bits of a FAT32 entry kept).
void put_entry(std::vector<std::uint8_t>& fat, int fat_bits, std::uint32_t n, std::uint32_t value);
inline bool taken_at_mount(const FatVolume& v, std::uint32_t n) {
    return n / 64 < v.taken_at_mount.size() && ((v.taken_at_mount[n / 64] >> (n % 64)) & 1) != 0;
}
// Sets one FAT entry in memory and in every FAT copy of the volume. When a write fails the
// entry stays as it was, in memory and in every copy (or the volume is marked unsound).
bool fat_set(FatVolume& v, std::uint32_t n, std::uint32_t value);
// Marks the volume's store unfit to commit, with why (the first reason is kept).
void mark_unsound(FatVolume& v, std::string_view why);
// The clusters of a chain in order; false when it leaves the volume, meets a bad or free
// cluster, or loops.
bool chain(const FatVolume& v, std::uint32_t first, std::vector<std::uint32_t>& out);
// Gives a chain's clusters back to the FAT; a damaged chain is left as it is.
bool free_chain(FatVolume& v, std::uint32_t first);
std::uint64_t cluster_offset(const FatVolume& v, std::uint32_t n);
bool zero_cluster(FatVolume& v, std::uint32_t n);
// A free cluster, searched from where the last one was found (not taken); 0 when full.
std::uint32_t find_free(FatVolume& v);
// count free clusters in the order they are searched, none of them taken yet; false when
// the volume has fewer.
bool pick_free(FatVolume& v, std::uint32_t count, std::vector<std::uint32_t>& out);
// Takes free clusters onto the end of a chain (its last cluster given, 0 for none), in
// order. false when a write fails: the FAT is then as it was.
bool chain_clusters(FatVolume& v, std::uint32_t last, const std::vector<std::uint32_t>& added);
// Gives clusters that chain_clusters took back, the chain ending at last again; false (and
// the volume marked unsound) when that cannot be written.
bool unchain_clusters(FatVolume& v, std::uint32_t last, const std::vector<std::uint32_t>& added);
// Adds a cluster to the end of a chain (its last cluster given, 0 for none), zeroed before
// the FAT takes it. 0 when full or when a write fails.
std::uint32_t append_cluster(FatVolume& v, std::uint32_t last);

// ----- Directories (media/fat_directory.cpp) -----
// The first cluster a slot names: FAT32 keeps its upper half in bytes 20-21.
inline std::uint32_t entry_cluster(const FatVolume& v, const std::uint8_t* e) {
    return le16(e + 26) | (v.fat_bits == 32 ? static_cast<std::uint32_t>(le16(e + 20)) << 16 : 0);
}
inline void set_entry_cluster(const FatVolume& v, std::uint8_t* e, std::uint32_t cluster) {
    put_le16(e + 26, cluster);
    if (v.fat_bits == 32) put_le16(e + 20, cluster >> 16);
}
inline FatEntry decode_volume_entry(const FatVolume& v, const std::uint8_t* e) {
    FatEntry entry = decode_entry(e);
    entry.first_cluster = entry_cluster(v, e);
    return entry;
}
// The root directory has a fixed place and size on FAT12 and FAT16; on FAT32 it is a chain.
inline bool fixed_root(const FatVolume& v, std::uint32_t dir) { return dir == 0 && v.fat_bits != 32; }
inline std::uint32_t directory_cluster(const FatVolume& v, std::uint32_t dir) { return dir == 0 ? v.root_cluster : dir; }
// The raw slots of a directory and its clusters; false when its chain is damaged or a
// sector cannot be read.
bool read_directory(FatVolume& v, std::uint32_t dir, std::vector<std::uint8_t>& raw, std::vector<std::uint32_t>& clusters);
// The first slot before the directory's end mark whose entry is named name ("NAME.EXT"),
// found true when there is one; false when the directory cannot be read.
bool find_name(FatVolume& v, std::uint32_t dir, std::string_view name, std::uint32_t& slot, bool& found);
// A cluster's FAT entry or bytes change: directories kept in memory that hold it are read again.
void forget_directories_with(FatVolume& v, std::uint32_t cluster);
bool read_slot(FatVolume& v, std::uint32_t dir, std::uint32_t slot, Slot& out);
bool write_slot(FatVolume& v, std::uint32_t dir, std::uint32_t slot, const Slot& e);
// "NAME.EXT" as the 11 bytes of a slot.
void encode_name(std::string_view name, std::uint8_t* out);
// The date and time DOS stamps on what it writes now.
void stamp_now(std::uint16_t& date, std::uint16_t& time);
// A new slot's creation time (with its hundredths, byte 13), creation date, last-access
// date and time and date of writing set to now, as DOS 7 and mtools write them (bytes 13 to
// 19, 22 to 25; bytes 20 and 21 are FAT32's upper cluster half).
void stamp_created(std::uint8_t* e);
// Marks a slot free, and the long-name pieces just before it that belong to it.
bool free_slot(FatVolume& v, std::uint32_t dir, std::uint32_t slot);
// A free slot of a directory, a subdirectory growing by a zeroed cluster when it is full.
bool take_slot(FatVolume& v, std::uint32_t dir, std::uint32_t& slot);
inline bool entry_slot(FatVolume& v, const VolumeEntry& file, Slot& e) { return read_slot(v, file.directory, file.slot, e); }
// Writes an entry's size, first cluster and stamp back into its slot; with accessed, its
// last-access date becomes today, as DOS 7 keeps it when a file is written.
bool store_entry(FatVolume& v, const VolumeEntry& file, bool accessed = false);
// True when directory dir is ancestor or lies below it (found through the ".." slots).
bool lies_within(FatVolume& v, std::uint32_t dir, std::uint32_t ancestor);

// ----- The boot sector (media/fat_boot.cpp) -----
// Reads and checks the boot sector and FAT of the volume at place; false with a reason.
bool load_volume(FatVolume& v, const VolumePlace& place, std::string& reason);
// FAT32: the FSInfo sector's free count and next-free hint made true; true when there is
// nothing to write or it was written.
bool store_fsinfo(FatVolume& v);

}  // namespace media::fat
