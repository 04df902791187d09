// The built-in COMMAND.COM behind COMSPEC: parses a command line, finds its program in the
// current directory as DOS does, and runs the one kind of program it knows, a
// self-extracting ZIP archive. No host shell is ever involved.
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/dos/archive_program.h"

namespace {

constexpr int status_bad_command = 1;
constexpr int status_bad_options = 10;

// COMSPEC names this interpreter when its file name is COMMAND.COM, wherever it lies.
bool names_builtin_interpreter(std::string_view comspec) {
    const std::size_t cut = comspec.find_last_of("\\:");
    const std::string_view file = cut == std::string_view::npos ? comspec : comspec.substr(cut + 1);
    return dos_upper_text(file) == "COMMAND.COM";
}

struct CommandLine {
    std::vector<std::string> words;  // the program, then its arguments
    bool output_to_nul = false;
    std::string refused;  // a redirection this interpreter does not offer
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Words separated by blanks; "> NUL" (or ">>NUL", "NUL:") sends the output nowhere. A
// redirection anywhere else, input redirection and pipes are refused.
CommandLine parse_command_line(std::string_view line) {
    CommandLine command;
    const std::size_t end_of_line = line.find_first_of("\r\n");
    if (end_of_line != std::string_view::npos) line = line.substr(0, end_of_line);
    std::size_t i = 0;
    auto read_word = [&]() {
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]) && line[i] != '>' && line[i] != '<' &&
               line[i] != '|')
            ++i;
        return std::string(line.substr(start, i - start));
    };
    while (i < line.size()) {
        const char c = line[i];
        if (is_blank(c)) {
            ++i;
        } else if (c == '>') {
            ++i;
            if (i < line.size() && line[i] == '>') ++i;
            while (i < line.size() && is_blank(line[i])) ++i;
            const std::string target = dos_upper_text(read_word());
            if (target == "NUL" || target == "NUL:")
                command.output_to_nul = true;
            else if (command.refused.empty())
                command.refused = ">" + target;
        } else if (c == '<' || c == '|') {
            if (command.refused.empty()) command.refused = std::string(1, c);
            ++i;
        } else {
            command.words.push_back(read_word());
        }
    }
    return command;
}

// The program file for a command name, as DOS looks for it in the current directory: a
// name with an extension must be a .COM, .EXE or .BAT file; a name without one is tried
// with each of them in that order. Empty when there is none.
std::string find_program(std::string_view name) {
    static constexpr std::string_view runnable[] = {".COM", ".EXE", ".BAT"};
    const std::size_t cut = name.find_last_of("\\:");
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && (cut == std::string_view::npos || dot > cut)) {
        const std::string extension = dos_upper_text(name.substr(dot));
        for (const auto allowed : runnable)
            if (extension == allowed && dos_exists(name)) return std::string(name);
        return "";
    }
    for (const auto extension : runnable) {
        const std::string candidate = std::string(name) + std::string(extension);
        if (dos_exists(candidate)) return candidate;
    }
    return "";
}

bool is_batch_file(std::string_view path) {
    return path.size() >= 4 && dos_upper_text(path.substr(path.size() - 4)) == ".BAT";
}

// Options of the archive program: -d keeps the folders, -o overwrites; letters may be
// combined ("-do"). Anything else is refused before a file is touched.
bool archive_options(const std::vector<std::string>& words, UnzipOptions& options) {
    for (std::size_t w = 1; w < words.size(); ++w) {
        const std::string& word = words[w];
        if (word.size() < 2 || word[0] != '-') {
            dos_printf("%s: unexpected argument %s\n", words[0].c_str(), word.c_str());
            return false;
        }
        for (std::size_t k = 1; k < word.size(); ++k) {
            const char letter = static_cast<char>(word[k] | 0x20);
            if (letter == 'd')
                options.restore_folders = true;
            else if (letter == 'o')
                options.overwrite = true;
            else {
                dos_printf("%s: unknown option -%c\n", words[0].c_str(), word[k]);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int dos_system(std::string_view command_line) {
    const auto comspec = dos_getenv("COMSPEC");
    if (!comspec || !names_builtin_interpreter(*comspec)) return -1;

    const CommandLine command = parse_command_line(command_line);
    if (!command.refused.empty()) {
        dos_printf("Redirection %s is not supported\n", command.refused.c_str());
        return status_bad_command;
    }
    if (command.words.empty()) return 0;

    const std::string program = find_program(command.words[0]);
    if (program.empty() || is_batch_file(program)) {
        dos_printf("Bad command or file name\n");
        return status_bad_command;
    }
    UnzipOptions options;
    options.quiet = command.output_to_nul;
    if (!archive_options(command.words, options)) return status_bad_options;
    const int status = sfx_unzip(program, options);
    if (status == unzip_not_archive) {
        dos_printf("Bad command or file name\n");
        return status_bad_command;
    }
    return status;
}
