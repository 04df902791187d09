// bench_vdi: a whole installation into a dynamic VDI against the same one into the raw image
// it was made from (ours on both sides, ABBA), the calls that set host room aside for its new
// blocks and grow it, the host room beside it, and the tree and FAT it leaves against the raw
// install's.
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

constexpr double vdi_raw_goal = 1.1;    // a dynamic VDI costs what a raw image costs
constexpr double host_room_mib = 4;     // beside the VDI, at its peak
constexpr double calls_per_block = 2;   // fallocate and ftruncate calls into the VDI for each new block

struct Settings {
    fs::path work;
    std::uint64_t set_mib = 150;
    std::uint64_t image_mib = 256;
    int rounds = 7;
};

double mib_of(std::uint64_t bytes) { return static_cast<double>(bytes) / mib; }

// Traced calls on the descriptor of path: their count and the bytes they returned.
void calls_on(const std::vector<std::string>& lines, const std::string& call, const fs::path& path, std::uint64_t& calls,
              std::uint64_t& bytes) {
    calls = bytes = 0;
    const std::string on = call + "(" ;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(on);
        if (at == std::string::npos || line.find("<" + path.string() + ">", at) == std::string::npos) continue;
        ++calls;
        const std::size_t result = line.rfind(" = ");
        if (result != std::string::npos && std::atoll(line.c_str() + result + 3) > 0)
            bytes += static_cast<std::uint64_t>(std::atoll(line.c_str() + result + 3));
    }
}

// The FAT16 volume's FATs, byte for byte: the same clusters taken for the same files.
bool same_fats(const fs::path& a, const fs::path& b) {
    std::ifstream in(b, std::ios::binary);
    std::vector<unsigned char> boot(512);
    in.seekg(static_cast<std::streamoff>(partition_offset));
    in.read(reinterpret_cast<char*>(boot.data()), 512);
    const std::uint64_t sector = boot[11] | boot[12] << 8, reserved = boot[14] | boot[15] << 8;
    const std::uint64_t fats = boot[16], per_fat = boot[22] | boot[23] << 8;
    return in && run_ok({"cmp", "-i", std::to_string(partition_offset + reserved * sector), "-n",
                         std::to_string(fats * per_fat * sector), a.string(), b.string()});
}

int benchmark(const Settings& settings) {
    const fs::path files = settings.work;
    fs::create_directories(files);
    std::printf("Preparing a set of %llu MiB in %s ...\n", static_cast<unsigned long long>(settings.set_mib), files.c_str());
    Set set;
    if (!make_set(files / "set", settings.set_mib * mib, false, set)) return 2;
    const fs::path keys = files / "install.keys", boot = files / "boot", raw_template = files / "template.img",
                   vdi_template = files / "template.vdi", disk = files / "disk";
    write_keys(keys, set.count);
    make_boot_folder(boot);
    if (!make_image(raw_template, settings.image_mib, boot) ||
        !run_ok({"qemu-img", "convert", "-f", "raw", "-O", "vdi", raw_template.string(), vdi_template.string()}))
        return 2;
    const fs::path image = files / "raw" / "hd.img", vdi = disk / "hd.vdi";
    auto fresh = [&] {
        fs::remove_all(disk);
        fs::remove_all(image.parent_path());
        fs::create_directories(disk);
        fs::create_directories(image.parent_path());
        fs::copy_file(vdi_template, vdi);
        fs::copy_file(raw_template, image);
    };
    const auto ours_vdi = install_command(set, keys, vdi.string());
    const auto ours_raw = install_command(set, keys, image.string());
    bool all_met = true;
    std::printf("\nA set of %.0f MiB on %d diskettes into a %llu MiB dynamic VDI and its raw image\n", mib_of(set.installed), set.count,
                static_cast<unsigned long long>(settings.image_mib));
    bench::print_header();
    all_met &= bench::report("dynamic VDI / raw image (ours on both sides)",
                             bench::run_pairs(settings.rounds, fresh, ours_vdi, ours_raw), vdi_raw_goal);
    // The same against a sparse raw image, whose free clusters the host must find room for as
    // the VDI's new blocks: what the host's file system costs apart from the VDI.
    auto fresh_sparse = [&] {
        fresh();
        fs::remove(image);
        run_ok({"cp", "--sparse=always", raw_template.string(), image.string()});
    };
    all_met &= bench::report("dynamic VDI / sparse raw image (ours)", bench::run_pairs(settings.rounds, fresh_sparse, ours_vdi, ours_raw),
                             vdi_raw_goal);

    std::printf("\n");
    fresh();
    all_met &= bench::report_limit("host room beside the dynamic VDI, peak", mib_of(bench::peak_space_beside(ours_vdi, vdi)),
                                   host_room_mib, "MiB");
    fresh();
    const std::vector<std::string> lines = bench::trace_calls(ours_vdi, "fallocate,ftruncate", (files / "trace").string());
    // A journalled block's room is one 4 KiB call of its own (few: the header and map, FATs
    // and directories); the rest set room aside for new blocks or grow the file by them.
    std::uint64_t reservations = 0, journalled = 0, growths = 0, ignored = 0;
    const std::string on = "<" + fs::canonical(vdi).string() + ">";
    for (const std::string& line : lines)
        if (line.find("fallocate(") != std::string::npos && line.find(on) != std::string::npos)
            ++(line.find(", 4096) = ") != std::string::npos ? journalled : reservations);
    calls_on(lines, "ftruncate", fs::canonical(vdi), growths, ignored);
    const double blocks = static_cast<double>(fs::file_size(vdi) - fs::file_size(vdi_template)) / (1 << 20);
    all_met &= bench::report_limit("room and growth calls for new blocks", static_cast<double>(reservations + growths),
                                   blocks * calls_per_block, "calls");
    std::printf("%-46s %.0f new blocks of 1 MiB; %llu calls for journalled blocks\n", "", blocks,
                static_cast<unsigned long long>(journalled));

    // The same tree and the same FAT as the raw install's, read back through qemu-img and mtools.
    fresh();
    bench::run_measured(ours_vdi);
    bench::run_measured(ours_raw);
    const fs::path converted = disk / "converted.img", from_vdi = disk / "from-vdi", from_raw = disk / "from-raw";
    const std::string at = "@@" + std::to_string(partition_offset);
    const bool same = run_ok({"qemu-img", "check", "-q", "-f", "vdi", vdi.string()}) &&
                      run_ok({"qemu-img", "convert", "-f", "vdi", "-O", "raw", vdi.string(), converted.string()}) &&
                      run_ok({"mcopy", "-s", "-n", "-i", converted.string() + at, "::", from_vdi.string()}) &&
                      run_ok({"mcopy", "-s", "-n", "-i", image.string() + at, "::", from_raw.string()}) &&
                      run_ok({"diff", "-r", "-q", from_vdi.string(), from_raw.string()}) && same_fats(converted, image);
    std::printf("%-46s %s\n", "tree and FAT against the raw install's (clean)", same ? "the same" : "different");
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
                              "usage: bench_vdi [--work DIR] [--set-mib N] [--image-mib N] [--rounds N]"))
        return 2;
    return bench::run_in_own_folder(settings.work, "bench_vdi", [&](const fs::path& files) {
        Settings here = settings;
        here.work = files;
        return benchmark(here);
    });
}
