// bench_runs: times the runs users make, whole: the installation of a distribution set of
// diskette folders into a folder (against the shell pipeline doing the same steps, and cp -r
// of the unpacked tree as the floor) and into a hard-disk image (against mcopy -s of the
// unpacked tree, and unzip + mcopy doing the installer's steps; unzip -o alone against
// mcopy -s as the floor under the first); one file of growing size
// into an image (the ratio to mcopy must not grow with it); peak memory, I/O calls, bytes
// read and written, syncs and the host space beside the image. On tmpfs, and on a
// loop-mounted ext4 file where root may mount one.
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "bench_sets.h"
#include "platform/media/checksum.h"

namespace fs = std::filesystem;
using namespace bench_sets;

namespace {

constexpr double folder_pipeline_goal = 1.0;  // into a folder, beating the shell's pipeline
constexpr double image_mcopy_goal = 2.0;      // into an image, against mcopy -s of the tree
constexpr double image_pipeline_goal = 0.8;   // into an image, against unzip + mcopy
constexpr double series_growth_goal = 1.2;    // largest file's ratio over the smallest one's
constexpr long flat_memory_kib = 1024;
constexpr double checksum_goal = 2.0;         // CRC32C of a buffer, against copying it
constexpr double large_write_bytes = 64 * 1024;  // mean bytes per write call

struct Settings {
    fs::path work;
    fs::path ext4_dir = "/var/tmp";  // where the ext4 file lies: on a disk, not in memory
    std::uint64_t set_mib = 150;
    std::uint64_t image_mib = 256;
    std::vector<std::uint64_t> series = {8, 32, 64, 96};
    std::uint64_t memory_mib = 256;
    int rounds = 5;
    bool ext4 = true;
};

// The installer's steps in the shell, into folder $2 from the diskettes in $1: the pieces
// copied, joined into a new archive, unpacked and erased. The paths are the shell's
// arguments, never part of its script.
const char* const pipeline_steps =
    "for code in OX HLP EX KOW FL; do cp \"$1\"/DISK*/\"$code\"ZIP.00? \"$2\"/ && "
    "cat \"$2\"/\"$code\"ZIP.00? >\"$2/${code}ZIP.EXE\" && rm \"$2\"/\"$code\"ZIP.00? && "
    "unzip -q -o \"$2/${code}ZIP.EXE\" -d \"$2\" && rm \"$2/${code}ZIP.EXE\" || exit 1; done";

std::vector<std::string> folder_pipeline(const Set& set, const fs::path& destination) {
    return {"sh", "-c", pipeline_steps, "sh", set.diskettes.string(), destination.string()};
}

// The same steps into a scratch folder, then mcopy -s of what they made into the image.
std::vector<std::string> image_pipeline(const Set& set, const fs::path& scratch, const fs::path& image) {
    const std::string script = std::string("mkdir -p \"$2\" && (") + pipeline_steps +
                               ") && mcopy -s -i \"$3\" \"$2\" :: && rm -rf \"$2\"";
    return {"sh", "-c", script, "sh", set.diskettes.string(), (scratch / "MIVRA").string(),
            image.string() + "@@" + std::to_string(partition_offset)};
}

// The archives joined from their pieces, outside any timing, into folder: CODEZIP.EXE each.
bool join_archives(const Set& set, const fs::path& folder) {
    fs::create_directories(folder);
    return run_ok({"sh", "-c",
                   "for code in OX HLP EX KOW FL; do cat \"$1\"/DISK*/\"$code\"ZIP.00? >\"$2/${code}ZIP.EXE\" || exit 1; done",
                   "sh", set.diskettes.string(), folder.string()});
}

// unzip -o alone of the joined archives into folder $2: the inflating that any install of
// the set must do, whatever it writes into.
std::vector<std::string> unzip_only(const fs::path& archives, const fs::path& destination) {
    return {"sh", "-c", "for archive in \"$1\"/*ZIP.EXE; do unzip -q -o \"$archive\" -d \"$2\" || exit 1; done", "sh",
            archives.string(), destination.string()};
}

std::vector<std::string> mcopy_tree(const Set& set, const fs::path& image) {
    return {"mcopy", "-s", "-i", image.string() + "@@" + std::to_string(partition_offset), set.tree.string(), "::"};
}

// Whatever the file system still holds in memory goes to its disk before a timed run.
void settle(const fs::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

// ----- Checks and figures outside the timed runs -----

// Every file of the unpacked tree is in the installed one, byte for byte (the installer
// adds its own: the customised CONFIG.MIV, the installer program file).
bool holds_tree(const fs::path& tree, const fs::path& installed, const fs::path& scratch) {
    const fs::path listing = scratch.string() + ".diff";
    bench::run_measured({"diff", "-r", "-q", tree.string(), installed.string()}, listing.string());
    std::ifstream in(listing);
    bool holds = fs::is_directory(installed);
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("Only in " + installed.string())) {
            std::printf("  %s\n", line.c_str());
            holds = false;
        }
    fs::remove(listing);
    return holds;
}

// The same for the tree in an image, copied out by mtools.
bool image_holds_tree(const fs::path& tree, const fs::path& image, const fs::path& scratch) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const bool holds = run_ok({"mcopy", "-s", "-n", "-i", image.string() + "@@" + std::to_string(partition_offset),
                               "::MIVRA", scratch.string()}) &&
                       holds_tree(tree, scratch / "MIVRA", scratch);
    fs::remove_all(scratch);
    return holds;
}

// Bytes in 4 KiB blocks that differ between two files of one size.
std::uint64_t changed_bytes(const fs::path& before, const fs::path& after) {
    std::ifstream a(before, std::ios::binary), b(after, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    std::uint64_t changed = 0;
    while (a.read(x.data(), static_cast<std::streamsize>(x.size())), b.read(y.data(), static_cast<std::streamsize>(y.size())),
           a.gcount() > 0) {
        const std::size_t got = static_cast<std::size_t>(a.gcount());
        for (std::size_t at = 0; at < got; at += 4096)
            if (std::memcmp(x.data() + at, y.data() + at, std::min<std::size_t>(4096, got - at)) != 0) changed += 4096;
    }
    return changed;
}

// Sync calls of a run: fsync, fdatasync, syncfs, sync, msync, sync_file_range.
std::size_t count_syncs(const std::vector<std::string>& command, const fs::path& trace) {
    return bench::trace_calls(command, "fsync,fdatasync,syncfs,sync,msync,sync_file_range", trace.string()).size();
}

double mib_of(std::uint64_t bytes) { return static_cast<double>(bytes) / mib; }

// ----- The measures -----

struct Place {
    std::string name;  // "tmpfs", "ext4"
    fs::path folder;
};

// The whole installation of set into a folder and into an image, with their anchors.
bool measure_set(const Settings& settings, const Place& place, const Set& set, bool details) {
    const fs::path run = place.folder / "run";
    fs::create_directories(run);
    const fs::path keys = run / "install.keys", boot = run / "boot", template_image = run / "template.img";
    write_keys(keys, set.count);
    make_boot_folder(boot);
    if (!make_image(template_image, settings.image_mib, boot)) {
        std::printf("  (the image could not be made)\n");
        return false;
    }
    const fs::path target = run / "C", peer = run / "peer", disk = run / "disk";
    const fs::path image = disk / "hd.img";
    bool all_met = true;
    std::printf("\n%s: a set of %.0f MiB installed (%d diskettes), into a folder and a %llu MiB image\n",
                place.name.c_str(), mib_of(set.installed), set.count,
                static_cast<unsigned long long>(settings.image_mib));
    bench::print_header();

    auto fresh_folders = [&] {
        fs::remove_all(target);
        fs::remove_all(peer);
        fs::copy(boot, target, fs::copy_options::recursive);
        fs::create_directories(peer / "MIVRA");
        settle(run);
    };
    const auto ours_folder = install_command(set, keys, target.string());
    const bench::Paired folder =
        bench::run_pairs(settings.rounds, fresh_folders, ours_folder, folder_pipeline(set, peer / "MIVRA"));
    all_met &= bench::report("into a folder against the shell pipeline", folder, folder_pipeline_goal);
    const bench::Paired floor = bench::run_pairs(settings.rounds, fresh_folders, ours_folder,
                                                 {"cp", "-r", set.tree.string(), peer.string()});
    bench::report("into a folder against cp -r of the tree", floor, 0);
    fresh_folders();
    bench::run_measured(ours_folder);
    if (!holds_tree(set.tree, target / "MIVRA", run / "check")) {
        std::printf("  (the folder install does not hold the unpacked tree)\n");
        all_met = false;
    }

    auto fresh_image = [&] {
        fs::remove_all(disk);
        fs::create_directories(disk);
        fs::copy_file(template_image, image);
        fs::remove_all(peer);
        fs::create_directories(peer);
        settle(run);
    };
    const auto ours_image = install_command(set, keys, image.string());
    const bench::Paired mcopy = bench::run_pairs(settings.rounds, fresh_image, ours_image, mcopy_tree(set, image));
    all_met &= bench::report("into an image against mcopy -s of the tree", mcopy, image_mcopy_goal);
    const bench::Paired pipeline =
        bench::run_pairs(settings.rounds, fresh_image, ours_image, image_pipeline(set, peer, image));
    all_met &= bench::report("into an image against unzip + mcopy", pipeline, image_pipeline_goal);
    std::printf("%-46s %.2fx\n", "image against folder (ours)", bench::median(mcopy.ours) / bench::median(folder.ours));
    // The floor under the goal against mcopy -s: inflating the archives alone, against mcopy
    // -s of what they hold. No install of the set can cost less than that.
    const fs::path archives = run / "archives";
    if (join_archives(set, archives)) {
        const bench::Paired inflate = bench::run_pairs(settings.rounds, fresh_image, unzip_only(archives, peer / "MIVRA"),
                                                       mcopy_tree(set, image));
        bench::report("floor: unzip -o alone against mcopy -s", inflate, 0);
        std::printf("%-46s %.2fx (ours, inflating in the process)\n", "floor: folder install against mcopy -s",
                    bench::median(folder.ours) / bench::median(mcopy.anchor));
        fs::remove_all(archives);
    }

    fresh_image();
    bench::run_measured(ours_image);
    if (!image_holds_tree(set.tree, image, run / "check")) {
        std::printf("  (the image install does not hold the unpacked tree)\n");
        all_met = false;
    }
    if (!details) return all_met;

    // Calls, bytes and space of one run each, outside the timings.
    const bench::Measure& image_run = mcopy.ours_runs.back();
    const bench::Measure& folder_run = folder.ours_runs.back();
    std::printf("\n");
    std::printf("%-46s %llu reads, %llu writes (folder: %llu, %llu)\n", "system calls into the image",
                static_cast<unsigned long long>(image_run.read_calls),
                static_cast<unsigned long long>(image_run.write_calls),
                static_cast<unsigned long long>(folder_run.read_calls),
                static_cast<unsigned long long>(folder_run.write_calls));
    all_met &= bench::report_floor("mean bytes per write call into the image",
                                   static_cast<double>(image_run.write_bytes) / std::max<std::uint64_t>(1, image_run.write_calls) / 1024,
                                   large_write_bytes / 1024, "KiB");
    std::printf("%-46s %.2f into the image, %.2f into a folder\n", "bytes written per byte installed",
                static_cast<double>(image_run.write_bytes) / set.installed,
                static_cast<double>(folder_run.write_bytes) / set.installed);
    const double extra_read = mib_of(image_run.read_bytes > folder_run.read_bytes ? image_run.read_bytes - folder_run.read_bytes : 0);
    all_met &= bench::report_limit("bytes read beyond the folder install", extra_read, 2 + mib_of(set.installed) / 100,
                                   "MiB");
    fresh_image();
    const std::uint64_t beside = bench::peak_space_beside(ours_image, image);
    const std::uint64_t changed = changed_bytes(template_image, image);
    all_met &= bench::report_limit("peak host space beside the image", mib_of(beside),
                                   mib_of(changed) * 1.02 + 1, "MiB");
    std::printf("%-46s %.1f MiB of the image's blocks differ after the run\n", "", mib_of(changed));
    if (place.name == "ext4") {
        fresh_image();
        const std::size_t syncs = count_syncs(ours_image, run / "trace");
        std::printf("%-46s %zu in the whole run\n", "syncs into the image", syncs);
    }
    return all_met;
}

// One file of each size of the series into an image, against mcopy -s; and the syncs and
// peak memory of the smallest and the largest.
bool measure_series(const Settings& settings, const Place& place) {
    bool all_met = true;
    std::printf("\n%s: one file of %s MiB into a %llu MiB image\n", place.name.c_str(),
                [&] {
                    std::string sizes;
                    for (std::uint64_t size : settings.series) sizes += (sizes.empty() ? "" : ", ") + std::to_string(size);
                    return sizes;
                }()
                    .c_str(),
                static_cast<unsigned long long>(settings.image_mib));
    bench::print_header();
    std::vector<double> ratios, seconds;
    double smallest_top = 0;
    long smallest_rss = 0;
    std::size_t smallest_syncs = 0, largest_syncs = 0;
    for (std::uint64_t size : settings.series) {
        const fs::path folder = place.folder / ("series" + std::to_string(size));
        Set set;
        if (!make_set(folder / "set", size * mib, true, set)) return false;
        const fs::path keys = folder / "install.keys", boot = folder / "boot", template_image = folder / "template.img";
        write_keys(keys, set.count);
        make_boot_folder(boot);
        if (!make_image(template_image, settings.image_mib, boot)) return false;
        const fs::path image = folder / "disk" / "hd.img";
        auto fresh_image = [&] {
            fs::remove_all(folder / "disk");
            fs::create_directories(folder / "disk");
            fs::copy_file(template_image, image);
            settle(folder);
        };
        const auto ours = install_command(set, keys, image.string());
        const bench::Paired paired = bench::run_pairs(settings.rounds, fresh_image, ours, mcopy_tree(set, image));
        all_met &= bench::report(std::to_string(size) + " MiB against mcopy -s", paired, 0);
        ratios.push_back(bench::median(paired.ratios));
        seconds.push_back(bench::median(paired.ours));
        if (size == settings.series.front()) {
            smallest_top = bench::largest(paired.ratios);
            smallest_rss = paired.ours_rss_kib;
        }
        if (place.name == "ext4" && (size == settings.series.front() || size == settings.series.back())) {
            fresh_image();
            (size == settings.series.front() ? smallest_syncs : largest_syncs) = count_syncs(ours, folder / "trace");
        }
        fs::remove_all(folder);
    }
    // Linear: the largest file's ratio stays within the smallest's spread, or within the goal.
    const double growth = ratios.back() / ratios.front();
    const bool linear = growth <= series_growth_goal || ratios.back() <= smallest_top;
    std::printf("%-46s %.2fx the smallest's ratio, goal at most %.2fx  %s\n", "ratio of the largest file", growth,
                series_growth_goal, linear ? "met" : "missed");
    all_met &= linear;
    if (settings.series.size() >= 3) {
        // Linear in itself: each further MiB costs as much at the top of the series as at its
        // foot (start-up and the fixed steps drop out of the differences).
        const std::size_t n = settings.series.size();
        const double foot = (seconds[1] - seconds[0]) / static_cast<double>(settings.series[1] - settings.series[0]);
        const double top =
            (seconds[n - 1] - seconds[n - 2]) / static_cast<double>(settings.series[n - 1] - settings.series[n - 2]);
        std::printf("%-46s %.2f ms per MiB at the top, %.2f at the foot\n", "ours, each further MiB", top * 1000,
                    foot * 1000);
        all_met &= bench::report_limit("  top against foot", top / foot, series_growth_goal, "x");
    }
    if (place.name == "ext4")
        all_met &= bench::report_limit("syncs, largest file against smallest", static_cast<double>(largest_syncs),
                                       static_cast<double>(smallest_syncs), "calls");

    if (place.name == "tmpfs") {
        // Peak memory: the smallest file against memory_mib installed, into an image with room.
        const fs::path folder = place.folder / "memory";
        Set set;
        if (!make_set(folder / "set", settings.memory_mib * mib, true, set)) return false;
        const fs::path keys = folder / "install.keys", boot = folder / "boot", image = folder / "hd.img";
        write_keys(keys, set.count);
        make_boot_folder(boot);
        if (!make_image(image, settings.memory_mib * 2 + 64, boot)) return false;
        const bench::Measure large = bench::run_measured(install_command(set, keys, image.string()));
        std::printf("\n");
        all_met &= bench::report_memory("peak memory, " + std::to_string(settings.series.front()) + " against " +
                                            std::to_string(settings.memory_mib) + " MiB installed",
                                        smallest_rss, large.max_rss_kib, flat_memory_kib);
        fs::remove_all(folder);
    }
    return all_met;
}

// A loop-mounted ext4 file system of its own in settings.ext4_dir; empty when root may not
// mount one (then said why).
struct Ext4 {
    fs::path file, mount_point;
    ~Ext4() {
        if (!mount_point.empty()) {
            umount2(mount_point.c_str(), 0);
            fs::remove(mount_point);
        }
        if (!file.empty()) fs::remove(file);
    }
};

bool mount_ext4(const Settings& settings, Ext4& ext4, std::string& why) {
    if (geteuid() != 0) {
        why = "not root";
        return false;
    }
    char name[] = "minstall-bench-ext4-XXXXXX";
    std::string file = (settings.ext4_dir / name).string();
    const int fd = mkstemp(file.data());
    if (fd < 0) {
        why = "cannot make a file in " + settings.ext4_dir.string();
        return false;
    }
    close(fd);
    ext4.file = file;
    fs::resize_file(ext4.file, (settings.set_mib * 6 + settings.image_mib * 4 + 1024) * mib);
    if (!run_ok({fs::exists("/usr/sbin/mkfs.ext4") ? "/usr/sbin/mkfs.ext4" : "mkfs.ext4", "-q", "-F",
                 ext4.file.string()})) {
        why = "mkfs.ext4 failed";
        return false;
    }
    const fs::path point = settings.work / "ext4";
    fs::create_directories(point);
    if (!run_ok({"mount", "-o", "loop", ext4.file.string(), point.string()})) {
        why = "mount -o loop failed";
        fs::remove(point);
        return false;
    }
    ext4.mount_point = point;
    return true;
}

// The image store's checksum over 64 MiB in blocks of 4 KiB, against memcpy of the same: at
// memory speed when within the goal. In this process, as medians of rounds.
bool measure_checksum(int rounds) {
    std::vector<std::uint8_t> from(64 * mib), to(64 * mib, 1);  // both in memory before the rounds
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    std::vector<double> sums, copies, ratios;
    std::uint32_t crc = 0;
    for (int round = 0; round < std::max(rounds, 11); ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < from.size(); at += 4096) crc = media::crc32c(from.data() + at, 4096, crc);
        const auto summed = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        const auto copied = std::chrono::steady_clock::now();
        sums.push_back(std::chrono::duration<double>(summed - start).count());
        copies.push_back(std::chrono::duration<double>(copied - summed).count());
        ratios.push_back(sums.back() / copies.back());
    }
    bench::Paired paired;
    paired.ours = sums;
    paired.anchor = copies;
    paired.ratios = ratios;
    paired.ours_ok = crc != 1 || to[1] != 0;  // keeps both loops
    std::printf("\n");
    bench::print_header();
    return bench::report("CRC32C of 64 MiB against memcpy", paired, checksum_goal);
}

int benchmark(const Settings& settings) {
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured
    fs::create_directories(settings.work);
    bool all_met = true;
    std::printf("Preparing a set of %llu MiB in %s ...\n", static_cast<unsigned long long>(settings.set_mib),
                settings.work.c_str());
    Set set;
    if (!make_set(settings.work / "set", settings.set_mib * mib, false, set)) {
        std::fprintf(stderr, "bench_runs: the distribution set could not be made\n");
        return 2;
    }
    all_met &= measure_checksum(settings.rounds);
    std::vector<Place> places = {{"tmpfs", settings.work / "tmpfs"}};
    Ext4 ext4;
    std::string why;
    if (!settings.ext4)
        std::printf("ext4: not measured (--ext4 0)\n");
    else if (mount_ext4(settings, ext4, why))
        places.push_back({"ext4", ext4.mount_point});
    else
        std::printf("ext4: not measured (%s)\n", why.c_str());
    for (const Place& place : places) {
        Set here = set;
        if (place.name != "tmpfs") {
            // The set itself on the file system measured.
            here.diskettes = place.folder / "set" / "diskettes";
            here.tree = place.folder / "set" / "MIVRA";
            fs::create_directories(place.folder / "set");
            fs::copy(set.diskettes, here.diskettes, fs::copy_options::recursive);
            fs::copy(set.tree, here.tree, fs::copy_options::recursive);
        }
        all_met &= measure_set(settings, place, here, true);
        if (!settings.series.empty()) all_met &= measure_series(settings, place);
        fs::remove_all(place.folder / "run");
        if (place.name != "tmpfs") fs::remove_all(place.folder / "set");
    }
    bench::print_verdict(all_met, settings.rounds);
    return all_met ? 0 : 1;
}

std::vector<std::uint64_t> parse_sizes(const char* value) {
    std::vector<std::uint64_t> sizes;
    for (const char* p = value; *p;) {
        char* end = nullptr;
        const std::uint64_t size = std::strtoull(p, &end, 10);
        if (end == p) break;
        if (size > 0) sizes.push_back(size);
        p = *end == ',' ? end + 1 : end;
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    settings.work = fs::temp_directory_path();
    if (!bench::parse_options(
            argc, argv,
            {{"--work", [&](const char* value) { settings.work = value; }},
             {"--ext4-dir", [&](const char* value) { settings.ext4_dir = value; }},
             {"--set-mib", [&](const char* value) { settings.set_mib = bench::at_least_one(value); }},
             {"--image-mib", [&](const char* value) { settings.image_mib = bench::at_least_one(value); }},
             {"--series", [&](const char* value) { settings.series = parse_sizes(value); }},
             {"--memory-mib", [&](const char* value) { settings.memory_mib = bench::at_least_one(value); }},
             {"--ext4", [&](const char* value) { settings.ext4 = std::atoi(value) != 0; }},
             {"--rounds", [&](const char* value) { settings.rounds = std::max(1, std::atoi(value)); }}},
            "usage: bench_runs [--work DIR] [--ext4-dir DIR] [--set-mib N] [--image-mib N] [--series N,N,...] "
            "[--memory-mib N] [--ext4 0|1] [--rounds N]"))
        return 2;
    return bench::run_in_own_folder(settings.work, "bench_runs", [&](const fs::path& files) {
        Settings here = settings;
        here.work = files;
        return benchmark(here);
    });
}
