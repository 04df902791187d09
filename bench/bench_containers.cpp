// bench_containers: for a dynamic VDI and a sparse VMDK (--format picks one), a whole
// installation into it against the same one into the raw image it was made from (ours on both
// sides, ABBA), the calls that set host room aside for its new places and grow it, the host
// room beside it, and the tree and FAT it leaves against the raw install's.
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

constexpr double container_raw_goal = 1.1;  // a growing container costs what a raw image costs
constexpr double host_room_mib = 4;         // beside the container, at its peak
constexpr double calls_per_place = 2;       // fallocate and ftruncate calls into it for each new place

// A container format: its name, qemu-img's options to make it, the name and size of the
// places it grows by.
struct Format {
    const char* option;  // for --format
    const char* name;
    std::vector<std::string> convert;
    const char* qemu_format;
    const char* place;
    std::uint64_t place_bytes;
};
const std::vector<Format> formats = {
    {"vdi", "dynamic VDI", {"-O", "vdi"}, "vdi", "block", 1 << 20},
    {"vmdk", "sparse VMDK", {"-O", "vmdk", "-o", "subformat=monolithicSparse"}, "vmdk", "grain", 64 << 10},
};

struct Settings {
    fs::path work;
    std::uint64_t set_mib = 150;
    std::uint64_t image_mib = 256;
    int rounds = 7;
    std::string format;  // one of formats, or "" for every one
};

double mib_of(std::uint64_t bytes) { return static_cast<double>(bytes) / mib; }

bool measure(const Settings& settings, const Format& format, const Set& set) {
    const fs::path files = settings.work / format.option;
    fs::create_directories(files);
    const fs::path keys = files / "install.keys", boot = files / "boot", raw_template = files / "template.img",
                   held_template = files / (std::string("template.") + format.option), disk = files / "disk";
    write_keys(keys, set.count);
    make_boot_folder(boot);
    std::vector<std::string> convert = {"qemu-img", "convert", "-f", "raw"};
    convert.insert(convert.end(), format.convert.begin(), format.convert.end());
    convert.insert(convert.end(), {raw_template.string(), held_template.string()});
    if (!make_image(raw_template, settings.image_mib, boot) || !run_ok(convert)) {
        std::printf("  (the %s could not be made)\n", format.name);
        return false;
    }
    const fs::path image = files / "raw" / "hd.img", held = disk / (std::string("hd.") + format.option);
    auto fresh = [&] {
        fs::remove_all(disk);
        fs::remove_all(image.parent_path());
        fs::create_directories(disk);
        fs::create_directories(image.parent_path());
        fs::copy_file(held_template, held);
        fs::copy_file(raw_template, image);
    };
    const auto ours_held = install_command(set, keys, held.string());
    const auto ours_raw = install_command(set, keys, image.string());
    bool all_met = true;
    std::printf("\nA set of %.0f MiB on %d diskettes into a %llu MiB %s and its raw image\n", mib_of(set.installed), set.count,
                static_cast<unsigned long long>(settings.image_mib), format.name);
    bench::print_header();
    const std::string name = format.name;
    all_met &= bench::report(name + " / raw image (ours on both sides)", bench::run_pairs(settings.rounds, fresh, ours_held, ours_raw),
                             container_raw_goal);
    // The same against a sparse raw image, whose free clusters the host must find room for as
    // the container's new places: what the host's file system costs apart from the container.
    auto fresh_sparse = [&] {
        fresh();
        fs::remove(image);
        run_ok({"cp", "--sparse=always", raw_template.string(), image.string()});
    };
    all_met &= bench::report(name + " / sparse raw image (ours)", bench::run_pairs(settings.rounds, fresh_sparse, ours_held, ours_raw),
                             container_raw_goal);

    std::printf("\n");
    fresh();
    all_met &= bench::report_limit("host room beside the " + name + ", peak", mib_of(bench::peak_space_beside(ours_held, held)),
                                   host_room_mib, "MiB");
    fresh();
    const std::vector<std::string> lines = bench::trace_calls(ours_held, "fallocate,ftruncate", (files / "trace").string());
    // A journalled block's room is one 4 KiB call of its own (few: the container's tables, FATs
    // and directories); the rest set room aside for new places or grow the file by them.
    std::uint64_t reservations = 0, journalled = 0, growths = 0, ignored = 0;
    const std::string on = "<" + fs::canonical(held).string() + ">";
    for (const std::string& line : lines)
        if (line.find("fallocate(") != std::string::npos && line.find(on) != std::string::npos)
            ++(line.find(", 4096) = ") != std::string::npos ? journalled : reservations);
    calls_on(lines, "ftruncate", fs::canonical(held), growths, ignored);
    const double places = static_cast<double>(fs::file_size(held) - fs::file_size(held_template)) / static_cast<double>(format.place_bytes);
    all_met &= bench::report_limit(std::string("room and growth calls for new ") + format.place + "s",
                                   static_cast<double>(reservations + growths), places * calls_per_place, "calls");
    std::printf("%-46s %.0f new %ss of %llu KiB; %llu calls for journalled blocks\n", "", places, format.place,
                static_cast<unsigned long long>(format.place_bytes >> 10), static_cast<unsigned long long>(journalled));

    // The same tree and the same FAT as the raw install's, read back through qemu-img and mtools.
    fresh();
    bench::run_measured(ours_held);
    bench::run_measured(ours_raw);
    const fs::path converted = disk / "converted.img", from_held = disk / "from-container", from_raw = disk / "from-raw";
    const std::string at = "@@" + std::to_string(partition_offset);
    const bool same = run_ok({"qemu-img", "check", "-q", "-f", format.qemu_format, held.string()}) &&
                      run_ok({"qemu-img", "convert", "-f", format.qemu_format, "-O", "raw", held.string(), converted.string()}) &&
                      run_ok({"mcopy", "-s", "-n", "-i", converted.string() + at, "::", from_held.string()}) &&
                      run_ok({"mcopy", "-s", "-n", "-i", image.string() + at, "::", from_raw.string()}) &&
                      run_ok({"diff", "-r", "-q", from_held.string(), from_raw.string()}) && same_fats(converted, image);
    std::printf("%-46s %s\n", "tree and FAT against the raw install's (clean)", same ? "the same" : "different");
    all_met &= same;
    fs::remove_all(files);
    return all_met;
}

int benchmark(const Settings& settings) {
    std::printf("Preparing a set of %llu MiB in %s ...\n", static_cast<unsigned long long>(settings.set_mib), settings.work.c_str());
    Set set;
    if (!make_set(settings.work / "set", settings.set_mib * mib, false, set)) return 2;
    bool all_met = true, any = false;
    for (const Format& format : formats)
        if (settings.format.empty() || settings.format == format.option) {
            any = true;
            all_met &= measure(settings, format, set);
        }
    if (!any) {
        std::fprintf(stderr, "bench_containers: --format takes vdi or vmdk\n");
        return 2;
    }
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
                               {"--rounds", [&](const char* value) { settings.rounds = std::max(1, std::atoi(value)); }},
                               {"--format", [&](const char* value) { settings.format = value; }}},
                              "usage: bench_containers [--work DIR] [--set-mib N] [--image-mib N] [--rounds N] [--format vdi|vmdk]"))
        return 2;
    return bench::run_in_own_folder(settings.work, "bench_containers", [&](const fs::path& files) {
        Settings here = settings;
        here.work = files;
        return benchmark(here);
    });
}
