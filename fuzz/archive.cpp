// Fuzz target: the self-extracting archive unpacker, reading the program file from drive A
// and unpacking into C:\DEST through the DOS file services. Nothing lands outside C:\DEST,
// the archive is never changed, a file that is there already stays unless overwriting was
// asked for, the status is one the archive program gives, and an archive unpacked whole
// gives the files that the same reader finds in it when it has all of it in memory.
//
// Input: the program file. One that does not start with "MZ" gets it put in front, so
// that most inputs reach the ZIP reader. Its size picks the options and the free space.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/dos/drives.h"
#include "platform/media/short_names.h"
#include "platform/dos/archive_program.h"
#include "platform/run/host_setup.h"
#include "scratch_machine.h"

using namespace fuzz_support;

namespace {

constexpr std::size_t input_limit = 65536;
const std::string kept_content = "kept\r\n";

// The files an unpacking of the whole archive leaves, by DOS path below the destination
// (a folder has no content): the entries as the streaming ZIP reader gives them from
// memory, their names cut as DOS cuts them, the first or (when overwriting) the last
// entry of a name winning. false when the reader cannot read them all.
using Tree = std::map<std::string, std::optional<std::string>>;
bool expected_tree(std::string_view program, const UnzipOptions& options, Tree& tree) {
    struct archive* reader = archive_read_new();
    archive_read_support_format_zip_streamable(reader);
    archive_read_set_format(reader, ARCHIVE_FORMAT_ZIP);
    bool whole = archive_read_open_memory(reader, program.data(), program.size()) == ARCHIVE_OK;
    struct archive_entry* entry = nullptr;
    int r = ARCHIVE_OK;
    while (whole && (r = archive_read_next_header(reader, &entry)) != ARCHIVE_EOF) {
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            whole = false;
            break;
        }
        std::string content;
        char block[4096];
        la_ssize_t n = 0;
        while ((n = archive_read_data(reader, block, sizeof block)) > 0) content.append(block, static_cast<std::size_t>(n));
        if (n < 0) {
            whole = false;
            break;
        }
        const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
        const char* raw = archive_entry_pathname(entry);
        const std::string_view name = raw ? raw : "";
        std::vector<std::string> parts;
        for (std::size_t start = 0; start <= name.size();) {
            std::size_t end = name.find_first_of("/\\", start);
            if (end == std::string_view::npos) end = name.size();
            const std::string_view part = name.substr(start, end - start);
            if (!part.empty() && part != ".") parts.push_back(media::dos_name(part));
            start = end + 1;
        }
        if (parts.empty() || (folder && !options.restore_folders)) continue;
        if (!options.restore_folders) parts.erase(parts.begin(), parts.end() - 1);
        std::string path;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            path += (i == 0 ? "" : "\\") + parts[i];
            if (i + 1 < parts.size() || folder)
                tree.emplace(path, std::nullopt);
            else if (options.overwrite)
                tree[path] = content;
            else
                tree.emplace(path, content);
        }
    }
    archive_read_free(reader);
    return whole;
}

std::string read_dos(const std::string& path) {
    const int handle = dos_open(path, dos_read_only);
    if (handle < 0) return "<cannot open>";
    std::string content, block(block_bytes, '\0');
    for (int n; (n = dos_read(handle, block)) > 0;) content.append(block, 0, static_cast<std::size_t>(n));
    dos_close(handle);
    return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > input_limit) return 0;
    std::string program(reinterpret_cast<const char*>(data), size);
    if (!program.starts_with("MZ")) program.insert(0, "MZ");

    UnzipOptions options;
    options.restore_folders = (size & 1) != 0;
    options.overwrite = (size & 2) != 0;
    options.quiet = (size & 4) != 0;
    // Now and then a nearly full disk, so that writes fail part way.
    const std::string c_free = (size & 8) ? ",free=" + std::to_string((size >> 4 & 7) * 2048) : "";

    const fs::path a_folder = fresh_folder("A");
    const fs::path c_folder = fresh_folder("C");
    write_host_file(a_folder / "OXZIP.EXE", program);
    fs::create_directories(c_folder / "DEST");
    write_host_file(c_folder / "KEEP.TXT", kept_content);
    write_host_file(c_folder / "DEST" / "KEEP.TXT", kept_content);
    start_machine({"A=" + a_folder.string(), "C=" + c_folder.string() + c_free}, 'C', "");
    require(dos_change_directory("C:\\DEST") == 0, "the destination is there");

    const int status = sfx_unzip("A:\\OXZIP.EXE", options);
    Tree tree = {{"KEEP.TXT", kept_content}};
    if (status == unzip_ok && expected_tree(program, options, tree)) {
        for (const auto& [path, content] : tree)
            if (content) require(read_dos("C:\\DEST\\" + path) == *content, "an unpacked file holds its entry's data");
        for (std::string path : host_tree(c_folder / "DEST")) {
            std::replace(path.begin(), path.end(), '/', '\\');
            require(tree.contains(path), "an unpacking leaves nothing but the archive's entries");
        }
    }
    host_reset();

    require(status == unzip_ok || status == unzip_not_archive || status == unzip_failed || status == unzip_disk_full,
            "the unpacker gives a status of the archive program");
    require(read_host_file(a_folder / "OXZIP.EXE") == program, "the archive is not changed");
    require(host_tree(a_folder) == std::set<std::string>{"OXZIP.EXE"}, "nothing lands beside the archive");
    for (const auto& entry : fs::directory_iterator(scratch_root()))
        require(entry.path() == a_folder || entry.path() == c_folder, "nothing lands beside the drives");
    for (const std::string& path : host_tree(c_folder)) {
        require(path == "KEEP.TXT" || path == "DEST" || path.starts_with("DEST/"), "nothing lands outside C:\\DEST");
        require(!fs::is_symlink(c_folder / path), "no link is made");
    }
    require(read_host_file(c_folder / "KEEP.TXT") == kept_content, "a file outside C:\\DEST is not touched");
    if (!options.overwrite)
        require(read_host_file(c_folder / "DEST" / "KEEP.TXT") == kept_content,
                "an existing file stays unless overwriting was asked for");
    return 0;
}
