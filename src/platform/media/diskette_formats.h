// The PC's diskette formats: the tracks of each and the FAT12 layout DOS gives it, so that
// a diskette file of tracks (ImageDisk, TeleDisk) is placed as one of them, and a folder
// that stands for a diskette (type=) reports what DOS reports for it. Internal to
// src/platform and the set builder.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace media {

struct DisketteFormat {
    std::string_view name;       // as type= and the set builder's --format give it
    int cylinders, heads, sectors;  // sectors of 512 bytes a track
    std::uint32_t total_bytes;   // what DOS 36h reports: its clusters times their bytes
    std::uint32_t cluster_bytes;
    int root_entries;
    int fat_sectors;             // of each of its two FATs
};
// 1.68M is the distribution format of 2,048-byte clusters and 16 root entries on 21-sector
// tracks; 1.72M is the same on 82 cylinders.
constexpr std::array<DisketteFormat, 10> diskette_formats = {{
    {"160K", 40, 1, 8, 160256, 512, 64, 1},
    {"180K", 40, 1, 9, 179712, 512, 64, 2},
    {"320K", 40, 2, 8, 322560, 1024, 112, 1},
    {"360K", 40, 2, 9, 362496, 1024, 112, 2},
    {"720K", 80, 2, 9, 730112, 1024, 112, 3},
    {"1.2M", 80, 2, 15, 1213952, 512, 224, 7},
    {"1.44M", 80, 2, 18, 1457664, 512, 224, 9},
    {"1.68M", 80, 2, 21, 1714176, 2048, 16, 5},
    {"1.72M", 82, 2, 21, 1757184, 2048, 16, 5},
    {"2.88M", 80, 2, 36, 2931712, 1024, 240, 9},
}};
// Every name, for messages: "160K, 180K, ... or 2.88M".
constexpr std::string_view diskette_format_names = "160K, 180K, 320K, 360K, 720K, 1.2M, 1.44M, 1.68M, 1.72M or 2.88M";

// The format of that many cylinders, heads and sectors a track; nullptr for none.
constexpr const DisketteFormat* diskette_format_of(int cylinders, int heads, int sectors) {
    for (const auto& format : diskette_formats)
        if (format.cylinders == cylinders && format.heads == heads && format.sectors == sectors) return &format;
    return nullptr;
}
constexpr const DisketteFormat* diskette_format_named(std::string_view name) {
    for (const auto& format : diskette_formats)
        if (format.name == name) return &format;
    return nullptr;
}

}  // namespace media
