// Reading text files block by block and line by line, and choosing numbered backup names.
#include <algorithm>

#include "startup/startup.h"

std::size_t read_text_block(TextFile* stream, std::span<char> block, std::size_t start) {
    std::size_t i = std::min(start, block.size());
    // text_read ends both at the end of the file and after a failed read, so a stream in
    // error stops filling the block as well.
    if (!text_eof(stream)) i += text_read(stream, block.subspan(i));
    return i;
}

int split_text_lines(TextFile* stream, const TextLineHandler& handler) {
    std::string block(text_block_chars, '\0');
    std::size_t held = 0;    // characters the block holds
    bool carry = false;      // the block starts with an unfinished line of the last block
    bool continued = false;  // that line has already been handed over in part
    while (!text_eof(stream) && !text_error(stream)) {
        held = read_text_block(stream, block, carry ? held : 0);
        carry = false;
        bool at_end = text_eof(stream) || text_error(stream);
        std::string_view text(block.data(), held);
        std::size_t pos = 0;
        while (pos < text.size() && !carry) {
            // Look at no more than a full line buffer and the character after it.
            std::size_t look = std::min(text.size() - pos, text_line_chars + 1);
            std::size_t newline = text.substr(pos, look).find('\n');
            if (newline != std::string_view::npos) {
                handler({text.substr(pos, newline), continued, false});
                continued = false;
                pos += newline + 1;
            } else if (look > text_line_chars) {
                // Longer than the line buffer: hand over a full piece and go on.
                handler({text.substr(pos, text_line_chars), continued, true});
                continued = true;
                pos += text_line_chars;
            } else if (at_end) {
                // The last line of a file that does not end with a newline.
                handler({text.substr(pos), continued, false});
                continued = false;
                pos = text.size();
            } else {
                // The block ends inside this line: move it to the front so that the next
                // block completes it. It is shorter than a line buffer, so room is left.
                std::copy(block.begin() + static_cast<std::ptrdiff_t>(pos),
                          block.begin() + static_cast<std::ptrdiff_t>(held), block.begin());
                held -= pos;
                carry = true;
            }
        }
    }
    return text_error(stream) ? 0 : 1;
}

int next_backup_name(std::string& name) {
    std::size_t length = name.size();
    if (length < 2) return dos_exists(name) ? 0 : 1;
    bool taken = dos_exists(name);
    for (int n = 2; taken && n <= backup_number_last; ++n) {
        name[length - 1] = static_cast<char>('0' + n % 10);
        if (n > 9) name[length - 2] = static_cast<char>('0' + n / 10);
        taken = dos_exists(name);
    }
    return taken ? 0 : 1;
}
