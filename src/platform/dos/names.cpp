// DOS paths: the one place where a DOS path becomes a drive and a list of names (current
// directory, ".", "..", case); device names and label search names.
#include <algorithm>
#include <array>

#include "platform/dos.h"
#include "platform/dos/names.h"

namespace dos {

using namespace media;

namespace {

constexpr std::array<std::string_view, 12> device_names = {
    "NUL", "CON", "PRN", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string device_part(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    dos_upper_in_place(base);
    return base;
}

}  // namespace

int current_drive_index = 0;

bool is_device_name(std::string_view name) {
    std::string base = device_part(name);
    return std::find(device_names.begin(), device_names.end(), base) != device_names.end();
}

bool is_nul_device(std::string_view name) { return device_part(name) == "NUL"; }

int path_drive(std::string_view path, std::string_view& rest) {
    if (path.size() >= 2 && path[1] == ':') {
        char letter = dos_upper(path[0]);
        rest = path.substr(2);
        if (letter < 'A' || letter > 'Z') return -1;
        return letter - 'A';
    }
    rest = path;
    return current_drive_index;
}

int resolve_names(std::string_view rest, const std::vector<std::string>& current,
                  std::vector<std::string>& out) {
    out.clear();
    if (!rest.empty() && is_separator(rest.front()))
        rest.remove_prefix(1);
    else
        out = current;
    while (!rest.empty()) {
        std::size_t end = rest.find_first_of("\\/");
        std::string_view name = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // One separator may end the path; an empty name inside it is refused.
        if (name.empty()) return -1;
        if (name == ".") continue;
        if (name == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        std::string cut = dos_name(name);
        if (cut.empty()) return -1;
        out.push_back(std::move(cut));
    }
    return 0;
}

std::string dos_path_text(int drive, const std::vector<std::string>& components) {
    std::string text(1, static_cast<char>('A' + drive));
    text += ":\\";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i) text += '\\';
        text += components[i];
    }
    return text;
}

std::string label_search_name(std::string_view label) {
    std::string padded(label.substr(0, label_chars));
    padded.resize(label_chars, ' ');
    std::string base = padded.substr(0, name_chars);
    std::string extension = padded.substr(name_chars);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!extension.empty() && extension.back() == ' ') extension.pop_back();
    return extension.empty() ? base : base + "." + extension;
}

}  // namespace dos
