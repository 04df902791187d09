// Disk images for the tests, made and checked with mkfs.fat, mtools and fsck.fat, and
// ImageDisk files written from raw diskette images.
#include "support/disk_images.h"

#include "platform/media/vhd_format.h"

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/media/fat_volume.h"
#include "support/dosbox.h"
#include "support/run.h"

namespace testing_support {

namespace fs = std::filesystem;
using testing_support::run_program;

namespace {

std::string system_tool(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/"})
        if (fs::exists(folder + name)) return folder + name;
    return name;
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// mtools without its check of the drive's geometry.
void quiet_mtools() { setenv("MTOOLS_SKIP_CHECK", "1", 1); }

}  // namespace

std::string mkfs_fat() { return system_tool("mkfs.fat"); }
std::string fsck_fat() { return system_tool("fsck.fat"); }

std::string HardDisk::mtools() const {
    return offset ? image.string() + "@@" + std::to_string(offset) : image.string();
}

HardDisk make_hard_disk(const fs::path& image, int mebibytes, bool partitioned, const std::string& label,
                        int fat_bits) {
    quiet_mtools();
    HardDisk disk{image, partitioned ? 2048u * 512u : 0u, 0};
    std::uint64_t size = static_cast<std::uint64_t>(mebibytes) << 20;
    disk.bytes = size - disk.offset;
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        std::string mbr(512, '\0');
        if (partitioned) {
            std::uint32_t first = 2048, count = static_cast<std::uint32_t>(disk.bytes / 512);
            mbr[446] = '\x80';
            mbr[450] = fat_bits == 12 ? '\x01' : fat_bits == 32 ? '\x0C' : '\x06';
            for (int i = 0; i < 4; ++i) {
                mbr[454 + i] = static_cast<char>(first >> (8 * i));
                mbr[458 + i] = static_cast<char>(count >> (8 * i));
            }
            mbr[510] = '\x55';
            mbr[511] = '\xAA';
        }
        out << mbr;
    }
    fs::resize_file(image, size);
    std::string output;
    std::vector<std::string> argv = {mkfs_fat(), "-F", std::to_string(fat_bits), "-n", label};
    if (fat_bits == 12) argv.insert(argv.end(), {"-s", "8"});  // few enough clusters for FAT12
    else if (fat_bits == 32 && mebibytes < 260) argv.insert(argv.end(), {"-s", "1"});  // enough clusters for FAT32
    else if (mebibytes < 16) argv.insert(argv.end(), {"-s", "2"});  // enough clusters for FAT16
    if (partitioned) argv.insert(argv.end(), {"--offset", "2048"});
    argv.insert(argv.end(), {image.string(), std::to_string(disk.bytes / 1024)});
    if (run_program(argv, output) != 0) return HardDisk{};
    return disk;
}

bool put_file(const HardDisk& disk, const std::string& dos_path, const std::string& content) {
    quiet_mtools();
    std::string output;
    for (std::size_t slash = dos_path.find('/'); slash != std::string::npos; slash = dos_path.find('/', slash + 1))
        run_program({"mmd", "-D", "s", "-i", disk.mtools(), "::" + dos_path.substr(0, slash)}, output);
    fs::path source = disk.image.parent_path() / "put-file.tmp";
    std::ofstream(source, std::ios::binary) << content;
    int status = run_program({"mcopy", "-o", "-i", disk.mtools(), source.string(), "::" + dos_path}, output);
    fs::remove(source);
    return status == 0;
}

std::optional<std::string> get_file(const HardDisk& disk, const std::string& dos_path) {
    quiet_mtools();
    fs::path target = disk.image.parent_path() / "get-file.tmp";
    fs::remove(target);
    std::string output;
    if (run_program({"mcopy", "-n", "-i", disk.mtools(), "::" + dos_path, target.string()}, output) != 0)
        return std::nullopt;
    std::string content = read_whole(target);
    fs::remove(target);
    return content;
}

std::vector<std::string> list_names(const HardDisk& disk, const std::string& dos_directory) {
    quiet_mtools();
    std::string output;
    std::vector<std::string> names;
    if (run_program({"mdir", "-b", "-i", disk.mtools(), "::" + dos_directory}, output) != 0) return names;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t slash = line.find_last_of('/');
        std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
        while (!name.empty() && (name.back() == '/' || name.back() == ' ')) name.pop_back();
        if (!name.empty() && name != "." && name != "..") names.push_back(name);
    }
    return names;
}

void leave_uncommitted_journal(const fs::path& image) {
    pid_t child = fork();
    if (child == 0) {
        // The store is never closed: the child ends as a killed run does.
        auto* store = new media::ImageStore;
        std::string reason;
        std::vector<std::uint8_t> sector(media::store_sector_bytes);
        if (media::open_file_store(*store, image.string(), true, reason) != 0 ||
            !media::store_read(*store, 0, sector) || !media::store_write(*store, 0, sector) ||
            !media::store_flush(*store))
            _exit(1);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

void wait_until_unlocked(const fs::path& image) {
    int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    flock(fd, LOCK_SH);
    close(fd);
}

bool same_outside_free_clusters(const HardDisk& disk, const std::string& before, const std::string& after,
                                std::string& where) {
    auto byte = [&](std::uint64_t at) { return static_cast<std::uint8_t>(before[at]); };
    auto get16 = [&](std::uint64_t at) { return static_cast<std::uint32_t>(byte(at) | byte(at + 1) << 8); };
    auto get32 = [&](std::uint64_t at) { return get16(at) | get16(at + 2) << 16; };
    if (before.size() != after.size() || before.size() < disk.offset + 512) {
        where = "the image's size";
        return false;
    }
    const std::uint64_t b = disk.offset;
    const std::uint32_t sector = get16(b + 11), per_cluster = byte(b + 13), reserved = get16(b + 14);
    const std::uint32_t fats = byte(b + 16), root_entries = get16(b + 17);
    const std::uint32_t total = get16(b + 19) ? get16(b + 19) : get32(b + 32);
    const std::uint32_t per_fat = get16(b + 22) ? get16(b + 22) : get32(b + 36);
    const std::uint32_t data = reserved + fats * per_fat + (root_entries * 32 + sector - 1) / sector;
    const std::uint32_t clusters = (total - data) / per_cluster;
    const int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    const std::uint64_t fat = b + static_cast<std::uint64_t>(reserved) * sector;
    std::vector<bool> free_byte(before.size(), false);
    for (std::uint32_t n = 2; n < clusters + 2; ++n) {
        const std::uint32_t entry = bits == 32 ? get32(fat + 4 * n) & 0x0FFFFFFF
                                    : bits == 16 ? get16(fat + 2 * n)
                                    : (n & 1) ? get16(fat + n + n / 2) >> 4
                                              : get16(fat + n + n / 2) & 0x0FFF;
        if (entry != 0) continue;
        const std::uint64_t at = b + (static_cast<std::uint64_t>(data) + static_cast<std::uint64_t>(n - 2) * per_cluster) * sector;
        std::fill_n(free_byte.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::size_t>(per_cluster) * sector, true);
    }
    for (std::uint64_t at = 0; at < before.size(); ++at)
        if (!free_byte[at] && before[at] != after[at]) {
            where = "byte " + std::to_string(at);
            return false;
        }
    return true;
}

std::optional<std::vector<std::optional<std::string>>> dosbox_read(const fs::path& image, const fs::path& folder,
                                                                   const std::vector<std::string>& dos_paths) {
    const fs::path out = folder / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path conf = folder / "read.conf";
    {
        std::ofstream text(conf);
        text << testing_support::dosbox_quiet_settings << "[autoexec]\n"
                // Its geometry given: DOSBox finds none in an image whose size is not whole
                // cylinders of 16 heads and 63 sectors.
                "imgmount c \"" << image.string() << "\" -t hdd -fs fat -size 512,63,16,"
             << std::max<std::uintmax_t>(1, fs::file_size(image) / (512 * 63 * 16)) << "\n"
                "mount d \"" << out.string() << "\"\n";
        for (std::size_t i = 0; i < dos_paths.size(); ++i)
            text << "if exist c:\\" << dos_paths[i] << " copy c:\\" << dos_paths[i] << " d:\\f" << i << ".out\n";
        text << "echo done > d:\\done.out\nexit\n";
    }
    std::string output;
    if (testing_support::run_dosbox(folder, {conf}, output) != 0)
        return std::nullopt;
    // DOSBox names the host files it makes in upper case.
    const auto found = [&](const std::string& name) {
        for (const auto& entry : fs::directory_iterator(out)) {
            std::string host = entry.path().filename().string();
            for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (host == name) return std::optional<fs::path>(entry.path());
        }
        return std::optional<fs::path>();
    };
    if (!found("done.out")) return std::nullopt;
    std::vector<std::optional<std::string>> files;
    for (std::size_t i = 0; i < dos_paths.size(); ++i) {
        const std::optional<fs::path> copy = found("f" + std::to_string(i) + ".out");
        files.push_back(copy ? std::optional<std::string>(read_whole(*copy)) : std::nullopt);
    }
    return files;
}

int check_volume(const HardDisk& disk, std::string& output) {
    fs::path copy = disk.image.parent_path() / "check-volume.tmp";
    {
        std::ifstream in(disk.image, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(disk.offset));
        std::vector<char> bytes(disk.bytes);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(copy, std::ios::binary).write(bytes.data(), in.gcount());
    }
    int status = run_program({fsck_fat(), "-n", copy.string()}, output);
    fs::remove(copy);
    return status;
}

std::string make_imd(const std::string& raw, int cylinders, int heads, int sectors, const ImdOptions& options) {
    std::string out = "IMD 1.18: 01/02/1990 10:20:30\r\n" + options.comment + "\x1a";
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            std::vector<int> order;
            std::vector<bool> used(sectors, false);
            for (int i = 0, at = 0; i < sectors; ++i) {
                while (used[at]) at = (at + 1) % sectors;
                used[at] = true;
                order.push_back(at + 1);
                at = (at + options.interleave) % sectors;
            }
            out += static_cast<char>(sectors == 18 ? 0 : 2);  // 500 kbps MFM, or 300
            out += static_cast<char>(c);
            out += static_cast<char>(h | (options.maps ? 0xC0 : 0));
            out += static_cast<char>(sectors);
            out += '\x02';  // 512 bytes
            for (int s : order) out += static_cast<char>(s);
            if (options.maps) {
                out += std::string(sectors, static_cast<char>(c));
                out += std::string(sectors, static_cast<char>(h));
            }
            for (int s : order) {
                std::size_t index = (static_cast<std::size_t>(c) * heads + h) * sectors + (s - 1);
                std::string data = raw.substr(index * 512, 512);
                bool deleted = options.deleted.count(index) != 0;
                const int error = options.data_error.count(index) ? 4 : 0;  // types 05h to 08h
                if (options.unavailable.count(index)) {
                    out += '\0';
                } else if (options.compress && data.find_first_not_of(data[0]) == std::string::npos) {
                    out += static_cast<char>((deleted ? 4 : 2) + error);
                    out += data[0];
                } else {
                    out += static_cast<char>((deleted ? 3 : 1) + error);
                    out += data;
                }
            }
        }
    return out;
}

std::string vhd_fault(const std::filesystem::path& vhd) {
    namespace f = media::vhd_format;
    std::ifstream in(vhd, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    auto big = [&](std::uint64_t at, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | bytes[at + i];
        return v;
    };
    if (file.size() < f::footer_bytes) return "shorter than a footer";
    const std::uint64_t footer = file.size() - f::footer_bytes;
    if (file.compare(footer + f::footer_cookie, 8, "conectix") != 0) return "no footer at the end";
    if (f::checksum(bytes + footer, f::footer_bytes, f::footer_checksum) != big(footer + f::footer_checksum, 4))
        return "the footer's checksum is wrong";
    const std::uint64_t type = big(footer + f::footer_disk_type, 4);
    if (type == f::disk_fixed) return file.size() - f::footer_bytes >= big(footer + f::footer_current_size, 8) ? "" : "fixed disk short";
    if (type != f::disk_dynamic) return "disk type " + std::to_string(type);
    if (file.compare(0, f::footer_bytes, file, footer, f::footer_bytes) != 0) return "the footer's copy at 0 differs";
    const std::uint64_t header = big(footer + f::footer_data_offset, 8);
    if (header + f::header_bytes > footer || file.compare(header + f::header_cookie, 8, "cxsparse") != 0 ||
        f::checksum(bytes + header, f::header_bytes, f::header_checksum) != big(header + f::header_checksum, 4))
        return "the dynamic header is damaged";
    const std::uint64_t table = big(header + f::header_table_offset, 8), entries = big(header + f::header_table_entries, 4);
    const std::uint32_t block = static_cast<std::uint32_t>(big(header + f::header_block_size, 4));
    const std::uint32_t bitmap = f::bitmap_bytes(block);
    if (table + 4 * entries > footer) return "the table runs into the footer";
    for (std::uint64_t b = 0; b < entries; ++b) {
        const std::uint64_t sector = big(table + 4 * b, 4);
        if (sector == f::unallocated) continue;
        const std::uint64_t at = sector * f::sector_bytes;
        if (at < table + 4 * entries || at + bitmap + block > footer)
            return "block " + std::to_string(b) + " lies outside the blocks";
        for (std::uint32_t i = 0; i < block / f::sector_bytes / 8; ++i)
            if (bytes[at + i] != 0xFF) return "block " + std::to_string(b) + "'s bitmap leaves sectors out";
    }
    return "";
}

bool vhd_to_raw(const std::filesystem::path& vhd, const std::filesystem::path& raw, std::string& output) {
    return testing_support::run_program({"qemu-img", "convert", "-f", "vpc", "-O", "raw", vhd.string(), raw.string()}, output) == 0;
}

std::string fault_beyond_a_moment(const HardDisk& disk) {
    std::string report;
    if (check_volume(disk, report) == 0) return "";
    std::istringstream lines(report);
    std::string line, faults;
    while (std::getline(lines, line)) {
        bool fine = line.empty();
        for (const char* allowed : {"fsck.fat ", "FATs differ but appear to be intact", "  Using first FAT", "Reclaimed ",
                                    "Free cluster summary uninitialized", "Leaving filesystem unchanged"})
            fine = fine || line.rfind(allowed, 0) == 0;
        fine = fine || line.find("check-volume.tmp: ") != std::string::npos;
        if (!fine) faults += line + "\n";
    }
    return faults;
}


}  // namespace testing_support
