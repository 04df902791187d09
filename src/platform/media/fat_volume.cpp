// FAT12 and FAT16 volumes reached by sectors, read and written as DOS leaves them: the boot
// sector and FAT checked whole at mount, directories and files found and changed in place,
// clusters taken from and given back to the FAT, every FAT copy written alike.
#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "platform/media/fat_volume.h"

namespace drive_model {

namespace {

// Mounting fills a FatVolume from the boot sector, keeps the FAT in memory and refuses the volume
// unless a walk of its directories finds sound chains. Callers then turn a path into a VolumeEntry
// with volume_locate and hand it to the calls that read, write, rename or delete, which follow the
// cluster chain through the in-memory FAT and reach data by byte offset. FAT changes go through
// fat_set, which also keeps free_clusters right. Directory number 0 stands for the root, which has
// a fixed run of sectors in place of a chain. A VolumeEntry names its slot by directory and
// number, so it is stale once that slot is freed.
constexpr std::size_t entry_bytes = 32;
constexpr std::uint8_t attribute_read_only = 0x01;
constexpr std::uint8_t attribute_label = 0x08;
constexpr std::uint8_t attribute_directory = 0x10;
constexpr std::uint8_t attribute_archive = 0x20;
// The value includes the label bit 0x08, so a test for a volume label has to rule out long-name
// pieces first.
constexpr std::uint8_t attribute_long_name = 0x0F;
constexpr std::uint8_t deleted_mark = 0xE5;
// The cluster count alone decides the FAT width. Clusters are numbered from 2, so 4084 of them end
// at 4085 (0xFF5), just short of the FAT12 bad mark 0xFF7; the FAT16 limit keeps the same distance
// from 0xFFF7.
constexpr std::uint32_t fat12_cluster_limit = 4085;
constexpr std::uint32_t fat16_cluster_limit = 65525;
constexpr std::uint32_t largest_cluster_bytes = 32768;  // DOS takes no larger clusters

using Slot = std::array<std::uint8_t, entry_bytes>;

// Built byte by byte, low byte first, so neither the host's byte order nor the alignment of p
// matters.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p) { return get16(p) | (static_cast<std::uint32_t>(get16(p + 2)) << 16); }
void set16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void set32(std::uint8_t* p, std::uint32_t v) {
    set16(p, v);
    set16(p + 2, v >> 16);
}

}  // namespace

// ----- Directory slots -----

std::string trimmed(const std::uint8_t* p, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// True for slots that hold a file or directory. Refusing a leading '.' keeps "." and ".." out of
// the walk in check_tree, which would otherwise claim a directory's clusters a second time and
// call them shared.
bool names_entry(const std::uint8_t* e) {
    return e[0] != 0 && e[0] != deleted_mark && e[0] != '.' && e[11] != attribute_long_name &&
           !(e[11] & attribute_label);
}

// Turns a raw slot into a FatEntry with the name in upper case and the dot put back: "README  TXT"
// becomes "README.TXT", and a blank extension adds no dot. It does not check the slot, so callers
// test names_entry first or pass a slot they have just built.
FatEntry decode_entry(const std::uint8_t* e) {
    std::uint8_t first[8];
    std::copy(e, e + 8, first);
    // A name that really begins with 0xE5 is kept on disk as 0x05, since 0xE5 there means deleted.
    // encode_name does the reverse.
    if (first[0] == 0x05) first[0] = deleted_mark;
    FatEntry entry;
    entry.name = trimmed(first, 8);
    std::string extension = trimmed(e + 8, 3);
    if (!extension.empty()) entry.name += "." + extension;
    dos_upper_in_place(entry.name);
    entry.attributes = e[11];
    entry.time = get16(e + 22);
    entry.date = get16(e + 24);
    entry.first_cluster = get16(e + 26);
    entry.size = get32(e + 28);
    return entry;
}

namespace {

// ----- The FAT -----

std::uint32_t end_mark(const FatVolume& v) { return v.fat_bits == 16 ? 0xFFFF : 0x0FFF; }
// A range, not one value: 0xFFF8 to 0xFFFF end a FAT16 chain, and 0xFF8 to 0xFFF a FAT12 one. This
// file writes only the highest, from end_mark.
bool is_end(const FatVolume& v, std::uint32_t x) { return x >= (v.fat_bits == 16 ? 0xFFF8u : 0x0FF8u); }
bool is_bad(const FatVolume& v, std::uint32_t x) { return x == (v.fat_bits == 16 ? 0xFFF7u : 0x0FF7u); }
// Entries 0 and 1 of the FAT describe no cluster, so a volume of 100 clusters numbers them 2 to
// 101. The bad and end marks lie above the highest number a volume can have, so they fail here
// too.
bool valid_cluster(const FatVolume& v, std::uint32_t n) { return n >= 2 && n < v.clusters + 2; }

// FAT12 packs two entries into three bytes. Entry 2 starts at byte 3 and is the low 12 bits of the
// word there; entry 3 starts at byte 4 and is the high 12 bits of its word. The index is not
// checked, so n must be an entry the kept FAT holds.
std::uint32_t fat_get(const FatVolume& v, std::uint32_t n) {
    if (v.fat_bits == 16) return get16(v.fat.data() + 2 * n);
    std::uint16_t w = get16(v.fat.data() + n + n / 2);
    return (n & 1) ? static_cast<std::uint32_t>(w >> 4) : static_cast<std::uint32_t>(w & 0x0FFF);
}

// Sets one FAT entry in memory and in every FAT copy of the volume.
bool fat_set(FatVolume& v, std::uint32_t n, std::uint32_t value) {
    std::uint32_t old = fat_get(v, n);
    std::size_t at = v.fat_bits == 16 ? 2 * n : n + n / 2;
    if (v.fat_bits == 16) {
        set16(v.fat.data() + at, value);
    } else {
        std::uint16_t w = get16(v.fat.data() + at);
        // A FAT12 word shares four bits with the neighbouring entry. An odd entry keeps the low
        // four, an even one the high four, or the neighbour's chain would be changed as well.
        w = (n & 1) ? static_cast<std::uint16_t>((w & 0x000F) | (value << 4))
                    : static_cast<std::uint16_t>((w & 0xF000) | (value & 0x0FFF));
        set16(v.fat.data() + at, w);
    }
    // The count moves only when an entry goes between free and used. Relinking a used cluster, as
    // when a chain grows or is cut, leaves it alone.
    if (old == 0 && value != 0) --v.free_clusters;
    if (old != 0 && value == 0) ++v.free_clusters;
    for (std::uint32_t copy = 0; copy < v.fat_count; ++copy) {
        // The byte position within the FAT is the same in each copy; only the starting sector
        // differs. Two bytes are written even for FAT12, as the entry spans both.
        std::uint64_t offset = v.base + (static_cast<std::uint64_t>(v.fat_sector) + copy * v.sectors_per_fat) * v.bytes_per_sector + at;
        if (!store_write(v.store, offset, std::span<const std::uint8_t>(v.fat.data() + at, 2))) return false;
    }
    return true;
}

// The clusters of a chain in order; false when it leaves the volume, meets a bad or free
// cluster, or loops.
bool chain(const FatVolume& v, std::uint32_t first, std::vector<std::uint32_t>& out) {
    out.clear();
    // First cluster 0 is how an empty file is stored, so an empty list is success here and not
    // damage.
    if (first == 0) return true;
    for (std::uint32_t n = first; !is_end(v, n); n = fat_get(v, n)) {
        // The end mark has already been ruled out by the loop, so a number outside the range means
        // a free, bad or stray entry. No sound chain can hold more clusters than the volume has,
        // so reaching that length means a loop.
        if (!valid_cluster(v, n) || out.size() >= v.clusters) return false;
        out.push_back(n);
    }
    return true;
}

// Gives a chain's clusters back to the FAT; a damaged chain is left as it is.
bool free_chain(FatVolume& v, std::uint32_t first) {
    std::vector<std::uint32_t> clusters;
    if (!chain(v, first, clusters)) return false;
    for (std::uint32_t n : clusters)
        if (!fat_set(v, n, 0)) return false;
    return true;
}

// A free cluster, searched from where the last one was found; 0 when the volume is full.
std::uint32_t find_free(FatVolume& v) {
    if (v.free_clusters == 0) return 0;
    for (std::uint32_t i = 0; i < v.clusters; ++i) {
        // The offset wraps round, so each cluster is tried once. With 100 clusters and next_free
        // at 101, the order is 101, 2, 3 and so on up to 100. next_free must be at least 2, or the
        // unsigned subtraction wraps.
        std::uint32_t n = 2 + (v.next_free - 2 + i) % v.clusters;
        if (fat_get(v, n) == 0) {
            // Only the starting point moves; the cluster stays free until fat_set marks it. A
            // second call before that goes on to a later cluster if there is one.
            v.next_free = n + 1 < v.clusters + 2 ? n + 1 : 2;
            return n;
        }
    }
    return 0;
}

// Data clusters start at number 2, hence n - 2. A smaller n would wrap and give a meaningless
// offset, so callers check the number first or take it from a chain.
std::uint64_t cluster_offset(const FatVolume& v, std::uint32_t n) {
    return v.base + (static_cast<std::uint64_t>(v.data_sector) + static_cast<std::uint64_t>(n - 2) * v.sectors_per_cluster) * v.bytes_per_sector;
}

bool zero_cluster(FatVolume& v, std::uint32_t n) {
    std::vector<std::uint8_t> zeros(v.cluster_bytes, 0);
    return store_write(v.store, cluster_offset(v, n), zeros);
}

// Adds a cluster to the end of a chain (its last cluster given, 0 for none). 0 when full.
std::uint32_t append_cluster(FatVolume& v, std::uint32_t last) {
    std::uint32_t n = find_free(v);
    // The new cluster gets its end mark before the old tail points to it, so a chain that has just
    // grown does not lead to an entry marked free.
    if (n == 0 || !fat_set(v, n, end_mark(v))) return 0;
    if (last != 0 && !fat_set(v, last, n)) return 0;
    return n;
}

// ----- Directories -----

std::uint64_t root_offset(const FatVolume& v) {
    return v.base + static_cast<std::uint64_t>(v.root_sector) * v.bytes_per_sector;
}

// The byte offset of slot in a directory (its clusters given; none for the root), or 0
// when the directory has no such slot.
std::uint64_t slot_offset(const FatVolume& v, const std::vector<std::uint32_t>& clusters, std::uint32_t dir,
                          std::uint32_t slot) {
    if (dir == 0) return slot < v.root_entries ? root_offset(v) + slot * entry_bytes : 0;
    // With 2048-byte clusters there are 64 slots in each, so slot 70 is the seventh slot of the
    // second cluster, 192 bytes in.
    std::uint32_t per_cluster = v.cluster_bytes / entry_bytes;
    if (slot / per_cluster >= clusters.size()) return 0;
    return cluster_offset(v, clusters[slot / per_cluster]) + (slot % per_cluster) * entry_bytes;
}

// The raw slots of a directory and its clusters; false when its chain is damaged or a
// sector cannot be read.
bool read_directory(FatVolume& v, std::uint32_t dir, std::vector<std::uint8_t>& raw, std::vector<std::uint32_t>& clusters) {
    clusters.clear();
    if (dir == 0) {
        raw.resize(v.root_entries * entry_bytes);
        return store_read(v.store, root_offset(v), raw);
    }
    if (!valid_cluster(v, dir) || !chain(v, dir, clusters)) return false;
    raw.resize(clusters.size() * v.cluster_bytes);
    for (std::size_t i = 0; i < clusters.size(); ++i)
        if (!store_read(v.store, cluster_offset(v, clusters[i]),
                        std::span<std::uint8_t>(raw.data() + i * v.cluster_bytes, v.cluster_bytes)))
            return false;
    return true;
}

bool read_slot(FatVolume& v, std::uint32_t dir, std::uint32_t slot, Slot& out) {
    std::vector<std::uint32_t> clusters;
    if (dir != 0 && !chain(v, dir, clusters)) return false;
    std::uint64_t at = slot_offset(v, clusters, dir, slot);
    return at != 0 && store_read(v.store, at, out);
}

// The chain is walked afresh for each slot, so the offset is right even when the directory has
// just grown.
bool write_slot(FatVolume& v, std::uint32_t dir, std::uint32_t slot, const Slot& e) {
    std::vector<std::uint32_t> clusters;
    if (dir != 0 && !chain(v, dir, clusters)) return false;
    std::uint64_t at = slot_offset(v, clusters, dir, slot);
    return at != 0 && store_write(v.store, at, e);
}

// "NAME.EXT" as the 11 bytes of a slot.
void encode_name(std::string_view name, std::uint8_t* out) {
    std::fill(out, out + 11, ' ');
    std::size_t dot = name.find('.');
    // Without a dot, find returns npos, the largest value, so min falls back to the name length
    // limit.
    std::string_view base = name.substr(0, std::min(dot, name_chars));
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    std::copy(base.begin(), base.end(), out);
    std::copy(extension.begin(), extension.begin() + static_cast<std::ptrdiff_t>(std::min(extension.size(), extension_chars)), out + 8);
    if (out[0] == deleted_mark) out[0] = 0x05;
}

// The date and time DOS stamps on what it writes now.
void stamp_now(std::uint16_t& date, std::uint16_t& time) {
    int day = 1, month = 1, year = 1980;
    dos_get_date(day, month, year);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Years count from 1980 in the top seven bits: 17 March 1994 is (14 << 9) | (3 << 5) | 17 =
    // 0x1C71.
    date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    // Seconds are stored halved to fit five bits, so 13:45:30 becomes (13 << 11) | (45 << 5) | 15
    // = 0x6DAF, and an odd second is rounded down.
    time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

// Marks a slot free, and the long-name pieces just before it that belong to it.
bool free_slot(FatVolume& v, std::uint32_t dir, std::uint32_t slot) {
    Slot e{};
    if (!read_slot(v, dir, slot, e)) return false;
    e[0] = deleted_mark;
    if (!write_slot(v, dir, slot, e)) return false;
    // Long-name pieces sit directly before their short slot, so the walk goes backwards and stops
    // at the first slot that is something else, already deleted, or unreadable. The main slot is
    // done by then, so a failed read here does not fail the call.
    while (slot > 0 && read_slot(v, dir, --slot, e) && e[11] == attribute_long_name && e[0] != deleted_mark) {
        e[0] = deleted_mark;
        if (!write_slot(v, dir, slot, e)) return false;
    }
    return true;
}

// A free slot of a directory, a subdirectory growing by a zeroed cluster when it is full.
bool take_slot(FatVolume& v, std::uint32_t dir, std::uint32_t& slot) {
    std::vector<std::uint8_t> raw;
    std::vector<std::uint32_t> clusters;
    if (!read_directory(v, dir, raw, clusters)) return false;
    std::uint32_t count = static_cast<std::uint32_t>(raw.size() / entry_bytes);
    for (slot = 0; slot < count; ++slot) {
        std::uint8_t mark = raw[slot * entry_bytes];
        if (mark == deleted_mark) return true;
        if (mark == 0) {
            // What follows the end mark stays behind an end mark.
            if (slot + 1 < count && raw[(slot + 1) * entry_bytes] != 0) {
                Slot next{};
                if (!write_slot(v, dir, slot + 1, next)) return false;
            }
            return true;
        }
    }
    if (dir == 0) return false;  // the root directory has a fixed size
    std::uint32_t added = append_cluster(v, clusters.back());
    // The zeros make the rest of the new cluster read as the end of the directory; old data there
    // would be taken for entries.
    if (added == 0 || !zero_cluster(v, added)) return false;
    slot = count;
    return true;
}

bool entry_slot(FatVolume& v, const VolumeEntry& file, Slot& e) { return read_slot(v, file.directory, file.slot, e); }

// Writes an entry's size, first cluster and stamp back into its slot.
bool store_entry(FatVolume& v, const VolumeEntry& file) {
    Slot e{};
    if (!entry_slot(v, file, e)) return false;
    e[11] = file.entry.attributes;
    set16(e.data() + 22, file.entry.time);
    set16(e.data() + 24, file.entry.date);
    set16(e.data() + 26, file.entry.first_cluster);
    set32(e.data() + 28, file.entry.is_directory() ? 0 : file.entry.size);
    return write_slot(v, file.directory, file.slot, e);
}

// True when directory dir is ancestor or lies below it (found through the ".." slots).
bool lies_within(FatVolume& v, std::uint32_t dir, std::uint32_t ancestor) {
    for (std::uint32_t steps = 0; steps <= v.clusters; ++steps) {
        if (dir == ancestor) return true;
        if (dir == 0) return false;
        Slot dots{};
        if (!read_slot(v, dir, 1, dots) || dots[0] != '.' || dots[1] != '.') return true;  // unsure: refuse
        dir = get16(dots.data() + 26);
    }
    return true;
}

// ----- Mounting -----

// Reads and checks the boot sector and FAT of the volume at place; false with a reason.
bool load_volume(FatVolume& v, const VolumePlace& place, std::string& reason) {
    std::array<std::uint8_t, store_sector_bytes> b{};
    if (place.bytes < store_sector_bytes || !store_read(v.store, place.offset, b)) {
        reason = "its boot sector cannot be read";
        return false;
    }
    if (!looks_like_boot_sector(b)) {
        reason = "no FAT boot sector";
        return false;
    }
    v.base = place.offset;
    v.bytes_per_sector = get16(&b[11]);
    v.sectors_per_cluster = b[13];
    v.cluster_bytes = v.bytes_per_sector * v.sectors_per_cluster;
    std::uint32_t reserved = get16(&b[14]);
    v.fat_count = b[16];
    v.root_entries = get16(&b[17]);
    // The 16-bit sector count is used unless it is 0; larger volumes put theirs in the 32-bit
    // field.
    v.total_sectors = get16(&b[19]) ? get16(&b[19]) : get32(&b[32]);
    v.sectors_per_fat = get16(&b[22]);
    // FAT32 keeps its FAT size in another field and leaves this one 0, so a zero tells it apart.
    if (v.sectors_per_fat == 0) {
        reason = "a FAT32 volume, which this DOS cannot read";
        return false;
    }
    if (v.cluster_bytes > largest_cluster_bytes || v.fat_count > 4 || v.root_entries == 0 || v.total_sectors == 0) {
        reason = "its boot sector holds impossible values";
        return false;
    }
    if (static_cast<std::uint64_t>(v.total_sectors) * v.bytes_per_sector > place.bytes) {
        reason = "the volume is larger than the room it has in the file";
        return false;
    }
    // Rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes, which is 14 sectors of
    // 512.
    std::uint32_t root_sectors = (v.root_entries * entry_bytes + v.bytes_per_sector - 1) / v.bytes_per_sector;
    v.fat_sector = reserved;
    v.root_sector = reserved + v.fat_count * v.sectors_per_fat;
    v.data_sector = v.root_sector + root_sectors;
    if (v.data_sector >= v.total_sectors) {
        reason = "its boot sector leaves no room for data";
        return false;
    }
    // Sectors left over after the last whole cluster are unused. A diskette of 2880 sectors with 1
    // reserved, two FATs of 9 and 14 root sectors has data from sector 33, so 2847 one-sector
    // clusters and a 12-bit FAT.
    v.clusters = (v.total_sectors - v.data_sector) / v.sectors_per_cluster;
    v.total_bytes = static_cast<std::uint64_t>(v.total_sectors) * v.bytes_per_sector;
    if (v.clusters == 0 || v.clusters >= fat16_cluster_limit) {
        reason = "its cluster count fits neither FAT12 nor FAT16";
        return false;
    }
    v.fat_bits = v.clusters < fat12_cluster_limit ? 12 : 16;
    // Two more entries than clusters are needed, for entries 0 and 1. FAT12 takes a byte and a
    // half each, rounded up: 2847 clusters need (2849 * 3 + 1) / 2 = 4274 bytes, which fits in 9
    // sectors of 512.
    std::uint64_t fat_needed = v.fat_bits == 16 ? (v.clusters + 2) * 2ull : ((v.clusters + 2) * 3ull + 1) / 2;
    if (static_cast<std::uint64_t>(v.sectors_per_fat) * v.bytes_per_sector < fat_needed) {
        reason = "its FAT is too small for its clusters";
        return false;
    }
    // Only the part of the FAT that has clusters is kept (plus the byte a FAT12 pair needs).
    v.fat.assign(static_cast<std::size_t>(fat_needed) + 1, 0);
    if (!store_read(v.store, v.base + static_cast<std::uint64_t>(v.fat_sector) * v.bytes_per_sector,
                    std::span<std::uint8_t>(v.fat.data(), static_cast<std::size_t>(fat_needed)))) {
        reason = "its FAT cannot be read";
        return false;
    }
    if (v.fat[0] != b[21] || b[21] < 0xF0) {
        reason = "its FAT does not begin with the media byte";
        return false;
    }
    // Counts the free clusters and checks each link by itself. Whether the links form sound chains
    // is left to check_tree. A bad mark is accepted as an entry's value, though a chain that runs
    // into one is refused.
    for (std::uint32_t n = 2; n < v.clusters + 2; ++n) {
        std::uint32_t x = fat_get(v, n);
        if (x == 0) {
            ++v.free_clusters;
        } else if (!is_end(v, x) && !is_bad(v, x) && !valid_cluster(v, x)) {
            reason = x == 1 || x > (v.fat_bits == 16 ? 0xFFEFu : 0x0FEFu) ? "its FAT holds impossible values"
                                                                        : "a cluster chain leaves the volume";
            return false;
        }
    }
    return true;
}

// Walks every directory from the root: each chain must stay on the volume, end, and own
// its clusters alone; each file must fit its chain. Finds the label. false with a reason.
bool check_tree(FatVolume& v, std::string& reason) {
    std::vector<std::uint8_t> owned(v.clusters + 2, 0);
    auto claim = [&](std::uint32_t first, std::vector<std::uint32_t>& clusters) {
        clusters.clear();
        // Each number is checked before it indexes owned or the FAT. The marks in owned stay for
        // the whole walk, so one test finds both a loop and two owners.
        for (std::uint32_t n = first; !is_end(v, n); n = fat_get(v, n)) {
            if (!valid_cluster(v, n)) {
                reason = "a cluster chain leaves the volume";
                return false;
            }
            if (owned[n]) {
                reason = "a cluster chain loops or is shared by two files";
                return false;
            }
            owned[n] = 1;
            clusters.push_back(n);
        }
        return true;
    };
    std::vector<std::uint32_t> pending = {0};
    std::vector<std::uint8_t> raw;
    std::vector<std::uint32_t> clusters;
    while (!pending.empty()) {
        std::uint32_t dir = pending.back();
        pending.pop_back();
        // The directory is claimed before it is read, so a ring of directories is refused rather
        // than walked again.
        if (dir != 0 && !claim(dir, clusters)) return false;
        if (!read_directory(v, dir, raw, clusters)) {
            if (dir == 0) {
                reason = "its root directory cannot be read";
                return false;
            }
            continue;  // a sector that cannot be read fails when it is met
        }
        for (std::size_t at = 0; at + entry_bytes <= raw.size(); at += entry_bytes) {
            const std::uint8_t* e = raw.data() + at;
            if (e[0] == 0) break;
            if (dir == 0 && !v.has_label && e[0] != deleted_mark && e[11] != attribute_long_name &&
                (e[11] & attribute_label) && !(e[11] & attribute_directory)) {
                v.label = trimmed(e, label_chars);
                v.has_label = !v.label.empty();
            }
            if (!names_entry(e)) continue;
            FatEntry entry = decode_entry(e);
            if (entry.is_directory()) {
                if (!valid_cluster(v, entry.first_cluster)) {
                    reason = "a directory's cluster lies outside the volume";
                    return false;
                }
                pending.push_back(entry.first_cluster);
                continue;
            }
            std::vector<std::uint32_t> file_clusters;
            if (entry.first_cluster != 0 && !claim(entry.first_cluster, file_clusters)) return false;
            // A file may own more clusters than its size needs, but not fewer: 5000 bytes on two
            // 2048-byte clusters is refused, since 4096 is less. A file with no first cluster must
            // therefore have size 0.
            if (static_cast<std::uint64_t>(file_clusters.size()) * v.cluster_bytes < entry.size) {
                reason = "a file is longer than its cluster chain";
                return false;
            }
        }
    }
    return true;
}

bool mount_checked(FatVolume& v, const VolumePlace& place, std::string& reason) {
    return load_volume(v, place, reason) && check_tree(v, reason);
}

}  // namespace

std::shared_ptr<FatVolume> mount_hard_disk(const std::string& path, int partition, bool readonly, std::string& reason) {
    auto volume = std::make_shared<FatVolume>();
    VolumePlace place;
    // The order matters: the store must be open before a partition can be looked for, and place is
    // filled in before the volume is checked. Each step that fails stops the ones after it.
    if (open_file_store(volume->store, path, !readonly, reason) != 0 ||
        find_fat_volume(volume->store, partition, place, reason) != 0 || !mount_checked(*volume, place, reason))
        return nullptr;
    return volume;
}

std::shared_ptr<FatVolume> mount_memory_diskette(std::vector<std::uint8_t> bytes, std::vector<bool> missing,
                                                 std::string& reason) {
    auto volume = std::make_shared<FatVolume>();
    // The size is taken before the bytes are moved away, since a moved-from vector need not keep
    // its length.
    volume->store.size = bytes.size();
    volume->store.memory = std::move(bytes);
    volume->store.missing = std::move(missing);
    VolumePlace place{0, volume->store.size};
    if (!mount_checked(*volume, place, reason)) return nullptr;
    return volume;
}

// Tells two kinds of miss apart. A missing or unusable directory on the way gives -1; a missing
// last component gives 0 with found false and out.directory set to where it could be created. An
// empty path leaves the root in out, also with found false. Names are compared exactly with the
// upper-case decoded ones.
int volume_locate(FatVolume& v, const std::vector<std::string>& components, VolumeEntry& out, bool& found) {
    found = false;
    out = VolumeEntry{};
    out.entry.attributes = attribute_directory;  // the root
    std::uint32_t dir = 0;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint32_t> clusters;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (!read_directory(v, dir, raw, clusters)) return -1;
        bool last = i + 1 == components.size();
        bool here = false;
        for (std::size_t at = 0; at + entry_bytes <= raw.size() && raw[at] != 0; at += entry_bytes) {
            if (!names_entry(raw.data() + at)) continue;
            FatEntry entry = decode_entry(raw.data() + at);
            if (entry.name != components[i]) continue;
            out.entry = entry;
            out.directory = dir;
            out.slot = static_cast<std::uint32_t>(at / entry_bytes);
            here = true;
            break;
        }
        if (last) {
            found = here;
            if (!here) out = VolumeEntry{FatEntry{}, dir, 0};
            return 0;
        }
        if (!here || !out.entry.is_directory() || !valid_cluster(v, out.entry.first_cluster)) return -1;
        dir = out.entry.first_cluster;
    }
    return 0;
}

// Returns the bytes read, cut at the end of the file, and 0 at or beyond it. A chain shorter than
// the size is a failure and not a short read.
int volume_read(FatVolume& v, const VolumeEntry& file, std::uint32_t position, std::span<char> out) {
    if (position >= file.entry.size) return 0;
    std::size_t wanted = std::min<std::size_t>(out.size(), file.entry.size - position);
    std::vector<std::uint32_t> clusters;
    if (!chain(v, file.entry.first_cluster, clusters)) return volume_failed;
    std::size_t done = 0;
    while (done < wanted) {
        std::uint64_t at = position + done;
        std::size_t index = static_cast<std::size_t>(at / v.cluster_bytes);
        if (index >= clusters.size()) return volume_failed;
        std::size_t within = static_cast<std::size_t>(at % v.cluster_bytes);
        std::size_t take = std::min<std::size_t>(wanted - done, v.cluster_bytes - within);
        // Clusters that follow each other on the volume are one read.
        while (done + take < wanted && index + 1 < clusters.size() && clusters[index + 1] == clusters[index] + 1) {
            ++index;
            take = std::min<std::size_t>(wanted - done, take + v.cluster_bytes);
        }
        auto bytes = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()) + done, take);
        // index may have moved on to the end of the run, so the cluster the read starts in is
        // worked out again from at.
        if (!store_read(v.store, cluster_offset(v, clusters[static_cast<std::size_t>(at / v.cluster_bytes)]) + within, bytes))
            return v.store.fd < 0 ? volume_unreadable : volume_failed;
        done += take;
    }
    return static_cast<int>(done);
}

// Grows the chain first, then writes the data, then the slot, and updates file so the caller can
// go on using it. Returns the bytes written, which are fewer than asked, or 0, when the volume
// fills up.
int volume_write(FatVolume& v, VolumeEntry& file, std::uint32_t position, std::span<const char> data) {
    if (!v.store.writable || file.entry.is_directory()) return volume_failed;
    if (position > file.entry.size) {
        // Past the end: the gap is filled with zeros first.
        std::vector<char> zeros(position - file.entry.size, 0);
        // Starts exactly at the current end, so this call cannot recurse further. If the zeros do
        // not all fit, the gap stays partly filled and nothing of data is written.
        int put = volume_write(v, file, file.entry.size, zeros);
        if (put < 0) return put;
        if (static_cast<std::size_t>(put) < zeros.size()) return 0;
    }
    std::vector<std::uint32_t> clusters;
    if (!chain(v, file.entry.first_cluster, clusters)) return volume_failed;
    // A FAT size field has 32 bits, so the write is cut where the file would pass 0xFFFFFFFF
    // bytes.
    std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(position) + data.size(), 0xFFFFFFFFu);
    std::uint64_t needed = (end + v.cluster_bytes - 1) / v.cluster_bytes;
    // As DOS on a full disk: only what fits in the free clusters is written.
    if (needed > clusters.size() + v.free_clusters) {
        needed = clusters.size() + v.free_clusters;
        end = std::min<std::uint64_t>(end, needed * v.cluster_bytes);
    }
    if (end <= position) return 0;
    while (clusters.size() < needed) {
        std::uint32_t added = append_cluster(v, clusters.empty() ? 0 : clusters.back());
        if (added == 0) return volume_failed;
        // An empty file has no chain to join, so its entry must take the first cluster. The slot
        // on the volume learns of it in store_entry below.
        if (clusters.empty()) file.entry.first_cluster = static_cast<std::uint16_t>(added);
        clusters.push_back(added);
    }
    std::size_t count = static_cast<std::size_t>(end - position);
    std::size_t done = 0;
    while (done < count) {
        std::uint64_t at = position + done;
        std::size_t within = static_cast<std::size_t>(at % v.cluster_bytes);
        std::size_t take = std::min<std::size_t>(count - done, v.cluster_bytes - within);
        auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()) + done, take);
        if (!store_write(v.store, cluster_offset(v, clusters[static_cast<std::size_t>(at / v.cluster_bytes)]) + within, bytes))
            return volume_failed;
        done += take;
    }
    // Overwriting inside the file must not shorten it, so the larger of the two ends is kept.
    file.entry.size = std::max<std::uint32_t>(file.entry.size, static_cast<std::uint32_t>(end));
    file.entry.attributes |= attribute_archive;
    stamp_now(file.entry.date, file.entry.time);
    if (!store_entry(v, file)) return volume_failed;
    return static_cast<int>(done);
}

// Only shortens; a larger size is refused, and growth is left to volume_write. The stamp stays as
// it was.
int volume_truncate(FatVolume& v, VolumeEntry& file, std::uint32_t size) {
    if (!v.store.writable || size > file.entry.size) return -1;
    std::vector<std::uint32_t> clusters;
    if (!chain(v, file.entry.first_cluster, clusters)) return -1;
    // Rounded up, so a partly used cluster is kept: 5000 bytes on 2048-byte clusters keep 3. Size
    // 0 keeps none, and the entry then loses its first cluster.
    std::size_t keep = (static_cast<std::uint64_t>(size) + v.cluster_bytes - 1) / v.cluster_bytes;
    if (keep < clusters.size()) {
        if (keep == 0) {
            // The last kept cluster gets its end mark before the ones behind it are freed, so the
            // shortened chain does not run on into free entries.
            file.entry.first_cluster = 0;
        } else if (!fat_set(v, clusters[keep - 1], end_mark(v))) {
            return -1;
        }
        for (std::size_t i = keep; i < clusters.size(); ++i)
            if (!fat_set(v, clusters[i], 0)) return -1;
    }
    file.entry.size = size;
    return store_entry(v, file) ? 0 : -1;
}

int volume_set_time(FatVolume& v, VolumeEntry& file, std::uint16_t date, std::uint16_t time) {
    if (!v.store.writable) return -1;
    file.entry.date = date;
    file.entry.time = time;
    return store_entry(v, file) ? 0 : -1;
}

// Makes an empty file: size 0 and no first cluster until something is written. It does not look
// for an entry with the same name, so the caller must rule that out first with volume_locate.
int volume_create(FatVolume& v, std::uint32_t directory, std::string_view name, VolumeEntry& out) {
    if (!v.store.writable) return -1;
    std::uint32_t slot = 0;
    if (!take_slot(v, directory, slot)) return -1;
    Slot e{};
    encode_name(name, e.data());
    e[11] = attribute_archive;
    std::uint16_t date = 0, time = 0;
    stamp_now(date, time);
    set16(e.data() + 22, time);
    set16(e.data() + 24, date);
    if (!write_slot(v, directory, slot, e)) return -1;
    out = VolumeEntry{decode_entry(e.data()), directory, slot};
    return 0;
}

int volume_make_directory(FatVolume& v, std::uint32_t directory, std::string_view name) {
    if (!v.store.writable) return -1;
    // Taken before the slot, so a full volume is noticed while the parent directory is still
    // unchanged.
    std::uint32_t cluster = append_cluster(v, 0);
    if (cluster == 0) return -1;
    VolumeEntry made;
    // The cluster is zeroed before an entry points to it, so the new directory reads as empty and
    // not as old data.
    if (!zero_cluster(v, cluster) || volume_create(v, directory, name, made) != 0) {
        fat_set(v, cluster, 0);  // the cluster goes back: nothing was made
        return -1;
    }
    // volume_create made an ordinary file slot; this turns it into a directory with a first
    // cluster.
    made.entry.attributes = attribute_directory;
    made.entry.first_cluster = static_cast<std::uint16_t>(cluster);
    if (!store_entry(v, made)) return -1;
    // "." and "..": the directory itself and its parent (0 for the root).
    Slot dot{};
    encode_name("", dot.data());
    dot[0] = '.';
    dot[11] = attribute_directory;
    set16(dot.data() + 22, made.entry.time);
    set16(dot.data() + 24, made.entry.date);
    set16(dot.data() + 26, cluster);
    Slot dots = dot;
    dots[1] = '.';
    // The parent link must be right, because lies_within climbs by it, and volume_rename rewrites
    // it when the directory moves.
    set16(dots.data() + 26, directory);
    return write_slot(v, cluster, 0, dot) && write_slot(v, cluster, 1, dots) ? 0 : -1;
}

// Deleted slots and the two dot slots do not count as content, and the end mark stops the search.
// The chain is freed before the slot, so a damaged chain leaves the entry where it was.
int volume_remove_directory(FatVolume& v, const VolumeEntry& entry) {
    if (!v.store.writable || !entry.entry.is_directory()) return -1;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint32_t> clusters;
    if (!read_directory(v, entry.entry.first_cluster, raw, clusters)) return -1;
    for (std::size_t at = 0; at + entry_bytes <= raw.size() && raw[at] != 0; at += entry_bytes)
        if (raw[at] != deleted_mark && raw[at] != '.') return -1;  // not empty
    return free_chain(v, entry.entry.first_cluster) && free_slot(v, entry.directory, entry.slot) ? 0 : -1;
}

int volume_delete(FatVolume& v, const VolumeEntry& entry) {
    if (!v.store.writable || entry.entry.is_directory() || (entry.entry.attributes & attribute_read_only)) return -1;
    // An empty file passes too, because free_chain takes first cluster 0 as a chain with nothing
    // to free.
    return free_chain(v, entry.entry.first_cluster) && free_slot(v, entry.directory, entry.slot) ? 0 : -1;
}

// The raw slot is copied and only its name changed, so size, stamp and first cluster go along and
// no data moves. It does not check whether the new name is taken in the target directory; the
// caller must.
int volume_rename(FatVolume& v, const VolumeEntry& from, std::uint32_t directory, std::string_view name) {
    if (!v.store.writable) return -1;
    bool is_directory = from.entry.is_directory();
    if (is_directory && directory != from.directory && lies_within(v, directory, from.entry.first_cluster)) return -1;
    Slot e{};
    // Read before anything is freed, since the in-place branch below marks this slot deleted and
    // then writes the copy back over it.
    if (!entry_slot(v, from, e)) return -1;
    encode_name(name, e.data());
    std::uint32_t slot = 0;
    if (directory == from.directory) {
        // In place; long-name pieces of the old name would no longer match it.
        if (!free_slot(v, from.directory, from.slot)) return -1;
        return write_slot(v, from.directory, from.slot, e) ? 0 : -1;
    }
    // The new slot is written before the old one is freed, so if there is no room or the write
    // fails, the file keeps its old name.
    if (!take_slot(v, directory, slot) || !write_slot(v, directory, slot, e) || !free_slot(v, from.directory, from.slot))
        return -1;
    if (!is_directory) return 0;
    Slot dots{};
    if (!read_slot(v, from.entry.first_cluster, 1, dots)) return -1;
    // Slot 1 of a moved directory is "..", which still names the old parent until it is changed
    // here.
    set16(dots.data() + 26, directory);
    return write_slot(v, from.entry.first_cluster, 1, dots) ? 0 : -1;
}

// Gives from's content to the name of to: the slot of to takes over from's cluster and size, the
// old chain is freed and from's slot goes. The content stays in its clusters.
int volume_replace(FatVolume& v, const VolumeEntry& from, const VolumeEntry& to) {
    if (!v.store.writable || from.entry.is_directory() || to.entry.is_directory() ||
        (to.entry.attributes & attribute_read_only))
        return -1;
    if (from.directory == to.directory && from.slot == to.slot) return 0;
    Slot source{}, target{};
    std::vector<std::uint32_t> old_clusters;
    // The old chain is checked before the first write, so a damaged one stops the call with both
    // files as they were.
    if (!entry_slot(v, from, source) || !entry_slot(v, to, target) || !chain(v, to.entry.first_cluster, old_clusters))
        return -1;
    std::copy(target.begin(), target.begin() + 11, source.begin());  // to's name, from's content
    if (!write_slot(v, to.directory, to.slot, source)) return -1;
    // Freed only once the slot no longer points to it. If both entries start at the same cluster,
    // freeing would take away the content just kept.
    if (to.entry.first_cluster != from.entry.first_cluster && !free_chain(v, to.entry.first_cluster)) return -1;
    return free_slot(v, from.directory, from.slot) ? 0 : -1;
}

// The total covers data clusters only, not the boot sector, FATs or root: 2847 clusters of 512
// bytes give 1457664. Free space comes from the running count, so no FAT scan is needed.
void volume_space(const FatVolume& v, std::uint64_t& free, std::uint64_t& total, std::uint32_t& cluster) {
    cluster = v.cluster_bytes;
    total = static_cast<std::uint64_t>(v.clusters) * v.cluster_bytes;
    free = static_cast<std::uint64_t>(v.free_clusters) * v.cluster_bytes;
}

// No FAT has to be written out here, because fat_set puts each change on the volume as it makes
// it.
bool close_volume(FatVolume& v) { return finish_store(v.store); }

}  // namespace drive_model
