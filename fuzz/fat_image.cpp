// Fuzz target: a raw FAT12 diskette image mounted in drive A (read whole into memory and
// served by the volume code, read-only) and walked through the DOS calls. Every entry that
// a reading of the image of the target's own finds is there, each file with a whole
// cluster chain reads as its clusters hold it; sizes, handle reads, text reads
// and seeks agree; every write is refused; the image file is never changed and nothing
// else appears beside it.
//
// Input: the first bytes of an image. A shorter input than its boot sector's size is
// filled up with zeros, so that a seed of a few kilobytes is a whole diskette.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/names.h"
#include "platform/host/byte_order.h"
#include "platform/machine.h"
#include "platform/media/short_names.h"
#include "platform/run/host_setup.h"
#include "scratch_machine.h"

using namespace fuzz_support;

namespace {

constexpr std::size_t input_limit = 65536;
constexpr std::size_t image_limit = 2949120;  // a 2.88 MB diskette
constexpr std::size_t entry_bytes = 32;
constexpr std::size_t entries_limit = 96;
constexpr std::size_t depth_limit = 3;


// The size the boot sector gives the image, or 0.
std::size_t claimed_size(std::string_view b) {
    std::size_t sectors = byte_order::le16(b, 19);
    if (sectors == 0) sectors = byte_order::le32(b, 32);
    return sectors * byte_order::le16(b, 11);
}

// A reading of the image of its own, to hold the drive's answers against: the geometry of
// an image that mounted, directories and cluster chains.
struct Layout {
    std::string_view b;
    std::size_t fat = 0, root = 0, root_entries = 0, data = 0, cluster = 0, clusters = 0;
    explicit Layout(std::string_view image) : b(image) {
        const std::size_t bps = byte_order::le16(b, 11), reserved = byte_order::le16(b, 14), spf = byte_order::le16(b, 22);
        const std::size_t total = byte_order::le16(b, 19) ? byte_order::le16(b, 19) : byte_order::le32(b, 32);
        root_entries = byte_order::le16(b, 17);
        const std::size_t root_sectors = (root_entries * entry_bytes + bps - 1) / bps;
        const std::size_t data_sector = reserved + static_cast<unsigned char>(b[16]) * spf + root_sectors;
        fat = reserved * bps;
        root = (data_sector - root_sectors) * bps;
        data = data_sector * bps;
        cluster = bps * static_cast<unsigned char>(b[13]);
        clusters = (total - data_sector) / static_cast<unsigned char>(b[13]);
    }
    unsigned next(std::size_t n) const {
        const unsigned v = byte_order::le16(b, fat + n + n / 2);
        return (n & 1) ? v >> 4 : v & 0x0FFF;
    }
    // The clusters of a chain; false when it leaves the disk or loops.
    bool chain(std::size_t first, std::vector<std::size_t>& out) const {
        out.clear();
        for (std::size_t n = first; n < 0xFF8; n = next(n)) {
            if (n < 2 || n >= clusters + 2 || out.size() > clusters) return false;
            out.push_back(n);
        }
        return true;
    }
    std::string_view cluster_bytes(std::size_t n) const { return b.substr(data + (n - 2) * cluster, cluster); }
};

struct Found {
    std::string path;  // "A:\\DIR\\NAME.EXT"
    bool folder = false;
    bool readable = false;  // a file whose chain holds its size
    std::string content;
};

// Every entry below the root that a DOS path can name, down to a few levels.
std::vector<Found> entries_of(const Layout& layout) {
    std::vector<Found> found;
    struct Directory {
        std::string path;
        std::string bytes;
        std::size_t depth;
    };
    std::vector<Directory> directories = {
        {"A:\\", std::string(layout.b.substr(layout.root, layout.root_entries * entry_bytes)), 0}};
    for (std::size_t d = 0; d < directories.size() && found.size() < entries_limit; ++d) {
        const Directory directory = directories[d];
        std::set<std::string> seen;
        for (std::size_t at = 0; at + entry_bytes <= directory.bytes.size(); at += entry_bytes) {
            const std::string_view e = std::string_view(directory.bytes).substr(at, entry_bytes);
            const auto first = static_cast<unsigned char>(e[0]);
            if (first == 0) break;
            const auto attributes = static_cast<unsigned char>(e[11]);
            if (first == 0xE5 || first == '.' || attributes == 0x0F || (attributes & 0x08)) continue;
            std::string base(e.substr(0, 8)), extension(e.substr(8, 3));
            if (first == 0x05) base[0] = static_cast<char>(0xE5);
            while (!base.empty() && (base.back() == ' ' || base.back() == '\0')) base.pop_back();
            while (!extension.empty() && (extension.back() == ' ' || extension.back() == '\0')) extension.pop_back();
            const std::string name = dos_upper_text(extension.empty() ? base : base + "." + extension);
            // Only the first of a name is found, and only a name DOS accepts in a path.
            if (name.empty() || !seen.insert(name).second || media::dos_name(name) != name ||
                dos::is_device_name(name))
                continue;
            Found entry;
            entry.path = directory.path + name;
            entry.folder = (attributes & 0x10) != 0;
            const std::size_t first_cluster = byte_order::le16(e, 26);
            const std::uint32_t size = byte_order::le32(e, 28);
            std::vector<std::size_t> clusters;
            const bool whole = first_cluster != 0 && layout.chain(first_cluster, clusters);
            if (entry.folder) {
                if (whole && directory.depth < depth_limit) {
                    std::string bytes;
                    for (std::size_t n : clusters) bytes += layout.cluster_bytes(n);
                    directories.push_back({entry.path + "\\", bytes, directory.depth + 1});
                }
            } else if (size == 0) {
                entry.readable = true;
            } else if (whole && clusters.size() * layout.cluster >= size) {
                for (std::size_t n : clusters) entry.content += layout.cluster_bytes(n);
                entry.content.resize(size);
                entry.readable = true;
            }
            found.push_back(std::move(entry));
            if (found.size() >= entries_limit) break;
        }
    }
    return found;
}

// Reads a file every way there is, holds it against the content found, and tries to change it.
void check_file(const Found& file) {
    const std::string& path = file.path;
    std::uint32_t size = 0;
    const bool sized = dos_file_size(path, size) == 0;
    const int handle = dos_open(path, dos_read_only);
    if (file.readable) {
        require(handle >= 0, "a file with a whole cluster chain opens");
        require(sized && size == file.content.size(), "a file's size is its entry's");
    }
    if (handle >= 0) {
        require(sized, "a file that opens has a size");
        std::string content, block(block_bytes, '\0');
        int n = 0;
        while ((n = dos_read(handle, block)) > 0) content.append(block, 0, static_cast<std::size_t>(n));
        if (file.readable) require(n == 0 && content == file.content, "a file reads as its clusters hold it");
        if (n == 0) require(content.size() == size, "a file reads as many bytes as its size");
        std::uint16_t date = 0, time = 0;
        require(dos_get_file_time(handle, date, time) == 0, "an open file has a time");
        require(dos_seek_end(handle) == static_cast<long>(size), "the end of a file is its size");
        require(dos_close(handle) == 0, "a handle closes");
        if (n == 0) {
            TextFile* text = text_open(path, "r");
            require(text != nullptr, "a file that opens opens as text");
            std::string read(content.size() + 1, '\0');
            read.resize(text_read(text, read));
            require(read == text_of(content), "a text read gives the text of the bytes");
            text_close(text);
        }
    }
    require(dos_open(path, dos_read_write) < 0, "an image file does not open for writing");
    require(dos_open(path, dos_write_only) < 0, "an image file does not open for writing");
    require(text_open(path, "a+") == nullptr, "an image file does not open for appending");
    require(dos_truncate(path, 0) != 0, "an image file is not cut");
    require(dos_delete(path) != 0, "an image file is not deleted");
    require(dos_rename(path, "A:\\RENAMED.X") != 0, "an image file is not renamed");
}

void check_folder(const std::string& folder) {
    require(dos_create(folder + "NEW.TXT") < 0, "no file is made on an image");
    require(text_open(folder + "NEW2.TXT", "w") == nullptr, "no text file is made on an image");
    require(dos_make_directory(folder + "NEWDIR") != 0, "no folder is made on an image");
}

void walk(std::string_view image) {
    std::string label;
    dos_find_volume_label('A', label);
    DiskFree space;
    if (dos_disk_free(1, space) == 0)
        require(space.available_clusters <= space.total_clusters, "no more free clusters than clusters");
    check_folder("A:\\");
    for (const Found& entry : entries_of(Layout(image))) {
        require(dos_exists(entry.path), "every entry of a directory is found");
        if (!entry.folder) {
            check_file(entry);
            continue;
        }
        if (dos_change_directory(entry.path) == 0) {
            require(dos_exists(entry.path + "\\."), "a folder holds itself");
            check_folder(entry.path + "\\");
            require(dos_remove_directory(entry.path) != 0, "an image folder is not removed");
            dos_change_directory("A:\\");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > input_limit) return 0;
    std::string image(reinterpret_cast<const char*>(data), size);
    if (image.size() >= 36) {
        const std::size_t claimed = claimed_size(image);
        if (claimed > image.size() && claimed <= image_limit) image.resize(claimed, '\0');
    }
    const fs::path folder = fresh_folder("A");
    const fs::path image_path = folder / "A.IMG";
    write_host_file(image_path, image);

    host_reset();
    std::string error;
    if (machine::mount_drive("A=" + image_path.string(), error) == 0) {
        dos_select_drive(1);
        walk(image);
    } else {
        require(!error.empty(), "a refused image is told");
    }
    host_reset();
    require(read_host_file(image_path) == image, "a read-only use leaves the image as it was");
    require(host_tree(folder) == std::set<std::string>{"A.IMG"}, "nothing appears beside the image");
    return 0;
}
