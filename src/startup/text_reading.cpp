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
