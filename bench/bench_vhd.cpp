// bench_vhd: a whole installation into a dynamic VHD against the same one into the raw image
// it was made from (ours on both sides, ABBA), the calls its commit makes (reads of the journal,
// host room set aside in the image), the host room beside it, and the tree and FAT it
// leaves against the raw install's.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "bench_sets.h"

namespace fs = std::filesystem;
using namespace bench_sets;

namespace {

constexpr double vhd_raw_goal = 1.1;         // a dynamic VHD costs what a raw image costs
constexpr double host_room_mib = 4;          // beside the VHD, at its peak
constexpr double log_reads_limit = 1000;     // reads of the journal by the whole run and its commit
constexpr double reservations_per_block = 2;  // fallocate calls into the VHD for each new block

struct Settings {
    fs::path work;
    std::uint64_t set_mib = 150;
    std::uint64_t image_mib = 256;
    int rounds = 7;
};

double mib_of(std::uint64_t bytes) { return static_cast<double>(bytes) / mib; }

int benchmark(const Settings& settings) {
    const fs::path files = settings.work;
    fs::create_directories(files);
    std::printf("Preparing a set of %llu MiB in %s ...\n", static_cast<unsigned long long>(settings.set_mib), files.c_str());
    Set set;
    if (!make_set(files / "set", settings.set_mib * mib, false, set)) return 2;
    const fs::path keys = files / "install.keys", boot = files / "boot", raw_template = files / "template.img",
                   vhd_template = files / "template.vhd", disk = files / "disk";
    write_keys(keys, set.count);
    make_boot_folder(boot);
    if (!make_image(raw_template, settings.image_mib, boot) ||
        !run_ok({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic,force_size=on",
                 raw_template.string(), vhd_template.string()}))
        return 2;
    const fs::path image = files / "raw" / "hd.img", vhd = disk / "hd.vhd";
    auto fresh = [&] {
        fs::remove_all(disk);
        fs::remove_all(image.parent_path());
        fs::create_directories(disk);
        fs::create_directories(image.parent_path());
        fs::copy_file(vhd_template, vhd);
        fs::copy_file(raw_template, image);
    };
    const auto ours_vhd = install_command(set, keys, vhd.string());
    const auto ours_raw = install_command(set, keys, image.string());
    bool all_met = true;
    std::printf("\nA set of %.0f MiB on %d diskettes into a %llu MiB dynamic VHD and its raw image\n", mib_of(set.installed),
                set.count, static_cast<unsigned long long>(settings.image_mib));
    bench::print_header();
    all_met &= bench::report("dynamic VHD / raw image (ours on both sides)",
                             bench::run_pairs(settings.rounds, fresh, ours_vhd, ours_raw), vhd_raw_goal);
    // The same against a sparse raw image, whose free clusters the host must find room for as
    // the VHD's new blocks: what the host's file system costs apart from the VHD.
    auto fresh_sparse = [&] {
        fresh();
        fs::remove(image);
        run_ok({"cp", "--sparse=always", raw_template.string(), image.string()});
    };
    all_met &= bench::report("dynamic VHD / sparse raw image (ours)", bench::run_pairs(settings.rounds, fresh_sparse, ours_vhd, ours_raw),
                             vhd_raw_goal);

    std::printf("\n");
    fresh();
    all_met &= bench::report_limit("host room beside the dynamic VHD, peak", mib_of(bench::peak_space_beside(ours_vhd, vhd)), host_room_mib,
                                   "MiB");
    fresh();
    const std::vector<std::string> lines = bench::trace_calls(ours_vhd, "pread64,fallocate", (files / "trace").string());
    std::uint64_t log_reads = 0, log_bytes = 0, reservations = 0, ignored = 0;
    calls_on(lines, "pread64", fs::canonical(disk).string() + "/hd.vhd.journal", log_reads, log_bytes);
    calls_on(lines, "fallocate", fs::canonical(vhd), reservations, ignored);
    all_met &= bench::report_limit("reads of the journal, run and commit", static_cast<double>(log_reads), log_reads_limit, "calls");
    std::printf("%-46s %.1f MiB read from the journal\n", "", mib_of(log_bytes));
    // One call for each new block, and one for each block of the image the journal takes.
    const double blocks = static_cast<double>(fs::file_size(vhd) - fs::file_size(vhd_template)) / (2 << 20);
    all_met &= bench::report_limit("host room set aside in the VHD", static_cast<double>(reservations),
                                   blocks * reservations_per_block, "calls");
    std::printf("%-46s %.0f new blocks of 2 MiB\n", "", blocks);

    // Host room in a raw image: once for each run of free clusters written (in steps of at
    // most 16 MiB) where the image is sparse, never where it has no holes.
    for (const bool sparse : {true, false}) {
        fresh();
        fs::remove(image);
        run_ok({"cp", sparse ? "--sparse=always" : "--sparse=never", raw_template.string(), image.string()});
        // A journalled block's room is one 4 KiB call of its own (few: the FATs and directories).
        std::uint64_t in_place = 0, journalled = 0;
        const std::string on = "<" + fs::canonical(image).string() + ">";
        for (const std::string& line : bench::trace_calls(ours_raw, "fallocate", (files / "trace").string())) {
            if (line.find("fallocate(") == std::string::npos || line.find(on) == std::string::npos) continue;
            ++(line.find(", 4096) = ") != std::string::npos ? journalled : in_place);
        }
        const double limit = sparse ? mib_of(set.installed) / 16 + 8 : 0;
        all_met &= bench::report_limit(sparse ? "host room for data in place, sparse raw image" : "host room for data in place, no holes",
                                       static_cast<double>(in_place), limit, "calls");
        std::printf("%-46s %llu calls for journalled blocks\n", "", static_cast<unsigned long long>(journalled));
    }
    fresh();

    // The same tree and the same FAT as the raw install's, read back through qemu-img and mtools.
    bench::run_measured(ours_vhd);
    bench::run_measured(ours_raw);
    const fs::path converted = disk / "converted.img", from_vhd = disk / "from-vhd", from_raw = disk / "from-raw";
    const std::string at = "@@" + std::to_string(partition_offset);
    const bool same = run_ok({"qemu-img", "convert", "-f", "vpc", "-O", "raw", vhd.string(), converted.string()}) &&
                      run_ok({"mcopy", "-s", "-n", "-i", converted.string() + at, "::", from_vhd.string()}) &&
                      run_ok({"mcopy", "-s", "-n", "-i", image.string() + at, "::", from_raw.string()}) &&
                      run_ok({"diff", "-r", "-q", from_vhd.string(), from_raw.string()}) &&
                      same_fats(converted, image);
    std::printf("%-46s %s\n", "tree and FAT against the raw install's", same ? "the same" : "different");
    all_met &= same;
    bench::print_verdict(all_met, settings.rounds);
    return all_met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    settings.work = fs::temp_directory_path();
    if (!bench::parse_options(argc, argv,
                              {{"--work", [&](const char* value) { settings.work = value; }},
                               {"--set-mib", [&](const char* value) { settings.set_mib = bench::at_least_one(value); }},
                               {"--image-mib", [&](const char* value) { settings.image_mib = bench::at_least_one(value); }},
                               {"--rounds", [&](const char* value) { settings.rounds = std::max(1, std::atoi(value)); }}},
                              "usage: bench_vhd [--work DIR] [--set-mib N] [--image-mib N] [--rounds N]"))
        return 2;
    return bench::run_in_own_folder(settings.work, "bench_vhd", [&](const fs::path& files) {
        Settings here = settings;
        here.work = files;
        return benchmark(here);
    });
}
