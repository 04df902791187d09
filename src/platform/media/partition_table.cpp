// The partition table of a hard-disk image: its primary partitions, the logical drives of
// its extended partitions (chains of extended boot records, every slot of each record read,
// followed loop-safe and bounded), the drives DOS letters on it, and which of them holds
// the FAT volume that becomes a drive; or the whole file when the image is a bare FAT volume.
#include <array>
#include <unordered_set>

#include "platform/host/byte_order.h"
#include "platform/media/image_store.h"
#include "platform/media/partition_table.h"

namespace media {

namespace {

constexpr std::size_t table_offset = 446;
constexpr std::size_t entry_bytes = 16;
constexpr int slot_count = 4;
constexpr std::uint8_t active_flag = 0x80;
constexpr std::uint8_t gpt_guard_type = 0xEE;
// More records in one chain than letters after C would be of no use; a longer chain ends.
constexpr int record_limit = 23;
constexpr int dos_letter_count = 24;  // C to Z

using Sector = std::array<std::uint8_t, store_sector_bytes>;

std::string hex_byte(std::uint8_t v) {
    const char* digits = "0123456789ABCDEF";
    return std::string{digits[v >> 4], digits[v & 15]} + "h";
}

struct Slot {
    std::uint8_t flag = 0, type = 0;
    std::uint32_t first = 0, count = 0;  // as the entry gives them
    bool empty() const { return type == 0 || count == 0; }
};
Slot slot_of(const Sector& sector, int slot) {
    const std::uint8_t* e = sector.data() + table_offset + slot * entry_bytes;
    return {e[0], e[4], byte_order::le32(e + 8), byte_order::le32(e + 12)};
}

// The first DOS whose rules letter a type: DOS 5 to 6.22 read FAT12 and FAT16 (01h, 04h,
// 06h) in extended partitions of type 05h; DOS 7.0 adds the LBA types 0Eh and 0Fh; DOS 7.1
// adds FAT32 (0Bh, 0Ch). 0 for a type no DOS reads.
enum DosLevel { no_dos = 0, dos_5 = 1, dos_7 = 2, dos_71 = 3 };
DosLevel dos_level(std::uint8_t type) {
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x05: return dos_5;
    case 0x0E: case 0x0F: return dos_7;
    case 0x0B: case 0x0C: return dos_71;
    default: return no_dos;
    }
}
const char* dos_name(DosLevel level) {
    return level == dos_71 ? "DOS 7.1" : level == dos_7 ? "DOS 7.0" : "DOS 5 to 6.22";
}
bool is_dos_extended(std::uint8_t type) { return type == 0x05 || type == 0x0F; }

// A table's sector is read through the journal whatever a volume's FAT says of it.
bool read_sector(ImageStore& store, std::uint64_t sector, Sector& out) {
    if (sector >= store.size / store_sector_bytes) return false;
    store_pin(store, sector * store_sector_bytes, store_sector_bytes);
    return store_read(store, sector * store_sector_bytes, out);
}

bool overlap(std::uint64_t a, std::uint64_t a_count, std::uint64_t b, std::uint64_t b_count) {
    return a < b + b_count && b < a + a_count;
}

std::string type_list(const std::vector<DiskPartition>& partitions, int extended) {
    std::string text;
    for (const auto& p : partitions) {
        if (p.extended != extended) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(p.number) + " (" + hex_byte(p.type) + ")";
    }
    return text.empty() ? "none" : text;
}

// How the extended partition p stands to DOS, and what it holds, for messages.
std::string describe_extended(const DiskLayout& layout, const DiskPartition& p) {
    std::string text = "an extended partition";
    if (!is_dos_extended(p.type)) text += " of type " + hex_byte(p.type) + ", which DOS does not read,";
    else if (p.number != dos_lettering(layout).extended) text += " that DOS does not read (it reads the first one only),";
    text += " whose logical drives are " + type_list(layout.logicals, p.number);
    for (const auto& [number, fault] : layout.chain_faults)
        if (number == p.number) text += " (" + fault + ")";
    return text;
}

// What a refusal of an overlap says after what overlaps.
constexpr const char* overlap_mend =
    ": set them apart with fdisk, then check their volumes with fsck.fat or SCANDISK; nothing was written";

// Follows the chain of extended boot records of the extended partition p, numbering its
// logical drives from number on. Every slot of a record may hold a logical drive (its start
// relative to the record) or the link to the next record (relative to p); the first
// extended entry is the link. Ends at the first record that is not sound, keeping why; the
// records go into records, and a drive of the first two slots that leaves p into strays
// (what it overlaps is a refusal, see read_disk_layout).
void read_chain(ImageStore& store, const DiskPartition& p, int& number, DiskLayout& layout,
                std::vector<std::uint64_t>& records, std::vector<DiskPartition>& strays) {
    Sector sector{};
    std::unordered_set<std::uint64_t> seen;
    const std::uint64_t end = p.first + p.count;
    auto fault = [&](const std::string& why) { layout.chain_faults.emplace_back(p.number, why); };
    std::uint64_t record = p.first;
    for (int hops = 0;; ++hops) {
        if (!seen.insert(record).second) return fault("its chain of logical drives loops back to sector " + std::to_string(record));
        if (hops >= record_limit) return fault("its chain holds more than " + std::to_string(record_limit) + " records");
        if (!read_sector(store, record, sector) || sector[510] != 0x55 || sector[511] != 0xAA)
            return fault("the extended boot record at sector " + std::to_string(record) + " is not sound");
        records.push_back(record);
        std::uint64_t next = 0;
        for (int i = 0; i < slot_count; ++i) {
            const Slot s = slot_of(sector, i);
            if (s.empty()) continue;
            if (is_extended_type(s.type)) {
                if (next == 0) next = p.first + s.first;
                continue;
            }
            DiskPartition logical{number, s.type, record + s.first, s.count, true};
            logical.extended = p.number;
            logical.record = record;
            if (logical.first + logical.count > end) {
                // The last two slots often hold leftovers: one that does not fit is passed over.
                if (i >= 2) continue;
                strays.push_back(logical);
                return fault("logical drive " + std::to_string(number) + " lies outside the extended partition");
            }
            layout.logicals.push_back(logical);
            ++number;
        }
        if (next == 0) return;
        if (next >= end) return fault("a link of its chain leads outside it");
        record = next;
    }
}

// Why a disk whose logical drives overlap anything is refused, or empty: a drive that shares
// sectors with another, with an extended boot record (its own included) or with a primary
// partition would have its files written over by DOS writing the other.
std::string overlap_fault(const DiskLayout& layout, const std::vector<std::uint64_t>& records,
                          const std::vector<DiskPartition>& strays) {
    std::vector<DiskPartition> drives = layout.logicals;
    drives.insert(drives.end(), strays.begin(), strays.end());
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const DiskPartition& a = drives[i];
        const std::string name = "logical drive " + std::to_string(a.number);
        for (std::size_t j = i + 1; j < drives.size(); ++j)
            if (overlap(a.first, a.count, drives[j].first, drives[j].count))
                return "logical drives " + std::to_string(a.number) + " and " + std::to_string(drives[j].number) +
                       " overlap" + overlap_mend;
        for (std::uint64_t record : records)
            if (overlap(a.first, a.count, record, 1))
                return name + " covers the extended boot record at sector " + std::to_string(record) + overlap_mend;
        for (const auto& q : layout.primaries)
            if (!is_extended_type(q.type) && overlap(a.first, a.count, q.first, q.count))
                return name + " overlaps partition " + std::to_string(q.number) + overlap_mend;
    }
    return "";
}

}  // namespace

bool is_extended_type(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }
bool is_dos_type(std::uint8_t type) { return dos_level(type) != no_dos && !is_dos_extended(type); }

bool looks_like_boot_sector(std::span<const std::uint8_t> b) {
    if (b.size() < store_sector_bytes || (b[0] != 0xEB && b[0] != 0xE9)) return false;
    unsigned bytes_per_sector = b[11] | (b[12] << 8);
    unsigned sectors_per_cluster = b[13];
    return (bytes_per_sector == 512 || bytes_per_sector == 1024 || bytes_per_sector == 2048 ||
            bytes_per_sector == 4096) &&
           sectors_per_cluster != 0 && (sectors_per_cluster & (sectors_per_cluster - 1)) == 0 &&
           b[16] != 0 && (b[14] | b[15]) != 0;
}

int read_disk_layout(ImageStore& store, DiskLayout& layout, std::string& reason) {
    layout = DiskLayout{};
    Sector sector{};
    store_pin(store, 0, store_sector_bytes);
    if (store.size < store_sector_bytes || !store_read(store, 0, sector)) {
        reason = "too short for a hard disk";
        return -1;
    }
    if (sector[510] != 0x55 || sector[511] != 0xAA) {
        reason = "neither a partition table nor a FAT boot sector";
        return -1;
    }
    if (looks_like_boot_sector(sector)) {
        layout.bare = true;
        return 0;
    }
    std::uint64_t file_sectors = store.size / store_sector_bytes;
    int guards = 0, others = 0;
    for (int i = 0; i < slot_count; ++i) {
        const Slot s = slot_of(sector, i);
        if (s.flag != 0x00 && s.flag != active_flag) {
            reason = "neither a partition table nor a FAT boot sector";
            return -1;
        }
        if (s.type == 0) continue;
        (s.type == gpt_guard_type ? guards : others)++;
    }
    // A GPT disk's MBR holds one entry that guards the whole disk from tools that know no GPT.
    if (guards && !others) {
        reason = "a GPT disk (its MBR holds only the entry of type EEh that guards the GPT), which DOS does not read; "
                 "DOS needs an MBR partition table";
        return -1;
    }
    for (int i = 0; i < slot_count; ++i) {
        const Slot s = slot_of(sector, i);
        if (s.type == 0) continue;
        DiskPartition p{i + 1, s.type, s.first, s.count, false};
        p.active = s.flag == active_flag;
        std::string name = "partition " + std::to_string(i + 1);
        if (p.first == 0 || p.count == 0) {
            reason = name + " is empty or covers the partition table";
            return -1;
        }
        if (p.first + p.count > file_sectors) {
            reason = name + " lies outside the file";
            return -1;
        }
        for (const auto& q : layout.primaries)
            if (overlap(p.first, p.count, q.first, q.count)) {
                reason = "partitions " + std::to_string(q.number) + " and " + std::to_string(p.number) + " overlap" + overlap_mend;
                return -1;
            }
        layout.primaries.push_back(p);
    }
    // Every extended partition's chain is read, its drives numbered as Linux numbers them;
    // which of them DOS letters is dos_lettering's choice.
    std::vector<std::uint64_t> records;
    std::vector<DiskPartition> strays;
    int number = slot_count + 1;
    for (const auto& p : layout.primaries)
        if (is_extended_type(p.type)) read_chain(store, p, number, layout, records, strays);
    reason = overlap_fault(layout, records, strays);
    return reason.empty() ? 0 : -1;
}

DosLettering dos_lettering(const DiskLayout& layout) {
    DosLettering letters;
    if (layout.bare) return letters;
    // DOS reads the logical drives of the first extended partition of a type it knows only.
    for (const auto& p : layout.primaries)
        if (is_dos_extended(p.type)) {
            letters.extended = p.number;
            break;
        }
    // The rules are those of the first DOS that reads every type DOS would meet on the disk.
    DosLevel level = dos_5;
    for (const auto& p : layout.primaries) level = std::max(level, dos_level(p.type));
    for (const auto& p : layout.logicals)
        if (p.extended == letters.extended) level = std::max(level, dos_level(p.type));
    letters.dos = dos_name(level);
    auto lettered = [&](std::uint8_t type) { return is_dos_type(type) && dos_level(type) <= level; };

    // C: the active primary DOS partition, else the first; then the logical drives in the
    // order of the chain, the first of a DOS type in each record; then the other primaries.
    const DiskPartition* c = nullptr;
    for (const auto& p : layout.primaries)
        if (lettered(p.type) && p.active) {
            c = &p;
            break;
        }
    for (const auto& p : layout.primaries)
        if (!c && lettered(p.type)) c = &p;
    if (c) letters.drives.push_back(*c);
    std::uint64_t last_record = 0;
    for (const auto& p : layout.logicals)
        if (p.extended == letters.extended && lettered(p.type) && p.record != last_record) {
            letters.drives.push_back(p);
            last_record = p.record;
        }
    for (const auto& p : layout.primaries)
        if (lettered(p.type) && &p != c) letters.drives.push_back(p);
    if (letters.drives.size() > dos_letter_count) letters.drives.resize(dos_letter_count);
    return letters;
}

std::string describe_disk(const DiskLayout& layout) {
    std::string text;
    for (const auto& p : layout.primaries) {
        if (!text.empty()) text += "; ";
        text += "partition " + std::to_string(p.number) + " is ";
        text += is_extended_type(p.type) ? describe_extended(layout, p) : "of type " + hex_byte(p.type);
    }
    return text.empty() ? "the partition table is empty" : text;
}

std::string no_dos_drive(const DiskLayout& layout) {
    return "no FAT partition or logical drive that DOS reads: " + describe_disk(layout);
}

int choose_partition(const DiskLayout& layout, int partition, DiskPartition& chosen, std::string& reason) {
    if (partition == 0) {
        const DosLettering letters = dos_lettering(layout);
        if (letters.drives.empty()) {
            reason = no_dos_drive(layout);
            return -1;
        }
        chosen = letters.drives.front();
        return 0;
    }
    const DiskPartition* p = nullptr;
    for (const auto& q : partition <= slot_count ? layout.primaries : layout.logicals)
        if (q.number == partition) p = &q;
    std::string name = partition <= slot_count ? "partition " + std::to_string(partition)
                                               : "logical drive " + std::to_string(partition);
    if (!p) {
        reason = name + " is not in the partition table: " + describe_disk(layout);
        return -1;
    }
    if (!is_dos_type(p->type)) {
        if (is_extended_type(p->type)) {
            reason = name + " is " + describe_extended(layout, *p);
            for (const auto& l : layout.logicals)
                if (l.extended == p->number) {
                    reason += "; name one with partition=5 and up";
                    break;
                }
        } else if (p->type == gpt_guard_type) {
            reason = name + " is of type EEh, the guard of a GPT, not FAT";
        } else {
            reason = name + " is of type " + hex_byte(p->type) + ", not FAT";
        }
        return -1;
    }
    chosen = *p;
    return 0;
}

int find_fat_volume(ImageStore& store, int partition, VolumePlace& place, std::string& reason) {
    DiskLayout layout;
    if (read_disk_layout(store, layout, reason) != 0) return -1;
    if (layout.bare) {
        if (partition != 0) {
            reason = "a bare FAT volume has no partition " + std::to_string(partition);
            return -1;
        }
        place.offset = 0;
        place.bytes = store.size;
        return 0;
    }
    DiskPartition chosen;
    if (choose_partition(layout, partition, chosen, reason) != 0) return -1;
    place.offset = chosen.first * store_sector_bytes;
    place.bytes = chosen.count * store_sector_bytes;
    return 0;
}

}  // namespace media
