// Scans of text bytes: CR LF pairs counted, and the marked lines of a text found by their
// line feeds and first bytes, sixty-four bytes at a time.
#include "platform/dos/text_scan.h"

#include <bit>

namespace dos {

namespace {

// The bytes among the sixty-four from at on that a marked line may begin at, one bit each
// (at[64] is read too).
std::uint64_t marked_bytes_64(const char* at, const MarkLetters& letters) {
#if defined(__SSE2__)
    std::uint64_t bits = 0;
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i first_0 = _mm_set1_epi8(letters.first[0]), second_0 = _mm_set1_epi8(letters.second[0]);
    const __m128i first_1 = _mm_set1_epi8(letters.first[1]), second_1 = _mm_set1_epi8(letters.second[1]);
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
        const __m128i a = _mm_or_si128(bytes, space);
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part + 1)), space);
        const __m128i words = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a, first_0), _mm_cmpeq_epi8(b, second_0)),
                                           _mm_and_si128(_mm_cmpeq_epi8(a, first_1), _mm_cmpeq_epi8(b, second_1)));
        const __m128i marked = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, space), bytes), words);
        bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(marked))} << (16 * part);
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) bits |= std::uint64_t{begins_marked(at[i], at[i + 1], letters)} << i;
    return bits;
#endif
}

// The bits below bit (all of them from 64 on).
std::uint64_t bits_below(std::size_t bit) { return bit >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bit) - 1; }

}  // namespace

// Where the build does not assume the popcnt instruction, a copy that uses it is chosen
// when the processor has it: the bits of a mask are counted in one instruction.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__POPCNT__)
#define WITH_POPCNT_CLONE __attribute__((target_clones("popcnt", "default")))
#else
#define WITH_POPCNT_CLONE
#endif

WITH_POPCNT_CLONE
TextBytes text_in_bytes(std::string_view bytes) {
    const char* const data = bytes.data();
    std::size_t pairs = 0;
    std::uint64_t lone = !bytes.empty() && data[0] == '\n';
    std::size_t i = 1;
    for (; i + 64 <= bytes.size(); i += 64) {
        const std::uint64_t lf = bytes_equal_64(data + i, '\n');
        if (lf == 0) continue;
        const std::uint64_t after_cr = bytes_equal_64(data + i - 1, '\r');
        pairs += static_cast<std::size_t>(std::popcount(lf & after_cr));
        lone |= lf & ~after_cr;
    }
    for (; i < bytes.size(); ++i) {
        if (data[i] != '\n') continue;
        if (data[i - 1] == '\r')
            ++pairs;
        else
            lone = 1;
    }
    return {bytes.size() - pairs, lone != 0};
}

MarkLetters fold_letters(std::string_view beginnings) {
    MarkLetters folded;
    for (std::size_t i = 0; i < 2 && 2 * i + 1 < beginnings.size(); ++i) {
        folded.first[i] = static_cast<char>(beginnings[2 * i] | 0x20);
        folded.second[i] = static_cast<char>(beginnings[2 * i + 1] | 0x20);
    }
    if (beginnings.size() < 4) {
        folded.first[1] = folded.first[0];
        folded.second[1] = folded.second[0];
    }
    return folded;
}

bool begins_marked(char c, char next, const MarkLetters& letters) {
    const char a = static_cast<char>(c | 0x20);
    const char b = static_cast<char>(next | 0x20);
    return static_cast<unsigned char>(c) <= ' ' || (a == letters.first[0] && b == letters.second[0]) ||
           (a == letters.first[1] && b == letters.second[1]);
}

WITH_POPCNT_CLONE
std::size_t marked_lines_in(const char* data, std::size_t pos, std::size_t end, std::size_t limit, const MarkLetters& letters,
                            std::uint64_t& characters, std::span<TextLineView> lines, std::size_t& count) {
    const MarkLetters folded = letters;  // a copy the stores to lines cannot change: held in registers
    std::size_t chunk = pos;
    std::uint64_t chars = characters;  // the characters before chunk
    std::uint64_t starts_carry = 1;    // pos begins a line
    std::uint64_t cr_carry = 0;        // the byte before pos is no CR of a pair
    std::size_t line_after = pos;      // where the line after the last one looked at starts
    std::uint64_t chars_after = characters;
    while (chunk + 64 < end) {
        const std::uint64_t lf = bytes_equal_64(data + chunk, '\n');
        const std::uint64_t cr = bytes_equal_64(data + chunk, '\r');
        const std::uint64_t pairs = lf & (cr << 1 | cr_carry);
        std::uint64_t marked = (lf << 1 | starts_carry) & marked_bytes_64(data + chunk, folded);
        while (marked != 0) {
            const std::size_t bit = static_cast<std::size_t>(__builtin_ctzll(marked));
            const std::size_t start = chunk + bit;
            const std::uint64_t at = chars + bit - static_cast<std::uint64_t>(__builtin_popcountll(pairs & bits_below(bit)));
            const std::uint64_t lf_after = lf & ~bits_below(bit);
            std::size_t found = chunk + static_cast<std::size_t>(__builtin_ctzll(lf_after | std::uint64_t{1} << 63));
            if (lf_after == 0) {
                // Most lines that run past the chunk end in the next one.
                const std::uint64_t next = chunk + 128 <= end ? bytes_equal_64(data + chunk + 64, '\n') : 0;
                found = next != 0 ? chunk + 64 + static_cast<std::size_t>(__builtin_ctzll(next))
                                  : find_byte({data, end}, chunk + 64, '\n');
            }
            const std::size_t stop = found > start && data[found - 1] == '\r' ? found - 1 : found;
            if (found >= end || stop - start > limit) {
                characters = at;
                return start;
            }
            if (begins_marked(data[start], data[start + 1], folded))
                lines[count++] = TextLineView{std::string_view(data + start, stop - start), false, at};
            line_after = found + 1;
            chars_after = at + (stop - start) + 1;
            if (count == lines.size()) {
                characters = chars_after;
                return line_after;
            }
            // The next line starts after found: the chunks up to it are counted as any other.
            marked &= ~bits_below(found - chunk + 1);
        }
        chars += 64 - static_cast<std::uint64_t>(__builtin_popcountll(pairs));
        starts_carry = lf >> 63;
        cr_carry = cr >> 63;
        chunk += 64;
    }
    // A line looked at may end beyond the last chunk: the rest begins after it.
    if (line_after > chunk) {
        characters = chars_after;
        return line_after;
    }
    // Else back to the start of the line that runs into the rest: no line feed, and so no
    // pair, lies between it and chunk.
    const void* last_lf = chunk > pos ? memrchr(data + pos, '\n', chunk - pos) : nullptr;
    const std::size_t line_start = last_lf ? static_cast<std::size_t>(static_cast<const char*>(last_lf) - data) + 1 : pos;
    characters = chars - (chunk - line_start);
    return line_start;
}

}  // namespace dos
