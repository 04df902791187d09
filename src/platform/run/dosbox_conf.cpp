// Reading a DOSBox configuration file: its sections, the [autoexec] lines split into words
// as DOSBox splits a command line, and mount and imgmount read as the DOSBox that wrote the
// file reads them, into drive requests (dosbox_conf_mount.cpp mounts them).
#include "platform/run/dosbox_conf.h"

#include <pwd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

#include "platform/machine.h"
#include "platform/run/command_line.h"
#include "platform/run/dosbox_text.h"

namespace dosbox_conf {

namespace {

// Used by capped_product as its ceiling, and as the bound of a -freesize figure when no total is
// known.
constexpr std::uint64_t largest_figure = 2147483647;   // the largest free= or total= figure
// Bounds -freesize for a -t floppy folder without -size. The figure itself is not written into the
// argument, where type=1.44M stands for it.
constexpr std::uint64_t floppy_total_bytes = 1457664;  // type=1.44M: DOSBox's floppy folder
constexpr std::size_t shown_limit = 120;                // characters of a line in a message

// A line of the file as a message shows it: control bytes escaped, a long one cut.
std::string shown(std::string_view text) {
    // The cut comes before the escaping, so a \xNN is never split; a line full of control bytes
    // can therefore show as more than 120 characters.
    std::string out = shown_in_message(text.substr(0, shown_limit));
    if (text.size() > shown_limit) out += "...";
    return out;
}

// DOSBox's words: runs of characters between blanks; a word that begins with a quote runs
// to the next quote, which ends it, and keeps neither. False for a quote left open.
bool split_words(std::string_view text, std::vector<std::string>& words) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (blank(text[i])) {
            ++i;
        } else if (text[i] == '"') {
            // The closing quote ends the word even when no blank follows: "A B"C gives the words A
            // B and C. A quote inside a word is an ordinary character, and an empty pair gives an
            // empty word.
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            words.emplace_back(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            std::size_t end = i;
            while (end < text.size() && !blank(text[end])) ++end;
            words.emplace_back(text.substr(i, end - i));
            i = end;
        }
    }
    return true;
}

// The first of chars outside quotes (as split_words reads them), or npos.
std::size_t find_unquoted(std::string_view text, std::string_view chars) {
    // The text's start counts as the start of a word, so a quote in first place opens a quoted
    // word.
    bool at_word_start = true, quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') quoted = false;
            at_word_start = false;
            continue;
        }
        // A quote in the middle of a word protects nothing: in a"b%c the percent sign is found.
        if (c == '"' && at_word_start) {
            quoted = true;
        } else if (chars.find(c) != std::string_view::npos) {
            return i;
        }
        at_word_start = blank(c);
    }
    return std::string_view::npos;
}

// "c" or "c:" as a drive letter A to Z, upper case; 0 for anything else.
char drive_letter(std::string_view word) {
    // Three characters or more give 0, so "c:\" is not taken for a drive letter. Callers test the
    // 0 as false.
    if (word.empty() || word.size() > 2 || (word.size() == 2 && word[1] != ':')) return 0;
    const char c = word[0];
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return c >= 'A' && c <= 'Z' ? c : 0;
}

// n comma-separated numbers, each from 0 to 2^32 - 1.
bool parse_numbers(std::string_view text, std::size_t n, std::uint64_t* out) {
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t comma = text.find(',');
        const std::string_view part = trim(text.substr(0, comma));
        // std::from_chars skips no blanks, so the part is trimmed first. Comparing end with the
        // end of the part refuses "12x", which would otherwise read as 12.
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out[k]);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || out[k] > 0xFFFFFFFFu)
            return false;
        // A comma must follow each number but the last. With n = 4, "512,8,2" fails at the third
        // number for want of a comma, and "512,8,2,1,9" at the fourth for having one.
        if ((comma == std::string_view::npos) != (k + 1 == n)) return false;
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    return true;
}

// a * b * c, or largest_figure when it is more.
std::uint64_t capped_product(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint64_t product = a;
    for (std::uint64_t factor : {b, c}) {
        // Dividing the limit tests for overflow before the multiplication happens. 512 * 32 *
        // 65535 passes, as 16384 is not above 2147483647 / 65535 = 32768; 512 * 128 * 65535 is
        // capped, as 65536 is. The zero test keeps the division defined.
        if (factor != 0 && product > largest_figure / factor) return largest_figure;
        product *= factor;
    }
    return std::min(product, largest_figure);
}

class Reader {
public:
    Reader(std::string_view name, const std::string& folder, const std::string& home, Reading& reading)
        : name_(name), folder_(folder), home_(home), reading_(reading) {}

    // 0 means go on, also for a line that was skipped; 2 means error is set and the reading stops.
    int autoexec_line(int number, std::string_view line, std::string& error);
    void setting(std::string_view section, int number, std::string_view line);

private:
    std::string where(int number) const { return "minstall: " + name_ + " line " + std::to_string(number) + ": "; }
    int refuse(int number, std::string_view reason, std::string& error) const {
        error = where(number) + std::string(reason);
        return 2;
    }
    void note(int number, std::string_view text) { reading_.skipped.push_back(where(number) + std::string(text)); }
    void skip(int number, std::string_view line, std::string_view reason, char letter = 0) {
        reading_.skipped.push_back(where(number) + "skipped: " + shown(line) + " (" + std::string(reason) + ")");
        if (letter) reading_.skipped_drives.push_back({number, letter});
    }
    bool mounted(char letter) const {
        return std::any_of(reading_.drives.begin(), reading_.drives.end(),
                           [&](const Drive& drive) { return drive.letter == letter; });
    }
    std::string host_path(const std::string& path) const;
    std::string image_path(const std::string& path) const;
    int mount_line(int number, std::string_view line, const std::vector<std::string>& words, bool image,
                   std::string& error);

    std::string name_;
    std::string folder_;
    std::string home_;
    // Refers to the caller's object, which must outlive the Reader.
    Reading& reading_;
};

// A path as DOSBox resolves it: "~" and "~/..." from home, "~user/..." from that user's
// home folder, and a relative path from the configuration's folder.
std::string Reader::host_path(const std::string& path) const {
    std::string resolved = path;
    if (!resolved.empty() && resolved[0] == '~') {
        const std::size_t slash = resolved.find('/');
        const std::size_t name_end = slash == std::string::npos ? resolved.size() : slash;
        // "~" or "~/...": with the home /home/me, "~/dos" becomes /home/me/dos. Without a home the
        // tilde stays, and the path is then taken as relative.
        if (name_end == 1) {
            if (!home_.empty()) resolved.replace(0, 1, home_);
        } else {
            const std::string user = resolved.substr(1, name_end - 1);
            // An unknown user gives null and leaves "~name" as written. pw_dir is copied at once,
            // since getpwnam may reuse its storage on the next call.
            if (const passwd* entry = getpwnam(user.c_str())) resolved.replace(0, name_end, entry->pw_dir);
        }
    }
    // Comes after the tilde step, so a home folder that is already absolute is not put under the
    // configuration's folder.
    if (resolved.empty() || resolved[0] != '/') resolved = folder_ + "/" + resolved;
    return resolved;
}

// An image's path as imgmount takes it: "X:\DIR\FILE" on a drive that mount gave a
// folder is found in that folder, names case-blind as DOS finds them and ".." stopping at
// the drive's root; any other path is the host's.
std::string Reader::image_path(const std::string& path) const {
    const char letter = path.size() >= 2 ? drive_letter(std::string_view(path).substr(0, 2)) : 0;
    // Drives mounted from an image do not match, as they have no host folder to search; such a
    // path goes to host_path like any other.
    const auto drive = std::find_if(reading_.drives.begin(), reading_.drives.end(),
                                    [&](const Drive& d) { return letter && d.letter == letter && d.folder; });
    if (drive == reading_.drives.end()) return host_path(path);
    const std::string& root = drive->path;
    std::vector<std::string> names;
    std::string_view rest = std::string_view(path).substr(2);
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\\/");
        const std::string name(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // ".." is folded here by name and does not reach the host path. "C:\..\A\..\B.IMG"
            // leaves the single name B.IMG below the drive's folder.
            if (!names.empty()) names.pop_back();
            continue;
        }
        names.push_back(name);
    }
    std::string found = root;
    for (const std::string& name : names) {
        std::string host_name = name;
        std::error_code error;
        // Each name is looked up in the folder found so far and takes the spelling of the first
        // entry that matches without regard to case. If two entries differ in case alone, the
        // host's listing order decides. The error_code forms keep an unreadable folder from
        // throwing; the name then stays as written, and the path is returned without a check that
        // it exists.
        for (auto it = std::filesystem::directory_iterator(found, error); !error && it != std::filesystem::directory_iterator();
             it.increment(error))
            if (lower(it->path().filename().string()) == lower(name)) {
                host_name = it->path().filename().string();
                break;
            }
        found += "/" + host_name;
    }
    return found;
}

int Reader::autoexec_line(int number, std::string_view line, std::string& error) {
    const std::string_view whole = trim(line);
    std::string_view text = whole;
    while (!text.empty() && text.front() == '@') text = trim(text.substr(1));  // no echo
    if (text.empty() || text.starts_with("::")) return 0;
    std::size_t name_end = 0;
    while (name_end < text.size() && !blank(text[name_end])) ++name_end;
    std::string command = lower(text.substr(0, name_end));
    if (command.starts_with("z:\\")) command.erase(0, 3);  // DOSBox's own programs live on Z
    if (command.ends_with(".com")) command.erase(command.size() - 4);
    if (command == "rem") return 0;
    if (command == "boot") {
        // The DOS it boots reads its own start-up files, found by their boot files.
        reading_.boots_dos = true;
        skip(number, whole, "DOSBox boots a DOS of its own here, whose start-up files are on the drive it boots from");
        return 0;
    }
    if (command != "mount" && command != "imgmount") {
        skip(number, whole, "not a mount or imgmount line");
        return 0;
    }
    std::string_view rest = text.substr(name_end);
    if (find_unquoted(rest, "%") != std::string_view::npos) {
        skip(number, whole, "it uses a batch variable");
        return 0;
    }
    if (find_unquoted(rest, "|") != std::string_view::npos) {
        skip(number, whole, "it pipes into another command");
        return 0;
    }
    // A redirection sends the command's own messages elsewhere; the mount is the same.
    const std::size_t redirection = find_unquoted(rest, "<>");
    if (redirection != std::string_view::npos) rest = rest.substr(0, redirection);
    std::vector<std::string> words;
    if (!split_words(rest, words)) return refuse(number, "a quote is not closed", error);
    return mount_line(number, whole, words, command == "imgmount", error);
}

int Reader::mount_line(int number, std::string_view line, const std::vector<std::string>& words, bool image,
                       std::string& error) {
    // DOSBox 0.74 takes its own switches out of the line and leaves every other word, an
    // unknown switch too, where it stands: mount then ignores what follows its folder, and
    // imgmount takes it for another image. Staging and DOSBox-X document -ro.
    const bool old_dosbox = reading_.writer == Writer::dosbox;
    std::string type = image ? "hdd" : "dir";
    std::string file_system = "fat";
    std::optional<std::string> size, free_size, label, unmount;
    bool readonly = false, cdrom_option = false, list_cdroms = false;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.size() < 2 || word[0] != '-') {
            positional.push_back(word);
            continue;
        }
        const std::string option = lower(word);
        std::optional<std::string>* value = nullptr;
        if (option == "-t" || (image && option == "-fs")) {
            if (i + 1 >= words.size()) return refuse(number, option + " needs a value", error);
            (option == "-t" ? type : file_system) = lower(words[++i]);
            continue;
        }
        if (option == "-size") value = &size;
        else if (option == "-freesize" && !image) value = &free_size;
        else if (option == "-label" && (!image || !old_dosbox)) value = &label;
        else if (option == "-u") value = &unmount;
        if (value) {
            if (i + 1 >= words.size()) return refuse(number, option + " needs a value", error);
            *value = words[++i];
        } else if (option == "-ro" && !old_dosbox) {
            readonly = true;
        } else if (!image && option == "-usecd") {
            if (i + 1 >= words.size()) return refuse(number, option + " needs a value", error);
            ++i;
            cdrom_option = true;
        } else if (!image && (option == "-aspi" || option == "-noioctl" || option.starts_with("-ioctl"))) {
            cdrom_option = true;
        } else if (!image && option == "-cd") {
            list_cdroms = true;
        } else if (old_dosbox && image) {
            positional.push_back(word);
        } else if (old_dosbox && positional.empty()) {
            positional.push_back(word);  // where DOSBox looks for the drive letter
        } else if (old_dosbox) {
            if (option == "-ro")
                note(number, "-ro is no switch of DOSBox 0.74, which mounts the folder writable, and so does this program");
        } else if (option == "-nocachedir" || option == "-q") {
            // Staging and DOSBox-X: no cache of the folder's names, no message; nothing this
            // program sees.
        } else {
            skip(number, line, "the option " + shown(word) + " is not one this program models");
            return 0;
        }
    }

    if (unmount) {
        const char letter = drive_letter(*unmount);
        if (!letter) return refuse(number, "-u needs a drive letter", error);
        if (!mounted(letter)) {
            skip(number, line, std::string("drive ") + letter + " is not mounted");
            return 0;
        }
        std::erase_if(reading_.drives, [&](const Drive& drive) { return drive.letter == letter; });
        return 0;
    }
    if (list_cdroms) {
        skip(number, line, "it lists CD-ROM drives");
        return 0;
    }
    if (positional.empty()) {
        skip(number, line, "it lists the drives");
        return 0;
    }
    const char letter = drive_letter(positional[0]);
    // A BIOS disk number instead of a drive letter: a disk for booting, no DOS drive.
    const bool bios_disk = image && positional[0].size() == 1 && positional[0][0] >= '0' && positional[0][0] <= '3';
    if (bios_disk && file_system != "none") {
        skip(number, line, "DOSBox mounts an image as BIOS disk " + positional[0] +
                               " only with -fs none (\"Must specify drive letter to mount image at.\")");
        return 0;
    }
    if (image && file_system == "none") {
        skip(number, line, bios_disk ? "a BIOS disk, no DOS drive" : "-fs none gives DOS no drive", letter);
        return 0;
    }
    if (!letter) return refuse(number, "'" + shown(positional[0]) + "' is not a drive letter", error);
    if (positional.size() < 2)
        return refuse(number, image ? "imgmount needs a drive letter and an image" : "mount needs a drive letter and a folder",
                      error);
    if (!image && positional.size() > 2) return refuse(number, "mount takes one folder (quote a path with spaces)", error);

    if (type == "cdrom" || type == "iso" || file_system == "iso" || cdrom_option) {
        skip(number, line, "a CD-ROM drive", letter);
        return 0;
    }
    if (image ? type != "floppy" && type != "hdd" : type != "floppy" && type != "dir") {
        skip(number, line, "-t " + shown(type) + " is not a drive type this program models", letter);
        return 0;
    }
    if (file_system != "fat") {
        skip(number, line, "-fs " + shown(file_system) + " is not a file system this program reads", letter);
        return 0;
    }
    if (letter == 'Z') {
        skip(number, line, "drive Z is DOSBox's own", letter);
        return 0;
    }
    if (mounted(letter)) {
        skip(number, line, std::string("drive ") + letter + " is already mounted, and DOSBox keeps the first");
        return 0;
    }
    if (image && old_dosbox) {
        for (std::size_t k = 1; k < positional.size(); ++k)
            if (positional[k].size() >= 2 && positional[k][0] == '-') {
                skip(number, line, "DOSBox 0.74 takes " + shown(positional[k]) +
                                       " for an image, and finds none (\"The image must be on a host or local drive.\")",
                     letter);
                return 0;
            }
        if (positional.size() > 2) {
            skip(number, line, "DOSBox 0.74 takes several images only for a CD-ROM (\"Using multiple files is only "
                               "supported for cue/iso images.\")",
                 letter);
            return 0;
        }
    }
    if (image && positional.size() > 2 && letter > 'B') {
        skip(number, line, "a changer of several images is for a diskette drive, A or B", letter);
        return 0;
    }

    machine::DriveOptions options;
    if (image) {
        // An image carries its own geometry and label: -size is checked, -label not used.
        std::uint64_t geometry[4];
        if (size && !parse_numbers(*size, 4, geometry))
            return refuse(number, "-size takes four numbers: bytes per sector, sectors, heads, cylinders", error);
        if (label) skip(number, line, "-label is not used: an image carries its own label; the drive is mounted");
        // DOSBox 0.74 mounts the first partition of a hard disk's table, whatever it is.
        if (old_dosbox && type == "hdd") options.partition = 1;
    } else {
        std::optional<std::uint64_t> total, free;
        if (type == "floppy") total = floppy_total_bytes;
        if (size) {
            std::uint64_t figures[4];  // bytes per sector, sectors per cluster, total and free clusters
            if (!parse_numbers(*size, 4, figures))
                return refuse(number, "-size takes four numbers: bytes per sector, sectors per cluster, "
                                      "total clusters, free clusters", error);
            if (figures[3] > figures[2]) return refuse(number, "-size gives more free clusters than total clusters", error);
            total = capped_product(figures[0], figures[1], figures[2]);
            free = capped_product(figures[0], figures[1], figures[3]);
        }
        if (free_size) {
            std::uint64_t amount = 0;
            if (!parse_numbers(*free_size, 1, &amount))
                return refuse(number, "-freesize takes a number (megabytes, or kilobytes for -t floppy)", error);
            // -size says it all when both are given. DOSBox counts the free space in whole
            // clusters (512 bytes on a floppy, 127 sectors of 512 bytes otherwise), in a
            // 32-bit product and a 16-bit count, as 0.74 does.
            const std::uint64_t cluster = type == "floppy" ? 512 : 512 * 127;
            const std::uint64_t bytes = amount * (type == "floppy" ? 1024 : 1024 * 1024) & 0xFFFFFFFFu;
            if (!size) free = std::min((bytes / cluster & 0xFFFF) * cluster, total.value_or(largest_figure));
        }
        if (type == "floppy" && !size) options.type = machine::DisketteType::d1_44m;
        else if (total) options.total_bytes = static_cast<std::uint32_t>(*total);
        if (free) options.free_bytes = static_cast<std::uint32_t>(*free);
        if (label) {
            if (label->find(',') != std::string::npos)
                return refuse(number, "-label holds a character DOS refuses in a volume label", error);
            options.label = *label;
        }
    }
    options.readonly = readonly;

    std::vector<Drive> drives;
    for (std::size_t k = 1; k < positional.size(); ++k) {
        const std::string path = image ? image_path(positional[k]) : host_path(positional[k]);
        drives.push_back({number, letter, !image, options, path, image && type == "hdd" && old_dosbox && !size});
    }
    reading_.drives.insert(reading_.drives.end(), drives.begin(), drives.end());
    return 0;
}

// [dosbox] machine= names the video card, which is the display adapter the program sees.
void Reader::setting(std::string_view section, int number, std::string_view line) {
    // Settings of other sections, and lines before the first section, are passed over without a
    // note.
    if (section != "dosbox") return;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || lower(trim(line.substr(0, equals))) != "machine") return;
    const std::string machine = lower(trim(line.substr(equals + 1)));
    // The numbers are those of adapter_class_of. A later machine= line replaces an earlier one,
    // while an unknown type is noted and leaves the class as it was.
    if (machine == "hercules") reading_.adapter_class = 1;
    else if (machine == "cga" || machine == "cga_mono" || machine == "tandy" || machine == "pcjr") reading_.adapter_class = 2;
    else if (machine == "ega") reading_.adapter_class = 3;
    else if (machine == "vgaonly" || machine.starts_with("svga") || machine.starts_with("vesa")) reading_.adapter_class = 4;
    else skip(number, line, "a machine type this program does not model");
}

}  // namespace

int parse(std::string_view text, std::string_view name, const std::string& folder, const std::string& home,
          Reading& reading, std::string& error) {
    reading = Reading{};
    Reader reader(name, folder, home, reading);
    std::string section;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // As DOSBox reads a configuration: blank lines and lines starting with # or % are
        // comments in every section, and a line starting with [ names the next section.
        const std::string_view line = trim(raw);
        if (!line.empty() && line[0] == '#' && section.empty()) {
            // "# This is the configuration file for DOSBox-X ...": the header names its writer.
            const std::string comment = lower(line);
            if (comment.find("configuration file for") != std::string::npos) {
                if (comment.find("dosbox-x") != std::string::npos) reading.writer = Writer::dosbox_x;
                else if (comment.find("staging") != std::string::npos) reading.writer = Writer::staging;
            }
        }
        if (line.empty() || line[0] == '#' || line[0] == '%') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            if (close != std::string_view::npos) section = lower(trim(line.substr(1, close - 1)));
            continue;
        }
        if (section == "autoexec") {
            if (reader.autoexec_line(number, line, error) != 0) return 2;
        } else {
            reader.setting(section, number, line);
        }
    }
    error.clear();
    return 0;
}

}  // namespace dosbox_conf
