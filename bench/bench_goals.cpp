// bench_goals: one table of every speed, memory and host-room goal of the installer, each
// ratio beside its goal with "met" or "missed". Whole installations of a distribution set
// into a folder, a FAT16 image and a dynamic VHD against the shell pipelines a user would
// script (cat + bsdtar or unzip, mcopy -s, qemu-img) and against the inflate floors of this
// machine measured in the same run (bench_floor.h, on one core and on several); the host
// room beside FAT16, FAT32 and dynamic VHD images; peak memory for a FAT32 image of 8 GiB, raw and in each container;
// folders of 1,000 to 20,000 files; copy_file and the join against cp and cat; the start-up
// review against four plain cp. Where ours syncs its image, the anchor ends with sync.
// --parts names the sections measured (installs, folders, small; all by default).
// Also the floor itself: bench_goals --floor THREADS DISKETTES DESTINATION.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "bench_floor.h"
#include "bench_sets.h"

namespace fs = std::filesystem;
using namespace bench_sets;

namespace {

constexpr double pipeline_goal = 0.6;       // ahead of the best pipeline a user would script
constexpr double floor_goal = 1.2;          // near the one-core inflate floor
constexpr double vhd_raw_goal = 1.1;        // a dynamic VHD (or a qcow2) costs what a raw image costs
constexpr double host_room_mib = 4;         // a few MiB beside the image
constexpr double folder_per_file_goal = 1.3;  // the same cost per file whatever the folder's size
constexpr double large_folder_goal = 0.25;  // 20,000 files in one folder against mcopy -s
constexpr double copy_goal = 1.05;          // copy_file and the join against cp and cat
constexpr double review_goal = 1.3;         // the review against four plain cp
constexpr double most_passes = 2;           // whole passes of the review over each file
constexpr int review_status = 3;            // the key script ends while the program waits

struct Settings {
    fs::path work;
    std::uint64_t set_mib = 150;
    std::uint64_t image_mib = 256;
    std::uint64_t fat32_mib = 8192;
    std::vector<int> folder_files = {1000, 5000, 20000};
    std::uint64_t copy_mib = 256;
    std::uint64_t review_mib = 64;
    int threads = 8;
    int rounds = 5;
    std::string parts = "installs,folders,small";  // the sections measured, by name
};

bool measures(const Settings& settings, std::string_view part) {
    return ("," + settings.parts + ",").find("," + std::string(part) + ",") != std::string::npos;
}

bool all_met = true;

void section(const char* title) {
    std::printf("\n%s\n", title);
    bench::print_header();
}

double mib_of(std::uint64_t bytes) { return static_cast<double>(bytes) / mib; }

std::string volume_of(const fs::path& image) { return image.string() + "@@" + std::to_string(partition_offset); }

// The installer's steps in the shell, into folder $2 from the diskettes in $1 with the
// archive tool given: the pieces copied, joined, unpacked and erased. The paths are the
// shell's arguments, never part of its script.
std::string pipeline_steps(const std::string& unpack) {
    return "for code in OX HLP EX KOW FL; do cp \"$1\"/DISK*/\"$code\"ZIP.00? \"$2\"/ && "
           "cat \"$2\"/\"$code\"ZIP.00? >\"$2/${code}ZIP.EXE\" && rm \"$2\"/\"$code\"ZIP.00? && " +
           unpack + " && rm \"$2/${code}ZIP.EXE\" || exit 1; done";
}
const std::string bsdtar_unpack = "bsdtar -xf \"$2/${code}ZIP.EXE\" -C \"$2\"";
const std::string unzip_unpack = "unzip -q -o \"$2/${code}ZIP.EXE\" -d \"$2\"";

std::vector<std::string> folder_pipeline(const Set& set, const fs::path& destination, const std::string& unpack) {
    return {"sh", "-c", pipeline_steps(unpack), "sh", set.diskettes.string(), destination.string()};
}

// The same steps into a scratch folder, mcopy -s of what they made into the image ($3 with
// its offset, $4 the file), and the image synced.
std::vector<std::string> image_pipeline(const Set& set, const fs::path& scratch, const fs::path& image) {
    const std::string script = "mkdir -p \"$2\" && (" + pipeline_steps(bsdtar_unpack) +
                               ") && mcopy -s -i \"$3\" \"$2\" :: && rm -rf \"$2\" && sync \"$4\"";
    return {"sh", "-c", script, "sh", set.diskettes.string(), (scratch / "MIVRA").string(), volume_of(image),
            image.string()};
}

// A dynamic VHD the way a user scripts it: to a raw image, the image pipeline, back to a
// dynamic VHD over the old one, synced.
std::vector<std::string> vhd_pipeline(const Set& set, const fs::path& scratch, const fs::path& vhd) {
    const fs::path raw = scratch / "disk.raw";
    const std::string script = "qemu-img convert -f vpc -O raw \"$4\" \"$5\" && mkdir -p \"$2\" && (" +
                               pipeline_steps(bsdtar_unpack) +
                               ") && mcopy -s -i \"$3\" \"$2\" :: && rm -rf \"$2\" && "
                               "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on \"$5\" \"$4\" && "
                               "rm \"$5\" && sync \"$4\"";
    return {"sh", "-c", script, "sh", set.diskettes.string(), (scratch / "MIVRA").string(), volume_of(raw),
            vhd.string(), raw.string()};
}

std::vector<std::string> mcopy_tree(const Set& set, const fs::path& image) {
    return {"sh", "-c", "mcopy -s -i \"$1\" \"$2\" :: && sync \"$3\"", "sh", volume_of(image), set.tree.string(),
            image.string()};
}

std::vector<std::string> floor_command(const Set& set, const fs::path& destination, int threads) {
    return {bench::self_path(), "--floor", std::to_string(threads), set.diskettes.string(), destination.string()};
}

void settle(const fs::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

// Every file of the unpacked tree is in the installed one, byte for byte.
bool holds_tree(const fs::path& tree, const fs::path& installed) {
    const fs::path listing = installed.string() + ".diff";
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

bool image_holds_tree(const Set& set, const fs::path& image, const fs::path& scratch) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const bool holds = run_ok({"mcopy", "-s", "-n", "-i", volume_of(image), "::MIVRA", scratch.string()}) &&
                       holds_tree(set.tree, scratch / "MIVRA");
    fs::remove_all(scratch);
    return holds;
}

void check(bool holds, const char* what) {
    if (holds) return;
    std::printf("  (%s does not hold the unpacked tree)\n", what);
    all_met = false;
}

// ----- Whole installations -----

void measure_installs(const Settings& settings, const Set& set, const fs::path& run) {
    fs::create_directories(run);
    const fs::path keys = run / "install.keys", boot = run / "boot", raw_template = run / "template.img",
                   vhd_template = run / "template.vhd", qcow2_template = run / "template.qcow2", fat32_template = run / "fat32.img";
    write_keys(keys, set.count);
    make_boot_folder(boot);
    if (!make_image(raw_template, settings.image_mib, boot) ||
        !run_ok({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic,force_size=on",
                 raw_template.string(), vhd_template.string()}) ||
        !run_ok({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", raw_template.string(), qcow2_template.string()})) {
        std::printf("  (the images could not be made)\n");
        all_met = false;
        return;
    }
    const fs::path target = run / "C", peer = run / "peer", disk = run / "disk";
    section(("Whole installations of a set of " + std::to_string(static_cast<int>(mib_of(set.installed))) +
             " MiB on " + std::to_string(set.count) + " diskettes (tmpfs)")
                .c_str());

    auto fresh_folders = [&] {
        fs::remove_all(target);
        fs::remove_all(peer);
        fs::copy(boot, target, fs::copy_options::recursive);
        fs::create_directories(peer / "MIVRA");
        settle(run);
    };
    const auto ours_folder = install_command(set, keys, target.string());
    const auto folder = bench::run_pairs(settings.rounds, fresh_folders, ours_folder,
                                         folder_pipeline(set, peer / "MIVRA", bsdtar_unpack));
    all_met &= bench::report("folder install / cat + bsdtar -xf", folder, pipeline_goal);
    bench::report("folder install / cat + unzip -o", bench::run_pairs(settings.rounds, fresh_folders, ours_folder,
                                                                      folder_pipeline(set, peer / "MIVRA", unzip_unpack)),
                  0);
    all_met &= bench::report("folder install / inflate floor, 1 core",
                             bench::run_pairs(settings.rounds, fresh_folders, ours_folder,
                                              floor_command(set, peer / "MIVRA", 1)),
                             floor_goal);
    bench::report("folder install / inflate floor, " + std::to_string(settings.threads) + " cores",
                  bench::run_pairs(settings.rounds, fresh_folders, ours_folder,
                                   floor_command(set, peer / "MIVRA", settings.threads)),
                  0);
    fresh_folders();
    bench::run_measured(ours_folder);
    check(holds_tree(set.tree, target / "MIVRA"), "the folder install");
    fresh_folders();
    bench::run_measured(floor_command(set, peer / "MIVRA", settings.threads));
    check(holds_tree(set.tree, peer / "MIVRA"), "the floor");

    auto fresh_image = [&](const fs::path& from, const fs::path& image) {
        return [&, from, image] {
            fs::remove_all(disk);
            fs::remove_all(peer);
            fs::create_directories(disk);
            fs::create_directories(peer);
            fs::copy_file(from, image);
            settle(run);
        };
    };
    const fs::path image = disk / "hd.img", vhd = disk / "hd.vhd";
    const auto ours_image = install_command(set, keys, image.string());
    const auto ours_vhd = install_command(set, keys, vhd.string());
    const auto raw_run = bench::run_pairs(settings.rounds, fresh_image(raw_template, image), ours_image,
                                          image_pipeline(set, peer, image));
    all_met &= bench::report("FAT16 image / bsdtar + mcopy -s", raw_run, pipeline_goal);
    fresh_image(raw_template, image)();
    bench::run_measured(ours_image);
    check(image_holds_tree(set, image, run / "check"), "the image install");
    const auto vhd_run = bench::run_pairs(settings.rounds, fresh_image(vhd_template, vhd), ours_vhd,
                                          vhd_pipeline(set, peer, vhd));
    all_met &= bench::report("dynamic VHD / qemu-img + bsdtar + mcopy -s", vhd_run, pipeline_goal);
    // Ours into a dynamic VHD against ours into the raw image, in turns.
    const auto vhd_raw = bench::run_pairs(
        settings.rounds,
        [&] {
            fresh_image(vhd_template, vhd)();
            fs::copy_file(raw_template, image);
        },
        ours_vhd, ours_image);
    all_met &= bench::report("dynamic VHD / raw image (ours on both sides)", vhd_raw, vhd_raw_goal);
    // The raw image above is copied whole, its host space allocated before the run; a sparse
    // one has the host allocate what the run writes, as a dynamic VHD's new blocks do. Shown
    // beside the goal, for what the host's allocation costs.
    bench::report("dynamic VHD / sparse raw image (ours)",
                  bench::run_pairs(
                      settings.rounds,
                      [&] {
                          fresh_image(vhd_template, vhd)();
                          run_ok({"cp", "--sparse=always", raw_template.string(), image.string()});
                      },
                      ours_vhd, ours_image),
                  0);
    // Ours into a qcow2 (64 KiB clusters, as qemu-img makes it) against ours into the raw image.
    const fs::path qcow2 = disk / "hd.qcow2";
    const auto ours_qcow2 = install_command(set, keys, qcow2.string());
    const auto qcow2_raw = bench::run_pairs(
        settings.rounds,
        [&] {
            fresh_image(qcow2_template, qcow2)();
            fs::copy_file(raw_template, image);
        },
        ours_qcow2, ours_image);
    all_met &= bench::report("qcow2 / raw image (ours on both sides)", qcow2_raw, vhd_raw_goal);
    bench::report("qcow2 / sparse raw image (ours)",
                  bench::run_pairs(
                      settings.rounds,
                      [&] {
                          fresh_image(qcow2_template, qcow2)();
                          run_ok({"cp", "--sparse=always", raw_template.string(), image.string()});
                      },
                      ours_qcow2, ours_image),
                  0);

    // Host room beside each kind of image, and peak memory for a FAT32 image of 8 GiB.
    std::printf("\n");
    const std::uint64_t fat16_room = (fresh_image(raw_template, image)(), bench::peak_space_beside(ours_image, image));
    all_met &= bench::report_limit("host room beside a FAT16 image, peak", mib_of(fat16_room), host_room_mib, "MiB");
    const std::uint64_t vhd_room = (fresh_image(vhd_template, vhd)(), bench::peak_space_beside(ours_vhd, vhd));
    all_met &= bench::report_limit("host room beside a dynamic VHD, peak", mib_of(vhd_room), host_room_mib, "MiB");
    const std::uint64_t qcow2_room = (fresh_image(qcow2_template, qcow2)(), bench::peak_space_beside(ours_qcow2, qcow2));
    all_met &= bench::report_limit("host room beside a qcow2, peak", mib_of(qcow2_room), host_room_mib, "MiB");
    fs::remove(raw_template);
    fs::remove(vhd_template);
    fs::remove(qcow2_template);
    if (!make_image(fat32_template, settings.fat32_mib, boot, 32)) {
        std::printf("  (the FAT32 image could not be made)\n");
        all_met = false;
        return;
    }
    const fs::path fat32 = disk / "fat32.img";
    const auto ours_fat32 = install_command(set, keys, fat32.string());
    const std::uint64_t fat32_room = (fresh_image(fat32_template, fat32)(), bench::peak_space_beside(ours_fat32, fat32));
    all_met &= bench::report_limit("host room beside a FAT32 image, peak", mib_of(fat32_room), host_room_mib, "MiB");
    fresh_image(fat32_template, fat32)();
    const bench::Measure fat32_run = bench::run_measured(ours_fat32);
    // The FAT is held in memory whole: 4 bytes a cluster of the volume.
    std::string boot_sector(512, '\0');
    std::ifstream(fat32_template, std::ios::binary).seekg(partition_offset).read(boot_sector.data(), 512);
    const auto byte = [&](int at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(boot_sector[at])); };
    const std::uint64_t fat_bytes = (byte(36) | byte(37) << 8 | byte(38) << 16 | byte(39) << 24) * 512;
    // Flat but for what grows with the volume: its FAT, and the check's map of a byte a cluster.
    const double allowed = static_cast<double>(raw_run.ours_rss_kib) / 1024 + mib_of(fat_bytes) * 5 / 4 + 2;
    std::printf("%-46s %.1f MiB in a FAT16 image; FAT32 holds a FAT of %.1f MiB\n", "peak memory of the install",
                static_cast<double>(raw_run.ours_rss_kib) / 1024, mib_of(fat_bytes));
    all_met &= bench::report_limit("peak memory, FAT32 image of " + std::to_string(settings.fat32_mib / 1024) + " GiB",
                                   static_cast<double>(fat32_run.max_rss_kib) / 1024, allowed, "MiB");
    all_met &= fat32_run.status == 0;
    // The same volume in each container: flat too, but for the container's map of the disk
    // (a few bytes a cluster of it), within 4 MiB more.
    struct Container {
        const char* name;
        std::vector<std::string> convert;  // qemu-img convert's format options
    };
    for (const Container& container : {Container{"qcow2", {"-O", "qcow2"}}, Container{"dynamic VDI", {"-O", "vdi"}},
                                       Container{"sparse VMDK", {"-O", "vmdk", "-o", "subformat=monolithicSparse"}},
                                       Container{"dynamic VHD", {"-O", "vpc", "-o", "subformat=dynamic,force_size=on"}}}) {
        const fs::path held = run / "fat32.container", image = disk / "fat32.container";
        std::vector<std::string> convert = {"qemu-img", "convert", "-f", "raw"};
        convert.insert(convert.end(), container.convert.begin(), container.convert.end());
        convert.insert(convert.end(), {fat32_template.string(), held.string()});
        if (!run_ok(convert)) {
            std::printf("  (the FAT32 image could not be put in a %s)\n", container.name);
            all_met = false;
            continue;
        }
        fresh_image(held, image)();
        const bench::Measure held_run = bench::run_measured(install_command(set, keys, image.string()));
        all_met &= bench::report_limit(std::string("  the same in a ") + container.name, static_cast<double>(held_run.max_rss_kib) / 1024,
                                       allowed + 4, "MiB");
        all_met &= held_run.status == 0;
        fs::remove(held);
        fs::remove(image);
        fs::remove(image.string() + ".journal");
    }
    fs::remove_all(disk);
    fs::remove(fat32_template);
}

// ----- Large folders -----

// One set of files in one folder, its template image and the image a run installs into.
struct FolderRun {
    fs::path folder, keys, template_image, image;
    Set set;
    bool make(const Settings& settings, const fs::path& place, int files) {
        folder = place / ("folder" + std::to_string(files));
        keys = folder / "install.keys";
        template_image = folder / "template.img";
        image = folder / "disk" / "hd.img";
        if (!make_folder_set(folder / "set", files, set)) return false;
        write_keys(keys, set.count);
        make_boot_folder(folder / "boot");
        return make_image(template_image, settings.image_mib, folder / "boot");
    }
    void fresh() const {
        fs::remove_all(folder / "disk");
        fs::create_directories(folder / "disk");
        fs::copy_file(template_image, image);
        settle(folder);
    }
    std::vector<std::string> install() const { return install_command(set, keys, image.string()); }
};

void measure_folders(const Settings& settings, const fs::path& place) {
    section("Files in one folder of a FAT16 image (1 KiB each), whole installations against mcopy -s");
    std::vector<double> per_file;
    // The set without the folder: the fixed cost of a run, measured in the same rounds as
    // each folder's, so that the cost a file is the median of differences taken side by side.
    FolderRun empty;
    if (!empty.make(settings, place, 0)) {
        std::printf("  (the set without files could not be made)\n");
        all_met = false;
        return;
    }
    const int rounds = std::max(settings.rounds, 9);
    bench::report("0 files / mcopy -s",
                  bench::run_pairs(rounds, [&] { empty.fresh(); }, empty.install(), mcopy_tree(empty.set, empty.image)), 0);
    for (int files : settings.folder_files) {
        FolderRun run;
        if (!run.make(settings, place, files)) {
            std::printf("  (the set of %d files could not be made)\n", files);
            all_met = false;
            return;
        }
        const bool largest = files == settings.folder_files.back();
        const bool met = bench::report(std::to_string(files) + " files / mcopy -s",
                                       bench::run_pairs(rounds, [&] { run.fresh(); }, run.install(),
                                                        mcopy_tree(run.set, run.image)),
                                       largest ? large_folder_goal : 0);
        if (largest) all_met &= met;
        // The folder's run against the run without it, in turns. A small folder adds only
        // milliseconds to a run: more rounds, so that the cost a file stands out of the noise.
        const int difference_rounds = std::max(rounds, rounds * 20000 / std::max(files, 1));
        const auto beside_empty = bench::run_pairs(
            difference_rounds,
            [&] {
                run.fresh();
                empty.fresh();
            },
            run.install(), empty.install());
        std::vector<double> extra;
        for (std::size_t i = 0; i < beside_empty.ours.size(); ++i)
            extra.push_back(beside_empty.ours[i] - beside_empty.anchor[i]);
        per_file.push_back(bench::median(extra) / files);
        std::printf("%-46s %.1f us a file beyond the run without the folder (median of %d differences)\n", "",
                    per_file.back() * 1e6, difference_rounds);
        run.fresh();
        bench::run_measured(run.install());
        check(image_holds_tree(run.set, run.image, run.folder / "check"), "the image install");
        fs::remove_all(run.folder);
    }
    fs::remove_all(empty.folder);
    if (per_file.size() >= 2)
        all_met &= bench::report_limit("cost a file, most against least",
                                       bench::largest(per_file) / bench::smallest(per_file), folder_per_file_goal, "x");
}

// ----- Small costs on a folder drive -----

void measure_small_costs(const Settings& settings, const fs::path& place) {
    section("copy_file, the join and the start-up review on a folder drive");
    // Runs of a tenth of a second, against goals a few hundredths apart: more rounds.
    const int rounds = std::max(settings.rounds, 9);
    fs::create_directories(place);
    const std::string c = fs::absolute(place).string();
    const std::string install_bench = tool_path("bench_install");
    write_pattern(place / "BIG.DAT", settings.copy_mib * mib, 1, false);
    auto fresh_copy = [&] {
        fs::remove(place / "COPY.DAT");
        fs::remove(place / "PEERCOPY.DAT");
    };
    all_met &= bench::report("copy_file / cp",
                             bench::run_pairs(rounds, fresh_copy, {install_bench, "--copy", c, "BIG.DAT", "COPY.DAT"},
                                              {"cp", (place / "BIG.DAT").string(), (place / "PEERCOPY.DAT").string()}),
                             copy_goal);
    fresh_copy();
    // The join: piece 2 holds the data; cat writes both pieces into a new file.
    auto fresh_join = [&] {
        for (const char* name : {"BIGZIP.EXE", "BIGZIP.001", "BIGZIP.002", "PEERJOIN.DAT"}) fs::remove(place / name);
        write_pattern(place / "BIGZIP.001", 1024, 3, false);
        fs::create_hard_link(place / "BIG.DAT", place / "BIGZIP.002");
    };
    all_met &= bench::report("join / cat",
                             bench::run_pairs(rounds, fresh_join, {install_bench, "--join", c, "BIG", "2"},
                                              {"cat", (place / "BIGZIP.001").string(), (place / "BIGZIP.002").string()},
                                              (place / "PEERJOIN.DAT").string()),
                             copy_goal);
    for (const char* name : {"BIGZIP.EXE", "BIGZIP.001", "BIGZIP.002", "PEERJOIN.DAT", "BIG.DAT"}) fs::remove(place / name);

    // The review of a CONFIG.SYS and an AUTOEXEC.BAT of review_mib each: a backup of each and
    // each rewritten, against four plain cp (a backup and a new file of each).
    const fs::path files = place / "files", ours = place / "ours", anchor = place / "anchor", floppy = place / "A";
    for (const fs::path& folder : {files, ours, anchor, floppy}) fs::create_directories(folder);
    {
        std::string config, autoexec;
        while (config.size() < 1024) config += "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=40\r\nBUFFERS=20\r\nREM a line\r\n";
        while (autoexec.size() < 1024) autoexec += "@ECHO OFF\r\nPROMPT $P$G\r\nSET TEMP=C:\\TEMP\r\nREM a line\r\n";
        config.resize(1024);
        autoexec.resize(1024);
        std::ofstream c_out(files / "CONFIG.SYS", std::ios::binary), a_out(files / "AUTOEXEC.BAT", std::ios::binary);
        for (std::uint64_t i = 0; i < settings.review_mib * 1024; ++i) {
            c_out << config;
            a_out << autoexec;
        }
    }
    std::ofstream(place / "review.keys") << "Enter*8 Enter Enter Enter Enter\n";
    // The same review answered No twice: the two files read and looked through, nothing
    // copied or changed.
    std::ofstream(place / "look.keys") << "Enter*8 \"N\" Enter \"N\" Enter Enter Enter\n";
    auto prepare = [&](const fs::path& drive) {
        fs::remove_all(drive);
        fs::create_directories(drive);
        for (const char* name : {"IO.SYS", "MSDOS.SYS"}) std::ofstream(drive / name);
        fs::copy_file(files / "CONFIG.SYS", drive / "CONFIG.SYS");
        fs::copy_file(files / "AUTOEXEC.BAT", drive / "AUTOEXEC.BAT");
    };
    const std::vector<std::string> review = {tool_path("minstall"), "--drive",
                                             "A=" + floppy.string() + ",label=MV12M-OX-1,type=1.2M", "--drive",
                                             "C=" + ours.string(), "--env", "MINSTALLNOCOPY=1", "--keys",
                                             (place / "review.keys").string()};
    const std::vector<std::string> four_cp = {
        "sh", "-c",
        "cp \"$1/CONFIG.SYS\" \"$1/CONFIG.OLD\" && cp \"$1/CONFIG.OLD\" \"$1/CONFIG.NEW\" && "
        "cp \"$1/AUTOEXEC.BAT\" \"$1/AUTOEXEC.OLD\" && cp \"$1/AUTOEXEC.OLD\" \"$1/AUTOEXEC.NEW\"",
        "sh", anchor.string()};
    all_met &= bench::report("start-up review / four plain cp",
                             bench::run_pairs(
                                 rounds,
                                 [&] {
                                     prepare(ours);
                                     prepare(anchor);
                                 },
                                 review, four_cp, "/dev/null", review_status),
                             review_goal);
    std::vector<std::string> look = review;
    look.back() = (place / "look.keys").string();
    bench::report("review answered No / four plain cp",
                  bench::run_pairs(
                      rounds,
                      [&] {
                          prepare(ours);
                          prepare(anchor);
                      },
                      look, four_cp, "/dev/null", review_status),
                  0);
    prepare(ours);
    const auto reads =
        bench::bytes_read_by_path(bench::trace_calls(review, "read,pread64,readv,preadv,copy_file_range,sendfile", (place / "trace").string()));
    double passes = 0;
    for (const char* name : {"CONFIG.SYS", "CONFIG.OLD", "AUTOEXEC.BAT", "AUTOEXEC.OLD"}) {
        const auto found = reads.find((ours / name).string());
        if (found != reads.end())
            passes = std::max(passes, static_cast<double>(found->second) / (settings.review_mib * mib));
    }
    if (reads.empty()) std::printf("  (reads not counted: strace is missing)\n");
    all_met &= !reads.empty() && bench::report_limit("passes of the review over a file, most", passes, most_passes,
                                                     "passes");
    fs::remove_all(place);
}

int benchmark(const Settings& settings) {
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::create_directories(settings.work);
    if (measures(settings, "installs")) {
        std::printf("Preparing a set of %llu MiB in %s ...\n", static_cast<unsigned long long>(settings.set_mib),
                    settings.work.c_str());
        Set set;
        if (!make_set(settings.work / "set", settings.set_mib * mib, false, set)) {
            std::fprintf(stderr, "bench_goals: the distribution set could not be made\n");
            return 2;
        }
        measure_installs(settings, set, settings.work / "run");
        fs::remove_all(settings.work / "run");
        fs::remove_all(settings.work / "set");
    }
    if (measures(settings, "folders") && !settings.folder_files.empty())
        measure_folders(settings, settings.work / "folders");
    if (measures(settings, "small")) measure_small_costs(settings, settings.work / "small");
    std::printf("\n(Runs of less than a second, the folders, copy_file, the join and the review, take at least 9 "
                "rounds.)");
    bench::print_verdict(all_met, settings.rounds);
    return all_met ? 0 : 1;
}

std::vector<int> parse_counts(const char* value) {
    std::vector<int> counts;
    for (const char* p = value; *p;) {
        char* end = nullptr;
        const long count = std::strtol(p, &end, 10);
        if (end == p) break;
        if (count > 0) counts.push_back(static_cast<int>(count));
        p = *end == ',' ? end + 1 : end;
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--floor")
        return bench_floor::run(argv[3], argv[4], std::max(1, std::atoi(argv[2])));
    Settings settings;
    settings.work = fs::temp_directory_path();
    if (!bench::parse_options(
            argc, argv,
            {{"--work", [&](const char* value) { settings.work = value; }},
             {"--set-mib", [&](const char* value) { settings.set_mib = bench::at_least_one(value); }},
             {"--image-mib", [&](const char* value) { settings.image_mib = bench::at_least_one(value); }},
             {"--fat32-mib", [&](const char* value) { settings.fat32_mib = std::max<std::uint64_t>(64, bench::at_least_one(value)); }},
             {"--folder-files", [&](const char* value) { settings.folder_files = parse_counts(value); }},
             {"--copy-mib", [&](const char* value) { settings.copy_mib = bench::at_least_one(value); }},
             {"--review-mib", [&](const char* value) { settings.review_mib = bench::at_least_one(value); }},
             {"--threads", [&](const char* value) { settings.threads = std::max(1, std::atoi(value)); }},
             {"--rounds", [&](const char* value) { settings.rounds = std::max(1, std::atoi(value)); }},
             {"--parts", [&](const char* value) { settings.parts = value; }}},
            "usage: bench_goals [--work DIR] [--set-mib N] [--image-mib N] [--fat32-mib N] [--folder-files N,N,...] "
            "[--copy-mib N] [--review-mib N] [--threads N] [--rounds N] [--parts installs,folders,small]"))
        return 2;
    return bench::run_in_own_folder(settings.work, "bench_goals", [&](const fs::path& files) {
        Settings here = settings;
        here.work = files;
        return benchmark(here);
    });
}
