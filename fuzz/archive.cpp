// Fuzz target: the self-extracting archive unpacker, reading the program file from drive A
// and unpacking into C:\DEST through the DOS file services. Nothing lands outside C:\DEST,
// the archive is never changed, a file that is there already stays unless overwriting was
// asked for, and the status is one the archive program gives.
//
// Input: the program file. One that does not start with "MZ" gets it put in front, so
// that most inputs reach the ZIP reader. Its size picks the options and the free space.
#include <cstdint>
#include <set>
#include <string>

#include "platform/sfx_unzip.h"
#include "scratch_machine.h"

using namespace fuzz_support;

namespace {

constexpr std::size_t input_limit = 65536;
const std::string kept_content = "kept\r\n";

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
