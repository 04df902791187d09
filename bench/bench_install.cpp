// bench_install: times the installer's file copy, archive join and unpacking against cp,
// cat and unzip -o doing the same work on the same files, and its peak memory for small
// and large inputs. Each run is a process of its own, start-up included on both sides.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "bench_sets.h"
#include "console/console.h"
#include "install/install.h"
#include "platform/dos.h"
#include "platform/run/host_setup.h"

namespace fs = std::filesystem;
using bench_sets::write_pattern;

namespace {

constexpr double copy_goal = 1.1;
constexpr double join_goal = 1.1;
constexpr double unpack_goal = 1.0;
constexpr long flat_memory_kib = 1024;  // peak memory may differ by this much between sizes

// ----- Child side: one installer operation on drive C = folder -----

int start_headless(const std::string& folder) {
    const std::string keys = folder + "/bench.keys";
    std::ofstream(keys) << "Enter*8\n";
    HostOptions options;
    options.drives = {"C=" + folder};
    options.start_drive = 'C';
    options.keys = keys;
    std::string error;
    if (host_start(options, error) != 0) {
        std::fprintf(stderr, "bench_install: %s\n", error.c_str());
        return 2;
    }
    return 0;
}

int child_operation(int argc, char** argv) {
    const std::string mode = argv[1];
    if (argc < 4 || start_headless(argv[2]) != 0) return 2;
    if (mode == "--copy" && argc == 5) return copy_file(argv[3], argv[4]) == 1 ? 0 : 1;
    if (mode == "--join" && argc == 5) {
        dos_change_directory("C:\\");
        join_and_unpack(static_cast<std::uint16_t>(std::atoi(argv[4])), argv[3]);
        return 0;
    }
    if (mode == "--unpack" && argc == 5) {
        if (dos_change_directory(std::string("C:\\") + argv[3]) != 0) return 2;
        return dos_system(std::string(argv[4]) + " -d -o >nul") == 0 ? 0 : 1;
    }
    return 2;
}

// ----- Parent side -----

// A self-extracting archive of the files in content: an "MZ" stub, the ZIP data, offsets
// adjusted.
bool make_archive_of(const fs::path& content, const fs::path& archive) {
    const fs::path zip = fs::absolute(archive).replace_extension(".ZIP");
    fs::remove(zip);
    if (bench::run_measured({"zip", "-q", "-r", zip.string(), "."}, "/dev/null", content.string()).status != 0)
        return false;
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out << "MZ" << std::string(510, '\0');
        std::ifstream in(zip, std::ios::binary);
        out << in.rdbuf();
    }
    fs::remove(zip);
    fs::remove_all(content);
    return bench::run_measured({"zip", "-q", "-A", archive.string()}).status == 0;
}

// An archive of about target bytes of compressible files of up to 8 MiB.
bool make_big_archive(const fs::path& folder, const std::string& name, std::uint64_t target) {
    const fs::path content = folder / (name + ".content");
    fs::remove_all(content);
    fs::create_directories(content / "DATA");
    const std::uint64_t raw_bytes = target / 4 * 7;  // the data packs to about 4/7 of its size
    const std::uint64_t file_bytes = std::min<std::uint64_t>(8u << 20, raw_bytes);
    const std::uint64_t files = std::max<std::uint64_t>(1, raw_bytes / file_bytes);
    for (std::uint64_t i = 0; i < files; ++i)
        write_pattern(content / "DATA" / ("FILE" + std::to_string(i) + ".DAT"), file_bytes,
                      static_cast<std::uint32_t>(i + 11), true);
    return make_archive_of(content, folder / (name + ".EXE"));
}

// An archive of count files of 1 KiB, spread over 100 folders.
bool make_many_files_archive(const fs::path& folder, const std::string& name, int count) {
    const fs::path content = folder / (name + ".content");
    fs::remove_all(content);
    for (int i = 0; i < count; ++i) {
        const fs::path sub = content / ("DIR" + std::to_string(i % 100));
        fs::create_directories(sub);
        write_pattern(sub / ("FILE" + std::to_string(i / 100) + ".DAT"), 1024, static_cast<std::uint32_t>(i), true);
    }
    return make_archive_of(content, folder / (name + ".EXE"));
}

void make_pieces(const fs::path& folder, const fs::path& second) {
    // Piece 1 is renamed to the archive and written to, so it is a file of its own; piece 2
    // is a link to the data, which the join only reads and then unlinks.
    fs::remove(folder / "BIGZIP.EXE");
    fs::remove(folder / "BIGZIP.002");
    write_pattern(folder / "BIGZIP.001", 1024, 3, false);
    fs::create_hard_link(second, folder / "BIGZIP.002");
}

// Everything in folder but the names kept.
void empty_folder(const fs::path& folder, const std::vector<std::string>& kept) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (std::find(kept.begin(), kept.end(), entry.path().filename().string()) == kept.end())
            fs::remove_all(entry.path());
}

int benchmark(const fs::path& work, std::uint64_t big_mib, std::uint64_t archive_mib, int small_files, int rounds) {
    const std::string self = bench::self_path();
    fs::create_directories(work);
    const std::string c = fs::absolute(work).string();
    const std::uint64_t mib = 1 << 20;
    std::printf("Preparing files in %s ...\n", c.c_str());
    write_pattern(work / "BIG.DAT", big_mib * mib, 1, false);
    write_pattern(work / "SMALL.DAT", 1024, 2, false);
    for (const char* folder : {"UNPACK", "MANY", "TINY", "PEER"}) fs::create_directories(work / folder);
    if (!make_big_archive(work / "UNPACK", "BENCH", archive_mib * mib) ||
        !make_many_files_archive(work / "MANY", "MANY", small_files) ||
        !make_big_archive(work / "TINY", "TINY", 1024)) {
        std::fprintf(stderr, "bench_install: zip failed\n");
        return 2;
    }
    std::printf("copy and join: %llu MiB; unpack: an archive of %.1f MiB, and one of %d files of 1 KiB in 100 "
                "folders\n\n",
                static_cast<unsigned long long>(big_mib),
                static_cast<double>(fs::file_size(work / "UNPACK" / "BENCH.EXE")) / mib, small_files);
    bench::print_header();
    bool all_met = true;
    const fs::path peer = work / "PEER";

    // Copy: both sides write a new file.
    auto fresh_copy = [&] {
        fs::remove(work / "COPY.DAT");
        fs::remove(work / "PEERCOPY.DAT");
    };
    const bench::Paired copy = bench::run_pairs(rounds, fresh_copy, {self, "--copy", c, "BIG.DAT", "COPY.DAT"},
                                                {"cp", (work / "BIG.DAT").string(), (work / "PEERCOPY.DAT").string()});
    all_met &= bench::report("copy_file against cp", copy, copy_goal);
    fresh_copy();
    const bench::Measure small_copy = bench::run_measured({self, "--copy", c, "SMALL.DAT", "COPY.DAT"});
    fresh_copy();

    // Join: piece 2 holds the data; cat writes both pieces into a new file (the old one goes
    // before the run, so that its removal is charged to neither side).
    const bench::Paired join = bench::run_pairs(
        rounds,
        [&] {
            make_pieces(work, work / "BIG.DAT");
            fs::remove(work / "PEERJOIN.DAT");
        },
        {self, "--join", c, "BIG", "2"},
        {"cat", (work / "BIGZIP.001").string(), (work / "BIGZIP.002").string()}, (work / "PEERJOIN.DAT").string());
    all_met &= bench::report("join_and_unpack's join against cat", join, join_goal);
    make_pieces(work, work / "SMALL.DAT");
    const bench::Measure small_join = bench::run_measured({self, "--join", c, "BIG", "2"});
    for (const char* name : {"BIGZIP.EXE", "BIGZIP.001", "BIGZIP.002", "PEERJOIN.DAT"}) fs::remove(work / name);

    // Unpacking: both sides into an empty folder.
    auto unpack_pair = [&](const std::string& folder, const std::string& name) {
        const fs::path archive = work / folder / (name + ".EXE");
        return bench::run_pairs(
            rounds,
            [&] {
                empty_folder(work / folder, {name + ".EXE", "bench.keys"});
                empty_folder(peer, {});
            },
            {self, "--unpack", c, folder, name},
            {"unzip", "-q", "-o", archive.string(), "-d", peer.string()});
    };
    const bench::Paired unpack = unpack_pair("UNPACK", "BENCH");
    all_met &= bench::report("unpacking a large archive against unzip -o", unpack, unpack_goal);
    const bench::Paired many = unpack_pair("MANY", "MANY");
    all_met &= bench::report("unpacking " + std::to_string(small_files) + " small files against unzip -o", many,
                             unpack_goal);
    const bench::Measure small_unpack = bench::run_measured({self, "--unpack", c, "TINY", "TINY"});

    std::printf("\n");
    all_met &= bench::report_memory("peak memory of copy_file", small_copy.max_rss_kib, copy.ours_rss_kib,
                                    flat_memory_kib);
    all_met &= bench::report_memory("peak memory of the join", small_join.max_rss_kib, join.ours_rss_kib,
                                    flat_memory_kib);
    all_met &= bench::report_memory("peak memory of unpacking", small_unpack.max_rss_kib, unpack.ours_rss_kib,
                                    flat_memory_kib);
    bench::print_verdict(all_met, rounds);
    return all_met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        const std::string first = argv[1];
        if (first == "--copy" || first == "--join" || first == "--unpack") return child_operation(argc, argv);
    }
    fs::path work = fs::temp_directory_path();
    std::uint64_t big_mib = 256;
    std::uint64_t archive_mib = 64;
    int small_files = 5000;
    int rounds = 11;
    if (!bench::parse_options(
            argc, argv,
            {{"--work", [&](const char* value) { work = value; }},
             {"--big-mib", [&](const char* value) { big_mib = std::strtoull(value, nullptr, 10); }},
             {"--archive-mib", [&](const char* value) { archive_mib = std::strtoull(value, nullptr, 10); }},
             {"--small-files", [&](const char* value) { small_files = std::max(1, std::atoi(value)); }},
             {"--rounds", [&](const char* value) { rounds = std::max(1, std::atoi(value)); }}},
            "usage: bench_install [--work DIR] [--big-mib N] [--archive-mib N] [--small-files N] [--rounds N]"))
        return 2;
    return bench::run_in_own_folder(work, "bench_install", [&](const fs::path& files) {
        return benchmark(files, big_mib, archive_mib, small_files, rounds);
    });
}
