// DOS text-mode streams over handles: CR LF on disk is one "\n", reading ends at the first
// Ctrl-Z, "a+" drops a Ctrl-Z that ends the file before it writes; reads are read ahead and writes buffered,
// as a C runtime does, and every write failure is kept and reported.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/text_scan.h"
#include "platform/dos/text_stream.h"
#include "platform/machine.h"

namespace {

constexpr std::size_t read_buffer_bytes = 64 * 1024;
constexpr std::size_t write_buffer_bytes = 32 * 1024;  // below the 64 KiB that one DOS write moves
constexpr std::size_t store_slack = 16;  // the sixteen-byte stores of put_text may run past what they fill
constexpr char ctrl_z = 26;

}  // namespace

struct TextFile {
    int handle = -1;
    bool readable = false;
    bool writable = false;
    bool appending = false;
    bool drop_ctrl_z = false;   // "a+": the Ctrl-Z that ends the file goes before the first write
    std::vector<char> buffer;   // bytes read ahead from the file
    std::vector<char> pending;  // room for the bytes written to the stream and not yet to the file
    std::size_t pending_bytes = 0;  // how many of them it holds
    std::size_t position = 0;   // next byte of buffer
    bool at_end = false;        // a read has found no more data
    bool failed = false;        // a read or a write has failed
    bool write_failed = false;  // a write has failed: the close reports it
    bool read_since_write = false;
    bool direct = false;        // the buffer goes to the file after every write: space is short
    int held = -1;              // a character read one too far by text_get_line, given next
    std::string line;           // text_get_line: a line that runs past the read-ahead
    // Where the next Ctrl-Z of buffer is (its size when none; npos until looked for).
    std::size_t ctrl_z_at = std::string_view::npos;
};

namespace {

std::vector<TextFile*> open_streams;

using dos::bytes_equal_16;
using dos::bytes_equal_64;
using dos::find_byte;

int flush_pending(TextFile* file);

// The next byte of the file, or -1 at its end or on a read error (then failed is set).
int next_byte(TextFile* file, bool take) {
    if (file->position >= file->buffer.size()) {
        // Reading after writing: what was written goes to the file first.
        if (file->pending_bytes != 0 && flush_pending(file) != 0) return -1;
        file->buffer.resize(read_buffer_bytes);
        int n = dos_read(file->handle, file->buffer);
        file->buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        file->position = 0;
        file->ctrl_z_at = std::string_view::npos;
        if (n < 0) file->failed = true;
        if (n <= 0) return -1;
        file->read_since_write = true;
    }
    unsigned char c = static_cast<unsigned char>(file->buffer[file->position]);
    if (take) ++file->position;
    return c;
}

// Writes bytes to the file. A short or failed write fails the stream for good: what
// followed the failure is dropped, and the operation that wrote reports it.
int write_out(TextFile* file, std::span<const char> bytes) {
    if (file->write_failed) return -1;
    if (file->drop_ctrl_z) {
        file->drop_ctrl_z = false;
        const long size = dos::file_size(file->handle);
        if (size <= 0 || dos::file_truncate(file->handle, static_cast<std::uint32_t>(size - 1)) != 0) {
            file->failed = file->write_failed = true;
            return -1;
        }
    }
    // Appending always writes at the end, whatever was read before.
    if (file->appending) dos::file_seek(file->handle, 0, 2);
    if (dos_write(file->handle, bytes) == static_cast<int>(bytes.size())) return 0;
    file->failed = file->write_failed = true;
    return -1;
}

// Writes what the stream holds to the file.
int flush_pending(TextFile* file) {
    if (file->pending_bytes == 0) return 0;
    const std::size_t bytes = file->pending_bytes;
    file->pending_bytes = 0;
    return write_out(file, std::span<const char>(file->pending.data(), bytes));
}

// Starts an empty buffer. Bytes are held back only when the file is sure to take a whole
// buffer of them; otherwise each write goes out at once and meets a full disk itself.
void begin_buffer(TextFile* file) {
    if (file->appending) dos::file_seek(file->handle, 0, 2);
    file->direct = !dos::handle_has_room(file->handle, write_buffer_bytes);
    if (file->pending.empty()) file->pending.resize(write_buffer_bytes + store_slack);
}

// Makes the stream ready to take bytes to write; false when it cannot be written.
bool start_writing(TextFile* file) {
    if (!file || !file->writable || file->write_failed) {
        if (file) file->failed = true;
        return false;
    }
    if (file->appending && file->read_since_write) {
        // What was read ahead is not the end of the file that the writes go to.
        file->buffer.clear();
        file->position = 0;
        file->ctrl_z_at = std::string_view::npos;
        file->read_since_write = false;
    }
    if (file->pending_bytes == 0) begin_buffer(file);
    return true;
}

// Puts text into the stream's buffer, each "\n" as CR LF, writing the buffer out whenever
// it fills. 0, or -1 when a write failed.
int put_text(TextFile* file, std::string_view text) {
    if (!start_writing(file)) return -1;
    while (!text.empty()) {
        char* const buffer = file->pending.data();
        char* const full = buffer + write_buffer_bytes;
        char* to = buffer + file->pending_bytes;
        const char* from = text.data();
        const char* const end = from + text.size();
        // Sixteen bytes at a time: a mask marks the newlines, each run before one is stored
        // with a whole sixteen-byte store, which the CR LF and the next run overwrite. The
        // loop keeps sixteen bytes of slack on both sides for those stores.
        while (end - from >= 32 && full - to >= 32) {
            unsigned newlines = bytes_equal_16(from, '\n');
            const char* run = from;
            while (newlines != 0) {
                const char* newline = from + __builtin_ctz(newlines);
                std::memcpy(to, run, 16);
                to += newline - run;
                *to++ = '\r';
                *to++ = '\n';
                run = newline + 1;
                newlines &= newlines - 1;
            }
            std::memcpy(to, run, 16);
            to += from + 16 - run;
            from += 16;
        }
        // The rest run by run, as long as a CR LF still fits.
        while (from < end && full - to >= 2) {
            const void* newline = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
            const char* run_end = newline ? static_cast<const char*>(newline) : end;
            const std::size_t run = std::min(static_cast<std::size_t>(run_end - from), static_cast<std::size_t>(full - to));
            std::memcpy(to, from, run);
            to += run;
            from += run;
            if (from < end && *from == '\n' && full - to >= 2) {
                *to++ = '\r';
                *to++ = '\n';
                ++from;
            }
        }
        file->pending_bytes = static_cast<std::size_t>(to - buffer);
        text.remove_prefix(static_cast<std::size_t>(from - text.data()));
        // The buffer goes out once fewer than two bytes (a CR LF) are left.
        if (file->pending_bytes + 2 > write_buffer_bytes) {
            if (flush_pending(file) != 0) return -1;
            begin_buffer(file);
        }
    }
    return file->direct ? flush_pending(file) : 0;
}

// Puts fewer than 64 KiB of bytes into the stream as they are: into its buffer, or, when
// they do not fit beside what it holds, straight to the file after it. 0, or -1 when a
// write failed.
int put_bytes(TextFile* file, std::string_view bytes) {
    if (!start_writing(file)) return -1;
    if (file->pending_bytes + bytes.size() > write_buffer_bytes) {
        if (flush_pending(file) != 0) return -1;
        begin_buffer(file);
        if (bytes.size() > write_buffer_bytes) return write_out(file, bytes);
    }
    std::memcpy(file->pending.data() + file->pending_bytes, bytes.data(), bytes.size());
    file->pending_bytes += bytes.size();
    return file->direct ? flush_pending(file) : 0;
}

TextFile* stream_on(int handle, bool readable, bool writable, bool appending) {
    if (handle < 0) return nullptr;
    auto* file = new TextFile;
    file->handle = handle;
    file->readable = readable;
    file->writable = writable;
    file->appending = appending;
    open_streams.push_back(file);
    return file;
}

}  // namespace

namespace dos {

using namespace dos;

void close_all_streams() {
    for (TextFile* file : open_streams) {
        flush_pending(file);
        dos_close(file->handle);
        delete file;
    }
    open_streams.clear();
}

void flush_all_streams() {
    for (TextFile* file : open_streams) flush_pending(file);
}

}  // namespace dos

TextFile* text_open(std::string_view path, const char* mode) {
    std::string_view m = mode ? mode : "";
    if (m == "r") return stream_on(dos_open(path, dos_read_only), true, false, false);
    if (m == "w") return stream_on(dos_create(path), false, true, false);
    if (m != "a+") return nullptr;
    int handle = dos::open_for_append(path);
    if (handle < 0) return nullptr;
    // The Ctrl-Z that ends the file goes, as the DOS C runtime drops it, but only once the
    // stream writes: an open that only proves the file can be written leaves it as it was.
    long size = dos::file_size(handle);
    char last = 0;
    const bool ends_in_ctrl_z = size > 0 && dos::file_seek(handle, size - 1, 0) == size - 1 &&
                                dos_read(handle, std::span<char>(&last, 1)) == 1 && last == ctrl_z;
    dos::file_seek(handle, 0, 0);
    TextFile* file = stream_on(handle, true, true, true);
    file->drop_ctrl_z = ends_in_ctrl_z;
    return file;
}

int text_getc(TextFile* file) {
    if (!file) return text_end;
    if (!file->readable) {
        file->failed = true;
        return text_end;
    }
    if (file->held >= 0) {
        int c = file->held;
        file->held = -1;
        return c;
    }
    if (file->at_end) return text_end;
    int c = next_byte(file, true);
    // A read error ends the reading as the end of the file does, so that no reader loops.
    if (c < 0 || c == ctrl_z) {
        file->at_end = true;
        return text_end;
    }
    if (c == '\r' && next_byte(file, false) == '\n') {
        next_byte(file, true);
        return '\n';
    }
    return c;
}

std::size_t text_read(TextFile* file, std::span<char> out) {
    if (!file) return 0;
    if (!file->readable) {
        file->failed = true;
        return 0;
    }
    std::size_t count = 0;
    if (file->held >= 0 && !out.empty()) out[count++] = static_cast<char>(text_getc(file));
    while (count < out.size() && !file->at_end) {
        if (next_byte(file, false) < 0) {  // nothing more to read, or a read error
            file->at_end = true;
            break;
        }
        // Translate what is buffered in one branch-free pass: every byte is stored and the
        // count moves on unless it is the CR of a CR LF pair. The pass stops before a Ctrl-Z
        // and before the last buffered byte, whose partner may not be read yet.
        const std::string_view data(file->buffer.data(), file->buffer.size());
        std::size_t pos = file->position;
        if (file->ctrl_z_at == std::string_view::npos) file->ctrl_z_at = find_byte(data, pos, ctrl_z);
        const std::size_t limit = std::min(file->ctrl_z_at, data.size() - 1);
        if (pos < limit) {
            // Each byte stored moves count by at most one, so bytes - 1 of room is enough
            // headroom as long as the loop stops when count reaches the buffer's end.
            const std::size_t room = out.size() - count;
            const std::size_t last = pos + std::min(limit - pos, room);
            const char* in = data.data();
            char* to = out.data();
            // Sixteen bytes at a time: a mask marks the CRs of CR LF pairs, and the runs
            // between them are stored with whole sixteen-byte stores that later runs
            // overwrite. The loop keeps sixteen bytes of slack for those stores.
            while (pos + 32 <= last) {
                unsigned pairs = bytes_equal_16(in + pos, '\r') & bytes_equal_16(in + pos + 1, '\n');
                // The run before the first pair (the whole chunk when there is none) needs no
                // branch; further pairs in the same chunk take the loop.
                const auto first = static_cast<std::size_t>(__builtin_ctz(pairs | 0x10000u));
                std::memcpy(to + count, in + pos, 16);
                count += first;
                std::size_t run_start = pos + first + (first < 16 ? 1 : 0);
                pairs &= pairs - 1;
                while (pairs != 0) {
                    const std::size_t dropped = pos + static_cast<std::size_t>(__builtin_ctz(pairs));
                    std::memcpy(to + count, in + run_start, 16);
                    count += dropped - run_start;
                    run_start = dropped + 1;
                    pairs &= pairs - 1;
                }
                std::memcpy(to + count, in + run_start, 16);
                count += pos + 16 - run_start;
                pos += 16;
            }
            for (; pos < last; ++pos) {
                const char c = in[pos];
                to[count] = c;
                count += !(c == '\r' && in[pos + 1] == '\n');
            }
        }
        if (pos == file->ctrl_z_at && count < out.size()) {
            file->at_end = true;
            pos = data.size();
        }
        file->position = pos;
        if (file->at_end || count == out.size()) break;
        if (pos + 1 == data.size()) {
            // The last buffered byte: a CR looks ahead into the next block.
            const int c = text_getc(file);
            if (c == text_end) break;
            out[count++] = static_cast<char>(c);
        }
    }
    return count;
}

std::uint64_t text_copy(TextFile* from, TextFile* to, std::uint64_t limit, char& last) {
    if (!from || !from->readable) {
        if (from) from->failed = true;
        return 0;
    }
    std::uint64_t copied = 0;
    while (copied < limit && !from->at_end) {
        if (from->held < 0) {
            if (next_byte(from, false) < 0) {  // nothing more to read, or a read error
                from->at_end = true;
                break;
            }
            // What is read ahead, up to the Ctrl-Z and short of the last byte, whose partner
            // may not be read yet; and never between the CR and the LF of a pair.
            const std::string_view data(from->buffer.data(), from->buffer.size());
            const std::size_t pos = from->position;
            if (from->ctrl_z_at == std::string_view::npos) from->ctrl_z_at = find_byte(data, pos, ctrl_z);
            std::size_t end = std::min(from->ctrl_z_at, data.size() - 1);
            if (end > pos && data[end - 1] == '\r' && data[end] == '\n') --end;
            if (end > pos) {
                std::string_view bytes = data.substr(pos, end - pos);
                dos::TextBytes text = dos::text_in_bytes(bytes);
                if (text.characters > limit - copied) {
                    // Only as many characters as are still wanted.
                    text.characters = static_cast<std::size_t>(limit - copied);
                    const char* const in = bytes.data();
                    std::size_t at = 0;
                    for (std::size_t n = 0; n < text.characters; ++n) at += in[at] == '\r' && in[at + 1] == '\n' ? 2 : 1;
                    bytes = bytes.substr(0, at);
                }
                last = bytes.back();
                copied += text.characters;
                if (!text.lone_lf) {
                    // Written back, the bytes are what they were: they go as they are.
                    put_bytes(to, bytes);
                    from->position += bytes.size();
                } else {
                    std::string& characters = from->line;
                    characters.resize(text.characters);
                    text_read(from, characters);
                    put_text(to, characters);
                }
                continue;
            }
        }
        // A character held back, a CR at the end of what is read ahead, or the end of the text.
        const int c = text_getc(from);
        if (c == text_end) break;
        last = static_cast<char>(c);
        put_text(to, std::string_view(&last, 1));
        ++copied;
    }
    return copied;
}

bool text_get_line(TextFile* file, std::size_t limit, TextLineView& line) {
    line = TextLineView{};
    if (!file) return false;
    if (!file->readable) {
        file->failed = true;
        return false;
    }
    if (limit == 0 || (file->at_end && file->held < 0)) return false;
    if (file->held < 0 && file->position >= file->buffer.size() && next_byte(file, false) < 0) {
        file->at_end = true;
        return false;
    }
    if (file->held < 0) {
        // Straight from the read-ahead: on disk a line is its characters up to a line feed,
        // less the carriage return right before it, so nothing needs translating. The look
        // goes as far as limit characters and a CR LF after them.
        const std::string_view data(file->buffer.data(), file->buffer.size());
        const std::size_t pos = file->position;
        if (file->ctrl_z_at == std::string_view::npos) file->ctrl_z_at = find_byte(data, pos, ctrl_z);
        const std::size_t end = file->ctrl_z_at;
        const std::size_t window = std::min(end - pos, limit + 2);
        const std::size_t lf = find_byte(data.substr(0, pos + window), pos, '\n');
        if (lf < pos + window) {
            const std::size_t stop = lf > pos && data[lf - 1] == '\r' ? lf - 1 : lf;
            if (stop - pos <= limit) {
                line.text = data.substr(pos, stop - pos);
                file->position = lf + 1;
                return true;
            }
        }
        const bool ctrl_z_here = end < data.size();
        if (window == limit + 2 || (ctrl_z_here && window == limit + 1)) {
            // A character that is no line end follows the first limit characters.
            line.text = data.substr(pos, limit);
            line.more = true;
            file->position = pos + limit;
            return true;
        }
        if (ctrl_z_here) {
            // The text ends at the Ctrl-Z: the last line has no newline.
            line.text = data.substr(pos, end - pos);
            file->position = data.size();
            file->at_end = true;
            return !line.text.empty();
        }
    }
    // The line runs past what is read ahead: character by character, into a line of its own.
    std::string& text = file->line;
    text.clear();
    int c = text_end;
    while (text.size() < limit && (c = text_getc(file)) != text_end && c != '\n')
        text.push_back(static_cast<char>(c));
    line.text = text;
    if (text.size() == limit) {
        c = text_getc(file);
        line.more = c != text_end && c != '\n';
        if (line.more) file->held = c;
        return true;
    }
    return c == '\n' || !text.empty();
}

std::size_t text_get_lines(TextFile* file, std::size_t limit, std::span<TextLineView> lines) {
    if (lines.empty()) return 0;
    if (!file || !file->readable || file->held >= 0 || file->at_end || limit == 0 ||
        file->position >= file->buffer.size())
        return text_get_line(file, limit, lines[0]) ? 1 : 0;
    // Whole lines that end inside the read-ahead, found by their line feeds; anything else
    // (a long line, the last bytes before the end of what is read, the Ctrl-Z) is left to
    // text_get_line.
    const char* const data = file->buffer.data();
    const std::size_t size = file->buffer.size();
    std::size_t pos = file->position;
    if (file->ctrl_z_at == std::string_view::npos) file->ctrl_z_at = find_byte({data, size}, pos, ctrl_z);
    const std::size_t end = file->ctrl_z_at;
    std::size_t count = 0;
    std::size_t chunk = pos;  // the line feeds of the 64 bytes from chunk on are marked in mask
    std::uint64_t mask = 0;
    bool masked = false;      // mask is set for the chunk
    while (count < lines.size()) {
        std::size_t found = end;
        // Sixty-four bytes at a time; the bits of a chunk's line feeds are taken one by one.
        while (!masked && chunk + 64 <= end) {
            mask = bytes_equal_64(data + chunk, '\n');
            masked = mask != 0;
            if (!masked) chunk += 64;
        }
        if (masked) {
            found = chunk + static_cast<std::size_t>(__builtin_ctzll(mask));
            mask &= mask - 1;
            if (mask == 0) {
                masked = false;
                chunk += 64;
            }
        } else {
            found = find_byte({data, end}, chunk, '\n');
            chunk = found + 1;
        }
        if (found >= end) break;
        const std::size_t stop = found > pos && data[found - 1] == '\r' ? found - 1 : found;
        if (stop - pos > limit) break;
        lines[count++] = TextLineView{std::string_view(data + pos, stop - pos), false};
        pos = found + 1;
    }
    file->position = pos;
    if (count == 0) return text_get_line(file, limit, lines[0]) ? 1 : 0;
    return count;
}

std::size_t text_get_marked_lines(TextFile* file, std::size_t limit, std::string_view beginnings, bool continued,
                                  std::uint64_t& characters, std::span<TextLineView> lines) {
    if (lines.empty()) return 0;
    // One piece as text_get_line gives it, handed over whatever it begins with.
    auto one_line = [&] {
        if (!text_get_line(file, limit, lines[0])) return std::size_t{0};
        lines[0].at = characters;
        characters += lines[0].text.size() + (lines[0].more ? 0 : 1);
        return std::size_t{1};
    };
    if (continued || !file || !file->readable || file->held >= 0 || file->at_end || limit == 0 ||
        file->position >= file->buffer.size())
        return one_line();
    // Whole lines that end inside the read-ahead, up to the Ctrl-Z; a line that runs past
    // them, or past limit, is left to text_get_line.
    const char* const data = file->buffer.data();
    const std::size_t size = file->buffer.size();
    std::size_t pos = file->position;
    if (file->ctrl_z_at == std::string_view::npos) file->ctrl_z_at = find_byte({data, size}, pos, ctrl_z);
    const std::size_t end = file->ctrl_z_at;
    const dos::MarkLetters folded = dos::fold_letters(beginnings);
    std::size_t count = 0;
    pos = dos::marked_lines_in(data, pos, end, limit, folded, characters, lines, count);
    // The last lines one by one.
    while (count < lines.size()) {
        const std::size_t found = find_byte({data, end}, pos, '\n');
        if (found >= end) break;
        const std::size_t stop = found > pos && data[found - 1] == '\r' ? found - 1 : found;
        if (stop - pos > limit) break;
        if (dos::begins_marked(data[pos], found > pos ? data[pos + 1] : '\n', folded))
            lines[count++] = TextLineView{std::string_view(data + pos, stop - pos), false, characters};
        characters += stop - pos + 1;
        pos = found + 1;
    }
    file->position = pos;
    if (count == 0) return one_line();
    return count;
}

bool text_eof(TextFile* file) { return !file || file->at_end; }

bool text_error(TextFile* file) { return !file || file->failed; }

int text_putc(int c, TextFile* file) {
    char byte = static_cast<char>(c);
    return put_text(file, std::string_view(&byte, 1)) == 0 ? static_cast<unsigned char>(byte) : -1;
}

int text_puts(std::string_view s, TextFile* file) { return put_text(file, s); }

int text_printf(TextFile* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const bool formatted = machine::format_text(text, format, args);
    va_end(args);
    if (!formatted) {
        if (file) file->failed = true;
        return -1;
    }
    return put_text(file, text) == 0 ? static_cast<int>(text.size()) : -1;
}

int text_close(TextFile* file) {
    if (!file) return -1;
    auto it = std::find(open_streams.begin(), open_streams.end(), file);
    if (it != open_streams.end()) open_streams.erase(it);
    // A write that fails only now fails the stream as any other would.
    flush_pending(file);
    int closed = dos_close(file->handle);
    bool failed = file->write_failed || closed != 0;
    delete file;
    return failed ? -1 : 0;
}
