// Scans of text bytes as the text streams read them: line feeds and CR LF pairs found
// sixty-four bytes at a time, and the lines a reader marks by how they begin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/dos.h"

namespace dos {

// The index of the first byte c at or after from, or the size of data when there is none.
inline std::size_t find_byte(std::string_view data, std::size_t from, char c) {
    const void* found = std::memchr(data.data() + from, c, data.size() - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data.data()) : data.size();
}

// The bytes equal to c among the sixteen from at on, one bit each (bit 0 for at[0]): how
// every scan for line ends here looks at sixteen bytes at a time.
inline unsigned bytes_equal_16(const char* at, char c) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_set1_epi8(c))));
#else
    unsigned bits = 0;
    for (int i = 0; i < 16; ++i) bits |= static_cast<unsigned>(at[i] == c) << i;
    return bits;
#endif
}

// The same for the sixty-four bytes from at on.
inline std::uint64_t bytes_equal_64(const char* at, char c) {
    return bytes_equal_16(at, c) | std::uint64_t{bytes_equal_16(at + 16, c)} << 16 |
           std::uint64_t{bytes_equal_16(at + 32, c)} << 32 | std::uint64_t{bytes_equal_16(at + 48, c)} << 48;
}

// What bytes on disk hold as text: how many characters text_getc gives for them (a CR LF
// pair is one "\n") and whether an LF among them has no CR before it. The byte before
// bytes is taken to be no CR.
struct TextBytes {
    std::size_t characters = 0;
    bool lone_lf = false;
};
TextBytes text_in_bytes(std::string_view bytes);

// The two-letter beginnings of marked lines (up to two), folded to lower case; a line that
// begins with a byte up to a space (a blank, or an empty line's line end) is marked too.
struct MarkLetters {
    char first[2] = {' ', ' '};
    char second[2] = {' ', ' '};
};
MarkLetters fold_letters(std::string_view beginnings);
// A line that begins with c and then next is marked.
bool begins_marked(char c, char next, const MarkLetters& letters);
// The marked lines of the text data[pos, end) into lines from count on, pos the start of a
// line, sixty-four bytes at a time: the lines between them are only counted into
// characters (a CR LF pair is one character), by their line feeds and pairs. Stops at a
// marked line that is longer than limit or ends at end, when lines is full, or within
// sixty-four bytes of end, at the start of the line that runs into them. Gives the line
// start reached; characters then counts the characters before it.
std::size_t marked_lines_in(const char* data, std::size_t pos, std::size_t end, std::size_t limit,
                            const MarkLetters& letters, std::uint64_t& characters, std::span<TextLineView> lines,
                            std::size_t& count);

}  // namespace dos
