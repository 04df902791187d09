// Mounting drives: a --drive argument parsed into a request, and the one function that puts
// the medium a request asks for (a host folder, a diskette image, a set archive of diskette
// images, a hard-disk image) into its drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <span>

#include "platform/dos.h"
#include "platform/dos/drives.h"
#include "platform/media/diskette_formats.h"
#include "platform/media/diskette_set.h"
#include "platform/media/fat_volume.h"
#include "platform/media/host_folder.h"
#include "platform/media/imd_image.h"
#include "platform/media/short_names.h"
#include "platform/media/td0_image.h"

namespace machine {

using namespace dos;

namespace {

// The formats type= names, in the order of DisketteType after none.
constexpr std::array<DisketteType, diskette_formats.size()> diskette_types = {{
    DisketteType::d160k, DisketteType::d180k, DisketteType::d320k, DisketteType::d360k, DisketteType::d720k,
    DisketteType::d1_2m, DisketteType::d1_44m, DisketteType::d1_68m, DisketteType::d1_72m, DisketteType::d2_88m,
}};

const DisketteFormat* diskette_format(DisketteType type) {
    for (std::size_t i = 0; i < diskette_types.size(); ++i)
        if (diskette_types[i] == type) return &diskette_formats[i];
    return nullptr;
}

constexpr std::uint32_t largest_figure = 2147483647;  // the program prints signed longs
constexpr std::uint32_t largest_cluster_bytes = 32768;

std::string figure_reason(std::string_view key) {
    return std::string(key) + "= takes a number of bytes up to " + std::to_string(largest_figure);
}

// The largest cluster, no bigger than start, that divides every figure exactly.
std::uint32_t dividing_cluster(std::uint32_t start, std::initializer_list<std::optional<std::uint32_t>> figures) {
    std::uint32_t cluster = start;
    for (;;) {
        bool divides = true;
        for (const auto& figure : figures)
            if (figure && *figure % cluster != 0) divides = false;
        if (divides || cluster == 1) return cluster;
        cluster /= 2;
    }
}

int refuse(MountRefusal& refusal, std::string reason, bool about_path_or_options = false) {
    refusal.reason = std::move(reason);
    refusal.about_path_or_options = about_path_or_options;
    return 2;
}

// ----- The text of --drive -----

bool parse_bytes(std::string_view text, std::uint32_t& value) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v > largest_figure) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

// "OPT[,OPT...]" into options; empty, or what is wrong. What a medium takes is checked when
// it is mounted.
std::string parse_options(std::string_view text, DriveOptions& options) {
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view option = text.substr(0, comma);
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
        const std::size_t equals = option.find('=');
        const std::string_view key = option.substr(0, equals);
        const bool has_value = equals != std::string_view::npos;
        const std::string_view value = has_value ? option.substr(equals + 1) : std::string_view();
        if (key == "readonly" && !has_value) {
            options.readonly = true;
        } else if (key == "label" && has_value) {
            options.label = std::string(value);
        } else if (key == "type" && has_value) {
            const std::string wanted = dos_upper_text(value);
            options.type = DisketteType::none;
            for (std::size_t i = 0; i < diskette_formats.size(); ++i)
                if (diskette_formats[i].name == wanted) options.type = diskette_types[i];
            if (options.type == DisketteType::none) return "type= must be " + std::string(diskette_format_names);
        } else if (key == "partition" && has_value) {
            if (value.empty() || value.size() > 2 || value[0] < '1' || value.find_first_not_of("0123456789") != std::string_view::npos)
                return "partition= takes 1 to 4 for a primary partition or 5 and up for a logical drive";
            options.partition = std::stoi(std::string(value));
        } else if ((key == "free" || key == "total") && has_value) {
            std::uint32_t bytes = 0;
            if (!parse_bytes(value, bytes)) return figure_reason(key);
            (key == "free" ? options.free_bytes : options.total_bytes) = bytes;
        } else {
            return "unknown option '" + std::string(option) + "'";
        }
    }
    return "";
}

// "L=PATH[,OPT...]" into request: 0, or 2.
int parse_drive_argument(std::string_view argument, DriveRequest& request, MountRefusal& refusal) {
    if (argument.size() < 2 || argument[1] != '=' || drive_index(argument[0]) < 0)
        return refuse(refusal, "expected L=PATH with a drive letter A to Z");
    const int index = drive_index(argument[0]);
    request.letter = static_cast<char>('A' + index);
    const std::string_view rest = argument.substr(2);
    std::string& path = request.path;
    std::size_t comma = std::string_view::npos;  // in rest, before the options
    if (!rest.empty() && rest.front() == '"') {
        // A quoted path may hold commas; "" inside stands for one quote.
        std::size_t i = 1;
        for (;; ++i) {
            if (i >= rest.size()) return refuse(refusal, "a quoted path needs its closing quote");
            if (rest[i] != '"') {
                path += rest[i];
            } else if (i + 1 < rest.size() && rest[i + 1] == '"') {
                path += '"';
                ++i;
            } else {
                break;
            }
        }
        if (i + 1 < rest.size() && rest[i + 1] != ',') return refuse(refusal, "a comma or nothing must follow a quoted path");
        if (i + 1 < rest.size()) comma = i + 1;
        if (path.empty()) return refuse(refusal, "the quoted path is empty");
    } else {
        comma = rest.find(',');
        path = rest.substr(0, comma);
    }
    // Later messages name the drive as the user gave it, without its options.
    request.told_as = "--drive " + std::string(argument.substr(0, comma == std::string_view::npos ? comma : comma + 2));
    if (comma == std::string_view::npos) return 0;
    if (path.empty()) {
        if (index < 2) return refuse(refusal, "a drive without a diskette takes no options");
        return 0;  // a fixed disk needs a folder: told by mount_request
    }
    const std::string wrong = parse_options(rest.substr(comma + 1), request.options);
    // A path that leads nowhere is told before what is wrong with its options.
    struct stat status {};
    if (!wrong.empty() && stat(path.c_str(), &status) == 0) return refuse(refusal, wrong, true);
    return 0;
}

// Where a comma has cut a --drive path that exists whole: quoting is the way to give it.
std::string comma_hint(std::string_view argument) {
    const std::string_view rest = argument.substr(2);
    struct stat whole {};
    if (rest.empty() || rest.front() == '"' || rest.find(',') == std::string_view::npos ||
        stat(std::string(rest).c_str(), &whole) != 0)
        return "";
    return " (a comma ends the path: give a path that holds one in double quotes, " + std::string(1, argument[0]) +
           "=\"PATH\")";
}

// ----- Mounting a request -----

// The options of a request checked against the medium they are for and taken into it:
// empty, or what is wrong. A raw diskette image (diskette_image) carries its own label and
// size, and is read-only.
std::string take_options(const DriveOptions& options, Medium& medium, bool diskette_image = false) {
    if (options.readonly) medium.readonly = true;
    if (options.label) {
        const std::string& label = *options.label;
        if (label.size() > label_chars) return "label= takes at most 11 characters";
        for (char c : label)
            if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*+,./:;<=>?[\\]|").find(c) != std::string_view::npos)
                return "label= holds a character DOS refuses in a volume label";
        medium.label = dos_upper_text(label);
        medium.has_label = !label.empty();
    }
    for (const auto& [figure, key] : {std::pair{options.free_bytes, "free"}, std::pair{options.total_bytes, "total"}})
        if (figure && *figure > largest_figure) return figure_reason(key);
    medium.free_bytes = options.free_bytes;
    medium.total_bytes = options.total_bytes;
    medium.partition = options.partition;
    const DisketteFormat* format = diskette_format(options.type);
    if (format && medium.total_bytes) return "type= and total= cannot be given together";
    if (medium.partition && medium.kind != MediumKind::volume) return "partition= applies to a hard-disk image only";
    if (medium.kind == MediumKind::volume) {
        if (medium.has_label || format || medium.free_bytes || medium.total_bytes)
            return "a disk image carries its own label and size (only readonly and partition= apply)";
        return "";
    }
    if (diskette_image) {
        if (medium.has_label || format || medium.free_bytes || medium.total_bytes)
            return "a diskette image carries its own label and size (only readonly applies)";
        medium.readonly = true;
        return "";
    }
    if (format) medium.total_bytes = format->total_bytes;
    if (medium.free_bytes && medium.total_bytes && *medium.free_bytes > *medium.total_bytes)
        return "free= is more than the total bytes";
    if (is_limited(medium)) {
        medium.cluster_bytes =
            dividing_cluster(format ? format->cluster_bytes : largest_cluster_bytes, {medium.free_bytes, medium.total_bytes});
        if (!medium.total_bytes) medium.total_bytes = limited_host_total(medium);
    }
    return "";
}

// A diskette drive that holds no diskette (a drive already given keeps its media).
int mount_empty_drive(int index, MountRefusal& refusal) {
    Drive& drive = drives[index];
    if (index >= 2) return refuse(refusal, "a fixed disk needs a folder");
    if (!drive.present) {
        drive = Drive{};
        drive.present = drive.diskette = true;
    }
    return 0;
}

int mount_folder(const DriveRequest& request, Medium& medium, MountRefusal& refusal) {
    if (access(request.path.c_str(), R_OK | X_OK) != 0) return refuse(refusal, "the folder cannot be read");
    const std::string wrong = take_options(request.options, medium);
    if (!wrong.empty()) return refuse(refusal, wrong, true);
    return 0;
}

// One volume is one drive: two drives would each keep a FAT of their own in memory and undo
// each other's changes.
int refuse_volume_twice(const FatVolume& volume, MountRefusal& refusal) {
    for (int other = 0; other < dos_drive_count; ++other)
        for (const Medium& held : drives[other].media)
            if (held.volume && held.volume->store == volume.store && held.volume->base == volume.base)
                return refuse(refusal, std::string("the same volume is already drive ") + static_cast<char>('A' + other));
    return 0;
}

// How a diskette image file keeps its sectors.
enum class DisketteFile { raw, imagedisk, teledisk };

// By an image's first bytes or, where they tell nothing, the extension of its name.
DisketteFile diskette_kind(std::string_view name, std::span<const std::uint8_t> start) {
    const std::string_view extension = name.substr(name.size() >= 4 ? name.size() - 4 : 0);
    if (start.size() >= 4 && std::memcmp(start.data(), "IMD ", 4) == 0) return DisketteFile::imagedisk;
    if (start.size() >= 2 && (std::memcmp(start.data(), "TD", 2) == 0 || std::memcmp(start.data(), "td", 2) == 0))
        return DisketteFile::teledisk;
    if (dos_same_text(extension, ".IMD")) return DisketteFile::imagedisk;
    if (dos_same_text(extension, ".TD0")) return DisketteFile::teledisk;
    return DisketteFile::raw;
}
DisketteFile diskette_file_kind(const std::string& path) {
    std::uint8_t start[4] = {};
    std::size_t got = 0;
    if (const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
        const ssize_t n = read(fd, start, sizeof start);
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        close(fd);
    }
    return diskette_kind(path, std::span<const std::uint8_t>(start, got));
}

// A diskette image's bytes as the volume they hold; nullptr with a reason.
std::shared_ptr<FatVolume> mount_diskette_bytes(DisketteFile kind, std::vector<std::uint8_t> file, std::string& reason) {
    if (kind == DisketteFile::raw) return mount_raw_diskette_bytes(std::move(file), reason);
    std::vector<std::uint8_t> bytes, sector_errors;
    const bool decoded = kind == DisketteFile::teledisk ? decode_td0(file, bytes, sector_errors, reason)
                                                        : decode_imd(file, bytes, sector_errors, reason);
    if (!decoded) return nullptr;
    return mount_memory_diskette(std::move(bytes), std::move(sector_errors), reason);
}

// An ImageDisk or TeleDisk diskette, or a hard-disk image: a FAT volume reached by sectors.
int mount_volume_image(const DriveRequest& request, bool diskette, DisketteFile kind, Medium& medium,
                       MountRefusal& refusal) {
    medium.kind = MediumKind::volume;
    medium.readonly = diskette;
    const std::string wrong = take_options(request.options, medium);
    if (!wrong.empty()) return refuse(refusal, wrong, true);
    if (diskette && medium.partition) return refuse(refusal, "partition= applies to a hard-disk image only");
    std::string reason;
    const bool teledisk = kind == DisketteFile::teledisk;
    medium.volume = !diskette ? mount_hard_disk(request.path, medium.partition, medium.readonly, reason)
                    : teledisk ? mount_td0_diskette(request.path, reason)
                               : mount_imd_diskette(request.path, reason);
    take_image_notices(medium.told_as, request.path);
    if (!medium.volume)
        return refuse(refusal, std::string(!diskette  ? "not a usable hard-disk image"
                                           : teledisk ? "not a sound TeleDisk diskette image"
                                                      : "not a sound ImageDisk diskette image") +
                                   " (" + reason + ")");
    return refuse_volume_twice(*medium.volume, refusal);
}

// A raw diskette image: a FAT12 volume held in memory, read-only.
int mount_raw_diskette_image(const DriveRequest& request, Medium& medium, MountRefusal& refusal) {
    std::string reason;
    medium.volume = mount_raw_diskette(request.path, reason);
    if (!medium.volume) return refuse(refusal, "not a directory or FAT diskette image (" + reason + ")");
    const std::string wrong = take_options(request.options, medium, true);
    if (!wrong.empty()) return refuse(refusal, wrong, true);
    medium.kind = MediumKind::volume;
    return 0;
}

// The medium into its drive: a diskette drive's changer takes one more.
void insert_medium(int index, Medium&& medium) {
    Drive& drive = drives[index];
    if (!drive.present) {
        drive = Drive{};
        drive.present = true;
        drive.diskette = index < 2;
        drive.inserted = 0;
    }
    drive.media.push_back(std::move(medium));
    forget_host_directories();
}

// A set kept as one archive: each of its diskette images a medium of the drive's changer,
// in the order of their numbers, all read-only.
int mount_diskette_set(const DriveRequest& request, int index, MountRefusal& refusal) {
    std::vector<SetDiskette> set;
    std::string reason;
    if (!read_diskette_set(request.path, set, reason))
        return refuse(refusal, "not a usable set of diskette images (" + reason + ")");
    std::vector<Medium> media;
    for (SetDiskette& diskette : set) {
        Medium medium;
        medium.host_path = request.path;
        medium.told_as = request.told_as;
        medium.member = diskette.name;
        medium.kind = MediumKind::volume;
        const std::string wrong = take_options(request.options, medium, true);
        if (!wrong.empty()) return refuse(refusal, wrong, true);
        const DisketteFile kind = diskette_kind(diskette.name, diskette.bytes);
        medium.kind = MediumKind::volume;
        medium.readonly = true;
        medium.volume = mount_diskette_bytes(kind, std::move(diskette.bytes), reason);
        if (!medium.volume)
            return refuse(refusal, diskette.name + " in the archive: not a sound " +
                                       (kind == DisketteFile::raw         ? "FAT diskette image"
                                        : kind == DisketteFile::teledisk ? "TeleDisk diskette image"
                                                                          : "ImageDisk diskette image") +
                                       " (" + reason + ")");
        media.push_back(std::move(medium));
    }
    for (Medium& medium : media) insert_medium(index, std::move(medium));
    return 0;
}

}  // namespace

namespace {

bool every_mount_read_only = false;  // see machine::mount_read_only

}  // namespace

void mount_read_only(bool all) { every_mount_read_only = all; }

int mount_request(const DriveRequest& asked, MountRefusal& refusal) {
    refusal = MountRefusal{};
    DriveRequest request = asked;
    if (every_mount_read_only) request.options.readonly = true;
    const int index = drive_index(request.letter);
    if (index < 0) return refuse(refusal, "no drive letter A to Z");
    const bool diskette = index < 2;
    if (!diskette && drives[index].present)
        return refuse(refusal, std::string("drive ") + request.letter + " is given twice");
    if (request.path.empty()) return mount_empty_drive(index, refusal);

    Medium medium;
    medium.host_path = request.path;
    medium.told_as = request.told_as;
    struct stat status {};
    if (stat(request.path.c_str(), &status) != 0)
        return refuse(refusal,
                      std::string("no such file or folder; drive ") + request.letter + " takes " +
                          (diskette ? "a folder, a FAT diskette image, an ImageDisk .IMD file or a TeleDisk .TD0 file"
                                    : "a folder, a hard-disk image or a FAT volume image"),
                      true);
    const std::string& path = request.path;
    if (diskette && S_ISREG(status.st_mode) && is_diskette_set_archive(path)) return mount_diskette_set(request, index, refusal);
    const DisketteFile kind = diskette && !S_ISDIR(status.st_mode) ? diskette_file_kind(path) : DisketteFile::raw;
    const int status_of_medium =
        S_ISDIR(status.st_mode)                    ? mount_folder(request, medium, refusal)
        : !diskette || kind != DisketteFile::raw ? mount_volume_image(request, diskette, kind, medium, refusal)
                                                   : mount_raw_diskette_image(request, medium, refusal);
    if (status_of_medium != 0) return status_of_medium;
    insert_medium(index, std::move(medium));
    return 0;
}

int check_drive_argument(std::string_view drive_argument, std::string& error, DriveRequest* parsed) {
    DriveRequest request;
    MountRefusal refusal;
    if (parse_drive_argument(drive_argument, request, refusal) == 0) {
        if (parsed) *parsed = std::move(request);
        return 0;
    }
    if (refusal.about_path_or_options) refusal.reason += comma_hint(drive_argument);
    error = "minstall: --drive " + std::string(drive_argument) + ": " + refusal.reason;
    return 2;
}

int mount_drive(std::string_view drive_argument, std::string& error) {
    DriveRequest request;
    MountRefusal refusal;
    if (parse_drive_argument(drive_argument, request, refusal) == 0 && mount_request(request, refusal) == 0) return 0;
    if (refusal.about_path_or_options) refusal.reason += comma_hint(drive_argument);
    error = "minstall: --drive " + std::string(drive_argument) + ": " + refusal.reason;
    return 2;
}

std::string drive_argument_text(const DriveRequest& request) {
    std::string text(1, request.letter);
    text += '=';
    if (request.path.find(',') == std::string::npos) {
        text += request.path;
    } else {
        text += '"';
        for (char c : request.path) text += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += '"';
    }
    const DriveOptions& options = request.options;
    if (const DisketteFormat* format = diskette_format(options.type)) text += ",type=" + std::string(format->name);
    if (options.total_bytes) text += ",total=" + std::to_string(*options.total_bytes);
    if (options.free_bytes) text += ",free=" + std::to_string(*options.free_bytes);
    if (options.label) text += ",label=" + *options.label;
    if (options.readonly) text += ",readonly";
    if (options.partition) text += ",partition=" + std::to_string(options.partition);
    return text;
}

}  // namespace machine

namespace dos {

using namespace media;

int mount_unformatted(const machine::DriveRequest& request, machine::MountRefusal& refusal) {
    refusal = machine::MountRefusal{};
    const int index = drive_index(request.letter);
    if (index < 0 || drives[index].present)
        return machine::refuse(refusal, std::string("drive ") + request.letter + " is given twice");
    Medium medium;
    medium.kind = MediumKind::volume;
    medium.host_path = request.path;
    medium.told_as = request.told_as;
    medium.partition = request.options.partition;
    medium.unformatted = true;
    machine::insert_medium(index, std::move(medium));
    return 0;
}

}  // namespace dos
