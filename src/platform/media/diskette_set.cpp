// Set archives read through libarchive, entry by entry into memory: nothing is written to the
// host, so no entry's name or link can reach outside; each image is bounded in size, and the
// set in number of images.
#include "platform/media/diskette_set.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace media {

namespace {

// What libarchive last said went wrong, or a word of our own where it said nothing.
std::string archive_error(struct archive* reader) {
    const char* text = archive_error_string(reader);
    return text ? text : "damaged or of an unknown kind";
}

// The number of a diskette image's name, "DISK12.IMG" -> 12; 0 when it names none.
int diskette_number(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return 0;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (extension != "IMG" && extension != "IMA" && extension != "IMD" && extension != "TD0") return 0;
    std::size_t digits = dot;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    if (digits == dot || dot - digits > 3) return 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-')) return 0;
    }
    return std::stoi(std::string(name.substr(digits, dot - digits)));
}

}  // namespace

bool is_diskette_set_archive(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    unsigned char start[6] = {};
    const bool read_start = read(fd, start, sizeof start) == static_cast<ssize_t>(sizeof start);
    close(fd);
    return read_start && (std::memcmp(start, "PK\x03\x04", 4) == 0 || std::memcmp(start, "7z\xBC\xAF\x27\x1C", 6) == 0);
}

bool read_diskette_set(const std::string& path, std::vector<SetDiskette>& out, std::string& reason) {
    out.clear();
    std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_7zip(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        reason = std::string("it cannot be read as an archive: ") + archive_error(reader.get());
        return false;
    }
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            reason = std::string("it cannot be read as an archive: ") + archive_error(reader.get());
            return false;
        }
        const char* full_name = archive_entry_pathname(entry);
        std::string_view name = full_name ? full_name : "";
        if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
        const int number = diskette_number(name);
        if (archive_entry_filetype(entry) != AE_IFREG || number == 0) continue;
        if (archive_entry_is_encrypted(entry)) {
            reason = std::string(name) + " is encrypted";
            return false;
        }
        if (out.size() == set_diskettes_max) {
            reason = "it holds more than " + std::to_string(set_diskettes_max) + " diskette images";
            return false;
        }
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(set_image_max_bytes)) {
            reason = std::string(name) + " is larger than any diskette";
            return false;
        }
        SetDiskette diskette{number, std::string(name), {}};
        std::uint8_t buffer[64 * 1024];
        for (;;) {
            const la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                reason = std::string(name) + " cannot be read: " + archive_error(reader.get());
                return false;
            }
            if (diskette.bytes.size() + static_cast<std::size_t>(n) > set_image_max_bytes) {
                reason = std::string(name) + " is larger than any diskette";
                return false;
            }
            diskette.bytes.insert(diskette.bytes.end(), buffer, buffer + n);
        }
        out.push_back(std::move(diskette));
    }
    if (out.empty()) {
        reason = "it holds no diskette images (DISK1.IMG, DISK2.IMG, ...)";
        return false;
    }
    std::stable_sort(out.begin(), out.end(), [](const SetDiskette& a, const SetDiskette& b) { return a.number < b.number; });
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i].number == out[i - 1].number) {
            reason = "two diskette images are number " + std::to_string(out[i].number) + " (" + out[i - 1].name + " and " +
                     out[i].name + ")";
            return false;
        }
    return true;
}

}  // namespace media
