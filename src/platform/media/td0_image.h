// TeleDisk diskettes (.TD0 files, plain or with advanced compression) read into the sectors
// of a PC diskette, read-only; and the check the format puts on its headers and sectors.
// Internal to src/platform and the set builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace media {

struct FatVolume;

// The layout of a TeleDisk file. The 12-byte file header is never compressed; with the
// signature "td" everything after it is (media/td0_compression.h).
namespace td0 {
constexpr std::size_t header_bytes = 12;
constexpr std::size_t header_signature = 0;    // "TD", or "td" for advanced compression
constexpr std::size_t header_sequence = 2;     // volume of a set of files, 0 for the first
constexpr std::size_t header_check_sequence = 3;
constexpr std::size_t header_version = 4;      // 21 for version 2.1
constexpr std::size_t header_data_rate = 5;    // 0: 250 kbps, 1: 300 kbps, 2: 500 kbps
constexpr std::size_t header_drive_type = 6;
constexpr std::size_t header_stepping = 7;     // bit 7: a comment block follows the header
constexpr std::size_t header_dos_allocation = 8;
constexpr std::size_t header_sides = 9;
constexpr std::size_t header_check = 10;       // td0_check of bytes 0 to 9, low byte first
constexpr std::uint8_t comment_present = 0x80;
// The comment block: its check (of bytes 2 on, text included), the text's length, the time
// it was written (year - 1900, month 0 to 11, day, hour, minute, second), then the text.
constexpr std::size_t comment_header_bytes = 10;
// A track: its sector count (FFh ends the file), cylinder, head (bit 7: FM recording), and
// the low byte of the check of those three bytes. Then each sector: cylinder, head, number,
// size code (128 << code bytes), flags, and the low byte of the check of its 512 bytes;
// unless a flag says it holds no data, its data follow: the length of what follows (low byte
// first), the encoding, the encoded bytes.
constexpr std::size_t track_header_bytes = 4;
constexpr std::uint8_t end_of_tracks = 0xFF;
constexpr std::size_t sector_header_bytes = 6;
constexpr std::uint8_t sector_duplicate = 0x01;    // a second reading of a sector on its track
constexpr std::uint8_t sector_data_error = 0x02;   // read with a data error
constexpr std::uint8_t sector_deleted = 0x04;      // a deleted-data mark
constexpr std::uint8_t sector_unallocated = 0x10;  // left out by a copy of the sectors DOS uses
constexpr std::uint8_t sector_no_data = 0x20;      // an address mark without a data field
constexpr std::uint8_t encoding_plain = 0;    // the sector's bytes
constexpr std::uint8_t encoding_pattern = 1;  // blocks: a count (2 bytes), a 2-byte pattern
constexpr std::uint8_t encoding_runs = 2;     // blocks: 0, n, n bytes; or k, count, 2k bytes repeated
constexpr std::uint8_t first_advanced_version = 20;  // "td" files of older versions compress otherwise
}  // namespace td0

// The check of TeleDisk headers and sectors: a CRC-16 of polynomial A097h, highest bit first,
// starting at 0.
std::uint16_t td0_check(std::span<const std::uint8_t> bytes);

// The sectors of a TeleDisk file, in order (cylinder, head, sector), and for each sector 0 or
// the DOS error its reading raises. false with a reason when the file is none of a PC diskette.
bool decode_td0(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& bytes,
                std::vector<std::uint8_t>& sector_errors, std::string& reason);
// A file that begins as a TeleDisk file does.
bool is_td0_file(const std::string& path);
std::shared_ptr<FatVolume> mount_td0_diskette(const std::string& path, std::string& reason);

}  // namespace media
