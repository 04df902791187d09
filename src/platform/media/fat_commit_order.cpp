// A FAT volume's part in its store's commit order: which step of the copy may give each
// changed sector its new bytes, so that a reader of the image at any moment of the copy
// finds the file system as it was or as the run left it, at worst with clusters taken that
// no file holds. The run's data goes into clusters free at the mount first, then the FAT
// copies take the run's clusters, then the directories change (those that let go of
// entries before those that only take new ones), and last the FAT copies give back the
// clusters the directories no longer name.
#include <algorithm>
#include <memory>

#include "platform/media/fat_layout.h"

namespace media {

using namespace fat;

namespace {

constexpr int step_unseen = 0, step_take = 1, step_let_go = 2, step_directories = 3, step_give_back = 4;

// A sector of slots in which some slot that named an entry names another or none now.
bool lets_go(std::span<const std::uint8_t> old_sector, std::span<const std::uint8_t> new_sector) {
    for (std::size_t at = 0; at + entry_bytes <= old_sector.size(); at += entry_bytes) {
        const std::uint8_t* was = old_sector.data() + at;
        const std::uint8_t* now = new_sector.data() + at;
        if (!names_entry(was)) continue;
        if (!names_entry(now) || !std::equal(was, was + 11, now) || le16(was + 20) != le16(now + 20) ||
            le16(was + 26) != le16(now + 26))
            return true;
    }
    return false;
}

// Sets entry n of the FAT, to value, in bytes that hold the FAT's bytes from within on.
void put_entry_within(std::vector<std::uint8_t>& bytes, std::uint64_t within, int fat_bits, std::uint32_t n, std::uint32_t value) {
    auto set = [&](std::uint64_t at, std::uint32_t byte, std::uint8_t mask) {
        if (at < within || at >= within + bytes.size()) return;
        std::uint8_t& b = bytes[at - within];
        b = static_cast<std::uint8_t>((b & ~mask) | (byte & mask));
    };
    const std::uint64_t at = fat_bits == 32 ? 4ull * n : fat_bits == 16 ? 2ull * n : n + n / 2ull;
    if (fat_bits == 32) {
        for (int k = 0; k < 4; ++k) set(at + k, value >> (8 * k), k == 3 ? 0x0F : 0xFF);  // the upper four bits kept
    } else if (fat_bits == 16) {
        set(at, value, 0xFF);
        set(at + 1, value >> 8, 0xFF);
    } else if (n & 1) {
        set(at, value << 4, 0xF0);
        set(at + 1, value >> 4, 0xFF);
    } else {
        set(at, value, 0xFF);
        set(at + 1, value >> 8, 0x0F);
    }
}

}  // namespace

void add_commit_part(FatVolume& v) {
    ImageStore& store = *v.store;
    // Between the FAT's two steps, the run's clusters are taken and those it gave back are
    // still held as they were at the mount: the given-back entries, in order.
    auto given_back = std::make_shared<std::vector<std::pair<std::uint32_t, std::uint32_t>>>();
    for (const auto& [n, was] : v.mount_values)
        if (fat_get(v, n) == 0) given_back->emplace_back(n, was);
    std::sort(given_back->begin(), given_back->end());
    CommitPart part;
    part.begin = v.base;
    part.end = v.base + v.total_bytes;
    const std::uint64_t bps = v.bytes_per_sector;
    const std::uint64_t fat_begin = v.fat_sector * bps, fat_bytes = static_cast<std::uint64_t>(v.sectors_per_fat) * bps;
    const std::uint64_t fsinfo_begin = v.fsinfo_sector * bps;
    const std::uint64_t root_begin = v.root_sector * bps, data_begin = v.data_sector * bps;
    const std::uint64_t base = v.base, cluster_bytes = v.cluster_bytes;
    const bool fat32_info = v.fat_bits == 32 && v.fsinfo_sector != 0;
    const std::uint32_t fat_count = v.fat_count, clusters = v.clusters;
    const int fat_bits = v.fat_bits;
    const std::vector<std::uint64_t> taken = v.taken_at_mount;
    part.order = [=](std::uint64_t disk_offset, std::span<const std::uint8_t> old_sector,
                     std::span<const std::uint8_t> new_sector, std::vector<std::uint8_t>& earlier, int& earlier_step) {
        const std::uint64_t at = disk_offset - base;
        auto with_earlier = [&](std::vector<std::uint8_t> bytes) {
            if (std::equal(bytes.begin(), bytes.end(), new_sector.begin(), new_sector.end())) return step_take;
            earlier = std::move(bytes);
            earlier_step = step_take;
            return step_give_back;
        };
        if (at >= fat_begin && at < fat_begin + fat_count * fat_bytes) {
            if (given_back->empty()) return step_take;
            const std::uint64_t within = (at - fat_begin) % fat_bytes;
            std::vector<std::uint8_t> bytes(new_sector.begin(), new_sector.end());
            // The entries whose bytes lie in this sector (a FAT12 entry may begin in the one before).
            const std::uint32_t first = static_cast<std::uint32_t>(fat_bits == 32 ? within / 4 : fat_bits == 16 ? within / 2 : within * 2 / 3);
            auto from = std::lower_bound(given_back->begin(), given_back->end(), std::pair<std::uint32_t, std::uint32_t>{first > 0 ? first - 1 : 0, 0});
            for (auto it = from; it != given_back->end(); ++it) {
                const std::uint64_t entry_at = fat_bits == 32 ? 4ull * it->first : fat_bits == 16 ? 2ull * it->first : it->first + it->first / 2ull;
                if (entry_at >= within + bytes.size()) break;
                put_entry_within(bytes, within, fat_bits, it->first, it->second);
            }
            return with_earlier(std::move(bytes));
        }
        if (fat32_info && at >= fsinfo_begin && at < fsinfo_begin + store_sector_bytes && new_sector.size() >= 496) {
            std::vector<std::uint8_t> bytes(new_sector.begin(), new_sector.end());
            put_le32(&bytes[fsinfo_free_at], fsinfo_unknown);
            put_le32(&bytes[fsinfo_next_at], fsinfo_unknown);
            return with_earlier(std::move(bytes));
        }
        if (at >= data_begin) {
            const std::uint64_t n = 2 + (at - data_begin) / cluster_bytes;
            const bool was_taken = n / 64 < taken.size() && ((taken[n / 64] >> (n % 64)) & 1) != 0;
            if (n < clusters + 2 && !was_taken) return step_unseen;
        } else if (at < root_begin || root_begin == 0) {
            return step_directories;  // the boot area
        }
        return lets_go(old_sector, new_sector) ? step_let_go : step_directories;
    };
    store.commit_parts.push_back(std::move(part));
}

}  // namespace media
