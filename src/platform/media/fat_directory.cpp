// Directory slots of a volume: entries decoded and encoded, found, taken, freed and
// rewritten in the root or in a subdirectory's clusters.
#include <algorithm>
#include <ctime>

#include "platform/host/letter_case.h"
#include "platform/media/fat_layout.h"
#include "platform/media/short_names.h"

namespace media {

using namespace fat;

namespace {

int stamp_year = 1980, stamp_month = 1, stamp_day = 1;  // see set_stamp_date

}  // namespace

void set_stamp_date(int year, int month, int day) {
    stamp_year = year;
    stamp_month = month;
    stamp_day = day;
}

// ----- Directory slots -----

std::string trimmed(const std::uint8_t* p, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

bool names_entry(const std::uint8_t* e) {
    return e[0] != 0 && e[0] != deleted_mark && e[0] != '.' && e[11] != attribute_long_name &&
           !(e[11] & attribute_label);
}

FatEntry decode_entry(const std::uint8_t* e) {
    std::uint8_t first[8];
    std::copy(e, e + 8, first);
    if (first[0] == 0x05) first[0] = deleted_mark;
    FatEntry entry;
    entry.name = trimmed(first, 8);
    std::string extension = trimmed(e + 8, 3);
    if (!extension.empty()) entry.name += "." + extension;
    dos_upper_in_place(entry.name);
    entry.attributes = e[11];
    entry.time = le16(e + 22);
    entry.date = le16(e + 24);
    entry.first_cluster = le16(e + 26);
    entry.size = le32(e + 28);
    return entry;
}

namespace fat {

std::uint64_t root_offset(const FatVolume& v) {
    return v.base + static_cast<std::uint64_t>(v.root_sector) * v.bytes_per_sector;
}

// The byte offset of slot in a directory (its clusters given; none for the root), or 0
// when the directory has no such slot.
std::uint64_t slot_offset(const FatVolume& v, const std::vector<std::uint32_t>& clusters, std::uint32_t dir,
                          std::uint32_t slot) {
    if (fixed_root(v, dir)) return slot < v.root_entries ? root_offset(v) + slot * entry_bytes : 0;
    std::uint32_t per_cluster = v.cluster_bytes / entry_bytes;
    if (slot / per_cluster >= clusters.size()) return 0;
    return cluster_offset(v, clusters[slot / per_cluster]) + (slot % per_cluster) * entry_bytes;
}

namespace {

// A directory's chain holds at most 65,536 slots.
constexpr std::size_t cached_directory_bytes = 65536 * entry_bytes;

FatVolume::CachedDirectory* cached_directory(FatVolume& v, std::uint32_t dir) {
    const std::uint32_t key = fixed_root(v, dir) ? 0 : directory_cluster(v, dir);
    for (auto& cached : v.directories)
        if (cached.valid && cached.dir == key) return &cached;
    return nullptr;
}

// The raw slots and clusters of a directory read from the store; false when its chain is
// damaged or a sector cannot be read.
bool read_from_store(FatVolume& v, std::uint32_t dir, std::vector<std::uint8_t>& raw,
                     std::vector<std::uint32_t>& clusters) {
    clusters.clear();
    if (fixed_root(v, dir)) {
        raw.resize(v.root_entries * entry_bytes);
        return store_read(*v.store, root_offset(v), raw);
    }
    const std::uint32_t key = directory_cluster(v, dir);
    if (!valid_cluster(v, key) || !chain(v, key, clusters)) return false;
    raw.resize(clusters.size() * v.cluster_bytes);
    for (std::size_t i = 0; i < clusters.size(); ++i)
        if (!store_read(*v.store, cluster_offset(v, clusters[i]),
                        std::span<std::uint8_t>(raw.data() + i * v.cluster_bytes, v.cluster_bytes)))
            return false;
    return true;
}

// The directory kept in memory, read into a free place (or the oldest) when it is not;
// nullptr when it cannot be read or is too large to keep.
FatVolume::CachedDirectory* kept_directory(FatVolume& v, std::uint32_t dir) {
    if (auto* cached = cached_directory(v, dir)) return cached;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint32_t> clusters;
    if (!read_from_store(v, dir, raw, clusters) || raw.size() > cached_directory_bytes) return nullptr;
    auto& cached = v.directories[v.next_directory++ % v.directories.size()];
    cached = FatVolume::CachedDirectory{};
    cached.valid = true;
    cached.dir = fixed_root(v, dir) ? 0 : directory_cluster(v, dir);
    cached.raw = std::move(raw);
    cached.clusters = std::move(clusters);
    return &cached;
}

std::uint32_t slot_count(const FatVolume::CachedDirectory& cached) {
    return static_cast<std::uint32_t>(cached.raw.size() / entry_bytes);
}

// The name of the slot into the index; a name met before keeps its first slot.
void index_slot(FatVolume::CachedDirectory& cached, std::uint32_t slot) {
    const std::uint8_t* e = cached.raw.data() + slot * entry_bytes;
    if (!names_entry(e)) return;
    const auto [at, added] = cached.names.emplace(decode_entry(e).name, slot);
    if (!added) {
        cached.duplicates = true;
        at->second = std::min(at->second, slot);
    }
}

void build_index(FatVolume::CachedDirectory& cached) {
    cached.names.clear();
    cached.duplicates = false;
    const std::uint32_t count = slot_count(cached);
    std::uint32_t slot = 0;
    for (; slot < count && cached.raw[slot * entry_bytes] != 0; ++slot) index_slot(cached, slot);
    cached.end = slot;
    cached.indexed = true;
}

// The index after slot changed from old to what raw now holds.
void reindex_slot(FatVolume::CachedDirectory& cached, std::uint32_t slot, const Slot& old) {
    if (cached.free_from > slot) {
        const std::uint8_t mark = cached.raw[slot * entry_bytes];
        if (mark == 0 || mark == deleted_mark) cached.free_from = slot;
    }
    if (!cached.indexed || slot > cached.end) return;
    const std::uint8_t* now = cached.raw.data() + slot * entry_bytes;
    if (std::equal(old.begin(), old.begin() + 12, now)) return;  // name and attributes as they were
    if (slot == cached.end) {
        // The end mark moves on past this slot and whatever follows it up to the next one.
        const std::uint32_t count = slot_count(cached);
        std::uint32_t at = slot;
        for (; at < count && cached.raw[at * entry_bytes] != 0; ++at) index_slot(cached, at);
        cached.end = at;
        return;
    }
    if (now[0] == 0) {
        cached.indexed = false;  // an end mark earlier: the slots after it no longer count
        return;
    }
    if (names_entry(old.data())) {
        const auto at = cached.names.find(decode_entry(old.data()).name);
        if (at != cached.names.end() && at->second == slot) {
            if (cached.duplicates) {
                cached.indexed = false;  // another slot of the name may take its place
                return;
            }
            cached.names.erase(at);
        }
    }
    index_slot(cached, slot);
}

}  // namespace

void forget_directories_with(FatVolume& v, std::uint32_t cluster) {
    for (auto& cached : v.directories)
        if (cached.valid && std::find(cached.clusters.begin(), cached.clusters.end(), cluster) != cached.clusters.end())
            cached.valid = false;
}

bool read_directory(FatVolume& v, std::uint32_t dir, std::vector<std::uint8_t>& raw, std::vector<std::uint32_t>& clusters) {
    if (const auto* cached = kept_directory(v, dir)) {
        raw = cached->raw;
        clusters = cached->clusters;
        return true;
    }
    return read_from_store(v, dir, raw, clusters);
}

bool find_name(FatVolume& v, std::uint32_t dir, std::string_view name, std::uint32_t& slot, bool& found) {
    found = false;
    if (auto* cached = kept_directory(v, dir)) {
        if (!cached->indexed) build_index(*cached);
        const auto at = cached->names.find(std::string(name));
        if (at != cached->names.end()) {
            found = true;
            slot = at->second;
        }
        return true;
    }
    std::vector<std::uint8_t> raw;
    std::vector<std::uint32_t> clusters;
    if (!read_from_store(v, dir, raw, clusters)) return false;
    for (std::size_t at = 0; at + entry_bytes <= raw.size() && raw[at] != 0; at += entry_bytes) {
        if (!names_entry(raw.data() + at) || decode_entry(raw.data() + at).name != name) continue;
        found = true;
        slot = static_cast<std::uint32_t>(at / entry_bytes);
        break;
    }
    return true;
}

bool read_slot(FatVolume& v, std::uint32_t dir, std::uint32_t slot, Slot& out) {
    if (const auto* cached = cached_directory(v, dir)) {
        if ((static_cast<std::uint64_t>(slot) + 1) * entry_bytes > cached->raw.size()) return false;
        std::copy_n(cached->raw.begin() + static_cast<std::ptrdiff_t>(slot * entry_bytes), entry_bytes, out.begin());
        return true;
    }
    std::vector<std::uint32_t> clusters;
    if (!fixed_root(v, dir) && !chain(v, directory_cluster(v, dir), clusters)) return false;
    std::uint64_t at = slot_offset(v, clusters, dir, slot);
    return at != 0 && store_read(*v.store, at, out);
}

bool write_slot(FatVolume& v, std::uint32_t dir, std::uint32_t slot, const Slot& e) {
    std::vector<std::uint32_t> clusters;
    auto* cached = cached_directory(v, dir);
    if (cached) clusters = cached->clusters;
    else if (!fixed_root(v, dir) && !chain(v, directory_cluster(v, dir), clusters)) return false;
    std::uint64_t at = slot_offset(v, clusters, dir, slot);
    if (at == 0) return false;
    if (!store_write(*v.store, at, e)) {
        if (cached) cached->valid = false;
        return false;
    }
    if (cached && (static_cast<std::uint64_t>(slot) + 1) * entry_bytes <= cached->raw.size()) {
        Slot old{};
        const auto place = cached->raw.begin() + static_cast<std::ptrdiff_t>(slot * entry_bytes);
        std::copy_n(place, entry_bytes, old.begin());
        std::copy(e.begin(), e.end(), place);
        reindex_slot(*cached, slot, old);
    } else if (cached) {
        cached->valid = false;
    }
    return true;
}

// "NAME.EXT" as the 11 bytes of a slot.
void encode_name(std::string_view name, std::uint8_t* out) {
    std::fill(out, out + 11, ' ');
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, std::min(dot, name_chars));
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    std::copy(base.begin(), base.end(), out);
    std::copy(extension.begin(), extension.begin() + static_cast<std::ptrdiff_t>(std::min(extension.size(), extension_chars)), out + 8);
    if (out[0] == deleted_mark) out[0] = 0x05;
}

// The date and time DOS stamps on what it writes now.
void stamp_now(std::uint16_t& date, std::uint16_t& time) {
    const int day = stamp_day, month = stamp_month, year = stamp_year;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

void stamp_created(std::uint8_t* e) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    const int day = stamp_day, month = stamp_month, year = stamp_year;
    const auto date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    const auto time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    // The hundredths of a second within the two seconds that the time word steps by.
    e[13] = static_cast<std::uint8_t>(local.tm_sec % 2 * 100 + now.tv_nsec / 10000000);
    put_le16(e + 14, time);
    put_le16(e + 16, date);
    put_le16(e + 18, date);
    put_le16(e + 22, time);
    put_le16(e + 24, date);
}

// Marks a slot free, and the long-name pieces just before it that belong to it.
bool free_slot(FatVolume& v, std::uint32_t dir, std::uint32_t slot) {
    Slot e{};
    if (!read_slot(v, dir, slot, e)) return false;
    e[0] = deleted_mark;
    if (!write_slot(v, dir, slot, e)) return false;
    while (slot > 0 && read_slot(v, dir, --slot, e) && e[11] == attribute_long_name && e[0] != deleted_mark) {
        e[0] = deleted_mark;
        if (!write_slot(v, dir, slot, e)) return false;
    }
    return true;
}

// A free slot of a directory, a subdirectory growing by a zeroed cluster when it is full.
bool take_slot(FatVolume& v, std::uint32_t dir, std::uint32_t& slot) {
    std::vector<std::uint8_t> copy;
    std::vector<std::uint32_t> copy_clusters;
    auto* cached = kept_directory(v, dir);
    if (!cached && !read_from_store(v, dir, copy, copy_clusters)) return false;
    const std::vector<std::uint8_t>& raw = cached ? cached->raw : copy;
    const std::uint32_t count = static_cast<std::uint32_t>(raw.size() / entry_bytes);
    for (slot = cached ? cached->free_from : 0; slot < count; ++slot) {
        std::uint8_t mark = raw[slot * entry_bytes];
        if (mark != 0 && mark != deleted_mark) continue;
        if (cached) cached->free_from = slot;
        if (mark == 0 && slot + 1 < count && raw[(slot + 1) * entry_bytes] != 0) {
            // What follows the end mark stays behind an end mark.
            Slot next{};
            if (!write_slot(v, dir, slot + 1, next)) return false;
        }
        return true;
    }
    if (cached) cached->free_from = count;
    if (fixed_root(v, dir)) return false;  // the root directory of FAT12 and FAT16 has a fixed size
    const std::uint32_t last = cached ? cached->clusters.back() : copy_clusters.back();
    const std::uint32_t added = append_cluster(v, last);
    if (added == 0) return false;
    if (cached && !cached->valid && cached_directory(v, dir) == nullptr) {
        // The new cluster is zeroed on the volume: the directory kept grows by it.
        cached->valid = true;
        cached->clusters.push_back(added);
        cached->raw.resize(cached->raw.size() + v.cluster_bytes, 0);
    }
    slot = count;
    return true;
}

// Writes an entry's size, first cluster and stamp back into its slot.
bool store_entry(FatVolume& v, const VolumeEntry& file, bool accessed) {
    Slot e{};
    if (!entry_slot(v, file, e)) return false;
    if (accessed) {
        std::uint16_t date = 0, time = 0;
        stamp_now(date, time);
        put_le16(e.data() + 18, date);
    }
    e[11] = file.entry.attributes;
    put_le16(e.data() + 22, file.entry.time);
    put_le16(e.data() + 24, file.entry.date);
    set_entry_cluster(v, e.data(), file.entry.first_cluster);
    put_le32(e.data() + 28, file.entry.is_directory() ? 0 : file.entry.size);
    return write_slot(v, file.directory, file.slot, e);
}

// True when directory dir is ancestor or lies below it (found through the ".." slots).
bool lies_within(FatVolume& v, std::uint32_t dir, std::uint32_t ancestor) {
    for (std::uint32_t steps = 0; steps <= v.clusters; ++steps) {
        if (dir == ancestor) return true;
        if (dir == 0) return false;
        Slot dots{};
        if (!read_slot(v, dir, 1, dots) || dots[0] != '.' || dots[1] != '.') return true;  // unsure: refuse
        dir = entry_cluster(v, dots.data());
    }
    return true;
}

}  // namespace fat

}  // namespace media
