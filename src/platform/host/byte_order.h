// Numbers as disks and files keep them, little- or big-endian, read from and written to
// bytes: the one set of such helpers for the program, the fuzz targets and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace byte_order {

// count bytes (1 to 8) at p as one little-endian or big-endian number.
constexpr std::uint64_t get_le(const std::uint8_t* p, int count) {
    std::uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
constexpr std::uint64_t get_be(const std::uint8_t* p, int count) {
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 8) | p[i];
    return v;
}
// v into count bytes at p.
constexpr void put_le(std::uint8_t* p, std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
constexpr void put_be(std::uint8_t* p, std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (count - 1 - i)));
}

constexpr std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(get_le(p, 2)); }
constexpr std::uint32_t le32(const std::uint8_t* p) { return static_cast<std::uint32_t>(get_le(p, 4)); }
constexpr std::uint64_t le64(const std::uint8_t* p) { return get_le(p, 8); }
constexpr std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(get_be(p, 2)); }
constexpr std::uint32_t be32(const std::uint8_t* p) { return static_cast<std::uint32_t>(get_be(p, 4)); }
constexpr std::uint64_t be64(const std::uint8_t* p) { return get_be(p, 8); }
constexpr void put_le16(std::uint8_t* p, std::uint64_t v) { put_le(p, v, 2); }
constexpr void put_le32(std::uint8_t* p, std::uint64_t v) { put_le(p, v, 4); }
constexpr void put_le64(std::uint8_t* p, std::uint64_t v) { put_le(p, v, 8); }
constexpr void put_be16(std::uint8_t* p, std::uint64_t v) { put_be(p, v, 2); }
constexpr void put_be32(std::uint8_t* p, std::uint64_t v) { put_be(p, v, 4); }
constexpr void put_be64(std::uint8_t* p, std::uint64_t v) { put_be(p, v, 8); }

// The same at offset at of bytes held as text (an image read into a string).
inline const std::uint8_t* bytes_of(std::string_view b, std::size_t at) {
    return reinterpret_cast<const std::uint8_t*>(b.data()) + at;
}
inline std::uint8_t* bytes_of(std::string& b, std::size_t at) { return reinterpret_cast<std::uint8_t*>(b.data()) + at; }
inline std::uint16_t le16(std::string_view b, std::size_t at) { return le16(bytes_of(b, at)); }
inline std::uint32_t le32(std::string_view b, std::size_t at) { return le32(bytes_of(b, at)); }
inline void put_le16(std::string& b, std::size_t at, std::uint64_t v) { put_le16(bytes_of(b, at), v); }
inline void put_le32(std::string& b, std::size_t at, std::uint64_t v) { put_le32(bytes_of(b, at), v); }

}  // namespace byte_order
