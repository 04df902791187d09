// TeleDisk files written from raw diskette images: the file header, a comment block, then one
// record per track with its sectors in order, a sector of one repeated two-byte pattern
// stored as that pattern; with advanced compression everything after the file header is
// compressed.
#pragma once

#include <cstdint>
#include <ctime>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/td0_compression.h"
#include "platform/media/td0_image.h"

namespace td0_writer {

struct Options {
    bool advanced = true;                // everything after the file header compressed
    std::string comment;                 // the comment block's text (none when empty)
    std::time_t stamped = 0;             // when the comment was written; 0: no real time
    std::set<std::size_t> data_error;    // sector indexes recorded as read with a data error
    std::set<std::size_t> no_data;       // sector indexes recorded without a data field
};

inline void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The TeleDisk file of raw, a diskette of cylinders x heads x sectors of 512 bytes stored
// cylinder by cylinder, head by head (what raw lacks reads as zeros).
inline std::string write_td0(std::string_view raw, int cylinders, int heads, int sectors, const Options& options = {}) {
    namespace td0 = media::td0;
    constexpr std::size_t sector_bytes = 512;
    std::vector<std::uint8_t> header(td0::header_bytes, 0);
    header[0] = options.advanced ? 't' : 'T';
    header[1] = options.advanced ? 'd' : 'D';
    header[td0::header_version] = 21;
    header[td0::header_data_rate] = sectors >= 15 ? 2 : 0;  // 500 kbps for high density, else 250
    header[td0::header_drive_type] = sectors >= 18 ? 4 : sectors >= 15 ? 2 : cylinders > 42 ? 3 : 1;
    header[td0::header_stepping] = options.comment.empty() ? 0 : td0::comment_present;
    header[td0::header_sides] = static_cast<std::uint8_t>(heads);
    const std::uint16_t check = media::td0_check(std::span(header).first(td0::header_check));
    header[td0::header_check] = static_cast<std::uint8_t>(check & 0xFF);
    header[td0::header_check + 1] = static_cast<std::uint8_t>(check >> 8);

    std::vector<std::uint8_t> records;
    if (!options.comment.empty()) {
        std::tm when{};
        if (options.stamped) localtime_r(&options.stamped, &when);
        else when.tm_mday = 1, when.tm_year = 80;
        std::vector<std::uint8_t> block = {0, 0};
        put16(block, static_cast<unsigned>(options.comment.size()));
        for (int field : {when.tm_year, when.tm_mon, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec})
            block.push_back(static_cast<std::uint8_t>(field));
        block.insert(block.end(), options.comment.begin(), options.comment.end());
        const std::uint16_t comment_check = media::td0_check(std::span(block).subspan(2));
        block[0] = static_cast<std::uint8_t>(comment_check & 0xFF);
        block[1] = static_cast<std::uint8_t>(comment_check >> 8);
        records.insert(records.end(), block.begin(), block.end());
    }
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            const std::uint8_t track[3] = {static_cast<std::uint8_t>(sectors), static_cast<std::uint8_t>(c),
                                           static_cast<std::uint8_t>(h)};
            records.insert(records.end(), track, track + 3);
            records.push_back(static_cast<std::uint8_t>(media::td0_check(track) & 0xFF));
            for (int s = 0; s < sectors; ++s) {
                const std::size_t index = (static_cast<std::size_t>(c) * heads + h) * sectors + s;
                const std::size_t at = index * sector_bytes;
                std::vector<std::uint8_t> data(sector_bytes, 0);
                for (std::size_t i = 0; i < sector_bytes && at + i < raw.size(); ++i)
                    data[i] = static_cast<std::uint8_t>(raw[at + i]);
                std::uint8_t flags = options.data_error.count(index) ? td0::sector_data_error : 0;
                if (options.no_data.count(index)) flags |= td0::sector_no_data;
                const std::uint8_t sector_header[6] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
                                                       static_cast<std::uint8_t>(s + 1), 2, flags,
                                                       static_cast<std::uint8_t>(media::td0_check(data) & 0xFF)};
                records.insert(records.end(), sector_header, sector_header + 6);
                if (flags & td0::sector_no_data) continue;
                bool pattern = true;
                for (std::size_t i = 2; i < sector_bytes && pattern; ++i) pattern = data[i] == data[i % 2];
                if (pattern) {
                    put16(records, 5);
                    records.push_back(td0::encoding_pattern);
                    put16(records, sector_bytes / 2);
                    records.push_back(data[0]);
                    records.push_back(data[1]);
                } else {
                    put16(records, sector_bytes + 1);
                    records.push_back(td0::encoding_plain);
                    records.insert(records.end(), data.begin(), data.end());
                }
            }
        }
    records.push_back(td0::end_of_tracks);
    if (options.advanced) records = media::td0_compress(records);
    std::string out(header.begin(), header.end());
    out.append(records.begin(), records.end());
    return out;
}

}  // namespace td0_writer
