// ImageDisk files written from raw diskette images: the header line and comment, then one
// record per track (mode, cylinder, head, sector count, size code, sector numbering) with its
// sectors in order, a sector of one byte value kept as a compressed record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace imd_writer {

// The recording mode of a track: 500 kbps MFM for high-density diskettes (15 and 18 sectors
// a track), 250 kbps MFM for double density.
constexpr std::uint8_t mode_500_kbps_mfm = 3;
constexpr std::uint8_t mode_250_kbps_mfm = 5;
constexpr std::uint8_t size_code_512 = 2;  // 128 << 2 bytes
constexpr std::size_t sector_bytes = 512;

// The ImageDisk file of raw, a diskette of cylinders x heads x sectors of 512 bytes stored
// cylinder by cylinder, head by head; when stamped is 0 the header carries no real time.
inline std::string write_imd(std::string_view raw, int cylinders, int heads, int sectors,
                             std::string_view comment, std::time_t stamped) {
    char header[64];
    std::tm when{};
    if (stamped) localtime_r(&stamped, &when);
    else when.tm_mday = 1, when.tm_year = 80;
    std::snprintf(header, sizeof header, "IMD 1.18: %02d/%02d/%04d %02d:%02d:%02d\r\n", when.tm_mday,
                  when.tm_mon + 1, when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec);
    std::string out = header;
    out += comment;
    out += '\x1a';
    const std::uint8_t mode = sectors >= 15 ? mode_500_kbps_mfm : mode_250_kbps_mfm;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            out += static_cast<char>(mode);
            out += static_cast<char>(c);
            out += static_cast<char>(h);
            out += static_cast<char>(sectors);
            out += static_cast<char>(size_code_512);
            for (int s = 1; s <= sectors; ++s) out += static_cast<char>(s);
            for (int s = 0; s < sectors; ++s) {
                std::size_t at = ((static_cast<std::size_t>(c) * heads + h) * sectors + s) * sector_bytes;
                std::string data(sector_bytes, '\0');  // what raw lacks reads as zeros
                if (at < raw.size()) data.replace(0, std::min(sector_bytes, raw.size() - at), raw.substr(at, sector_bytes));
                if (data.find_first_not_of(data[0]) == std::string::npos) {
                    out += '\x02';  // compressed: one byte for the whole sector
                    out += data[0];
                } else {
                    out += '\x01';  // normal data
                    out += data;
                }
            }
        }
    return out;
}

}  // namespace imd_writer
