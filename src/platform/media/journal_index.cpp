// The index of a journal's newest frame per block: frame numbers by block in pages, the
// place of a frame worked out from its number.
#include "platform/media/journal_index.h"

#include <algorithm>

#include "platform/media/image_store.h"
#include "platform/media/journal.h"

namespace media {

namespace {

constexpr std::uint32_t other_before = 0x80000000u;  // the before-checksum is in the second table
constexpr std::uint32_t number_mask = other_before - 1;

std::uint64_t zero_block_checksum() {
    static const std::uint64_t value = [] {
        std::vector<std::uint8_t> zeros(store_block_bytes, 0);
        return journal::checksum(zeros.data(), zeros.size());
    }();
    return value;
}

}  // namespace

std::uint32_t JournalIndex::entry(const Pages& pages, std::uint64_t block) {
    auto page = pages.find(block / page_blocks);
    return page == pages.end() ? 0 : page->second[block % page_blocks];
}

void JournalIndex::set(Pages& pages, std::uint64_t block, std::uint32_t value) {
    auto& page = pages[block / page_blocks];
    if (!page) page = std::make_unique<std::uint32_t[]>(page_blocks);  // zeroed
    page[block % page_blocks] = value;
}

bool JournalIndex::add(std::uint64_t block, std::uint32_t length, std::uint64_t before) {
    if (frames_ + 1 > number_mask || length > store_block_bytes) return false;
    if (length < store_block_bytes)
        shorts_.push_back({frames_, length,
                           (shorts_.empty() ? 0 : shorts_.back().shortfall) + (store_block_bytes - length)});
    std::uint32_t value = static_cast<std::uint32_t>(frames_ + 1);
    if (before != zero_block_checksum()) {
        value |= other_before;
        // A checksum wider than CRC32C's (a journal not written by this program) matches no block.
        if (before > 0xFFFFFFFFu)
            wide_[block] = before;
        else
            wide_.erase(block);
        set(befores_, block, static_cast<std::uint32_t>(before));
    }
    set(numbers_, block, value);
    ++frames_;
    return true;
}

bool JournalIndex::find(std::uint64_t block, JournalBlock& out) const {
    const std::uint32_t value = entry(numbers_, block);
    if (value == 0) return false;
    const std::uint64_t frame = (value & number_mask) - 1;
    // The frames before this one: whole ones, less what the short ones among them lack.
    auto later = std::lower_bound(shorts_.begin(), shorts_.end(), frame,
                                  [](const Short& s, std::uint64_t f) { return s.frame < f; });
    const std::uint64_t shortfall = later == shorts_.begin() ? 0 : std::prev(later)->shortfall;
    out.at = journal::header_bytes + frame * journal::frame_bytes - shortfall + journal::frame_header_bytes;
    out.length = later != shorts_.end() && later->frame == frame ? later->length
                                                                 : static_cast<std::uint32_t>(store_block_bytes);
    out.before = zero_block_checksum();
    if (value & other_before) {
        auto wide = wide_.find(block);
        out.before = wide != wide_.end() ? wide->second : entry(befores_, block);
    }
    return true;
}

bool JournalIndex::next(std::uint64_t from, std::uint64_t& block) const {
    for (auto page = numbers_.lower_bound(from / page_blocks); page != numbers_.end(); ++page) {
        std::uint64_t k = page->first == from / page_blocks ? from % page_blocks : 0;
        for (; k < page_blocks; ++k)
            if (page->second[k] != 0) {
                block = page->first * page_blocks + k;
                return true;
            }
    }
    return false;
}

void JournalIndex::clear() {
    numbers_.clear();
    befores_.clear();
    wide_.clear();
    shorts_.clear();
    frames_ = 0;
}

}  // namespace media
