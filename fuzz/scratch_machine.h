// What the fuzz targets share: a scratch folder of their own for the drives of a fresh
// hosted PC, host file helpers, DOS text mode, and the check that stops a run on a broken rule.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos/drives.h"
#include "platform/media/fat_volume.h"
#include "platform/media/medium.h"
#include "platform/run/host_setup.h"

namespace fuzz_support {

namespace fs = std::filesystem;

// A rule that must hold did not: the input is kept as a crash.
[[noreturn]] inline void broken(const char* rule) {
    std::fprintf(stderr, "broken rule: %s\n", rule);
    std::fflush(stderr);
    std::abort();
}
inline void require(bool holds, const char* rule) {
    if (!holds) broken(rule);
}

// One folder for this process, made on first use and removed when it ends.
inline const fs::path& scratch_root() {
    static const fs::path root = [] {
        std::string base = fs::temp_directory_path() / "minstall-fuzz-XXXXXX";
        if (!mkdtemp(base.data())) broken("cannot make a scratch folder");
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratch_root(), ignored);
        });
        return fs::path(base);
    }();
    return root;
}

// An empty folder below the scratch root (emptied when it exists).
inline fs::path fresh_folder(const std::string& name) {
    fs::path path = scratch_root() / name;
    std::error_code ignored;
    fs::remove_all(path, ignored);
    fs::create_directories(path);
    return path;
}

inline void write_host_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) broken("cannot write a scratch file");
}

inline std::string read_host_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host file's bytes, or nothing when there is no such file.
inline std::optional<std::string> host_file(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return read_host_file(path);
}

// DOS text mode: the bytes before the first Ctrl-Z, and the text they hold (CR LF as one
// newline).
constexpr char ctrl_z = 26;
inline std::string_view text_bytes(std::string_view bytes) { return bytes.substr(0, bytes.find(ctrl_z)); }
inline std::string text_of(std::string_view bytes) {
    std::string text;
    bytes = text_bytes(bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];
    return text;
}

// Every file and folder below root, as paths relative to it.
inline std::set<std::string> host_tree(const fs::path& root) {
    std::set<std::string> paths;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        paths.insert(fs::relative(it->path(), root).string());
    return paths;
}

// A fresh machine: the drives given ("L=PATH[,OPT...]"), started from start_drive, a fixed
// date, keys from script (enough of them that no question waits forever).
inline void start_machine(const std::vector<std::string>& drives, char start_drive, std::string_view script) {
    HostOptions options;
    options.drives = drives;
    options.start_drive = start_drive;
    options.date = "2026-03-15";
    options.keys = "/dev/null";
    std::string error;
    if (host_start(options, error) != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        broken("the scratch machine does not start");
    }
    if (host_set_key_script(script, error) != 0) broken("the key script of the scratch machine");
}

// A mounted hard-disk volume of a host image as drive C, its only medium.
inline void insert_drive_c(const std::string& image, std::shared_ptr<media::FatVolume> volume,
                           bool readonly = false) {
    using namespace dos;
    Medium medium;
    medium.kind = MediumKind::volume;
    medium.host_path = image;
    medium.readonly = readonly;
    medium.volume = std::move(volume);
    Drive& drive = drives[2];
    drive = Drive{};
    drive.present = true;
    drive.inserted = 0;
    drive.media.push_back(std::move(medium));
}

}  // namespace fuzz_support
