// Fuzz target: the DOSBox configuration reader. A configuration is read or refused with
// its line named; every drive it gives, written as a --drive argument, is of its own letter,
// its absolute path (quoted when it holds a comma) and options --drive knows; a letter's media all come
// from one line; every message is one printable line; and CR LF line ends read as LF ones.
// Its [autoexec] section as a DOS file, given back unchanged, changes nothing; with a PATH
// line added, the configuration gives the same drives and only gains that line.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/run/dosbox_conf.h"
#include "platform/run/dosbox_startup_files.h"
#include "scratch_machine.h"

using fuzz_support::require;

namespace {

constexpr std::size_t input_limit = 8192;
constexpr std::string_view name = "fuzz.conf";

// A drive the reader gives, as the --drive argument that asks for the same.
std::string argument(const dosbox_conf::Drive& drive) {
    return machine::drive_argument_text({drive.letter, drive.path, drive.options, ""});
}

bool printable_line(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) return false;
    return true;
}

std::uint64_t number_of(std::string_view text) {
    require(!text.empty() && text.size() <= 10, "a figure of one to ten digits");
    std::uint64_t value = 0;
    for (char c : text) {
        require(c >= '0' && c <= '9', "a figure of digits");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

void check_options(std::string_view options) {
    std::optional<std::uint64_t> free, total;
    while (!options.empty()) {
        const std::size_t comma = options.find(',');
        const std::string_view option = options.substr(0, comma);
        options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
        if (option == "readonly" || option == "type=1.44M" || option == "partition=1") continue;
        if (option.starts_with("free=")) free = number_of(option.substr(5));
        else if (option.starts_with("total=")) total = number_of(option.substr(6));
        else require(option.starts_with("label="), "an option --drive knows");
    }
    if (free) require(*free <= 2147483647, "free= within what --drive takes");
    if (total) require(*total <= 2147483647, "total= within what --drive takes");
    if (free && total) require(*free <= *total, "free= no more than total=");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > input_limit) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int lines = 1;
    for (char c : text) lines += c == '\n';

    dosbox_conf::Reading reading;
    std::string error;
    const int result = dosbox_conf::parse(text, name, "/conf", "/home/user", reading, error);
    require(result == 0 || result == 2, "the reader gives 0 or 2");
    const std::string prefix = "minstall: " + std::string(name) + " line ";
    if (result == 2) {
        require(error.starts_with(prefix), "a refusal names its line");
        const int line = std::atoi(error.c_str() + prefix.size());
        require(line >= 1 && line <= lines, "the line of a refusal is one of the file's");
        require(printable_line(error), "a refusal is one printable line");
    } else {
        require(error.empty(), "a configuration that is read leaves no error");
        std::map<char, int> line_of;
        for (const auto& drive : reading.drives) {
            require(drive.line >= 1 && drive.line <= lines, "a drive comes from a line of the file");
            require(drive.letter >= 'A' && drive.letter <= 'Y', "a drive letter A to Y");
            require(drive.path.starts_with('/'), "a drive's host path is absolute");
            const bool quoted = drive.path.find(',') != std::string::npos;
            std::string given = quoted ? "\"" : "";
            for (char c : drive.path) given += quoted && c == '"' ? std::string("\"\"") : std::string(1, c);
            if (quoted) given += '"';
            require(argument(drive).starts_with(std::string(1, drive.letter) + "=" + given),
                    "an argument L=PATH of the drive's letter and path, quoted when it holds a comma");
            const auto [it, first] = line_of.emplace(drive.letter, drive.line);
            require(first || it->second == drive.line, "a letter's media come from one line");
            require(first || drive.letter <= 'B', "only a diskette drive has a changer");
            const std::string text_of_drive = argument(drive);
            const std::string_view options = std::string_view(text_of_drive).substr(2 + given.size());
            require(options.empty() || options[0] == ',', "options follow the path after a comma");
            if (!options.empty()) check_options(options.substr(1));
        }
        for (const auto& message : reading.skipped) {
            require(message.starts_with(prefix), "a skipped line is named");
            require(printable_line(message), "a skipped line is told on one printable line");
        }
    }

    // Read with CR LF line ends, the same configuration.
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    dosbox_conf::Reading again;
    std::string error_again;
    require(dosbox_conf::parse(crlf, name, "/conf", "/home/user", again, error_again) == result,
            "CR LF line ends read as LF ones");
    require(error_again == error, "CR LF line ends give the same refusal");
    if (result == 0) {
        require(again.drives.size() == reading.drives.size(), "CR LF line ends give the same drives");
        for (std::size_t i = 0; i < again.drives.size(); ++i)
            require(argument(again.drives[i]) == argument(reading.drives[i]), "CR LF line ends give the same drives");
        require(again.skipped == reading.skipped, "CR LF line ends skip the same lines");
    }

    // The start-up section folded back: unchanged, and with a PATH line added.
    const std::string file = dosbox_conf::section_file(text, "autoexec").value_or("");
    require(dosbox_conf::fold_section(text, "autoexec", file + "\x1a") == text || !dosbox_conf::section_file(text, "autoexec"),
            "a section given back unchanged changes nothing");
    const std::string path_line = "PATH=C:\\MIVRA\\BIN;%PATH%";
    const std::string folded = dosbox_conf::fold_section(text, "autoexec", file + "\r\n" + path_line + "\r\n\x1a");
    require(folded.size() > text.size() && folded.size() <= text.size() + path_line.size() + 16,
            "a PATH line added adds that line");
    const std::optional<std::string> new_file = dosbox_conf::section_file(folded, "autoexec");
    require(new_file && new_file->size() == file.size() + path_line.size() + 2 &&
                new_file->find(path_line + "\r\n") != std::string::npos,
            "the section gains the PATH line");
    if (result == 0) {
        dosbox_conf::Reading with_path;
        std::string error_with_path;
        require(dosbox_conf::parse(folded, name, "/conf", "/home/user", with_path, error_with_path) == 0,
                "a PATH line added leaves the configuration readable");
        require(with_path.drives.size() == reading.drives.size(), "a PATH line added gives the same drives");
        for (std::size_t i = 0; i < with_path.drives.size(); ++i)
            require(argument(with_path.drives[i]) == argument(reading.drives[i]), "a PATH line added gives the same drives");
    }
    return 0;
}
