// What a drive holds: a host folder (with the limits its options set) or a FAT volume.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace media {

struct FatVolume;
enum class MediumKind { folder, volume };  // volume: a hard-disk image or a diskette image
struct Medium {
    MediumKind kind = MediumKind::folder;
    std::string host_path;
    std::string label;                     // label= (upper case), or an image's own
    bool has_label = false;
    bool readonly = false;
    std::optional<std::uint32_t> free_bytes;   // free=
    std::optional<std::uint32_t> total_bytes;  // total= or type=
    std::uint32_t cluster_bytes = 0;       // allocation unit of a limited folder medium
    // Space accounting of a limited folder medium: bytes in use when first measured, and
    // what the program's own writes and deletions changed since (whole clusters).
    bool baseline_known = false;
    std::int64_t baseline_used = 0;
    std::int64_t used_delta = 0;
    std::shared_ptr<FatVolume> volume;
    int partition = 0;                     // partition= of a hard-disk image, 0 = the first FAT one
    // A fixed disk's partition that holds no FAT volume, lettered as DOS letters it: every
    // call on the drive fails with the critical error "unknown media type" (no volume).
    bool unformatted = false;
    std::string told_as;                   // the option that gave it, as messages name it: "--disk FILE"
    std::string member;                    // a set archive's diskette: its image's name in the archive
};

}  // namespace media
