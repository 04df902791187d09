// DOS short names: the 8.3 cut in upper case and the characters DOS refuses, for the names
// of FAT directories and host folders alike.
#include "platform/media/short_names.h"

#include "platform/host/letter_case.h"

namespace media {

namespace {

constexpr std::string_view refused_chars = "\"*+,/:;<=>?[\\]| ";

}  // namespace

bool is_name_char(unsigned char c) {
    return c >= 0x20 && refused_chars.find(static_cast<char>(c)) == std::string_view::npos;
}

std::string dos_name(std::string_view name) {
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || extension.find('.') != std::string_view::npos) return "";
    for (char c : name)
        if (c != '.' && !is_name_char(static_cast<unsigned char>(c))) return "";
    std::string out(base.substr(0, name_chars));
    if (!extension.empty()) {
        out += '.';
        out += extension.substr(0, extension_chars);
    }
    dos_upper_in_place(out);
    return out;
}

std::string host_name_cut(std::string_view host_name) {
    if (host_name == "." || host_name == "..") return "";
    return dos_name(host_name);
}

}  // namespace media
