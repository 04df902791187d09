// CRC32C (the Castagnoli polynomial), the checksum of what the image store keeps on the
// host's disk: with the processor's CRC32 instruction where it has one, else eight bytes at
// a time through tables. Internal to src/platform/media.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

// The CRC32C of n bytes at p, going on from crc (the CRC32C of the bytes before them; 0 to
// start). crc32c("123456789") is E3069283h.
std::uint32_t crc32c(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0);
// The same through the tables only, whatever the processor has.
std::uint32_t crc32c_by_tables(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0);

}  // namespace media
