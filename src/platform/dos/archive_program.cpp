// The archive program of the distribution set: unpacks the ZIP data that follows an "MZ"
// stub, streaming it block by block through libarchive, with or without adjusted offsets.
// libarchive reads every header; the data of a stored or deflated member whose sizes its
// local header gives is inflated by ISA-L from the same blocks (inflate_member), any other
// member's by libarchive.
#include "platform/dos/archive_program.h"

#include <archive.h>
#include <archive_entry.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/install_log_hooks.h"
#include "platform/dos/names.h"
#include "platform/machine.h"

namespace {

constexpr std::uint32_t local_header_signature = 0x504B0304;  // "PK\3\4", first byte high
// The longest paths DOS takes, drive letter included: a folder as its current directory
// holds it ("C:\" and 63 more), and a whole file path in its 80-byte buffer.
constexpr std::size_t longest_folder_path = 66;
constexpr std::size_t longest_file_path = 79;
constexpr std::int64_t largest_file_bytes = 0xFFFFFFFF;  // a DOS file's size has 32 bits

// An error line of the archive program, on a line of its own even where its caller left
// the cursor after text of its own ("Unzipping files...").
__attribute__((format(printf, 1, 2))) void print_error(const char* format, ...) {
    int row = 0;
    int column = 0;
    bios_get_cursor(row, column);
    if (column != 0) dos_print("\n");
    va_list args;
    va_start(args, format);
    machine::print_formatted(format, args);
    va_end(args);
}

// The program file as libarchive reads it: one transfer block at a time, through two
// buffers, so that the block before the one libarchive holds is still at hand; the last
// two blocks hold the end of central directory record that closes a whole archive. The
// buffers always hold the last two blocks read, ending at position.
struct ArchiveSource {
    int handle = -1;
    std::vector<char> buffer = std::vector<char>(block_bytes);    // the block handed out
    std::vector<char> previous = std::vector<char>(block_bytes);  // the one before it
    int buffer_bytes = 0;
    int previous_bytes = 0;
    std::int64_t position = 0;  // bytes read from the file
    bool pending = false;  // buffer holds bytes read but not yet handed to libarchive
    int pending_from = 0;  // where in buffer they start
    std::int64_t owed_skip = 0;  // bytes that inflate_member read past what libarchive holds
    bool read_failed = false;
    bool header_seen = false;  // a local file header signature has gone past
    std::int64_t first_header = -1;  // where it starts
    std::uint32_t recent = 0;  // the last four bytes read
};

void look_for_header(ArchiveSource& source, int bytes) {
    for (int i = 0; i < bytes && !source.header_seen; ++i) {
        source.recent = (source.recent << 8) | static_cast<unsigned char>(source.buffer[i]);
        source.header_seen = source.recent == local_header_signature;
        if (source.header_seen) source.first_header = source.position - source.buffer_bytes + i - 3;
    }
}

// Reads the next block of the file into buffer: its size, 0 at the end, -1 on a read error.
int read_next(ArchiveSource& source) {
    // Read into the spare buffer, so that the end of the file leaves both blocks be.
    const int got = dos_read(source.handle, source.previous);
    if (got < 0) {
        source.read_failed = true;
        return -1;
    }
    if (got == 0) return 0;
    std::swap(source.buffer, source.previous);
    source.previous_bytes = source.buffer_bytes;
    source.buffer_bytes = got;
    source.position += got;
    if (!source.header_seen) look_for_header(source, got);
    return got;
}

// The next bytes for libarchive, from buffer at pending_from: their count, 0 at the end,
// -1 on a read error.
int next_block(ArchiveSource& source) {
    source.pending_from = 0;
    if (source.pending) {
        source.pending = false;
        if (!source.header_seen) look_for_header(source, source.buffer_bytes);
        return source.buffer_bytes;
    }
    return read_next(source);
}

la_ssize_t read_block(struct archive* reader, void* data, const void** block) {
    auto* source = static_cast<ArchiveSource*>(data);
    const int from = source->pending ? source->pending_from : 0;
    const int got = next_block(*source);
    if (got < 0) {
        archive_set_error(reader, EIO, "read error");
        return -1;
    }
    *block = source->buffer.data() + from;
    return got - (got > 0 ? from : 0);
}

// libarchive skips the data that inflate_member read; any other skip it reads through.
la_int64_t skip_block(struct archive*, void* data, la_int64_t request) {
    auto* source = static_cast<ArchiveSource*>(data);
    if (source->owed_skip == 0 || request != source->owed_skip) return 0;
    source->owed_skip = 0;
    return request;
}

// The bytes at offset of the file that the buffers still hold, at most length of them.
std::span<const char> held_bytes(const ArchiveSource& source, std::int64_t offset, std::int64_t length) {
    const std::int64_t buffer_start = source.position - source.buffer_bytes;
    const std::int64_t previous_start = buffer_start - source.previous_bytes;
    if (length <= 0 || offset < previous_start || offset >= source.position) return {};
    if (offset >= buffer_start) {
        const auto at = static_cast<std::size_t>(offset - buffer_start);
        return {source.buffer.data() + at, static_cast<std::size_t>(std::min(length, source.position - offset))};
    }
    const auto at = static_cast<std::size_t>(offset - previous_start);
    return {source.previous.data() + at, static_cast<std::size_t>(std::min(length, buffer_start - offset))};
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// After the last entry: reads what the streaming reader left and checks that the archive
// ends with its end of central directory record, counting as many entries as were read.
// An archive cut short after its last file's data (a lost piece) fails here.
bool archive_is_whole(ArchiveSource& source, int entries) {
    int got = 0;
    while ((got = next_block(source)) > 0) {
    }
    if (got < 0) return false;
    std::string tail(source.previous.data(), static_cast<std::size_t>(source.previous_bytes));
    tail.append(source.buffer.data(), static_cast<std::size_t>(source.buffer_bytes));
    constexpr std::size_t record_bytes = 22;
    if (tail.size() < record_bytes) return false;
    for (std::size_t at = tail.size() - record_bytes + 1; at-- > 0;) {
        if (tail.compare(at, 4, "PK\x05\x06") != 0) continue;
        // Bytes after the record (a writer's block padding) are let be.
        if (at + record_bytes + little_endian(tail, at + 20, 2) > tail.size()) continue;
        const std::uint32_t total = little_endian(tail, at + 10, 2);
        return total == 0xFFFF || total == static_cast<std::uint32_t>(entries);
    }
    return false;
}

// Splits an entry name into path components, both slashes counting as separators, as
// they do on DOS. False for a name that would land outside the current directory (an
// absolute path, a drive letter, a ".." or longer run of dots) or that names a device.
bool entry_components(std::string_view name, std::vector<std::string>& parts) {
    parts.clear();
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part.find_first_not_of('.') == std::string_view::npos) return false;
        if (dos::is_device_name(part)) return false;
        parts.emplace_back(part);
    }
    return true;
}

std::string join_path(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) path += '\\';
        path += parts[i];
    }
    return path;
}

// Makes sure that the first count components of parts exist as directories; prints the
// ones it makes when the entry itself is a directory and output is wanted.
bool make_folders(const std::vector<std::string>& parts, std::size_t count, bool announce) {
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string folder = join_path(parts, i);
        if (dos_exists(folder)) continue;
        if (dos_make_directory(folder) != 0) {
            print_error("error:  cannot create folder %s\n", folder.c_str());
            return false;
        }
        if (announce && i == count) dos_printf("   creating: %s\\\n", folder.c_str());
    }
    return true;
}

// What a member's local header says of its data.
struct MemberData {
    std::int64_t offset = 0;  // of its first byte in the file
    std::uint32_t method = 0, crc = 0, packed = 0, size = 0;
};

// The local header of the entry libarchive has just read, when inflate_member can take its
// data: stored or deflated, not encrypted, its sizes and CRC in the header (no data
// descriptor, no ZIP64), the size libarchive found the same.
bool member_data(struct archive* reader, struct archive_entry* entry, const ArchiveSource& source, MemberData& out) {
    const std::int64_t data = archive_filter_bytes(reader, 0);
    for (const std::int64_t at : {static_cast<std::int64_t>(archive_read_header_position(reader)), source.first_header}) {
        std::string header;
        while (header.size() < 30) {
            const auto have = static_cast<std::int64_t>(header.size());
            const std::span<const char> part = held_bytes(source, at + have, 30 - have);
            if (part.empty()) break;
            header.append(part.data(), part.size());
        }
        if (header.size() < 30 || little_endian(header, 0, 4) != 0x04034B50) continue;
        if (at + 30 + little_endian(header, 26, 2) + little_endian(header, 28, 2) != data) continue;
        const std::uint32_t flags = little_endian(header, 6, 2);
        out = {data, little_endian(header, 8, 2), little_endian(header, 14, 4), little_endian(header, 18, 4),
               little_endian(header, 22, 4)};
        return (flags & 0x09) == 0 && (out.method == 0 || out.method == 8) && out.packed != 0xFFFFFFFF &&
               out.size != 0xFFFFFFFF && archive_entry_size_is_set(entry) && archive_entry_size(entry) == out.size &&
               (out.method == 8 || out.packed == out.size);
    }
    return false;
}

// Inflates (or copies) the member's data from the program file into the open file out,
// its CRC-32 and size checked: unzip_ok, or the status with its message printed. Whatever
// it reads past the blocks libarchive holds is owed to libarchive's skip of the data.
constexpr std::size_t inflate_output_bytes = 256 * 1024;

int inflate_member(ArchiveSource& source, const MemberData& member, int out, const std::string& path,
                   const std::string& archive_name) {
    const std::int64_t held_end = source.position;  // what libarchive has been handed
    const std::int64_t end = member.offset + member.packed;
    static inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP_NO_HDR;
    static std::vector<std::uint8_t> output(inflate_output_bytes);
    std::uint32_t crc = 0;
    std::uint64_t written = 0;
    const char* why = nullptr;
    int status = unzip_ok;
    bool finished = false;
    for (std::int64_t at = member.offset; !finished && status == unzip_ok && why == nullptr;) {
        if (at == end && member.method == 0) break;
        if (at == end || (at == source.position && read_next(source) <= 0)) {
            why = source.read_failed ? "read error" : "its data is cut short";
            break;
        }
        const std::span<const char> input = held_bytes(source, at, end - at);
        at += static_cast<std::int64_t>(input.size());
        if (member.method == 0) {
            crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(input.data()), input.size());
            const int put = dos_write(out, input);
            if (put < 0 || static_cast<std::size_t>(put) != input.size()) status = put < 0 ? unzip_failed : unzip_disk_full;
            written += input.size();
            continue;
        }
        state.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(input.data()));
        state.avail_in = static_cast<std::uint32_t>(input.size());
        while (status == unzip_ok && why == nullptr && !finished && (state.avail_in > 0 || state.avail_out == 0)) {
            state.next_out = output.data();
            state.avail_out = static_cast<std::uint32_t>(output.size());
            if (isal_inflate(&state) != ISAL_DECOMP_OK) why = "bad data";
            finished = state.block_state == ISAL_BLOCK_FINISH;
            const std::size_t made = output.size() - state.avail_out;
            if (written + made > member.size) why = "bad data";
            if (made == 0 || why != nullptr) continue;
            const int put = dos_write(out, std::span<const char>(reinterpret_cast<const char*>(output.data()), made));
            if (put < 0 || static_cast<std::size_t>(put) != made) status = put < 0 ? unzip_failed : unzip_disk_full;
            written += made;
        }
    }
    if (member.method == 8) crc = state.crc;
    // Packed bytes after the end of the deflate stream are read past, as libarchive does.
    while (status == unzip_ok && why == nullptr && source.position < end)
        if (read_next(source) <= 0) why = source.read_failed ? "read error" : "its data is cut short";
    if (status == unzip_ok && why == nullptr && (written != member.size || crc != member.crc))
        why = written != member.size ? "its size is wrong" : "bad CRC";
    if (why != nullptr) {
        print_error("error:  %s is damaged at %s: %s\n", archive_name.c_str(), path.c_str(), why);
        return unzip_failed;
    }
    if (status != unzip_ok) {
        print_error("error:  disk full writing %s\n", path.c_str());
        return status;
    }
    // libarchive holds the data up to held_end; the rest it skips, and takes what follows the
    // data from where the buffer holds it.
    if (end > held_end) {
        source.owed_skip = end - held_end;
        source.pending = end < source.position;
        source.pending_from = static_cast<int>(end - (source.position - source.buffer_bytes));
    }
    return unzip_ok;
}

// Writes the data of the current entry into path. A short write is a full disk. A file
// that was not written whole does not stay.
int write_entry(struct archive* reader, struct archive_entry* entry, ArchiveSource& source, const std::string& path,
                const std::string& archive_name) {
    // An entry that says it is larger than a DOS file is refused before a byte is written.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > largest_file_bytes) {
        print_error("error:  %s is larger than a DOS file can be: refused\n", path.c_str());
        return unzip_failed;
    }
    const int out = dos_create(path);
    if (out < 0) {
        print_error("error:  cannot create %s\n", path.c_str());
        return unzip_failed;
    }
    int status = unzip_ok;
    std::int64_t written = 0;
    MemberData member;
    const bool fast = member_data(reader, entry, source, member);
    if (fast) {
        status = inflate_member(source, member, out, path, archive_name);
        if (status == unzip_ok && (archive_read_data_skip(reader) != ARCHIVE_OK || source.owed_skip != 0)) {
            print_error("error:  %s is damaged at %s: %s\n", archive_name.c_str(), path.c_str(), "bad data");
            status = unzip_failed;
        }
    }
    for (; !fast;) {
        const void* data = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(reader, &data, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK || offset != written) {
            const char* why = archive_error_string(reader);
            print_error("error:  %s is damaged at %s: %s\n", archive_name.c_str(), path.c_str(),
                       why ? why : "bad data");
            status = unzip_failed;
            break;
        }
        if (written + static_cast<std::int64_t>(size) > largest_file_bytes) {
            print_error("error:  %s is larger than a DOS file can be: refused\n", path.c_str());
            status = unzip_failed;
            break;
        }
        const std::span<const char> block(static_cast<const char*>(data), size);
        const int put = dos_write(out, block);
        if (put < 0 || static_cast<std::size_t>(put) != size) {
            print_error("error:  disk full writing %s\n", path.c_str());
            status = put < 0 ? unzip_failed : unzip_disk_full;
            break;
        }
        written += static_cast<std::int64_t>(size);
    }
    if (status == unzip_ok && archive_entry_mtime_is_set(entry)) {
        std::uint16_t date = 0;
        std::uint16_t time = 0;
        dos::dos_stamp(archive_entry_mtime(entry), date, time);
        dos_set_file_time(out, date, time);
    }
    if (dos_close(out) != 0 && status == unzip_ok) {
        print_error("error:  disk full writing %s\n", path.c_str());
        status = unzip_disk_full;
    }
    if (status != unzip_ok) dos_delete(path);
    if (status == unzip_ok) dos::install_log().unpacked(path, archive_name);
    return status;
}

// The DOS path that path (relative to the current directory) lands on: absolute, every name
// cut to 8.3 as DOS cuts it.
std::string landing_path(const std::vector<std::string>& parts) {
    std::string path = dos_current_directory();
    for (const auto& part : parts) {
        if (path.empty() || path.back() != '\\') path += '\\';
        path += media::dos_name(part);
    }
    return path;
}

// One entry: checked, its folders made, its data written. unpacked holds the DOS paths of
// the files written so far, so that two names cut to one 8.3 name never overwrite each other.
int unpack_entry(struct archive* reader, struct archive_entry* entry, ArchiveSource& source,
                 const UnzipOptions& options, const std::string& archive_name, std::set<std::string>& unpacked) {
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    std::vector<std::string> parts;
    if (!entry_components(name, parts)) {
        print_error("error:  %s does not name a file inside the current directory: refused\n",
                   name.c_str());
        return unzip_failed;
    }
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
        if (!options.restore_folders || parts.empty()) return unzip_ok;
        return make_folders(parts, parts.size(), !options.quiet) ? unzip_ok : unzip_failed;
    }
    if (type != AE_IFREG || parts.empty()) {
        print_error("error:  %s is not a plain file: refused\n", name.c_str());
        return unzip_failed;
    }
    if (!options.restore_folders) parts.erase(parts.begin(), parts.end() - 1);
    const std::string path = join_path(parts, parts.size());
    const std::string landing = landing_path(parts);
    const std::size_t folder_length = landing.rfind('\\');
    if (landing.size() > longest_file_path || folder_length > longest_folder_path) {
        print_error("error:  %s would be %s, longer than DOS allows: refused\n", name.c_str(), landing.c_str());
        return unzip_failed;
    }
    if (!unpacked.insert(landing).second) {
        print_error("error:  %s would overwrite %s, unpacked before it under that DOS name: refused\n",
                   name.c_str(), landing.c_str());
        return unzip_failed;
    }
    if (!make_folders(parts, parts.size() - 1, false)) return unzip_failed;

    if (!options.overwrite && dos_exists(path)) {
        if (!options.quiet) dos_printf("   skipping: %s (file exists)\n", path.c_str());
        return unzip_ok;
    }
    if (!options.quiet) dos_printf("  inflating: %s\n", path.c_str());
    return write_entry(reader, entry, source, path, archive_name);
}

}  // namespace

int sfx_unzip(std::string_view program_path, const UnzipOptions& options) {
    const std::string archive_name(program_path);
    // The archive library converts the time of every entry.
    dos::hold_time_zone();
    ArchiveSource source;
    source.handle = dos_open(program_path, dos_read_only);
    if (source.handle < 0) return unzip_not_archive;
    source.buffer_bytes = dos_read(source.handle, source.buffer);
    source.position = std::max(source.buffer_bytes, 0);
    source.pending = true;
    if (source.buffer_bytes < 2 || source.buffer[0] != 'M' || source.buffer[1] != 'Z') {
        dos_close(source.handle);
        return unzip_not_archive;
    }

    // The streaming reader looks for the first local header past the stub, so it takes
    // an archive whether or not its offsets were adjusted for the stub.
    struct archive* reader = archive_read_new();
    archive_read_support_format_zip_streamable(reader);
    archive_read_set_format(reader, ARCHIVE_FORMAT_ZIP);
    int status = unzip_ok;
    archive_read_set_skip_callback(reader, skip_block);
    if (archive_read_open(reader, &source, nullptr, read_block, nullptr) != ARCHIVE_OK) {
        status = unzip_failed;
    } else {
        if (!options.quiet) dos_printf("Archive:  %s\n", archive_name.c_str());
        int entries = 0;
        std::set<std::string> unpacked;
        for (;;) {
            struct archive_entry* entry = nullptr;
            const int r = archive_read_next_header(reader, &entry);
            if (r == ARCHIVE_EOF) {
                if (!archive_is_whole(source, entries)) {
                    print_error("error:  %s is damaged: its end is missing\n", archive_name.c_str());
                    status = unzip_failed;
                }
                break;
            }
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                if (entries == 0 && !source.header_seen && !source.read_failed) {
                    status = unzip_not_archive;
                } else {
                    const char* why = archive_error_string(reader);
                    print_error("error:  %s is damaged: %s\n", archive_name.c_str(),
                               why ? why : "bad data");
                    status = unzip_failed;
                }
                break;
            }
            ++entries;
            status = unpack_entry(reader, entry, source, options, archive_name, unpacked);
            if (status != unzip_ok) break;
        }
    }
    archive_read_free(reader);
    dos_close(source.handle);
    return status;
}
