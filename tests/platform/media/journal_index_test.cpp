// The journal's index of the newest frame per block against a plain walk of the frames:
// places after short frames, blocks written again, pages far apart, checksums of zeros and
// of other bytes (wider ones too), blocks in order, and an emptied index.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/media/image_store.h"
#include "platform/media/journal.h"

namespace media {
namespace {

TEST(JournalIndex, FindsEachBlocksNewestFrameAsAWalkOfTheLogDoes) {
    std::vector<std::uint8_t> zeros(store_block_bytes, 0);
    const std::uint64_t zero = journal::checksum(zeros.data(), zeros.size());
    struct Frame {
        std::uint64_t block;
        std::uint32_t length;
        std::uint64_t before;
    };
    const std::vector<Frame> frames = {
        {0, 4096, 0x1234},          {1, 4096, zero},     {1023, 100, zero},  {1024, 4096, 0xFFFFFFFF},
        {1, 4096, zero},            {5000, 1, 7},        {2, 4096, zero},    {1023, 4096, zero},
        {1ull << 39, 4096, 1ull << 33}, {3, 2048, 0},    {0, 4096, 0x1234},  {4, 4096, zero},
    };
    JournalIndex index;
    std::map<std::uint64_t, JournalBlock> walked;
    std::uint64_t at = journal::header_bytes;
    for (const Frame& f : frames) {
        ASSERT_TRUE(index.add(f.block, f.length, f.before));
        walked[f.block] = {at + journal::frame_header_bytes, f.length, f.before};
        at += journal::frame_header_bytes + f.length;
    }
    EXPECT_EQ(index.frames(), frames.size());
    std::vector<std::uint64_t> in_order;
    for (std::uint64_t block = 0; index.next(block, block); ++block) in_order.push_back(block);
    std::vector<std::uint64_t> expected;
    for (const auto& [block, journalled] : walked) {
        expected.push_back(block);
        JournalBlock found;
        ASSERT_TRUE(index.find(block, found)) << block;
        EXPECT_EQ(found.at, journalled.at) << block;
        EXPECT_EQ(found.length, journalled.length) << block;
        EXPECT_EQ(found.before, journalled.before) << block;
    }
    EXPECT_EQ(in_order, expected);
    JournalBlock none;
    for (std::uint64_t block : {5ull, 1022ull, 1025ull, 4999ull, (1ull << 39) + 1})
        EXPECT_FALSE(index.find(block, none) || index.holds(block)) << block;
    EXPECT_FALSE(index.add(6, store_block_bytes + 1, zero));

    index.clear();
    std::uint64_t block = 0;
    EXPECT_TRUE(index.empty());
    EXPECT_FALSE(index.next(0, block) || index.holds(0));
    ASSERT_TRUE(index.add(9, 4096, 5));
    JournalBlock found;
    ASSERT_TRUE(index.find(9, found));
    EXPECT_EQ(found.at, journal::header_bytes + journal::frame_header_bytes);
    EXPECT_EQ(found.before, 5u);
}

}  // namespace
}  // namespace media
