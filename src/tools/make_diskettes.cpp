// make_diskettes: builds a distribution set from one folder per component. Each component
// becomes a self-extracting archive (our own "MZ" stub, Info-ZIP zip, offsets adjusted),
// padded to its catalogue size and cut into pieces with the installer's own diskette plan;
// the diskettes are written as FAT12 images (mtools), as ImageDisk files made from those,
// or as folders.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "install/catalogue.h"
#include "platform/media/diskette_formats.h"
#include "tools/imd_writer.h"
#include "tools/td0_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int max_piece_number = 9;      // piece names end in one digit
constexpr int max_diskette_number = 99;  // labels and titles hold two digits
constexpr std::size_t copy_block = 1 << 20;
// Where the installer unpacks by default, and the longest paths DOS takes there, drive
// letter included: a folder as a current directory holds it, and a file path in 80 bytes.
constexpr std::string_view standard_home = "C:\\MIVRA";
constexpr std::size_t longest_folder_path = 66;
constexpr std::size_t longest_file_path = 79;
constexpr std::string_view refused_name_chars = "\"*+,/:;<=>?[\\]|";
constexpr std::string_view device_names[] = {"NUL",  "CON",  "PRN",  "AUX",  "COM1", "COM2",
                                             "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

using media::DisketteFormat;
using media::diskette_formats;

// mformat's arguments for a format: its standard size where mformat has one, else the
// layout itself (2,048-byte clusters, 16 root entries, 5-sector FATs).
std::vector<std::string> mformat_layout(const DisketteFormat& format) {
    const int kilobytes = format.cylinders * format.heads * format.sectors / 2;
    if (format.cluster_bytes != 2048) return {"-f", std::to_string(kilobytes)};
    return {"-t", std::to_string(format.cylinders), "-h", std::to_string(format.heads), "-s",
            std::to_string(format.sectors), "-c", std::to_string(format.cluster_bytes / 512), "-r", "1", "-L",
            std::to_string(format.fat_sectors)};
}

// The demo components with their assembled programs: beside this program in the build
// tree (demo/components), or installed with it under share/minstall/demo/components.
fs::path demo_components() {
    std::error_code ignored;
    const fs::path folder = fs::read_symlink("/proc/self/exe", ignored).parent_path();
    const fs::path installed = (folder / ".." / "share" / "minstall" / "demo" / "components").lexically_normal();
    if (!fs::is_directory(installed, ignored) && fs::is_directory(folder / "demo" / "components", ignored))
        return folder / "demo" / "components";
    return installed;
}

struct Options {
    fs::path components = demo_components();
    fs::path output;
    const DisketteFormat* format = media::diskette_format_named("1.2M");
    bool folders = false;
    bool imd = false;  // ImageDisk files DISKn.IMD instead of raw images
    bool td0 = false;  // TeleDisk files DISKn.TD0 instead of raw images
    bool pad = true;
    fs::path installer;  // empty: one is made
};

// One file on one diskette: a slice of a host file.
struct DisketteFile {
    std::string name;
    fs::path source;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// A tiny DOS program of our own: prints its message and ends with status 1. The bytes after
// its image (padding, ZIP data) are not loaded.
std::string dos_stub(std::string_view message) {
    std::string code = {
        '\x0E',                  // push cs
        '\x1F',                  // pop ds
        '\xBA', '\x0E', '\x00',  // mov dx, 000Eh: the message follows the code
        '\xB4', '\x09',          // mov ah, 09h
        '\xCD', '\x21',          // int 21h
        '\xB8', '\x01', '\x4C',  // mov ax, 4C01h
        '\xCD', '\x21',          // int 21h
    };
    code += message;
    code += "\r\n$";
    const std::size_t image = 32 + code.size();
    std::string header(32, '\0');
    auto word = [&](std::size_t at, std::size_t value) {
        header[at] = static_cast<char>(value & 0xFF);
        header[at + 1] = static_cast<char>((value >> 8) & 0xFF);
    };
    header[0] = 'M';
    header[1] = 'Z';
    word(2, image % 512);              // bytes in the last page
    word(4, (image + 511) / 512);      // pages
    word(8, 2);                        // header paragraphs
    word(10, 0x20);                    // minimum extra paragraphs: room for the stack
    word(12, 0xFFFF);                  // maximum extra paragraphs
    word(14, (image - 32 + 15) / 16);  // SS, just past the code
    word(16, 0x200);                   // SP
    word(24, 0x1C);                    // relocation table offset (no entries)
    return header + code;
}

bool write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return !out.fail();
}

// Appends size bytes of source from offset (or zeros when source is empty) to out.
bool append_slice(std::ofstream& out, const fs::path& source, std::uint64_t offset,
                  std::uint64_t size) {
    std::vector<char> block(copy_block, '\0');
    std::ifstream in;
    if (!source.empty()) {
        in.open(source, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in) return false;
    }
    while (size > 0) {
        const std::size_t step =
            size < block.size() ? static_cast<std::size_t>(size) : block.size();
        if (!source.empty() && !in.read(block.data(), static_cast<std::streamsize>(step)))
            return false;
        out.write(block.data(), static_cast<std::streamsize>(step));
        size -= step;
    }
    return !out.fail();
}

// Runs a program with an argument vector, in folder when one is given; its standard
// output goes into output when asked for. Gives the exit status, or -1.
int run_tool(const std::vector<std::string>& argv, const fs::path& folder = {},
             std::string* output = nullptr) {
    int pipe_ends[2] = {-1, -1};
    if (output && pipe(pipe_ends) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (output) {
            dup2(pipe_ends[1], STDOUT_FILENO);
            close(pipe_ends[0]);
            close(pipe_ends[1]);
        }
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "make_diskettes: cannot run %s\n", args[0]);
        _exit(127);
    }
    if (output) {
        close(pipe_ends[1]);
        char chunk[4096];
        ssize_t got = 0;
        while ((got = read(pipe_ends[0], chunk, sizeof chunk)) > 0)
            output->append(chunk, static_cast<std::size_t>(got));
        close(pipe_ends[0]);
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool fail(const std::string& message) {
    std::fprintf(stderr, "make_diskettes: %s\n", message.c_str());
    return false;
}

// word as a POSIX shell reads it back: bare when no shell treats any of its characters
// specially, else in single quotes, a quote inside as '\''.
std::string shell_word(const std::string& word) {
    constexpr std::string_view plain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A path as minstall's --drive takes it: in double quotes, a quote inside doubled, where a
// comma would end it or a leading quote would open a quoted path.
std::string drive_path(const std::string& path) {
    if (path.find(',') == std::string::npos && (path.empty() || path.front() != '"')) return path;
    std::string quoted = "\"";
    for (const char c : path) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Why DOS could not take name as it stands, or "" when it can. The installer upper-cases
// and cuts names to 8.3 as DOS does; a name it would keep with other bytes, or refuse, is
// told here instead.
std::string name_fault(const std::string& name) {
    for (unsigned char c : name) {
        if (c > 0x7F) return "a byte above 0x7F; DOS names here are plain ASCII";
        if (c == ' ') return "a space; DOS names have none";
        if (c < 0x20 || c == 0x7F) return "a control character; DOS names have none";
        if (refused_name_chars.find(static_cast<char>(c)) != std::string_view::npos)
            return std::string("the character ") + static_cast<char>(c) + ", which DOS refuses in names";
    }
    const std::size_t dot = name.find('.');
    if (dot == 0) return "no name before the dot";
    if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos)
        return "more than one dot; a DOS name has one";
    std::string base = name.substr(0, dot);
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::string_view device : device_names)
        if (base == device) return "the name of the DOS device " + base;
    return "";
}

// The name as DOS cuts it: 8 characters, a dot and 3, upper case.
std::string dos_cut(const std::string& name) {
    const std::size_t dot = name.find('.');
    std::string cut = name.substr(0, std::min<std::size_t>(dot, 8));
    if (dot != std::string::npos && dot + 1 < name.size()) cut += "." + name.substr(dot + 1, 3);
    for (char& c : cut) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return cut;
}

// Checks every name below folder (shown as shown/...) as the installer would unpack it
// into dos_folder; the first fault is told in one line. files counts the plain files.
bool check_tree(const fs::path& folder, const std::string& shown, const std::string& dos_folder,
                int& files) {
    std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    std::map<std::string, std::string> cuts;  // 8.3 name -> the name that has it
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string where = shown + "/" + name;
        const std::string fault = name_fault(name);
        if (!fault.empty()) return fail(where + ": " + fault);
        const std::string cut = dos_cut(name);
        const auto [first, fresh] = cuts.emplace(cut, name);
        if (!fresh)
            return fail(where + ": in 8.3 it is " + cut + ", as " + shown + "/" + first->second + " is");
        const std::string landing = dos_folder + "\\" + cut;
        if (fs::is_directory(entry.symlink_status())) {
            if (landing.size() > longest_folder_path)
                return fail(where + ": installed as " + landing + ", a folder of " +
                            std::to_string(landing.size()) + " characters; DOS allows " +
                            std::to_string(longest_folder_path));
            if (!check_tree(entry.path(), where, landing, files)) return false;
        } else if (fs::is_regular_file(entry.status())) {
            if (landing.size() > longest_file_path)
                return fail(where + ": installed as " + landing + ", a path of " +
                            std::to_string(landing.size()) + " characters; DOS allows " +
                            std::to_string(longest_file_path));
            ++files;
        } else {
            return fail(where + ": not a plain file or folder");
        }
    }
    return true;
}

// The component's self-extracting archive: stub, padding to the catalogue size, ZIP data,
// then offsets adjusted for everything in front of the ZIP data.
bool build_archive(const Component& row, const Options& options, const fs::path& work,
                   fs::path& archive) {
    const std::string code(row.code);
    const fs::path folder = options.components / code;
    if (!fs::is_directory(folder)) return fail("no component folder " + folder.string());
    int files = 0;
    if (!check_tree(folder, folder.string(), std::string(standard_home), files)) return false;
    if (files == 0)
        return fail("the component folder " + folder.string() +
                    " holds no files; each component needs at least one");
    const fs::path zip_file = fs::absolute(work / (code + ".ZIP"));
    fs::remove(zip_file);
    if (run_tool({"zip", "-q", "-r", zip_file.string(), "."}, folder) != 0)
        return fail("zip failed for " + folder.string());

    const std::string stub = dos_stub("This Mivra Oxan archive is unpacked by MINSTALL.");
    const std::uint64_t zip_bytes = fs::file_size(zip_file);
    std::uint64_t padding = 0;
    if (options.pad) {
        if (stub.size() + zip_bytes > row.archive_size)
            return fail("the archive of " + code + " takes " +
                        std::to_string(stub.size() + zip_bytes) + " bytes, more than the " +
                        std::to_string(row.archive_size) +
                        " the catalogue gives it (use --no-pad or less content)");
        padding = row.archive_size - stub.size() - zip_bytes;
    }
    archive = work / (code + "ZIP.EXE");
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out << stub;
        if (!append_slice(out, {}, 0, padding) || !append_slice(out, zip_file, 0, zip_bytes))
            return fail("cannot write " + archive.string());
    }
    fs::remove(zip_file);
    if (run_tool({"zip", "-q", "-A", archive.string()}) != 0)
        return fail("zip -A failed for " + archive.string());
    return true;
}

// Sizes of a component's pieces as the diskette plan lays them out; used tracks the
// bytes each diskette already holds, rounded as the plan rounds them.
bool plan_pieces(const Component& row, std::vector<std::uint32_t>& used,
                 std::vector<std::uint64_t>& sizes) {
    const std::uint32_t capacity_kb = disk_capacity / 1024;
    sizes.clear();
    if (row.diskette_count == 1) {
        sizes.push_back(row.archive_size);
    } else {
        const std::uint32_t first = (disk_capacity - used[row.first_diskette]) / 1024 * 1024;
        const std::uint64_t middle = std::uint64_t{capacity_kb} * 1024;
        sizes.push_back(first);
        for (int k = 2; k < row.diskette_count; ++k) sizes.push_back(middle);
        const std::uint64_t before =
            first + middle * static_cast<std::uint64_t>(row.diskette_count - 2);
        if (before > row.archive_size)
            return fail("the plan of " + std::string(row.code) + " does not add up");
        sizes.push_back(row.archive_size - before);
    }
    // A piece that a later one continues fills its diskette's whole kilobytes, unrounded;
    // only a component's last piece leaves room, rounded, for the next component.
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        std::uint32_t& on_diskette = used[row.first_diskette + k];
        const auto bytes = static_cast<std::uint32_t>(sizes[k]);
        on_diskette += k + 1 < sizes.size() ? bytes : round_to_sectors(bytes);
        if (on_diskette > disk_capacity)
            return fail("the plan overfills a diskette with " + std::string(row.code));
    }
    return true;
}

std::string diskette_label(int n) {
    char label[16];
    if (n < 10)
        std::snprintf(label, sizeof label, "MV%s-%s-%c", disk_type.c_str(), "OX",
                      static_cast<char>('0' + n));
    else
        std::snprintf(label, sizeof label, "MV%s-%s-%c%c", disk_type.c_str(), "OX",
                      static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10));
    return label;
}

std::string piece_file_name(std::string_view code, int piece) {
    return std::string(code) + "ZIP.00" + static_cast<char>('0' + piece);
}

// Free bytes of an image as mdir reports them ("1 213 952 bytes free").
long long image_free_bytes(const fs::path& image) {
    std::string listing;
    if (run_tool({"mdir", "-i", image.string(), "::"}, {}, &listing) != 0) return -1;
    const std::size_t at = listing.find("bytes free");
    if (at == std::string::npos) return -1;
    const std::size_t line = listing.rfind('\n', at);
    long long value = 0;
    for (std::size_t i = line == std::string::npos ? 0 : line + 1; i < at; ++i)
        if (listing[i] >= '0' && listing[i] <= '9') value = value * 10 + (listing[i] - '0');
    return value;
}

// Writes one diskette's files into folder (made empty first).
bool write_folder(const fs::path& folder, const std::vector<DisketteFile>& files) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& file : files) {
        std::ofstream out(folder / file.name, std::ios::binary | std::ios::trunc);
        if (!append_slice(out, file.source, file.offset, file.size))
            return fail("cannot write " + (folder / file.name).string());
    }
    return true;
}

bool write_image(const fs::path& image, const std::string& label, const fs::path& staging,
                 const std::vector<DisketteFile>& files, const DisketteFormat& format) {
    fs::remove(image);
    std::vector<std::string> mformat = {"mformat", "-C", "-i", image.string()};
    for (const std::string& argument : mformat_layout(format)) mformat.push_back(argument);
    mformat.insert(mformat.end(), {"-v", label, "::"});
    if (run_tool(mformat) != 0)
        return fail("mformat failed for " + image.string());
    const long long free_bytes = image_free_bytes(image);
    std::uint64_t needed = 0;
    for (const auto& file : files)
        needed += (file.size + format.cluster_bytes - 1) / format.cluster_bytes * format.cluster_bytes;
    if (free_bytes < 0 || needed > static_cast<std::uint64_t>(free_bytes) ||
        files.size() > static_cast<std::size_t>(format.root_entries))
        return fail(image.string() + ": the files take " + std::to_string(needed) +
                    " bytes, the diskette has " + std::to_string(free_bytes) + " free" +
                    (format.cluster_bytes > 512 && free_bytes >= 0 && files.size() <= static_cast<std::size_t>(format.root_entries)
                         ? " (the diskette plan cuts pieces in whole sectors, and clusters of " +
                               std::to_string(format.cluster_bytes) + " bytes round them up past the diskette: " +
                               "give another --format, or --no-pad)"
                         : ""));
    if (!write_folder(staging, files)) return false;
    for (const auto& file : files)
        if (run_tool({"mcopy", "-i", image.string(), (staging / file.name).string(),
                      "::" + file.name}) != 0)
            return fail("mcopy failed for " + file.name + " on " + image.string());
    fs::remove_all(staging);
    return true;
}

// The [autoexec] section that mounts diskette 1 as drive A in DOSBox, which reads a path in
// double quotes and has no way to give one that holds a quote. DOSBox 0.74 mounts one
// diskette image per drive and reads no ImageDisk or TeleDisk file.
void print_dosbox_section(const Options& options, const fs::path& first_diskette) {
    const std::string path = first_diskette.string();
    if (options.imd || options.td0) {
        std::printf("DOSBox reads no ImageDisk or TeleDisk file; without --imd or --td0 the set is made as\n"
                    "images that it mounts.\n");
    } else if (path.find('"') != std::string::npos) {
        std::printf("DOSBox takes no path that holds a double quote; the set needs another folder for it.\n");
    } else if (options.folders) {
        std::printf("For DOSBox, diskette 1 in drive A:\n[autoexec]\nmount a \"%s\" -t floppy -label %s\n",
                    path.c_str(), diskette_label(1).c_str());
    } else {
        std::printf("For DOSBox, diskette 1 in drive A (DOSBox 0.74 mounts one image per drive; give minstall\n"
                    "the drive options above as well for the whole set):\n"
                    "[autoexec]\nimgmount a \"%s\" -t floppy\n",
                    path.c_str());
    }
}

void usage(std::FILE* to) {
    std::fprintf(
        to,
        "usage: make_diskettes --output DIR [--components DIR] [--format FORMAT]\n"
        "                      [--folders | --imd | --td0] [--no-pad] [--installer FILE]\n"
        "Builds the distribution diskettes from one folder per component (OX, HLP, EX,\n"
        "KOW, FL) as FAT12 images DISKn.IMG, as ImageDisk files DISKn.IMD with --imd,\n"
        "as TeleDisk files DISKn.TD0 (advanced compression) with --td0, or as folders\n"
        "DISKn with --folders, and prints minstall's --drive options for them, quoted for\n"
        "a shell, and an [autoexec] section that mounts diskette 1 in DOSBox. FORMAT is\n"
        "one of 160K, 180K, 320K, 360K, 720K, 1.2M (the default), 1.44M, 1.68M, 1.72M\n"
        "(2,048-byte clusters on 21-sector tracks) or 2.88M.\n"
        "Every name must be one DOS takes (plain ASCII, no blank, 8.3 apart from the others\n"
        "in its folder, within DOS's path limits below C:\\MIVRA); the first that is not is told.\n"
        "The components default to the demo product: %s\n",
        demo_components().c_str());
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--output") {
            options.output = value();
        } else if (arg == "--components") {
            options.components = value();
        } else if (arg == "--installer") {
            options.installer = value();
        } else if (arg == "--folders") {
            options.folders = true;
        } else if (arg == "--imd") {
            options.imd = true;
        } else if (arg == "--td0") {
            options.td0 = true;
        } else if (arg == "--no-pad") {
            options.pad = false;
        } else if (arg == "--format") {
            const std::string name = value();
            options.format = media::diskette_format_named(name);
            if (!options.format)
                return fail("unknown format " + name + " (" + std::string(media::diskette_format_names) + ")");
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            std::exit(0);
        } else {
            usage(stderr);
            return fail("unknown argument " + arg);
        }
    }
    if (options.output.empty()) {
        usage(stderr);
        return fail("--output is required");
    }
    if (options.folders + options.imd + options.td0 > 1) return fail("--folders, --imd and --td0 exclude each other");
    return true;
}

bool make_set(const Options& options) {
    const DisketteFormat& format = *options.format;
    disk_capacity = format.total_bytes;
    set_disk_type(format.total_bytes);
    plan_diskettes();

    fs::create_directories(options.output);
    // A work folder of our own, gone again however the run ends: what the output folder
    // held before stays as it was.
    std::string work_name = (options.output / ".make_diskettes-XXXXXX").string();
    if (!mkdtemp(work_name.data())) return fail("cannot make a work folder in " + options.output.string());
    const fs::path work = work_name;
    struct RemovedAtEnd {
        fs::path folder;
        ~RemovedAtEnd() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } work_removed{work};

    int diskettes = 1;
    for (const auto& row : components) {
        if (row.diskette_count > max_piece_number)
            return fail(std::string(row.code) + " needs " + std::to_string(row.diskette_count) +
                        " pieces; piece names allow " + std::to_string(max_piece_number));
        diskettes = std::max(diskettes, row.first_diskette + row.diskette_count - 1);
    }
    if (diskettes > max_diskette_number)
        return fail("the set needs " + std::to_string(diskettes) + " diskettes; labels allow " +
                    std::to_string(max_diskette_number));

    std::vector<std::vector<DisketteFile>> contents(static_cast<std::size_t>(diskettes) + 1);
    fs::path installer = options.installer;
    if (installer.empty()) {
        installer = work / "OXINST.EXE";
        std::string program = dos_stub("Start MINSTALL to install Mivra Oxan.");
        program.resize(installer_size, '\0');
        if (!write_file(installer, program)) return fail("cannot write " + installer.string());
    } else if (!fs::is_regular_file(installer) || fs::file_size(installer) != installer_size) {
        return fail("the installer program file must be " + std::to_string(installer_size) +
                    " bytes");
    }
    contents[1].push_back({"OXINST.EXE", installer, 0, installer_size});

    std::vector<std::uint32_t> used(contents.size() + 1, 0);
    used[1] = round_to_sectors(installer_size);
    for (const auto& row : components) {
        fs::path archive;
        if (!build_archive(row, options, work, archive)) return false;
        std::vector<std::uint64_t> sizes;
        if (!plan_pieces(row, used, sizes)) return false;
        // Without padding the archive is smaller than the plan: the cuts stay where the plan
        // puts them and the last pieces come out short or empty.
        const std::uint64_t actual = fs::file_size(archive);
        std::uint64_t offset = 0;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const std::uint64_t start = std::min(offset, actual);
            const std::uint64_t end =
                k + 1 == sizes.size() ? actual : std::min(offset + sizes[k], actual);
            contents[row.first_diskette + k].push_back(
                {piece_file_name(row.code, static_cast<int>(k) + 1), archive, start, end - start});
            offset += sizes[k];
        }
    }

    std::printf("%d diskettes of %s:", diskettes, std::string(format.name).c_str());
    std::string drive_options;
    fs::path first_diskette;
    const auto add_drive_option = [&](const fs::path& medium, const std::string& options_after) {
        if (first_diskette.empty()) first_diskette = medium;
        drive_options += " --drive " + shell_word("A=" + drive_path(medium.string()) + options_after);
    };
    for (int n = 1; n <= diskettes; ++n) {
        const std::string label = diskette_label(n);
        if (options.folders) {
            const fs::path folder = fs::absolute(options.output / ("DISK" + std::to_string(n)));
            if (!write_folder(folder, contents[n])) return false;
            add_drive_option(folder, ",label=" + label + ",type=" + std::string(format.name));
        } else if (options.imd || options.td0) {
            // The FAT12 image is made as usual, then recorded track by track.
            const fs::path raw = work / "DISK.IMG";
            const fs::path image =
                fs::absolute(options.output / ("DISK" + std::to_string(n) + (options.td0 ? ".TD0" : ".IMD")));
            if (!write_image(raw, label, work / "staging", contents[n], format)) return false;
            std::ifstream in(raw, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (bytes.size() != static_cast<std::size_t>(format.cylinders) * format.heads * format.sectors * 512)
                return fail("mformat made " + raw.string() + " of an unexpected size");
            const std::string comment = "Mivra Oxan distribution diskette " + std::to_string(n) + " (" + label + ")";
            td0_writer::Options td0_options;
            td0_options.comment = comment;
            td0_options.stamped = std::time(nullptr);
            if (!write_file(image, options.td0 ? td0_writer::write_td0(bytes, format.cylinders, format.heads, format.sectors, td0_options)
                                               : imd_writer::write_imd(bytes, format.cylinders, format.heads, format.sectors, comment,
                                                                       std::time(nullptr))))
                return fail("cannot write " + image.string());
            add_drive_option(image, "");
        } else {
            const fs::path image =
                fs::absolute(options.output / ("DISK" + std::to_string(n) + ".IMG"));
            if (!write_image(image, label, work / "staging", contents[n], format)) return false;
            add_drive_option(image, "");
        }
    }
    std::printf("\n");
    // Diskettes of an earlier, longer set in the same folder would mislead: they go.
    for (int n = diskettes + 1; n <= max_diskette_number; ++n) {
        fs::remove(options.output / ("DISK" + std::to_string(n) + ".IMG"));
        fs::remove(options.output / ("DISK" + std::to_string(n) + ".IMD"));
        fs::remove(options.output / ("DISK" + std::to_string(n) + ".TD0"));
        fs::remove_all(options.output / ("DISK" + std::to_string(n)));
    }
    for (int n = 1; n <= diskettes; ++n) {
        std::printf("  %s:", diskette_label(n).c_str());
        for (const auto& file : contents[n])
            std::printf(" %s (%llu)", file.name.c_str(),
                        static_cast<unsigned long long>(file.size));
        std::printf("\n");
    }
    std::printf("Drive options:%s\n", drive_options.c_str());
    print_dosbox_section(options, first_diskette);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) return 2;
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    try {
        return make_set(options) ? 0 : 1;
    } catch (const fs::filesystem_error& error) {
        fail(error.what());
        return 1;
    }
}
