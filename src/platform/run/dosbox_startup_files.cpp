// The start-up files of a DOSBox PC as DOS files of its drive Z: the configuration's
// sections cut out as DOS text, shown in a private host folder mounted as Z, and a new
// AUTOEXEC.BAT or CONFIG.SYS there folded back into the configuration, which then changes
// in one step (a copy beside it, synced, renamed over it) after a numbered backup.
#include "platform/run/dosbox_startup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/host/host_io.h"
#include "platform/machine.h"
#include "platform/run/dosbox_conf.h"
#include "platform/run/dosbox_text.h"

namespace dosbox_conf {

namespace {

// One line of the configuration: its bytes from start to end, then its line end (none
// for a last line without one).
struct RawLine {
    std::size_t start = 0, end = 0, next = 0;
};

std::vector<RawLine> raw_lines(std::string_view text) {
    std::vector<RawLine> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        lines.push_back({at, end, newline == std::string_view::npos ? text.size() : newline + 1});
        at = lines.back().next;
    }
    return lines;
}

// The lines of the named sections that DOSBox passes on (as dosbox_conf::parse reads the
// file), trimmed, with the index of their raw line; and the raw line of the first header.
struct Section {
    std::vector<std::string_view> lines;
    std::vector<std::size_t> raw;
    std::optional<std::size_t> header;
};

Section find_section(std::string_view text, const std::vector<RawLine>& lines, std::string_view name) {
    Section found;
    std::string current;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trim(text.substr(lines[i].start, lines[i].end - lines[i].start));
        if (line.empty() || line[0] == '#' || line[0] == '%') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            if (close != std::string_view::npos) {
                current = lower(trim(line.substr(1, close - 1)));
                if (current == name && !found.header) found.header = i;
            }
            continue;
        }
        // A line with a Ctrl-Z in it would end the DOS file early: it is not shown, and so
        // never changed.
        if (current != name || line.find('\x1a') != std::string_view::npos) continue;
        found.lines.push_back(line);
        found.raw.push_back(i);
    }
    return found;
}

// The first word of a batch line (no echo marks, the Z:\ of DOSBox's programs and their
// .COM taken off), lower case, and where it ends.
std::string first_word(std::string_view line, std::size_t& end) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == '@' || blank(line[i]))) ++i;
    end = i;
    while (end < line.size() && !blank(line[end]) && line[end] != '=') ++end;
    std::string word = lower(line.substr(i, end - i));
    if (word.starts_with("z:\\")) word.erase(0, 3);
    if (word.ends_with(".com")) word.erase(word.size() - 4);
    return word;
}

// A line after which a new PATH line belongs: one that mounts a drive or sets the path.
bool mounts_or_sets_path(std::string_view line) {
    std::size_t end = 0;
    const std::string word = first_word(line, end);
    if (word == "mount" || word == "imgmount" || word == "path") return true;
    if (word != "set") return false;
    std::size_t second_end = 0;
    const std::string second = first_word(line.substr(end), second_end);
    return second == "path" && end + second_end < line.size() && line[end + second_end] == '=';
}

// The lines of DOS text up to its first Ctrl-Z, without their line ends.
std::vector<std::string> dos_lines(std::string_view file) {
    file = file.substr(0, file.find('\x1a'));
    std::vector<std::string> lines;
    while (!file.empty()) {
        const std::size_t newline = file.find('\n');
        std::string_view line = file.substr(0, newline);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        file.remove_prefix(newline == std::string_view::npos ? file.size() : newline + 1);
    }
    return lines;
}

}  // namespace

std::optional<std::string> section_file(std::string_view conf, std::string_view section) {
    const Section found = find_section(conf, raw_lines(conf), section);
    if (!found.header) return std::nullopt;
    std::string file;
    for (std::string_view line : found.lines) {
        file += line;
        file += "\r\n";
    }
    return file;
}

std::string fold_section(std::string_view conf, std::string_view section, std::string_view new_file) {
    const std::vector<RawLine> lines = raw_lines(conf);
    const Section old = find_section(conf, lines, section);
    const std::vector<std::string> now = dos_lines(new_file);
    // What the new file keeps at its start and at its end; the rest is what changed.
    std::size_t prefix = 0;
    while (prefix < old.lines.size() && prefix < now.size() && trim(now[prefix]) == old.lines[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < old.lines.size() - prefix && suffix < now.size() - prefix &&
           trim(now[now.size() - 1 - suffix]) == old.lines[old.lines.size() - 1 - suffix])
        ++suffix;
    std::vector<std::size_t> removed(old.raw.begin() + static_cast<long>(prefix),
                                     old.raw.end() - static_cast<long>(suffix));
    std::vector<std::string_view> added;
    for (std::size_t i = prefix; i < now.size() - suffix; ++i)
        if (!trim(now[i]).empty()) added.push_back(trim(now[i]));

    // The raw line before which the added lines go (lines.size(): at the end).
    std::size_t before = lines.size();
    if (prefix < old.lines.size()) {
        before = old.raw[prefix];
    } else if (!old.lines.empty()) {
        std::size_t after = old.raw.back();
        if (section == "autoexec") {
            after = SIZE_MAX;
            for (std::size_t i = 0; i < old.lines.size(); ++i)
                if (mounts_or_sets_path(old.lines[i])) after = old.raw[i];
        }
        before = after == SIZE_MAX ? old.raw.front() : after + 1;
    } else if (old.header) {
        before = *old.header + 1;
    }
    // Added lines end as the line before them does (or, where it has no line end, the
    // file's first line).
    std::size_t model = before > 0 ? before - 1 : 0;
    if (model < lines.size() && lines[model].next == lines[model].end) model = 0;
    const std::string line_end =
        model < lines.size() && lines[model].end > lines[model].start && conf[lines[model].end - 1] == '\r' ? "\r\n" : "\n";

    std::string out;
    const auto put_added = [&] {
        if (added.empty()) return;
        if (!out.empty() && out.back() != '\n') out += line_end;
        if (!old.header) out += "[" + std::string(section) + "]" + line_end;
        for (std::string_view line : added) out += std::string(line) + line_end;
    };
    std::size_t next_removed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == before) put_added();
        if (next_removed < removed.size() && removed[next_removed] == i) {
            ++next_removed;
            continue;
        }
        out += conf.substr(lines[i].start, lines[i].next - lines[i].start);
    }
    if (before == lines.size()) put_added();
    return out;
}

namespace {

constexpr int view_drive = 'Z' - 'A';

struct View {
    bool active = false;
    std::string path;    // the configuration, as given
    std::string real;    // the file it is, links followed: the one that changes
    std::string folder;  // the host folder of drive Z
    bool config_sys = false;
    std::optional<std::string> autoexec, config;  // each section's file as DOS last saw it
    bool backup_made = false;
};
View view;

void tell(const std::string& line) { machine::tell_host_user(line); }

// The first free name of FILE.OLD, FILE.OL2 to FILE.OL9, FILE.O10 to FILE.O99 beside the file.
std::optional<std::string> free_backup_name(const std::string& file) {
    for (int n = 1; n <= 99; ++n) {
        std::string name = file + (n == 1 ? ".OLD" : n < 10 ? ".OL" + std::to_string(n) : ".O" + std::to_string(n));
        struct stat status {};
        if (lstat(name.c_str(), &status) != 0) return name;
    }
    return std::nullopt;
}

// Writes bytes as a new file at name (which must not exist: nothing is ever written over),
// synced, with the mode and, where the run may give them, the owner and group of like;
// false on any failure, and nothing left behind.
bool write_new_file(const std::string& name, std::string_view bytes, const struct stat& like) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The owner and group stay where the run may give them (the group alone where only it
    // may be given); otherwise the file is the run's, as any new file.
    (void)(fchown(fd, like.st_uid, like.st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), like.st_gid) == 0);
    const bool ok = fchmod(fd, like.st_mode & 07777) == 0 && host_io::write_all(fd, bytes) == bytes.size() && fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        unlink(name.c_str());
        return false;
    }
    return true;
}

// bytes in a new file beside the file, under the first free name of FILE.$$$, FILE.$$2 to
// FILE.$$9, FILE.$10 to FILE.$99, so that no file of the user's is touched; its name, or
// nothing when none could be written.
std::optional<std::string> write_scratch(const std::string& file, std::string_view bytes, const struct stat& like) {
    for (int n = 1; n <= 99; ++n) {
        const std::string name = file + (n == 1 ? ".$$$" : n < 10 ? ".$$" + std::to_string(n) : ".$" + std::to_string(n));
        struct stat status {};
        if (lstat(name.c_str(), &status) == 0) continue;
        return write_new_file(name, bytes, like) ? std::optional(name) : std::nullopt;
    }
    return std::nullopt;
}

void sync_folder(const std::string& file) {
    const std::string folder = std::filesystem::path(file).parent_path().string();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
}

// The configuration with the section's new DOS text in it, in one step, after a backup of
// the file as it was before the run changed it. false, told, when it could not be written.
bool write_back(std::string_view section, std::optional<std::string>& shown, std::string_view new_file) {
    const std::string where = "minstall: --dosbox-conf " + view.path + ": ";
    std::string conf;
    struct stat status {};
    if (stat(view.real.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !host_io::read_whole_file(view.real, conf, size_limit)) {
        tell(where + "cannot read the file again, so its [" + std::string(section) + "] section was not changed");
        return false;
    }
    if ((status.st_mode & S_IWUSR) == 0) {
        tell(where + "the file is read-only, so its [" + std::string(section) + "] section was not changed");
        return false;
    }
    if (section_file(conf, section) != shown) {
        tell(where + "its [" + std::string(section) + "] section changed while the program ran, so it was not changed");
        return false;
    }
    const std::string folded = fold_section(conf, section, new_file);
    if (folded != conf) {
        std::string kept;
        if (!view.backup_made) {
            const std::optional<std::string> backup = free_backup_name(view.real);
            if (!backup || !write_new_file(*backup, conf, status)) {
                tell(where + "no backup of the file could be made beside it, so it was not changed");
                return false;
            }
            view.backup_made = true;
            kept = "; the file as it was is kept as " + *backup;
        }
        const std::optional<std::string> scratch = write_scratch(view.real, folded, status);
        if (!scratch || rename(scratch->c_str(), view.real.c_str()) != 0) {
            if (scratch) unlink(scratch->c_str());
            tell(where + "writing the file failed, so it keeps its old content");
            return false;
        }
        sync_folder(view.real);
        tell(where + "its [" + std::string(section) + "] section was changed" + kept);
    }
    shown = section_file(folded, section);
    return true;
}

// Before a file of drive Z takes new content: AUTOEXEC.BAT and CONFIG.SYS write it back.
bool check_replace(int drive, std::string_view name, int fd) {
    if (!view.active || drive != view_drive) return true;
    const bool autoexec = name == "AUTOEXEC.BAT";
    if (!autoexec && !(name == "CONFIG.SYS" && view.config_sys)) return true;
    std::string content;
    if (lseek(fd, 0, SEEK_SET) != 0 || !host_io::read_to_end(fd, content, size_limit)) return false;
    return autoexec ? write_back("autoexec", view.autoexec, content) : write_back("config", view.config, content);
}

}  // namespace

int show_startup_files(const std::string& path, std::string_view conf, bool config_sys, std::string& error) {
    forget_startup_files();
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/minstall-dosbox-XXXXXX";
    if (!mkdtemp(folder.data())) {
        error = "minstall: --dosbox-conf " + path + ": no temporary folder for its drive Z could be made";
        return 2;
    }
    // However the process ends by itself, the folder goes with it.
    static const bool removed_at_exit = std::atexit(forget_startup_files) == 0;
    (void)removed_at_exit;
    view.active = true;
    view.path = path;
    std::error_code failed;
    view.real = std::filesystem::canonical(path, failed).string();
    if (failed) view.real = path;
    view.folder = folder;
    view.config_sys = config_sys;
    view.autoexec = section_file(conf, "autoexec");
    if (config_sys) view.config = section_file(conf, "config");
    // A configuration whose owner's write bit is clear shows read-only start-up files.
    struct stat status {};
    struct stat shown_as {};
    shown_as.st_mode = stat(view.real.c_str(), &status) == 0 && (status.st_mode & S_IWUSR) == 0 ? 0444 : 0644;
    shown_as.st_uid = static_cast<uid_t>(-1);  // the run's own
    shown_as.st_gid = static_cast<gid_t>(-1);
    for (const auto& [name, file] : {std::pair{"AUTOEXEC.BAT", &view.autoexec}, std::pair{"CONFIG.SYS", &view.config}})
        if (*file && !write_new_file(folder + "/" + name, **file, shown_as)) {
            error = "minstall: --dosbox-conf " + path + ": its start-up files could not be put on drive Z";
            forget_startup_files();
            return 2;
        }
    machine::MountRefusal refusal;
    if (machine::mount_request({'Z', folder, {}, "--dosbox-conf " + path}, refusal) != 0) {
        error = "minstall: --dosbox-conf " + path + ": drive Z for its start-up files: " + refusal.reason;
        forget_startup_files();
        return 2;
    }
    machine::set_boot_drive('Z', config_sys);
    machine::set_replace_check(check_replace);
    return 0;
}

const std::string& shown_configuration() { return view.path; }

void forget_startup_files() {
    if (!view.active) return;
    std::error_code ignored;
    std::filesystem::remove_all(view.folder, ignored);
    view = View{};
}

}  // namespace dosbox_conf
