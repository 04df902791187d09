// CONFIG.SYS: finding a FILES setting that is missing or too small, and raising it to 99.
#include <algorithm>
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

// The line ends in text.
std::size_t count_line_ends(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: each of sixteen byte lanes counts the line ends it meets, up
    // to 255 rounds, and then the lanes are summed.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= text.size()) {
        __m128i lanes = zero;
        for (int round = 0; round < 255 && i + 16 <= text.size(); ++round, i += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)), lf));
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < text.size(); ++i) count += text[i] == '\n';
    return count;
}

// The index in text just after its characters'th character that is no line end; text
// holds at least that many.
std::size_t index_after_characters(std::string_view text, std::uint64_t characters) {
    std::size_t line_start = 0;
    for (;;) {
        const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
        if (line_end - line_start >= characters) return line_start + static_cast<std::size_t>(characters);
        characters -= line_end - line_start;
        line_start = line_end + 1;
    }
}

}  // namespace

// Copies the text of the backup, with the value of the FILES line whose value starts at
// files_position replaced by 99, into a scratch file that then takes config_name's place
// in one step. The text goes block by block through the text streams, so that every line
// keeps its characters and ends with a line end; content positions count the characters of
// the lines without their line ends, as the scan counts them.
static int rewrite_config_sys(std::string_view config_name, std::string_view backup_name,
                              std::uint64_t files_position) {
    // A read-only CONFIG.SYS does not open for writing.
    std::string scratch;
    TextFile* backup = text_open(backup_name, "r");
    TextFile* config = backup && !is_read_only_file(config_name) && free_scratch_name(config_name, scratch)
                           ? text_open(scratch, "w")
                           : nullptr;
    if (!backup || !config) {
        dos_printf("Error opening file.\n");
        press_any_key();
        if (backup) text_close(backup);
        return 0;
    }
    std::vector<char> block(text_block_chars);
    std::uint64_t position = 0;  // the content position of the block's first character
    bool reached = false;        // the FILES line's value has been replaced
    bool dropping = false;       // the rest of that line, up to its line end, is left out
    char last = '\n';            // the last character written
    bool written = true;
    // After a failed write the reading goes on, so that a read error is still reported.
    for (std::size_t got; (got = text_read(backup, block)) > 0;) {
        if (!written) continue;
        std::string_view text(block.data(), got);
        if (!reached) {
            const std::uint64_t characters = got - count_line_ends(text);
            if (files_position > position && files_position - position <= characters) {
                const std::size_t cut = index_after_characters(text, files_position - position);
                written = text_puts(text.substr(0, cut), config) == 0 && text_puts("99", config) == 0;
                last = '9';
                text.remove_prefix(cut);
                reached = dropping = true;
            } else {
                position += characters;
            }
        }
        if (dropping) {
            const std::size_t line_end = text.find('\n');
            dropping = line_end == std::string_view::npos;
            text.remove_prefix(dropping ? text.size() : line_end);
        }
        if (written && !text.empty()) {
            written = text_puts(text, config) == 0;
            last = text.back();
        }
    }
    const bool read_to_end = !text_error(backup);
    // The last line ends with a line end as every other does.
    if (written && last != '\n') written = text_putc('\n', config) != -1;
    if (written) written = text_putc(26, config) != -1;
    text_close(backup);
    if (text_close(config) != 0) written = false;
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
