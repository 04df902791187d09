// Fuzz target: the review of CONFIG.SYS and AUTOEXEC.BAT on boot drive C, with the
// questions answered yes (or no) and the disk now and then nearly full. Each file ends up
// either as it was or exactly as the update makes it; every backup holds the original;
// nothing else on the drive changes and nothing lands elsewhere.
//
// Input: a byte of choices, two bytes giving the length of CONFIG.SYS, then CONFIG.SYS and
// AUTOEXEC.BAT. The choices can leave a file out, keep older backups, answer no, limit the
// free space, and repeat a file past the 64 KiB the text stream reads ahead.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "platform/run/host_setup.h"
#include "scratch_machine.h"
#include "startup/startup.h"

using namespace fuzz_support;

namespace {

constexpr std::size_t input_limit = 16384;
constexpr std::size_t repeated_bytes = 70000;
const std::string older_backup = "an older backup\r\n";
const std::string path_statement = "\r\nPATH=C:\\MIVRA\\BIN;%PATH%\r\n\x1a";

enum Choice : unsigned {
    no_config_sys = 1,
    no_autoexec_bat = 2,
    free_mask = 12,  // 0 unlimited, 4 none free, 8 room for the backups, 12 a little more
    older_backups = 16,
    answer_no = 32,
    long_config_sys = 64,
    long_autoexec_bat = 128,
};

std::string repeated(std::string bytes, bool wanted) {
    if (wanted && !bytes.empty()) {
        const std::string once = bytes;
        while (bytes.size() < repeated_bytes) bytes += once;
    }
    return bytes;
}

// What an append of the line to a file with those bytes (or none) leaves.
std::string appended(const std::optional<std::string>& bytes, std::string_view line_bytes) {
    std::string out(bytes ? text_bytes(*bytes) : std::string_view());
    if (!out.empty() && out.back() != '\n' && !line_bytes.starts_with("\r\n")) out += "\r\n";
    return out + std::string(line_bytes);
}

// CONFIG.SYS rewritten with 99 as the value that starts at position (characters of the
// text, each newline one).
std::string rewritten(const std::string& bytes, std::uint64_t position) {
    const std::string text = text_of(bytes);
    std::string out;
    std::uint64_t line_start = 0;
    bool done = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!done && line_start < position && position - line_start - 1 < line.size()) {
            line = line.substr(0, position - line_start) + "99";
            done = true;
        }
        line_start += end - start + 1;
        for (char c : line) {
            if (c == '\n') out += '\r';
            out += c;
        }
        out += "\r\n";
        start = end + 1;
    }
    return out + ctrl_z;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > input_limit) return 0;
    const unsigned choices = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t split = std::min<std::size_t>(data[1] | (data[2] << 8), rest.size());
    std::optional<std::string> config_sys, autoexec_bat;
    if (!(choices & no_config_sys)) config_sys = repeated(std::string(rest.substr(0, split)), choices & long_config_sys);
    if (!(choices & no_autoexec_bat))
        autoexec_bat = repeated(std::string(rest.substr(split)), choices & long_autoexec_bat);

    const fs::path c = fresh_folder("C");
    std::map<std::string, std::string> before = {{"IO.SYS", "io"}, {"MSDOS.SYS", "msdos"}};
    if (choices & older_backups) before["CONFIG.OLD"] = before["AUTOEXEC.OLD"] = older_backup;
    if (config_sys) before["CONFIG.SYS"] = *config_sys;
    if (autoexec_bat) before["AUTOEXEC.BAT"] = *autoexec_bat;
    for (const auto& [name, content] : before) write_host_file(c / name, content);

    const std::size_t file_bytes = (config_sys ? config_sys->size() : 0) + (autoexec_bat ? autoexec_bat->size() : 0);
    std::string free;
    switch (choices & free_mask) {
    case 4: free = ",free=0"; break;
    case 8: free = ",free=" + std::to_string(file_bytes + 64); break;
    case 12: free = ",free=" + std::to_string(2 * file_bytes + 4096); break;
    }
    std::string keys;
    for (int i = 0; i < 40; ++i) keys += (choices & answer_no) ? "\"N\" Enter " : "Enter ";
    start_machine({"C=" + c.string() + free}, 'C', keys);
    home_dir = "C:\\MIVRA";
    startup_files_altered = 0;

    // What the scan finds decides how CONFIG.SYS is to change.
    int files_missing = 0, files_too_small = 0;
    std::uint64_t files_position = 0;
    require(scan_config_sys("C", files_missing, files_too_small, files_position) == 1, "CONFIG.SYS is scanned");
    std::string config_expected = "FILES=99\r\n\x1a";
    if (files_too_small)
        config_expected = rewritten(*config_sys, files_position);
    else if (files_missing)
        config_expected = appended(config_sys, config_expected);
    else
        config_expected = *config_sys;
    const std::string autoexec_expected = appended(autoexec_bat, path_statement);
    // The scan may show a notice that takes a key, so it runs only where every key is Enter.
    int path_missing = 0, path_too_long = 0;
    if (!(choices & answer_no))
        require(scan_autoexec_bat("C", path_missing, path_too_long) == 1, "AUTOEXEC.BAT is scanned");

    const int reviewed = review_startup_files();
    host_reset();

    const std::optional<std::string> config_after = host_file(c / "CONFIG.SYS");
    const std::optional<std::string> autoexec_after = host_file(c / "AUTOEXEC.BAT");
    if (choices & answer_no) {
        require(config_after == config_sys, "CONFIG.SYS stays as it was when the answer is no");
        require(autoexec_after == autoexec_bat, "AUTOEXEC.BAT stays as it was when the answer is no");
    } else {
        require(config_after == config_sys || config_after == config_expected,
                "CONFIG.SYS is either as it was or exactly as updated");
        require(autoexec_after == autoexec_bat || autoexec_after == autoexec_expected,
                "AUTOEXEC.BAT is either as it was or exactly as updated");
        if ((choices & free_mask) == 0) {
            require(reviewed == 1, "the review runs to its end when the disk has room");
            require(config_after == config_expected, "CONFIG.SYS is updated when the disk has room");
            require(autoexec_after == (path_missing ? autoexec_expected : autoexec_bat),
                    "AUTOEXEC.BAT gets the PATH statement when it lacks one and the disk has room");
        }
    }

    // Backups: new files holding the original; everything else as it was.
    bool config_backup = false, autoexec_backup = false;
    for (const std::string& name : host_tree(c)) {
        const std::string content = read_host_file(c / name);
        if (name == "CONFIG.SYS" || name == "AUTOEXEC.BAT") continue;
        auto old = before.find(name);
        if (old != before.end()) {
            require(content == old->second, "a file the review does not change stays as it was");
        } else if (name.starts_with("CONFIG.O")) {
            require(config_sys && content == *config_sys, "a CONFIG.SYS backup holds the original");
            config_backup = true;
        } else if (name.starts_with("AUTOEXEC.O")) {
            require(autoexec_bat && content == *autoexec_bat, "an AUTOEXEC.BAT backup holds the original");
            autoexec_backup = true;
        } else {
            broken("the review leaves no other file");
        }
    }
    if (config_sys && config_after != config_sys) require(config_backup, "a changed CONFIG.SYS has a backup");
    if (autoexec_bat && autoexec_after != autoexec_bat) require(autoexec_backup, "a changed AUTOEXEC.BAT has a backup");
    for (const auto& entry : fs::directory_iterator(scratch_root()))
        require(entry.path() == c, "nothing lands beside drive C");
    return 0;
}
