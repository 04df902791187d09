// ImageDisk diskettes: the comment header and the track records (sector numbering,
// optional cylinder and head maps, normal, compressed, deleted and error-flagged sector
// records) decoded into the sectors of a PC diskette of any format.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/media/diskette_formats.h"
#include "platform/media/fat_volume.h"
#include "platform/media/imd_image.h"

namespace media {

namespace {

constexpr std::size_t imd_max_bytes = 4 * 1024 * 1024;
constexpr std::uint8_t comment_end = 0x1A;
constexpr std::uint8_t cylinder_map_flag = 0x80;
constexpr std::uint8_t head_map_flag = 0x40;
constexpr std::uint8_t largest_mode = 5;
constexpr std::uint8_t largest_size_code = 6;  // 128 << 6 = 8192 bytes
constexpr std::uint8_t largest_record_type = 8;
constexpr int track_cylinder_limit = 84;


struct Sector {
    int cylinder, head, number;
    std::size_t data_at;  // offset of the data in the file (0 for none)
    bool compressed;
    bool available;
    bool data_error;  // recorded "with data error" (types 05h to 08h)
};

}  // namespace

bool decode_imd(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& sector_errors,
                std::string& reason) {
    if (file.size() < 4 || std::memcmp(file.data(), "IMD ", 4) != 0) {
        reason = "no ImageDisk header";
        return false;
    }
    auto end_of_comment = std::find(file.begin(), file.end(), comment_end);
    if (end_of_comment == file.end()) {
        reason = "its comment has no end";
        return false;
    }
    std::size_t at = static_cast<std::size_t>(end_of_comment - file.begin()) + 1;
    std::vector<Sector> sectors;
    int cylinders = 0, heads = 0, per_track = 0;
    while (at < file.size()) {
        if (file.size() - at < 5) {
            reason = "a track record is cut short";
            return false;
        }
        std::uint8_t mode = file[at], cylinder = file[at + 1], head = file[at + 2] & 0x3F;
        std::uint8_t flags = file[at + 2] & 0xC0, count = file[at + 3], size_code = file[at + 4];
        at += 5;
        if (mode > largest_mode || size_code > largest_size_code || cylinder >= track_cylinder_limit || head > 1) {
            reason = "a track record holds impossible values";
            return false;
        }
        std::size_t sector_bytes = std::size_t{128} << size_code;
        if (sector_bytes != store_sector_bytes) {
            reason = "its sectors are not of 512 bytes";
            return false;
        }
        std::size_t maps = count * (1 + ((flags & cylinder_map_flag) ? 1 : 0) + ((flags & head_map_flag) ? 1 : 0));
        if (file.size() - at < maps) {
            reason = "a track record is cut short";
            return false;
        }
        const std::uint8_t* numbers = file.data() + at;
        at += maps;  // the cylinder and head maps name what the sector headers say; the track places them
        std::vector<bool> seen(256, false);
        for (int i = 0; i < count; ++i) {
            if (at >= file.size()) {
                reason = "a sector record is cut short";
                return false;
            }
            std::uint8_t type = file[at++];
            if (type > largest_record_type) {
                reason = "a sector record of unknown type";
                return false;
            }
            bool available = type != 0;
            bool compressed = available && type % 2 == 0;
            std::size_t data_at = at;
            std::size_t length = !available ? 0 : compressed ? 1 : sector_bytes;
            if (file.size() - at < length) {
                reason = "a sector record is cut short";
                return false;
            }
            at += length;
            int number = numbers[i];
            if (number == 0 || seen[number]) {
                reason = "a track numbers its sectors wrongly";
                return false;
            }
            seen[number] = true;
            sectors.push_back({cylinder, head, number, data_at, compressed, available, type >= 5});
            cylinders = std::max(cylinders, cylinder + 1);
            heads = std::max(heads, head + 1);
            per_track = std::max(per_track, number);
        }
    }
    const DisketteFormat* geometry = track_file_format(cylinders, heads, per_track, bytes, sector_errors, reason);
    if (!geometry) return false;
    std::vector<bool> placed(sector_errors.size(), false);
    for (const Sector& s : sectors) {
        std::size_t index = (static_cast<std::size_t>(s.cylinder) * geometry->heads + s.head) * geometry->sectors + (s.number - 1);
        if (placed[index]) {
            reason = "a track is recorded twice";
            return false;
        }
        placed[index] = true;
        if (!s.available) continue;
        sector_errors[index] = s.data_error ? store_error_data : 0;
        std::uint8_t* out = bytes.data() + index * store_sector_bytes;
        if (s.compressed)
            std::fill(out, out + store_sector_bytes, file[s.data_at]);
        else
            std::copy_n(file.data() + s.data_at, store_sector_bytes, out);
    }
    return true;
}

bool is_imd_file(const std::string& path) { return file_begins_with(path, "IMD "); }

std::shared_ptr<FatVolume> mount_imd_diskette(const std::string& path, std::string& reason) {
    return mount_decoded_diskette(path, imd_max_bytes, decode_imd, reason);
}

}  // namespace media
