// TeleDisk diskettes: the file header and its check, the comment block, then the track
// records (expanded first where the file is compressed), each sector's data stored plain,
// as a repeated pattern or in runs, decoded into the sectors of a PC diskette.
#include "platform/media/td0_image.h"


#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/media/diskette_formats.h"
#include "platform/host/byte_order.h"
#include "platform/media/fat_volume.h"
#include "platform/media/td0_compression.h"

namespace media {

namespace {

constexpr std::size_t td0_max_bytes = 4 * 1024 * 1024;     // the file
constexpr std::size_t td0_max_records = 8 * 1024 * 1024;   // its records once expanded
constexpr int track_cylinder_limit = 84;
constexpr std::uint8_t size_code_512 = 2;

// A sector's data expanded from its encoding into out (512 bytes); false when the encoded
// bytes do not fill it exactly.
bool expand_sector(std::uint8_t encoding, std::span<const std::uint8_t> in, std::uint8_t* out) {
    std::size_t filled = 0, at = 0;
    const auto repeat = [&](const std::uint8_t* pattern, std::size_t length, std::size_t times) {
        if (length == 0 || times > (store_sector_bytes - filled) / length) return false;
        for (; times > 0; --times, filled += length) std::memcpy(out + filled, pattern, length);
        return true;
    };
    switch (encoding) {
    case td0::encoding_plain:
        if (in.size() != store_sector_bytes) return false;
        std::memcpy(out, in.data(), store_sector_bytes);
        return true;
    case td0::encoding_pattern:
        while (filled < store_sector_bytes) {
            if (in.size() - at < 4 || !repeat(in.data() + at + 2, 2, byte_order::le16(in.data() + at))) return false;
            at += 4;
        }
        return at == in.size();
    case td0::encoding_runs:
        while (filled < store_sector_bytes) {
            if (in.size() - at < 2) return false;
            const std::size_t kind = in[at], count = in[at + 1];
            at += 2;
            const std::size_t length = kind == 0 ? count : 2 * kind;
            if (in.size() - at < length || !repeat(in.data() + at, length, kind == 0 ? 1 : count)) return false;
            at += length;
        }
        return at == in.size();
    default:
        return false;
    }
}

struct Sector {
    std::size_t data_at;  // into the decoded data; unused when not available
    bool available;
    int error;  // the DOS error its reading raises, 0 for none
};

}  // namespace

std::uint16_t td0_check(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : bytes) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

bool decode_td0(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& bytes,
                std::vector<std::uint8_t>& sector_errors, std::string& reason) {
    const auto refuse = [&](const char* why) {
        reason = why;
        return false;
    };
    if (file.size() < td0::header_bytes ||
        (std::memcmp(file.data(), "TD", 2) != 0 && std::memcmp(file.data(), "td", 2) != 0))
        return refuse("no TeleDisk header");
    if (td0_check(file.first(td0::header_check)) != byte_order::le16(file.data() + td0::header_check))
        return refuse("its TeleDisk header fails its check");
    if (file[td0::header_sequence] != 0) {
        reason = "it is volume " + std::to_string(file[td0::header_sequence] + 1) +
                 " of a set of TeleDisk files; give the first";
        return false;
    }
    std::vector<std::uint8_t> expanded;
    std::span<const std::uint8_t> records = file.subspan(td0::header_bytes);
    if (file[0] == 't') {
        if (file[td0::header_version] < td0::first_advanced_version)
            return refuse("its compression is that of TeleDisk before version 2.0");
        if (!td0_expand(records, td0_max_records, expanded, reason)) return false;
        records = expanded;
    }
    std::size_t at = 0;
    const auto left = [&] { return records.size() - at; };
    if (file[td0::header_stepping] & td0::comment_present) {
        if (left() < td0::comment_header_bytes) return refuse("its comment is cut short");
        const std::size_t length = byte_order::le16(records.data() + at + 2);
        if (left() - td0::comment_header_bytes < length) return refuse("its comment is cut short");
        if (td0_check(records.subspan(at + 2, td0::comment_header_bytes - 2 + length)) != byte_order::le16(records.data() + at))
            return refuse("its comment fails its check");
        at += td0::comment_header_bytes + length;
    }

    std::map<std::tuple<int, int, int>, Sector> sectors;  // cylinder, head, number
    std::vector<std::uint8_t> data;
    int cylinders = 0, heads = 0, per_track = 0;
    for (;;) {
        if (left() < 1) return refuse("it ends before its last track");
        if (records[at] == td0::end_of_tracks) break;
        if (left() < td0::track_header_bytes) return refuse("a track record is cut short");
        const std::uint8_t* track = records.data() + at;
        if ((td0_check(records.subspan(at, 3)) & 0xFF) != track[3]) return refuse("a track header fails its check");
        const int count = track[0], cylinder = track[1], head = track[2] & 0x7F;
        if (cylinder >= track_cylinder_limit || head > 1) return refuse("a track record holds impossible values");
        at += td0::track_header_bytes;
        for (int i = 0; i < count; ++i) {
            if (left() < td0::sector_header_bytes) return refuse("a sector record is cut short");
            const std::uint8_t* header = records.data() + at;
            at += td0::sector_header_bytes;
            const int number = header[2];
            const std::uint8_t flags = header[4];
            if (header[3] != size_code_512) return refuse("its sectors are not of 512 bytes");
            // A sector's bytes are kept only for its first reading: a track may record a
            // sector again and again, each reading flagged as a second one.
            Sector sector{0, false, store_error_sector_not_found};
            std::array<std::uint8_t, store_sector_bytes> read{};
            if (!(flags & (td0::sector_unallocated | td0::sector_no_data))) {
                if (left() < 2) return refuse("a sector record is cut short");
                const std::size_t length = byte_order::le16(records.data() + at);
                if (length == 0 || left() - 2 < length) return refuse("a sector record is cut short");
                if (!expand_sector(records[at + 2], records.subspan(at + 3, length - 1), read.data()))
                    return refuse("a sector's data does not fill it");
                at += 2 + length;
                sector.available = true;
                const bool sound = (td0_check(read) & 0xFF) == header[5];
                sector.error = (flags & td0::sector_data_error) || !sound ? store_error_data : 0;
            } else if (flags & td0::sector_unallocated) {
                // A sector DOS did not use: it was formatted, and nothing was written to it.
                sector.available = true;
                sector.error = 0;
            }
            if (number == 0) return refuse("a track numbers its sectors wrongly");
            const auto placed = sectors.emplace(std::tuple{cylinder, head, number}, sector);
            if (!placed.second && !(flags & td0::sector_duplicate)) return refuse("a track is recorded twice");
            if (placed.second && sector.available) {
                placed.first->second.data_at = data.size();
                data.insert(data.end(), read.begin(), read.end());
            }
            cylinders = std::max(cylinders, cylinder + 1);
            heads = std::max(heads, head + 1);
            per_track = std::max(per_track, number);
        }
    }

    const DisketteFormat* geometry = track_file_format(cylinders, heads, per_track, bytes, sector_errors, reason);
    if (!geometry) return false;
    for (const auto& [where, sector] : sectors) {
        const auto [cylinder, head, number] = where;
        const std::size_t index =
            (static_cast<std::size_t>(cylinder) * geometry->heads + head) * geometry->sectors + (number - 1);
        sector_errors[index] = static_cast<std::uint8_t>(sector.error);
        if (sector.available)
            std::copy_n(data.data() + sector.data_at, store_sector_bytes, bytes.data() + index * store_sector_bytes);
    }
    return true;
}

bool is_td0_file(const std::string& path) { return file_begins_with(path, "TD") || file_begins_with(path, "td"); }

std::shared_ptr<FatVolume> mount_td0_diskette(const std::string& path, std::string& reason) {
    return mount_decoded_diskette(path, td0_max_bytes, decode_td0, reason);
}

}  // namespace media
