// Fuzz target: DOS text streams. text_getc, text_read in pieces of many sizes and
// split_text_lines each give the text that the file's bytes hold (CR LF as one newline, up
// to the first Ctrl-Z), and split_marked_text_lines every marked line of it at its
// position; writes, copies and appends put exactly the text-mode bytes on disk, or a part
// of them and an error when the disk is full.
//
// Input: one byte of choices, then the file's bytes. The choices can repeat the bytes past
// the stream's 64 KB read buffer and the line splitter's block, whose edges are where a CR
// LF pair or a line is cut.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/run/host_setup.h"
#include "scratch_machine.h"
#include "startup/startup.h"

using namespace fuzz_support;

namespace {

constexpr std::size_t input_limit = 16384;
constexpr std::size_t repeated_bytes = 66000;  // past the 64 KB read buffer
std::string disk_bytes_of(std::string_view text) {
    std::string bytes;
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}

// Sizes of text_read requests, picked by the choices: the edges of the 16-byte passes.
constexpr std::size_t read_sizes[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 100, 1023, 4096, 65535, 65537};

void check_reads(const std::string& path, const std::string& expected, unsigned choices) {
    // Character by character.
    TextFile* file = text_open(path, "r");
    require(file != nullptr, "a file just written opens");
    std::string got;
    for (int c; (c = text_getc(file)) != text_end;) got += static_cast<char>(c);
    require(got == expected, "text_getc gives the text of the bytes");
    require(text_eof(file) && !text_error(file), "text_getc ends at the end of the text");
    require(text_getc(file) == text_end, "text_getc stays at the end");
    text_close(file);

    // In requests of changing sizes, now and then one character between them.
    file = text_open(path, "r");
    got.clear();
    std::string buffer;
    for (unsigned step = choices;; step = step * 7 + 3) {
        if (step % 5 == 0) {
            const int c = text_getc(file);
            if (c == text_end) break;
            got += static_cast<char>(c);
            continue;
        }
        buffer.assign(read_sizes[step % std::size(read_sizes)], '\0');
        const std::size_t n = text_read(file, buffer);
        got.append(buffer, 0, n);
        require(text_eof(file) == (n < buffer.size()), "text_read sets the end only when short");
        if (text_eof(file)) break;
    }
    require(got == expected, "text_read gives the text of the bytes");
    text_close(file);

    // Line by line.
    file = text_open(path, "r");
    got.clear();
    bool open_line = false;
    const int done = split_text_lines(file, [&](const TextLine& line) {
        require(line.continued == open_line, "a piece continues only an unfinished line");
        require(line.text.size() <= text_line_chars, "a piece fits the line buffer");
        require(!line.more || line.text.size() == text_line_chars, "only full pieces have more");
        got += line.text;
        if (!line.more) got += '\n';
        open_line = line.more;
    });
    require(done == 1, "split_text_lines reads a good file to its end");
    require(!open_line, "the last piece ends its line");
    const std::string lines = expected.empty() || expected.back() == '\n' ? expected : expected + '\n';
    require(got == lines, "split_text_lines gives the lines of the text");
    text_close(file);

    // Only the marked lines: each piece that comes is the next of split_text_lines' pieces
    // or a later one, at its position, and no first piece that begins marked is passed over.
    struct Piece {
        std::string text;
        bool continued;
        bool more;
        std::uint64_t at;
    };
    std::vector<Piece> pieces;
    std::uint64_t position = 0;
    file = text_open(path, "r");
    split_text_lines(file, [&](const TextLine& line) {
        pieces.push_back({std::string(line.text), line.continued, line.more, position});
        position += line.text.size() + (line.more ? 0 : 1);
    });
    text_close(file);
    const std::string_view beginnings = (choices & 1) ? "PASE" : "FI";
    auto marked = [&](const Piece& piece) {
        if (piece.continued) return false;
        if (!piece.text.empty() && static_cast<unsigned char>(piece.text[0]) <= ' ') return true;
        for (std::size_t i = 0; i + 1 < beginnings.size(); i += 2)
            if (piece.text.size() >= 2 && dos_upper(piece.text[0]) == beginnings[i] &&
                dos_upper(piece.text[1]) == beginnings[i + 1])
                return true;
        return false;
    };
    std::size_t next = 0;
    file = text_open(path, "r");
    const int marked_done = split_marked_text_lines(file, beginnings, [&](const TextLine& line) {
        while (next < pieces.size() && pieces[next].at < line.at) {
            require(!marked(pieces[next]), "no marked line is passed over");
            ++next;
        }
        require(next < pieces.size() && line.text == pieces[next].text && line.continued == pieces[next].continued &&
                    line.more == pieces[next].more && line.at == pieces[next].at,
                "a marked piece is a piece of the text, at its position");
        ++next;
    });
    text_close(file);
    require(marked_done == 1, "split_marked_text_lines reads a good file to its end");
    for (; next < pieces.size(); ++next) require(!marked(pieces[next]), "no marked line is passed over at the end");
}

// Writes text in pieces to a new file on a drive that may be nearly full.
void check_write(const std::string& path, const fs::path& host, std::string_view text, unsigned choices) {
    TextFile* file = text_open(path, "w");
    if (!file) return;  // a full directory or disk
    bool ok = true;
    std::size_t at = 0;
    for (unsigned step = choices; at < text.size(); step = step * 5 + 1) {
        const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + step % 700);
        if (step % 3 == 0) {
            ok = text_putc(static_cast<unsigned char>(text[at]), file) != -1 && ok;
            at += 1;
        } else {
            ok = text_puts(text.substr(at, n), file) == 0 && ok;
            at += n;
        }
    }
    ok = text_close(file) == 0 && ok;
    const std::string expected = disk_bytes_of(text);
    const std::string written = read_host_file(host);
    if (ok)
        require(written == expected, "a text write puts the text-mode bytes on disk");
    else
        require(expected.starts_with(written), "a failed text write leaves only a part of the bytes");
}

// Copies the text of a file to a new one on a drive that may be nearly full, in two
// text_copy calls cut after some character.
void check_copy(const std::string& from_path, const std::string& path, const fs::path& host, const std::string& text,
                unsigned choices) {
    TextFile* from = text_open(from_path, "r");
    TextFile* file = text_open(path, "w");
    require(from != nullptr, "a file just written opens");
    if (!file) {
        text_close(from);
        return;  // a full directory or disk
    }
    const std::uint64_t cut = text.empty() ? 0 : (choices * 7919u) % (text.size() + 1);
    char last = 0;
    require(text_copy(from, file, cut, last) == cut, "a copy takes the characters asked for");
    require(text_copy(from, file, UINT64_MAX, last) == text.size() - cut, "a copy takes the rest");
    require(text.empty() || last == text.back(), "a copy tells its last character");
    require(!text_error(from) && text_eof(from), "a copy reads to the end of the text");
    text_close(from);
    const bool ok = text_close(file) == 0;
    const std::string expected = disk_bytes_of(text);
    const std::string written = read_host_file(host);
    if (ok)
        require(written == expected, "a copy puts the text-mode bytes on disk");
    else
        require(expected.starts_with(written), "a failed copy leaves only a part of the bytes");
}

// Appends a line to a file holding bytes: a Ctrl-Z that ends the file goes first.
void check_append(const std::string& path, const fs::path& host, const std::string& bytes) {
    TextFile* file = text_open(path, "a+");
    require(file != nullptr, "an existing file opens for appending");
    require(text_puts("NEW\n", file) == 0, "an append");
    require(text_close(file) == 0, "an append closes");
    std::string expected = bytes;
    if (!expected.empty() && expected.back() == ctrl_z) expected.pop_back();
    require(read_host_file(host) == expected + "NEW\r\n", "an append lands at the end of the bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > input_limit) return 0;
    const unsigned choices = data[0];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((choices & 0x80) && !bytes.empty()) {
        const std::string once = bytes;
        while (bytes.size() < repeated_bytes) bytes += once;
    }

    const fs::path c_folder = fresh_folder("C");
    const fs::path d_folder = fresh_folder("D");
    write_host_file(c_folder / "T.TXT", bytes);
    // Drive D is nearly full unless the choices say otherwise.
    const std::string d_free = (choices & 0x40) ? "" : ",free=" + std::to_string((choices & 0x3F) * 1024);
    start_machine({"C=" + c_folder.string(), "D=" + d_folder.string() + d_free}, 'C', "");

    const std::string text = text_of(bytes);
    check_reads("C:\\T.TXT", text, choices);
    check_write("D:\\W.TXT", d_folder / "W.TXT", text, choices);
    check_copy("C:\\T.TXT", "D:\\K.TXT", d_folder / "K.TXT", text, choices);
    check_append("C:\\T.TXT", c_folder / "T.TXT", bytes);
    host_reset();
    return 0;
}
