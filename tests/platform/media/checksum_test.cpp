// The CRC32C of the image store: the standard check values, and the processor's
// instruction agreeing with the tables on every length and alignment, whole or in parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media/checksum.h"

namespace {

using media::crc32c;
using media::crc32c_by_tables;

const std::uint8_t* bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

TEST(Checksum, StandardCheckValues) {
    struct Case {
        std::string text;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"", 0},
        {"123456789", 0xE3069283},
        {std::string(32, '\0'), 0x8A9136AA},
        {std::string(32, '\xFF'), 0x62A8AB43},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crc32c(bytes(c.text), c.text.size()), c.crc) << c.text.size();
        EXPECT_EQ(crc32c_by_tables(bytes(c.text), c.text.size()), c.crc) << c.text.size();
    }
}

TEST(Checksum, AnyLengthAlignmentAndSplitAgrees) {
    std::vector<std::uint8_t> data(4096 + 64);
    std::uint32_t state = 12345;
    for (auto& b : data) b = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    for (std::size_t start = 0; start < 9; ++start)
        for (std::size_t n : {0, 1, 7, 8, 9, 15, 16, 63, 511, 4096}) {
            const std::uint8_t* p = data.data() + start;
            const std::uint32_t whole = crc32c_by_tables(p, n);
            EXPECT_EQ(crc32c(p, n), whole) << start << " " << n;
            const std::size_t cut = n / 3;
            EXPECT_EQ(crc32c(p + cut, n - cut, crc32c(p, cut)), whole) << start << " " << n;
        }
}

}  // namespace
