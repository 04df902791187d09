// CONFIG.SYS: finding a FILES setting that is missing or too small, and raising it to 99.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/console.h"
#include "startup/startup.h"

int files_value_too_small(std::string_view value) {
    if (value.size() >= 4) return 1;
    // The number formed by at most three leading digits.
    int number = 0;
    for (std::size_t i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        number = number * 10 + (value[i] - '0');
    return number < files_wanted ? 1 : 0;
}

int scan_config_sys(std::string_view boot_drive, int& files_missing, int& files_too_small,
                    std::uint64_t& files_position) {
    files_missing = 1;
    files_too_small = 0;
    files_position = 0;
    std::string name = boot_file_name(boot_drive, "CONFIG.SYS");
    if (!dos_exists(name)) return 1;
    TextFile* file = text_open(name, "r");
    if (!file) {
        dos_printf("\nError opening file: %s\n", name.c_str());
        press_any_key();
        return 0;
    }
    // Positions count the characters of the lines, newlines left out. A line longer than
    // the line buffer is judged by its first piece; the rest only counts.
    std::uint64_t total = 0;
    int read_to_end = split_text_lines(file, [&](const TextLine& line) {
        std::uint64_t line_start = total;
        total += line.text.size();
        if (line.continued) return;
        std::string_view text = line.text;
        std::size_t key_start = 0;
        while (key_start < text.size() && is_blank(text[key_start])) ++key_start;
        // Most lines are told apart by their first letter, before any search.
        if (key_start == text.size() || (text[key_start] != 'F' && text[key_start] != 'f')) return;
        std::size_t key_end = key_start;
        while (key_end < text.size() && text[key_end] != ' ' && text[key_end] != '=') ++key_end;
        if (!dos_same_text(text.substr(key_start, key_end - key_start), "FILES")) return;
        std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) return;
        std::string_view value = trim_spaces(text.substr(equals + 1));
        files_missing = 0;
        if (files_value_too_small(value)) {
            files_too_small = 1;
            files_position = line_start + equals + 1;
        }
    });
    text_close(file);
    if (!read_to_end) {
        dos_printf("\nError reading file: %s\n", name.c_str());
        press_any_key();
        return 0;
    }
    return 1;
}

namespace {

// The line ends in a piece of the backup's bytes: every LF, and every CR right before an
// LF, is a line-end byte; the other bytes are the characters of the lines. bare is set when
// an LF follows no CR.
struct LineEnds {
    std::size_t bytes = 0;
    bool bare = false;
};

LineEnds line_ends(std::string_view piece) {
    LineEnds ends;
    auto one = [&](std::size_t at) {
        if (piece[at] != '\n') return;
        const bool after_cr = at > 0 && piece[at - 1] == '\r';
        ends.bytes += after_cr ? 2 : 1;
        ends.bare = ends.bare || !after_cr;
    };
    std::size_t i = 0;
    if (!piece.empty()) one(i++);
#if defined(__SSE2__)
    // Sixteen bytes at a time, each beside the byte before it: byte lanes count what they
    // meet, up to 127 rounds of at most two, and then the lanes are summed.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    __m128i bare = zero;
    while (i + 16 <= piece.size()) {
        __m128i lanes = zero;
        for (int round = 0; round < 127 && i + 16 <= piece.size(); ++round, i += 16) {
            const __m128i is_lf = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(piece.data() + i)), lf);
            const __m128i after_cr =
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(piece.data() + i - 1)), cr);
            lanes = _mm_sub_epi8(_mm_sub_epi8(lanes, is_lf), _mm_and_si128(is_lf, after_cr));
            bare = _mm_or_si128(bare, _mm_andnot_si128(after_cr, is_lf));
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        ends.bytes += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
    ends.bare = ends.bare || _mm_movemask_epi8(bare) != 0;
#endif
    for (; i < piece.size(); ++i) one(i);
    return ends;
}

// The index in piece just after its characters'th character of a line; piece holds at
// least that many.
std::size_t index_after_characters(std::string_view piece, std::uint64_t characters) {
    std::size_t line_start = 0;
    for (;;) {
        const std::size_t lf = std::min(piece.find('\n', line_start), piece.size());
        const std::size_t line_end = lf < piece.size() && lf > line_start && piece[lf - 1] == '\r' ? lf - 1 : lf;
        if (line_end - line_start >= characters) return line_start + static_cast<std::size_t>(characters);
        characters -= line_end - line_start;
        line_start = lf + 1;
    }
}

}  // namespace

// Copies the text of the backup (its bytes up to the first Ctrl-Z) into a scratch file that
// then takes config_name's place in one step, with the value of the FILES line whose value
// starts at files_position replaced by 99 and every line ended by CR LF, as text mode
// writes lines: an LF without its CR gains one, and a last line without a line end gets
// one. Positions count the characters of the lines without their line ends, as the scan
// counts them. The bytes go through in blocks; a block that changes nothing is written
// as it was read.
static int rewrite_config_sys(std::string_view config_name, std::string_view backup_name,
                              std::uint64_t files_position) {
    // A read-only CONFIG.SYS does not open for writing.
    std::string scratch;
    const int backup = dos_open(backup_name, dos_read_only);
    const int config = backup >= 0 && !is_read_only_file(config_name) && free_scratch_name(config_name, scratch)
                           ? dos_create(scratch)
                           : -1;
    if (backup < 0 || config < 0) {
        dos_printf("Error opening file.\n");
        press_any_key();
        if (backup >= 0) dos_close(backup);
        return 0;
    }
    // A CR that ends a block is held back for the next, so that a CR LF pair is never cut.
    std::vector<char> buffer(1 + block_bytes);
    bool held_cr = false;
    std::string out;              // a changed block, as it goes to the scratch
    std::uint64_t position = 0;   // the characters of the lines before the piece
    bool reached = false;         // the FILES line's value has been replaced
    bool dropping = false;        // the rest of that line, up to its line end, is left out
    char last = '\n';             // the last byte written
    bool written = true;
    bool read_to_end = true;
    auto write = [&](std::string_view bytes) {
        if (!written || bytes.empty()) return;
        written = dos_write(config, std::span<const char>(bytes.data(), bytes.size())) == static_cast<int>(bytes.size());
        last = bytes.back();
    };
    for (bool ended = false; !ended;) {
        const int got = dos_read(backup, std::span<char>(buffer.data() + 1, block_bytes));
        if (got < 0) {
            read_to_end = false;
            break;
        }
        buffer[0] = '\r';
        std::string_view piece(buffer.data() + (held_cr ? 0 : 1), static_cast<std::size_t>(got) + (held_cr ? 1 : 0));
        ended = got == 0;
        if (const void* ctrl_z = std::memchr(piece.data(), 26, piece.size())) {
            piece = piece.substr(0, static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - piece.data()));
            ended = true;
        }
        held_cr = !ended && piece.ends_with('\r');
        if (held_cr) piece.remove_suffix(1);
        // After a failed write the reading goes on, so that a read error is still reported.
        if (!written) continue;
        const LineEnds ends = line_ends(piece);
        // Bytes from..to of piece go out with a CR before each LF that has none.
        auto put = [&](std::size_t from, std::size_t to) {
            while (ends.bare && from < to) {
                const std::size_t lf = std::min(piece.find('\n', from), to);
                out.append(piece.data() + from, lf - from);
                if (lf == to) return;
                out += lf > 0 && piece[lf - 1] == '\r' ? "\n" : "\r\n";
                from = lf + 1;
            }
            out.append(piece.data() + from, to - from);
        };
        std::size_t from = 0;  // where the bytes still to go out start
        out.clear();
        if (!reached) {
            const std::uint64_t characters = piece.size() - ends.bytes;
            if (files_position > position && files_position - position <= characters) {
                from = index_after_characters(piece, files_position - position);
                put(0, from);
                out += "99";
                reached = dropping = true;
            } else {
                position += characters;
            }
        }
        if (dropping) {
            const std::size_t lf = piece.find('\n', from);
            dropping = lf == std::string_view::npos;
            if (!dropping) out += "\r\n";
            from = dropping ? piece.size() : lf + 1;
        }
        if (out.empty() && from == 0 && !ends.bare) {
            write(piece);
        } else {
            put(from, piece.size());
            write(out);
        }
    }
    // The last line ends with a line end as every other does; the text ends with a Ctrl-Z.
    if (last != '\n') write("\r\n");
    write("\x1a");
    dos_close(backup);
    if (dos_close(config) != 0) written = false;
    if (read_to_end && written && !replace_with_scratch(scratch, config_name)) written = false;
    if (!read_to_end || !written) {
        dos_delete(scratch);
        std::string failed(read_to_end ? config_name : backup_name);
        if (read_to_end)
            dos_printf("Error writing to file: %s\n", failed.c_str());
        else
            dos_printf("Error reading file: %s\n", failed.c_str());
        press_any_key();
        return 0;
    }
    return 1;
}

int update_config_sys(std::string_view config_name, std::string_view backup_name,
                      int files_too_small, std::uint64_t files_position) {
    int done = files_too_small ? rewrite_config_sys(config_name, backup_name, files_position)
                               : append_text_lines(config_name, "FILES=99\n", backup_name);
    if (done) startup_files_altered = 1;
    return done;
}
