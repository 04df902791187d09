// What bench_runs installs and where: component folders of a given size made into a
// distribution set of diskette folders by make_diskettes, with the unpacked tree beside it
// for the anchors; drive C as a boot folder or a hard-disk image made by mkfs.fat and
// mtools; the key script of a whole installation and the command line that runs it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"

namespace bench_sets {

namespace fs = std::filesystem;

constexpr std::uint64_t mib = 1 << 20;
constexpr std::uint64_t partition_offset = 2048 * 512;  // the FAT partition of the images made here
const char* const codes[] = {"OX", "HLP", "EX", "KOW", "FL"};

// Pseudo-random data: sixteen symbols pack to about half; all 256 (not compressible) hardly
// at all.
inline void write_pattern(const fs::path& path, std::uint64_t bytes, std::uint32_t seed, bool compressible = true) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    std::uint32_t state = seed;
    while (bytes > 0) {
        for (char& c : block) {
            state = state * 1103515245u + 12345u;
            c = compressible ? static_cast<char>('a' + ((state >> 16) & 15)) : static_cast<char>(state >> 24);
        }
        const std::size_t step = std::min<std::uint64_t>(bytes, block.size());
        out.write(block.data(), static_cast<std::streamsize>(step));
        bytes -= step;
    }
}

inline bool run_ok(const std::vector<std::string>& argv, const std::string& folder = {}) {
    return bench::run_measured(argv, "/dev/null", folder).status == 0;
}

inline std::string tool_path(const std::string& name) {
    return (fs::path(bench::self_path()).parent_path() / name).string();
}

// Component folders: the demo components, and data files added: big ones of up to 8 MiB
// making up `bytes` over the five (OX holds 60%), and 200 small ones in OX; or, with
// single set, OX holds one file of `bytes`.
inline bool make_components(const fs::path& folder, std::uint64_t bytes, bool single) {
    fs::remove_all(folder);
    fs::copy(tool_path("demo/components"), folder, fs::copy_options::recursive);
    if (single) {
        fs::create_directories(folder / "OX" / "DATA");
        write_pattern(folder / "OX" / "DATA" / "BIG.DAT", bytes, 7);
        return true;
    }
    std::uint32_t seed = 11;
    for (const char* code : codes) {
        const std::uint64_t share = std::string(code) == "OX" ? bytes / 10 * 6 : bytes / 10;
        const fs::path data = folder / code / (std::string(code) + "DATA");
        fs::create_directories(data);
        for (std::uint64_t left = share, n = 0; left > 0; ++n) {
            const std::uint64_t size = std::min<std::uint64_t>(left, 8 * mib);
            write_pattern(data / ("FILE" + std::to_string(n) + ".DAT"), size, ++seed);
            left -= size;
        }
    }
    for (int i = 0; i < 200; ++i) {
        const fs::path sub = folder / "OX" / "SMALL" / ("DIR" + std::to_string(i % 10));
        fs::create_directories(sub);
        write_pattern(sub / ("F" + std::to_string(i) + ".TXT"), 1024 + 80 * static_cast<std::uint64_t>(i), ++seed);
    }
    return true;
}

// One prepared set: its diskette folders, the unpacked tree (MIVRA/) for the anchors, the
// bytes that tree holds, and the diskette count.
struct Set {
    fs::path diskettes, tree;
    std::uint64_t installed = 0;
    int count = 0;
};

// A set made of the component folders in folder/components (removed afterwards).
inline bool make_set_of_components(const fs::path& folder, Set& set) {
    const fs::path components = folder / "components";
    set.diskettes = folder / "diskettes";
    set.tree = folder / "MIVRA";
    fs::remove_all(set.tree);
    fs::create_directories(set.tree);
    if (!run_ok({tool_path("make_diskettes"), "--components", components.string(), "--output",
                 set.diskettes.string(), "--folders", "--no-pad", "--format", "1.2M"}))
        return false;
    for (const char* code : codes)
        fs::copy(components / code, set.tree, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove_all(components);
    set.installed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(set.tree))
        if (entry.is_regular_file()) set.installed += entry.file_size();
    set.count = 0;
    while (fs::is_directory(set.diskettes / ("DISK" + std::to_string(set.count + 1)))) ++set.count;
    return set.count > 0;
}

inline bool make_set(const fs::path& folder, std::uint64_t bytes, bool single, Set& set) {
    fs::create_directories(folder);
    return make_components(folder / "components", bytes, single) && make_set_of_components(folder, set);
}

// The demo components with files small files of 1 KiB (each its own text) in one folder,
// OX's MANY.
inline bool make_folder_set(const fs::path& folder, int files, Set& set) {
    fs::create_directories(folder);
    const fs::path components = folder / "components";
    fs::remove_all(components);
    fs::copy(tool_path("demo/components"), components, fs::copy_options::recursive);
    fs::create_directories(components / "OX" / "MANY");
    std::string text(1024, ' ');
    for (int i = 0; i < files; ++i) {
        std::uint32_t state = static_cast<std::uint32_t>(i) * 2654435761u + 1;
        for (char& c : text) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>('a' + ((state >> 16) & 15));
        }
        char name[16];
        std::snprintf(name, sizeof name, "F%07d.DAT", i);
        std::ofstream(components / "OX" / "MANY" / name, std::ios::binary) << text;
    }
    return make_set_of_components(folder, set);
}

// Drive C as the installer finds it: boot files and the two start-up files.
inline void make_boot_folder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder / "DOS");
    for (const char* name : {"IO.SYS", "MSDOS.SYS"}) std::ofstream(folder / name);
    std::ofstream(folder / "CONFIG.SYS", std::ios::binary) << "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=20\r\nBUFFERS=20\r\n";
    std::ofstream(folder / "AUTOEXEC.BAT", std::ios::binary) << "@ECHO OFF\r\nPROMPT $P$G\r\nPATH=C:\\DOS\r\n";
}

// A hard-disk image of mib_size MiB: an MBR with one FAT16 (or FAT32) partition from sector
// 2048, holding the boot folder's files.
inline bool make_image(const fs::path& image, std::uint64_t mib_size, const fs::path& boot, int fat_bits = 16) {
    fs::remove(image);
    {
        std::ofstream out(image, std::ios::binary);
        std::string mbr(512, '\0');
        const std::uint32_t first = 2048, sectors = static_cast<std::uint32_t>(mib_size * 2048 - first);
        mbr[446] = '\x80';
        mbr[450] = fat_bits == 32 ? '\x0C' : '\x06';
        for (int i = 0; i < 4; ++i) {
            mbr[454 + i] = static_cast<char>(first >> (8 * i));
            mbr[458 + i] = static_cast<char>(sectors >> (8 * i));
        }
        mbr[510] = '\x55';
        mbr[511] = '\xAA';
        out << mbr;
    }
    fs::resize_file(image, mib_size * mib);
    const std::string sectors = std::to_string((mib_size * 2048 - 2048) / 2);
    const std::string mkfs = fs::exists("/usr/sbin/mkfs.fat") ? "/usr/sbin/mkfs.fat" : "mkfs.fat";
    if (!run_ok({mkfs, "-F", std::to_string(fat_bits), "-n", "DOS-HD", "--offset", "2048", image.string(), sectors}))
        return false;
    const std::string volume = image.string() + "@@" + std::to_string(partition_offset);
    if (!run_ok({"mmd", "-i", volume, "::DOS"})) return false;
    for (const char* name : {"IO.SYS", "MSDOS.SYS", "CONFIG.SYS", "AUTOEXEC.BAT"})
        if (!run_ok({"mcopy", "-i", volume, (boot / name).string(), std::string("::") + name})) return false;
    return true;
}

// The key script of a whole installation: everything, the defaults, every diskette.
inline void write_keys(const fs::path& keys, int diskettes) {
    std::ofstream out(keys);
    out << "Enter Enter*5 Enter Enter\n";
    for (int n = 2; n <= diskettes; ++n) out << "Swap:A Enter\n";
    out << "Enter Enter Enter Enter Enter Enter Enter Enter Enter\n";
}

inline std::vector<std::string> install_command(const Set& set, const fs::path& keys, const std::string& target) {
    std::vector<std::string> argv = {tool_path("minstall")};
    for (int n = 1; n <= set.count; ++n) {
        char label[24];
        std::snprintf(label, sizeof label, "MV12M-OX-%d", n);
        argv.push_back("--drive");
        argv.push_back("A=" + (set.diskettes / ("DISK" + std::to_string(n))).string() + ",label=" + label +
                       ",type=1.2M");
    }
    argv.push_back("--drive");
    argv.push_back("C=" + target);
    argv.push_back("--keys");
    argv.push_back(keys.string());
    return argv;
}

// Traced calls on the descriptor of path: their count and the bytes they returned.
inline void calls_on(const std::vector<std::string>& lines, const std::string& call, const fs::path& path, std::uint64_t& calls,
              std::uint64_t& bytes) {
    calls = bytes = 0;
    const std::string on = call + "(" ;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(on);
        if (at == std::string::npos || line.find("<" + path.string() + ">", at) == std::string::npos) continue;
        ++calls;
        const std::size_t result = line.rfind(" = ");
        if (result != std::string::npos && std::atoll(line.c_str() + result + 3) > 0)
            bytes += static_cast<std::uint64_t>(std::atoll(line.c_str() + result + 3));
    }
}

// The FAT16 volume's FATs, byte for byte: the same clusters taken for the same files.
inline bool same_fats(const fs::path& a, const fs::path& b) {
    std::ifstream in(b, std::ios::binary);
    std::vector<unsigned char> boot(512);
    in.seekg(static_cast<std::streamoff>(partition_offset));
    in.read(reinterpret_cast<char*>(boot.data()), 512);
    const std::uint64_t sector = boot[11] | boot[12] << 8, reserved = boot[14] | boot[15] << 8;
    const std::uint64_t fats = boot[16], per_fat = boot[22] | boot[23] << 8;
    return in && run_ok({"cmp", "-i", std::to_string(partition_offset + reserved * sector), "-n",
                         std::to_string(fats * per_fat * sector), a.string(), b.string()});
}

}  // namespace bench_sets
