// Fuzz target: a FAT12 diskette image mounted in drive A and walked through the DOS calls.
// Sizes, handle reads, text reads and seeks agree; every write is refused; the image file
// is never changed and nothing else appears beside it.
//
// Input: the first bytes of an image. A shorter input than its boot sector's size is
// filled up with zeros, so that a seed of a few kilobytes is a whole diskette.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"
#include "scratch_machine.h"

using namespace fuzz_support;

namespace {

constexpr std::size_t input_limit = 65536;
constexpr std::size_t image_limit = 2949120;  // a 2.88 MB diskette
constexpr std::size_t entry_bytes = 32;
constexpr std::size_t names_limit = 24;
constexpr std::size_t folders_limit = 12;
constexpr std::size_t depth_limit = 3;
constexpr char ctrl_z = 26;

unsigned get16(std::string_view b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// The size the boot sector gives the image, or 0.
std::size_t claimed_size(std::string_view b) {
    std::size_t sectors = get16(b, 19);
    if (sectors == 0) sectors = get16(b, 32) | (static_cast<std::size_t>(get16(b, 34)) << 16);
    return sectors * get16(b, 11);
}

// Names of whatever looks like a directory entry anywhere in the image: the names the walk
// tries in every folder it finds.
std::vector<std::string> candidate_names(std::string_view b) {
    std::set<std::string> names;
    for (std::size_t at = 0; at + entry_bytes <= b.size() && names.size() < names_limit; at += entry_bytes) {
        const std::string_view e = b.substr(at, entry_bytes);
        const auto first = static_cast<unsigned char>(e[0]);
        if (first == 0 || first == 0xE5 || first == '.' || first == ' ' || e[11] == 0x0F) continue;
        std::string name, extension;
        bool printable = true;
        for (std::size_t i = 0; i < 11; ++i) {
            const auto c = static_cast<unsigned char>(e[i]);
            if (c < 0x20 || c > 0x7E) printable = false;
            if (c != ' ') (i < 8 ? name : extension) += static_cast<char>(c);
        }
        if (!printable || name.empty()) continue;
        names.insert(extension.empty() ? name : name + "." + extension);
    }
    return {names.begin(), names.end()};
}

std::string text_of(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != ctrl_z; ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    return text;
}

// Reads a file every way there is and tries to change it.
void check_file(const std::string& path) {
    std::uint32_t size = 0;
    const bool sized = dos_file_size(path, size) == 0;
    const int handle = dos_open(path, dos_read_only);
    if (handle >= 0) {
        require(sized, "a file that opens has a size");
        std::string content, block(block_bytes, '\0');
        int n = 0;
        while ((n = dos_read(handle, block)) > 0) content.append(block, 0, static_cast<std::size_t>(n));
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
    const std::vector<std::string> names = candidate_names(image);
    std::string label;
    dos_find_volume_label('A', label);
    DiskFree space;
    if (dos_disk_free(1, space) == 0)
        require(space.available_clusters <= space.total_clusters, "no more free clusters than clusters");

    std::vector<std::pair<std::string, std::size_t>> folders = {{"A:\\", 0}};
    for (std::size_t f = 0; f < folders.size(); ++f) {
        const auto [folder, depth] = folders[f];
        check_folder(folder);
        for (const std::string& name : names) {
            const std::string path = folder + name;
            if (!dos_exists(path)) continue;
            if (dos_change_directory(path) == 0) {
                require(dos_exists(path + "\\."), "a folder holds itself");
                if (depth < depth_limit && folders.size() < folders_limit)
                    folders.emplace_back(path + "\\", depth + 1);
                require(dos_remove_directory(path) != 0, "an image folder is not removed");
                dos_change_directory("A:\\");
            } else {
                check_file(path);
            }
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
