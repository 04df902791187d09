// Where the newest frame of each block of an image is in its journal, in about four bytes
// a changed block. Internal to src/platform/media.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace media {

// The newest frame of a block: where its bytes are in the journal, how many, and the checksum
// of its bytes in the image before the run.
struct JournalBlock {
    std::uint64_t at = 0;
    std::uint32_t length = 0;
    std::uint64_t before = 0;
};

// Frames are numbered in the order they follow each other in the journal, so a frame's place
// follows from its number; only frames shorter than a block are kept apart. Per block the
// table holds the number of its newest frame and a flag for a before-checksum other than
// that of a block of zeros (the few such checksums are in a second table). Tables are kept
// in pages of blocks, made on first use.
class JournalIndex {
public:
    // Takes the journal's next block frame (after the header and every frame taken before).
    // false when the journal holds more frames than a table can number.
    bool add(std::uint64_t block, std::uint32_t length, std::uint64_t before);
    bool find(std::uint64_t block, JournalBlock& out) const;
    bool holds(std::uint64_t block) const { return entry(numbers_, block) != 0; }
    // The first block at or after from that has a frame; false when there is none.
    bool next(std::uint64_t from, std::uint64_t& block) const;
    std::uint64_t frames() const { return frames_; }
    bool empty() const { return frames_ == 0; }
    void clear();

private:
    static constexpr std::uint64_t page_blocks = 1024;
    using Pages = std::map<std::uint64_t, std::unique_ptr<std::uint32_t[]>>;
    struct Short {
        std::uint64_t frame;
        std::uint32_t length;
        std::uint64_t shortfall;  // bytes short of whole blocks, of the frames up to this one
    };
    static std::uint32_t entry(const Pages& pages, std::uint64_t block);
    static void set(Pages& pages, std::uint64_t block, std::uint32_t value);
    Pages numbers_, befores_;
    std::map<std::uint64_t, std::uint64_t> wide_;
    std::vector<Short> shorts_;
    std::uint64_t frames_ = 0;
};

}  // namespace media
