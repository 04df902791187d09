// The "advanced compression" of TeleDisk diskette files: everything after the 12-byte file
// header is one LZSS stream over a 4,096-byte ring (first filled with blanks), its literals
// and match lengths coded by an adaptive Huffman tree and its match positions by a fixed
// prefix code for their upper six bits. Internal to src/platform and the set builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace media {

// The bytes a compressed stream stands for, read until its bits run out (a symbol cut off at
// the end is the stream's padding). false with a reason when they would pass limit bytes.
bool td0_expand(std::span<const std::uint8_t> in, std::size_t limit, std::vector<std::uint8_t>& out,
                std::string& reason);
// A compressed stream that td0_expand gives back as bytes.
std::vector<std::uint8_t> td0_compress(std::span<const std::uint8_t> bytes);

}  // namespace media
