// VMDK descriptors: the text that names a disk's extents, embedded in a sparse disk or a file
// of its own beside a flat disk's extent (the format: media/vmdk_format.h). A flat disk is
// read through its one extent file, which must lie within the descriptor's folder; the
// descriptor itself is never written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_io.h"
#include "platform/host/shown_text.h"
#include "platform/media/image_store.h"
#include "platform/media/vmdk.h"
#include "platform/media/vmdk_format.h"

namespace media {

namespace {

using namespace vmdk_format;

constexpr std::uint64_t largest_sectors = std::uint64_t{1} << 40;  // 512 TiB: a count past this lies

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

std::string_view unquoted(std::string_view s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

bool decimal(std::string_view s, std::uint64_t& value) {
    if (s.empty() || s.size() > 15) return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= largest_sectors;
}

// The next blank-separated word of s (a quoted one whole, quotes kept), s left after it.
std::string_view next_word(std::string_view& s) {
    s = trim(s);
    std::size_t end = 0;
    if (!s.empty() && s.front() == '"') {
        end = s.find('"', 1);
        end = end == std::string_view::npos ? s.size() : end + 1;
    } else {
        while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
    }
    std::string_view word = s.substr(0, end);
    s.remove_prefix(end);
    return word;
}

// A name or word of the descriptor as a message shows it: one line, at most 64 characters.
std::string shown(std::string_view text) {
    return shown_in_message(text.substr(0, 64)) + (text.size() > 64 ? "..." : "");
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The extent's file, named relative to the descriptor's folder and held within it: no
// absolute name, no "..", no symbolic link that leads out of it, and not the descriptor.
bool place_extent(const std::string& descriptor, std::string_view name, std::string& path, std::string& folder, std::string& reason) {
    bool climbs = false;
    for (std::size_t at = 0; at <= name.size();) {
        std::size_t slash = name.find('/', at);
        if (slash == std::string_view::npos) slash = name.size();
        if (name.substr(at, slash - at) == "..") climbs = true;
        at = slash + 1;
    }
    if (name.empty() || name.front() == '/' || climbs || name.find('\0') != std::string_view::npos) {
        reason = "a flat VMDK whose descriptor names its extent file outside the descriptor's folder";
        return false;
    }
    char* real_descriptor = realpath(descriptor.c_str(), nullptr);
    if (!real_descriptor) {
        reason = "a flat VMDK whose descriptor cannot be read";
        return false;
    }
    const std::string self = real_descriptor;
    std::free(real_descriptor);
    folder = folder_of(self);
    char* real = realpath((folder + "/" + std::string(name)).c_str(), nullptr);
    if (!real) {
        reason = "a flat VMDK whose extent file " + shown(name) + " is missing";
        return false;
    }
    path = real;
    std::free(real);
    const std::string inside = folder == "/" ? "/" : folder + "/";
    if (path.compare(0, inside.size(), inside) != 0) {
        reason = "a flat VMDK whose extent file leads outside the descriptor's folder";
        return false;
    }
    // Not the descriptor by any of its names (a hard link is the same file).
    struct stat status {}, own {};
    const bool itself = path == self || (stat(self.c_str(), &own) == 0 && stat(path.c_str(), &status) == 0 &&
                                         own.st_dev == status.st_dev && own.st_ino == status.st_ino);
    if (itself || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = "a flat VMDK whose extent " + shown(name) + " is not a file of the disk";
        return false;
    }
    return true;
}

class FlatDisk final : public DiskContainer {
public:
    FlatDisk(std::uint64_t at, std::uint64_t bytes, bool read_only) : at_(at), bytes_(bytes), read_only_(read_only) {}
    std::uint64_t disk_bytes() const override { return bytes_; }
    std::string_view format_name() const override { return "flat VMDK"; }
    bool read(ImageStore& store, std::uint64_t offset, std::span<std::uint8_t> out) override {
        return raw_read(store, at_ + offset, out);
    }
    bool write(ImageStore& store, std::uint64_t offset, std::span<const std::uint8_t> data) override {
        return raw_write(store, at_ + offset, data);
    }
    void mark(ImageStore& store, std::uint64_t offset, std::uint64_t bytes, bool free) override {
        if (free) store_mark_file_free(store, at_ + offset, bytes);
        else store_pin_file(store, at_ + offset, bytes);
    }
    void forget_growth(ImageStore&) override {}
    std::vector<HeldStretch> held_stretches() const override { return {{at_, 0, bytes_}}; }
    std::string write_refusal() const override {
        return read_only_ ? "a flat VMDK whose descriptor makes its extent read-only (RDONLY); give readonly to read it" : "";
    }

private:
    std::uint64_t at_, bytes_;
    bool read_only_;
};

}  // namespace

bool parse_vmdk_descriptor(std::string_view text, VmdkDescriptor& descriptor, std::string& reason) {
    descriptor = VmdkDescriptor{};
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == '#') continue;
        std::string_view rest = line;
        const std::string_view access = next_word(rest);
        if (same_word(access, "RW") || same_word(access, "RDONLY") || same_word(access, "NOACCESS")) {
            VmdkDescriptor::Extent extent;
            extent.read_only = !same_word(access, "RW");
            extent.no_access = same_word(access, "NOACCESS");
            const std::string_view sectors = next_word(rest);
            extent.kind = std::string(next_word(rest));
            const std::string_view file = next_word(rest);
            const std::string_view first = next_word(rest);
            if (!decimal(sectors, extent.sectors) || (!first.empty() && !decimal(first, extent.first_sector)) ||
                !trim(rest).empty() || (!file.empty() && (file.size() < 2 || file.front() != '"' || file.back() != '"'))) {
                reason = "a VMDK whose descriptor has an extent line this program cannot read";
                return false;
            }
            extent.file = std::string(unquoted(file));
            descriptor.extents.push_back(std::move(extent));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = unquoted(trim(line.substr(equals + 1)));
        if (same_word(key, "createType")) {
            descriptor.create_type = std::string(value);
        } else if (same_word(key, "parentCID")) {
            if (!same_word(value, "ffffffff")) descriptor.has_parent = true;
        } else if (same_word(key, "parentFileNameHint")) {
            if (!value.empty()) descriptor.has_parent = true;
        } else if (same_word(key, "CID") && !value.empty() && value.size() <= 8 &&
                   std::all_of(value.begin(), value.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            descriptor.cid_at = static_cast<std::size_t>(value.data() - text.data());
            descriptor.cid_digits = value.size();
        }
    }
    return true;
}

int read_flat_descriptor(const std::string& path, FlatExtent& extent, std::string& reason) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat status {};
    std::string text(descriptor_signature.size(), '\0');
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const bool signed_as_one = regular && static_cast<std::size_t>(status.st_size) >= text.size() &&
                               host_io::read_all_at(fd, 0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())) &&
                               text == descriptor_signature;
    if (!signed_as_one) {
        close(fd);
        return 0;
    }
    text.clear();
    const bool whole = lseek(fd, 0, SEEK_SET) == 0 && host_io::read_to_end(fd, text, descriptor_limit_bytes);
    close(fd);
    if (!whole) {
        reason = text.size() > descriptor_limit_bytes ? "a VMDK descriptor longer than 64 KiB" : "a VMDK descriptor that cannot be read";
        return -1;
    }
    VmdkDescriptor descriptor;
    if (!parse_vmdk_descriptor(text, descriptor, reason)) return -1;
    const std::string convert = ", which this program does not read; convert it with qemu-img convert -O vmdk -o subformat=monolithicSparse";
    if (descriptor.has_parent) {
        reason = "a VMDK that needs its parent disk (a snapshot's changes)" + convert;
        return -1;
    }
    if (descriptor.extents.size() != 1) {
        reason = descriptor.extents.empty() ? "a VMDK descriptor that names no extent"
                                            : "a VMDK of " + std::to_string(descriptor.extents.size()) + " extents" + convert;
        return -1;
    }
    const VmdkDescriptor::Extent& only = descriptor.extents.front();
    if (!same_word(only.kind, "FLAT")) {
        reason = "a VMDK descriptor that names a " + shown(only.kind) + " extent" + convert;
        return -1;
    }
    if (!same_word(descriptor.create_type, "monolithicFlat") && !same_word(descriptor.create_type, "twoGbMaxExtentFlat")) {
        reason = "a VMDK of the type \"" + shown(descriptor.create_type) + "\"" + convert;
        return -1;
    }
    if (only.no_access || only.sectors == 0) {
        reason = only.no_access ? "a flat VMDK whose descriptor forbids any access to its extent (NOACCESS)"
                                : "a flat VMDK whose descriptor gives its extent no sectors";
        return -1;
    }
    extent = FlatExtent{};
    if (!place_extent(path, only.file, extent.path, extent.folder, reason)) return -1;
    extent.first_sector = only.first_sector;
    extent.disk_bytes = only.sectors * sector_bytes;
    extent.read_only = only.read_only;
    return 1;
}

std::unique_ptr<DiskContainer> open_flat_extent(const FlatExtent& extent, std::uint64_t file_bytes, std::string& reason) {
    const std::uint64_t at = extent.first_sector * sector_bytes;
    if (at > file_bytes || extent.disk_bytes > file_bytes - at) {
        reason = "a flat VMDK whose extent file is shorter than its descriptor says";
        return nullptr;
    }
    return std::make_unique<FlatDisk>(at, extent.disk_bytes, extent.read_only);
}

}  // namespace media
