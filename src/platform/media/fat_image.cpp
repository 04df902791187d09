// FAT12 diskette images as read-only media: the boot sector's geometry, the volume label,
// directories and files read through the cluster chains.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/media/fat_volume.h"

namespace drive_model {

namespace {

// Turns a whole diskette file into an in-memory image and answers lookups from those bytes.
// load_fat_image must come first: it checks the boot sector once and stores offsets and counts
// that the other functions use without checking them again. fat_find then walks a path one
// directory at a time, and the entry it yields goes to fat_read_file. Both follow cluster chains
// through the same helpers, which read the first FAT copy and refuse cluster numbers outside the
// data area. After loading, the image is only read.
constexpr std::size_t sector_min_bytes = 512;
constexpr std::size_t image_max_bytes = 4 * 1024 * 1024;  // far above a 2.88 MB diskette
constexpr std::uint32_t fat12_cluster_limit = 4085;       // FAT12 has fewer clusters
constexpr std::size_t entry_bytes = 32;
constexpr std::uint8_t attribute_label = 0x08;
constexpr std::uint8_t attribute_long_name = 0x0F;

// No bounds check here: the caller must know that at + 1 lies inside the buffer.
std::uint16_t get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return get16(b, at) | (static_cast<std::uint32_t>(get16(b, at + 2)) << 16);
}
// v & (v - 1) clears the lowest set bit, so only a power of two leaves nothing. Zero is refused
// separately, which also keeps sectors_per_cluster usable as a divisor.
bool power_of_two(unsigned v) { return v && (v & (v - 1)) == 0; }

std::uint32_t cluster_bytes(const FatImage& image) {
    return static_cast<std::uint32_t>(image.bytes_per_sector) * image.sectors_per_cluster;
}

// The FAT12 entry of cluster n.
std::uint16_t fat_next(const FatImage& image, std::uint32_t n) {
    // Entries are 12 bits, so two of them share three bytes. Entries 4 and 5 start at offsets 6
    // and 7: the even one is the low 12 bits of its word, the odd one the high 12.
    std::size_t at = image.fat_offset + n + n / 2;
    std::uint16_t v = get16(image.bytes, at);
    return (n & 1) ? static_cast<std::uint16_t>(v >> 4) : static_cast<std::uint16_t>(v & 0x0FFF);
}

// Cluster numbers start at 2, so the last valid one is total_clusters + 1.
bool valid_cluster(const FatImage& image, std::uint32_t n) {
    return n >= 2 && n < image.total_clusters + 2;
}

// The clusters of a chain in order; false when it leaves the disk or loops.
bool chain(const FatImage& image, std::uint32_t first, std::vector<std::uint32_t>& clusters) {
    clusters.clear();
    // Values from 0xFF8 up end a chain, so a first cluster in that range gives an empty chain and
    // true. A first cluster of 0 fails.
    for (std::uint32_t n = first; n < 0xFF8; n = fat_next(image, n)) {
        // A chain without repeats cannot hold more clusters than the disk, so the size test is
        // what stops a loop.
        if (!valid_cluster(image, n) || clusters.size() > image.total_clusters) return false;
        clusters.push_back(n);
    }
    return true;
}

// The 32-byte entries of a directory: the root area, or a subdirectory's clusters.
bool directory_bytes(const FatImage& image, std::uint16_t first_cluster, std::vector<std::uint8_t>& out) {
    out.clear();
    // Cluster 0 stands for the root, which has a fixed place and size and no chain in the FAT.
    if (first_cluster == 0) {
        std::size_t at = image.root_offset;
        out.assign(image.bytes.begin() + at, image.bytes.begin() + at + image.root_entries * entry_bytes);
        return true;
    }
    std::vector<std::uint32_t> clusters;
    if (!chain(image, first_cluster, clusters)) return false;
    for (std::uint32_t n : clusters) {
        // The data area begins with cluster 2, hence n - 2.
        std::size_t at = image.data_offset + static_cast<std::size_t>(n - 2) * cluster_bytes(image);
        out.insert(out.end(), image.bytes.begin() + at, image.bytes.begin() + at + cluster_bytes(image));
    }
    return true;
}

// The files and subdirectories of a directory (no labels, long names, "." or "..").
std::vector<FatEntry> list_directory(const FatImage& image, std::uint16_t first_cluster) {
    std::vector<FatEntry> entries;
    std::vector<std::uint8_t> raw;
    // A damaged chain gives an empty list, which callers cannot tell from an empty directory.
    if (!directory_bytes(image, first_cluster, raw)) return entries;
    // A first byte of 0 ends the directory; slots after it are not looked at.
    for (std::size_t at = 0; at + entry_bytes <= raw.size() && raw[at] != 0; at += entry_bytes)
        if (names_entry(raw.data() + at)) entries.push_back(decode_entry(raw.data() + at));
    return entries;
}

}  // namespace

bool read_diskette_file(const std::string& path, std::size_t min_bytes, std::size_t max_bytes,
                        std::vector<std::uint8_t>& out, std::string& reason) {
    // O_NONBLOCK keeps the open from waiting on something like a FIFO with no writer; the
    // regular-file test below then refuses it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = "cannot be read";
        return false;
    }
    struct stat status {};
    // The size is checked before the buffer is allocated, so max_bytes also bounds the memory
    // used.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < static_cast<off_t>(min_bytes) || status.st_size > static_cast<off_t>(max_bytes)) {
        close(fd);
        reason = "not a diskette-sized file";
        return false;
    }
    out.resize(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    // read may return fewer bytes than asked, so it is repeated. An error or an early end of file
    // leaves got short, which is reported below.
    while (got < out.size()) {
        ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (got != out.size()) {
        reason = "cannot be read";
        return false;
    }
    return true;
}

std::shared_ptr<FatImage> load_fat_image(const std::string& host_path, std::string& reason) {
    auto image = std::make_shared<FatImage>();
    // The minimum of 512 bytes keeps every boot sector field read below inside the buffer.
    if (!read_diskette_file(host_path, sector_min_bytes, image_max_bytes, image->bytes, reason)) return nullptr;

    const auto& b = image->bytes;
    std::uint16_t bytes_per_sector = get16(b, 11);
    std::uint8_t sectors_per_cluster = b[13];
    std::uint16_t reserved = get16(b, 14);
    std::uint8_t fats = b[16];
    std::uint16_t root_entries = get16(b, 17);
    // A 16-bit sector count of zero means the count is in the 32-bit field at offset 32.
    std::uint32_t total_sectors = get16(b, 19) ? get16(b, 19) : get32(b, 32);
    std::uint16_t sectors_per_fat = get16(b, 22);
    if (bytes_per_sector < 128 || bytes_per_sector > 4096 || !power_of_two(bytes_per_sector) ||
        !power_of_two(sectors_per_cluster) || reserved == 0 || fats == 0 || fats > 2 ||
        root_entries == 0 || sectors_per_fat == 0 || total_sectors == 0) {
        reason = "no FAT boot sector";
        return nullptr;
    }
    // No diskette format has clusters past 4 KiB; an image that claims them would only be
    // measured as no known diskette and asked for again and again.
    constexpr std::uint32_t diskette_cluster_max = 4096;
    if (std::uint32_t{bytes_per_sector} * sectors_per_cluster > diskette_cluster_max) {
        reason = "clusters of " + std::to_string(std::uint32_t{bytes_per_sector} * sectors_per_cluster) +
                 " bytes, larger than any diskette has";
        return nullptr;
    }
    // Rounded up to whole sectors: 112 entries of 32 bytes are 3584 bytes, 7 sectors of 512 or 4
    // of 1024.
    std::uint32_t root_sectors = (root_entries * entry_bytes + bytes_per_sector - 1) / bytes_per_sector;
    std::uint32_t data_sector = reserved + fats * sectors_per_fat + root_sectors;
    // The first test keeps the subtraction below from wrapping. The second lets later reads trust
    // the sector count; a file longer than that is accepted.
    if (data_sector >= total_sectors || static_cast<std::uint64_t>(total_sectors) * bytes_per_sector > b.size()) {
        reason = "shorter than its boot sector says";
        return nullptr;
    }
    std::uint32_t clusters = (total_sectors - data_sector) / sectors_per_cluster;
    // The FAT must hold every entry, plus the second byte fat_next reads. With 2847 clusters that
    // is 2849 * 3 / 2 + 1 = 4274 bytes, which 9 sectors of 512 cover.
    if (clusters == 0 || clusters >= fat12_cluster_limit ||
        static_cast<std::uint64_t>(sectors_per_fat) * bytes_per_sector < (clusters + 2) * 3 / 2 + 1) {
        reason = "not a FAT12 diskette";
        return nullptr;
    }
    image->bytes_per_sector = bytes_per_sector;
    image->sectors_per_cluster = sectors_per_cluster;
    image->fat_offset = static_cast<std::uint32_t>(reserved) * bytes_per_sector;
    image->root_offset = (reserved + fats * sectors_per_fat) * static_cast<std::uint32_t>(bytes_per_sector);
    image->root_entries = root_entries;
    image->data_offset = data_sector * static_cast<std::uint32_t>(bytes_per_sector);
    image->total_clusters = clusters;
    for (std::uint32_t n = 2; n < clusters + 2; ++n)
        if (fat_next(*image, n) == 0) ++image->free_clusters;

    for (std::size_t at = image->root_offset; at < image->root_offset + root_entries * entry_bytes; at += entry_bytes) {
        if (b[at] == 0x00) break;
        std::uint8_t attributes = b[at + 11];
        // The long-name value 0x0F includes the label bit, so it has to be excluded by itself.
        if (b[at] == 0xE5 || attributes == attribute_long_name || !(attributes & attribute_label)) continue;
        image->label = trimmed(b.data() + at, label_chars);
        // The search ends at the first label slot even when its text is blank, and the image then
        // counts as having none.
        image->has_label = !image->label.empty();
        break;
    }
    return image;
}

// An empty path finds the root. Names must match exactly, and on failure entry holds the last
// component that was found.
bool fat_find(const FatImage& image, const std::vector<std::string>& components, FatEntry& entry) {
    entry = FatEntry{};
    entry.attributes = 0x10;  // the root
    for (const std::string& name : components) {
        // Only a directory can have further components below it.
        if (!entry.is_directory()) return false;
        std::vector<FatEntry> entries = list_directory(image, entry.first_cluster);
        auto found = std::find_if(entries.begin(), entries.end(), [&](const FatEntry& e) { return e.name == name; });
        if (found == entries.end()) return false;
        entry = *found;
    }
    return true;
}

bool fat_read_file(const FatImage& image, const FatEntry& entry, std::vector<char>& content) {
    content.clear();
    // An empty file succeeds without its first cluster being looked at.
    if (entry.size == 0) return true;
    std::vector<std::uint32_t> clusters;
    // The whole chain is checked before copying, so damage beyond the file's size also fails the
    // read.
    if (!chain(image, entry.first_cluster, clusters)) return false;
    std::uint32_t remaining = entry.size;
    for (std::uint32_t n : clusters) {
        if (remaining == 0) break;
        std::size_t at = image.data_offset + static_cast<std::size_t>(n - 2) * cluster_bytes(image);
        // The last cluster is cut to the size: 1300 bytes in 512-byte clusters are taken as 512,
        // 512 and 276.
        std::uint32_t take = std::min(remaining, cluster_bytes(image));
        content.insert(content.end(), image.bytes.begin() + at, image.bytes.begin() + at + take);
        remaining -= take;
    }
    // A chain too short for the size returns false, with the bytes that were found left in
    // content.
    return remaining == 0;
}

}  // namespace drive_model
