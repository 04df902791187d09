// TeleDisk diskettes: files written by libdsk's dsktrans and by the set builder's writer, plain
// and with advanced compression, read as their raw images read, in every PC format; the
// writer's files read back by dsktrans; sectors recorded with data errors or without data
// fail through the critical-error handler; files that are not sound TeleDisk images, or whose
// compressed data expands past any diskette, are refused with one line.
#include "support/machine_fixture.h"

#include <sys/resource.h>
#include <unistd.h>

#include <random>

#include "platform/dos.h"
#include "platform/media/td0_compression.h"
#include "support/disk_images.h"
#include "tools/td0_writer.h"

using namespace testing_support;
using testing_support::run_program;

namespace {

std::string patched_header(std::string file) {  // the header's check made true again
    const std::uint16_t check =
        media::td0_check({reinterpret_cast<const std::uint8_t*>(file.data()), media::td0::header_check});
    file[media::td0::header_check] = static_cast<char>(check & 0xFF);
    file[media::td0::header_check + 1] = static_cast<char>(check >> 8);
    return file;
}

struct Format {
    int kilobytes, cylinders, heads, sectors;
};

class Td0Images : public MachineTest {
protected:
    // A raw diskette image of a format with a label and a few files, made by mtools.
    std::string raw_diskette(const Format& format) {
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        const fs::path image = raw_path(format);
        fs::remove(image);
        std::string output;
        EXPECT_EQ(run_program({"mformat", "-i", image.string(), "-C", "-t", std::to_string(format.cylinders), "-h",
                               std::to_string(format.heads), "-s", std::to_string(format.sectors), "-v", "MV-TD0-1", "::"},
                              output),
                  0)
            << output;
        const fs::path source = machine_.root() / "FILE.DAT";
        std::ofstream(source, std::ios::binary) << content();
        EXPECT_EQ(run_program({"mcopy", "-i", image.string(), source.string(), "::FILE.DAT"}, output), 0) << output;
        EXPECT_EQ(run_program({"mmd", "-i", image.string(), "::SUB"}, output), 0) << output;
        EXPECT_EQ(run_program({"mcopy", "-i", image.string(), source.string(), "::SUB/COPY.DAT"}, output), 0) << output;
        return read_host(image);
    }
    fs::path raw_path(const Format& format) { return machine_.root() / ("raw" + std::to_string(format.kilobytes) + ".img"); }
    static std::string content() {
        std::string text(30000, ' ');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 % 251);
        std::fill(text.begin() + 5000, text.begin() + 9000, 'A');  // whole sectors of one pattern
        return text;
    }
    static std::string read_host(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path write_host(const std::string& name, const std::string& bytes) {
        const fs::path path = machine_.root() / name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    std::string read_file(const std::string& dos_path) {
        int handle = dos_open(dos_path, dos_read_only);
        if (handle < 0) return "(cannot open)";
        std::string out;
        std::vector<char> buffer(block_bytes);
        for (int n; (n = dos_read(handle, buffer)) > 0;) out.append(buffer.data(), static_cast<std::size_t>(n));
        dos_close(handle);
        return out;
    }
    // Drive A holds the TeleDisk file, drive B its raw image: the same files, label and space.
    void expect_as_raw(const fs::path& td0, const Format& format) {
        host_reset();
        dos_set_critical_handler(record_critical_error);
        mount("A=" + td0.string());
        mount("B=" + raw_path(format).string());
        EXPECT_EQ(read_file("A:\\FILE.DAT"), content());
        EXPECT_EQ(read_file("A:\\SUB\\COPY.DAT"), content());
        std::string label;
        ASSERT_EQ(dos_find_volume_label('A', label), 0);
        EXPECT_EQ(label, "MV-TD0-1");
        DiskFree from_td0, from_raw;
        ASSERT_EQ(dos_disk_free(1, from_td0), 0);
        ASSERT_EQ(dos_disk_free(2, from_raw), 0);
        EXPECT_EQ(from_td0.total_clusters, from_raw.total_clusters);
        EXPECT_EQ(from_td0.available_clusters, from_raw.available_clusters);
        EXPECT_EQ(dos_create("A:\\NEW.TXT"), -1);  // read-only, as every diskette image
        ASSERT_FALSE(critical_errors.empty());
        EXPECT_EQ(critical_errors.back(), std::make_pair(0, dos_error_write_protect));
    }
    static bool have_dsktrans() { return std::system("command -v dsktrans >/dev/null 2>&1") == 0; }
};

constexpr Format f160{160, 40, 1, 8}, f360{360, 40, 2, 9}, f720{720, 80, 2, 9}, f1200{1200, 80, 2, 15},
    f1440{1440, 80, 2, 18}, f1680{1680, 80, 2, 21}, f2880{2880, 80, 2, 36};

TEST_F(Td0Images, EveryFormatReadsAsItsRawImagePlainOrCompressed) {
    for (const Format& format : {f160, f360, f720, f1200, f1440, f1680, f2880})
        for (bool advanced : {false, true}) {
            SCOPED_TRACE(std::to_string(format.kilobytes) + (advanced ? "K, compressed" : "K, plain"));
            const std::string raw = raw_diskette(format);
            td0_writer::Options options;
            options.advanced = advanced;
            options.comment = "written by the tests";
            expect_as_raw(write_host("DISK.TD0", td0_writer::write_td0(raw, format.cylinders, format.heads, format.sectors,
                                                                       options)),
                          format);
        }
}

// libdsk writes its own TeleDisk files (sectors in runs) and reads the writer's, compressed
// ones too: each side is checked by a reader that is not its own.
TEST_F(Td0Images, LibdskReadsTheWritersFilesAndItsOwnReadAsTheirRawImages) {
    if (!have_dsktrans()) GTEST_SKIP() << "dsktrans (libdsk-utils) is not installed";
    for (const Format& format : {f360, f1440}) {
        SCOPED_TRACE(format.kilobytes);
        const std::string raw = raw_diskette(format);
        const fs::path theirs = machine_.root() / "THEIRS.TD0";
        std::string output;
        ASSERT_EQ(run_program({"dsktrans", "-itype", "raw", "-otype", "tele", raw_path(format).string(), theirs.string()},
                              output),
                  0)
            << output;
        ASSERT_EQ(read_host(theirs).substr(0, 2), "TD");
        expect_as_raw(theirs, format);
        for (bool advanced : {false, true}) {
            td0_writer::Options options;
            options.advanced = advanced;
            const fs::path ours = write_host(
                "OURS.TD0", td0_writer::write_td0(raw, format.cylinders, format.heads, format.sectors, options));
            const fs::path back = machine_.root() / "back.img";
            fs::remove(back);
            ASSERT_EQ(run_program({"dsktrans", "-itype", "tele", "-otype", "raw", ours.string(), back.string()}, output), 0)
                << output;
            EXPECT_EQ(read_host(back), raw) << (advanced ? "compressed" : "plain");
        }
    }
}

// A sector recorded without data is "sector not found"; one recorded with a data error, or
// whose bytes fail the check recorded with them, is a CRC error: both reach the program's
// handler when read, and the other files read on.
TEST_F(Td0Images, SectorsWithoutDataOrWithDataErrorsAreReadErrorsThroughTheHandler) {
    const std::string raw = raw_diskette(f1200);
    // FILE.DAT is the first file: its data begins at the first data sector.
    const std::size_t reserved = 1, fats = 2, per_fat = static_cast<unsigned char>(raw[22]), root_sectors = 224 * 32 / 512;
    const std::size_t sector = reserved + fats * per_fat + root_sectors + 3;
    struct Case {
        const char* name;
        bool no_data, data_error, damaged, advanced;
        int error;
    };
    const Case cases[] = {
        {"no data", true, false, false, false, 8},
        {"data error", false, true, false, false, 4},
        {"data error, compressed", false, true, false, true, 4},
        {"bytes that fail their check", false, false, true, false, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        td0_writer::Options options;
        options.advanced = c.advanced;
        if (c.no_data) options.no_data.insert(sector);
        if (c.data_error) options.data_error.insert(sector);
        std::string file = td0_writer::write_td0(raw, 80, 2, 15, options);
        if (c.damaged) {
            // The sector's bytes are stored plain: change one of them, not its check.
            const std::string stored = raw.substr(sector * 512, 512);
            const std::size_t at = file.find(stored);
            ASSERT_NE(at, std::string::npos);
            file[at + 100] = static_cast<char>(file[at + 100] ^ 0x55);
        }
        host_reset();
        critical_errors.clear();
        dos_set_critical_handler(record_critical_error);
        mount("A=" + write_host("BAD" + std::to_string(++n) + ".TD0", file).string());
        int handle = dos_open("A:\\FILE.DAT", dos_read_only);
        ASSERT_GE(handle, 0);
        std::vector<char> buffer(block_bytes);
        EXPECT_EQ(dos_read(handle, buffer), -1);
        ASSERT_EQ(critical_errors.size(), 1u);
        EXPECT_EQ(critical_errors[0], std::make_pair(0, c.error));
        dos_close(handle);
        EXPECT_EQ(read_file("A:\\SUB\\COPY.DAT"), content());
    }
}

TEST_F(Td0Images, UnsoundFilesAreRefused) {
    namespace td0 = media::td0;
    const std::string raw = raw_diskette(f1200);
    td0_writer::Options plain;
    plain.advanced = false;
    const std::string good = td0_writer::write_td0(raw, 80, 2, 15, plain);
    const std::size_t tracks = td0::header_bytes;  // no comment block
    std::string bad_check = good;
    bad_check[td0::header_version] = 20;
    std::string later_volume = good;
    later_volume[td0::header_sequence] = 1;
    std::string old_compression = good;
    old_compression[0] = 't', old_compression[1] = 'd', old_compression[td0::header_version] = 15;
    std::string comment_cut = good;
    comment_cut[td0::header_stepping] = static_cast<char>(td0::comment_present);
    comment_cut = patched_header(comment_cut).substr(0, td0::header_bytes + 6);
    td0_writer::Options with_comment = plain;
    with_comment.comment = "a comment";
    std::string comment_check = td0_writer::write_td0(raw, 80, 2, 15, with_comment);
    {
        const std::size_t at = comment_check.find("a comment");
        ASSERT_NE(at, std::string::npos);
        comment_check[at] = 'A';
    }
    std::string track_check = good;
    track_check[tracks + 3] = static_cast<char>(track_check[tracks + 3] ^ 1);
    std::string big_sectors = good;
    big_sectors[tracks + 4 + 3] = 3;  // 1,024-byte sectors
    std::string short_pattern = good;
    {
        // The first sector of one two-byte pattern (the FAT's free part) told to repeat once.
        const std::string pattern_record = std::string("\x05\x00\x01\x00\x01", 5);
        const std::size_t at = short_pattern.find(pattern_record);
        ASSERT_NE(at, std::string::npos);
        short_pattern[at + 3] = 1;
    }
    std::string track_twice = good;
    {
        // The second track (cylinder 0, head 1) recorded as the first.
        std::size_t at = tracks + 4;
        for (int sector = 0; sector < 15; ++sector)
            at += 6 + 2 + (static_cast<unsigned char>(good[at + 6]) | static_cast<unsigned char>(good[at + 7]) << 8);
        track_twice[at + 2] = 0;
        const std::uint8_t three[3] = {15, 0, 0};
        track_twice[at + 3] = static_cast<char>(media::td0_check(three) & 0xFF);
    }
    // Compressed records that would fill eight diskettes of zeros.
    std::string bomb = good.substr(0, td0::header_bytes);
    bomb[0] = 't', bomb[1] = 'd';
    bomb = patched_header(bomb);
    {
        const std::vector<std::uint8_t> zeros(9 * 1024 * 1024, 0);
        const std::vector<std::uint8_t> packed = media::td0_compress(zeros);
        bomb.append(packed.begin(), packed.end());
    }
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"no header", raw, "no TeleDisk header"},
        {"header check", bad_check, "its TeleDisk header fails its check"},
        {"later volume", patched_header(later_volume), "it is volume 2 of a set of TeleDisk files; give the first"},
        {"old compression", patched_header(old_compression), "its compression is that of TeleDisk before version 2.0"},
        {"cut short", good.substr(0, good.size() - 100), "a sector record is cut short"},
        {"no end", good.substr(0, good.size() - 1), "it ends before its last track"},
        {"comment cut short", comment_cut, "its comment is cut short"},
        {"comment check", comment_check, "its comment fails its check"},
        {"track header check", track_check, "a track header fails its check"},
        {"1,024-byte sectors", big_sectors, "its sectors are not of 512 bytes"},
        {"a pattern that does not fill its sector", short_pattern, "a sector's data does not fill it"},
        {"a track recorded twice", track_twice, "a track is recorded twice"},
        {"77 cylinders", td0_writer::write_td0(raw.substr(0, 77 * 2 * 15 * 512), 77, 2, 15, plain),
         "its geometry (77 cylinders, 2 heads, 15 sectors) is no PC diskette format"},
        {"expands past any diskette", bomb, "its compressed data expands past any diskette"},
    };
    for (const auto& [name, bytes, reason] : cases) {
        SCOPED_TRACE(name);
        const fs::path path = write_host("BAD.TD0", bytes);
        std::string error;
        EXPECT_EQ(machine::mount_drive("A=" + path.string(), error), 2);
        EXPECT_EQ(error, "minstall: --drive A=" + path.string() + ": not a sound TeleDisk diskette image (" + reason + ")");
        EXPECT_FALSE(machine::drive_exists('A'));
    }
}

// In a child process: decodes file with the address space bounded to 64 MiB above what the
// process holds now, and exits with 0 when it gives raw's sectors.
[[noreturn]] void decode_within_bound(const std::string& file, const std::string& raw) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const rlim_t bound = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64 << 20);
    const rlimit limit{bound, bound};
    setrlimit(RLIMIT_AS, &limit);
    std::vector<std::uint8_t> bytes, errors;
    std::string reason;
    const bool decoded =
        media::decode_td0({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}, bytes, errors, reason);
    _exit(decoded && std::string(bytes.begin(), bytes.end()) == raw ? 0 : 1);
}

// A sector read again and again (each reading flagged as a second one) costs no more memory
// than the diskette: the file still decodes as its raw image within a bound far below one
// sector's worth for every reading.
TEST_F(Td0Images, RepeatedReadingsOfASectorAreNotKept) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space bound does not hold under AddressSanitizer";
#endif
    namespace td0 = media::td0;
    const std::string raw = raw_diskette(f160);
    td0_writer::Options plain;
    plain.advanced = false;
    std::string file = td0_writer::write_td0(raw, 40, 1, 8, plain);
    ASSERT_EQ(static_cast<std::uint8_t>(file.back()), td0::end_of_tracks);
    file.pop_back();
    // Tracks of cylinder 0, head 0 holding 254 further readings of its first sector, each
    // unallocated: about 700,000 readings in 4 MiB, 350 MiB were each kept.
    const std::uint8_t three[3] = {254, 0, 0};
    std::string track = {static_cast<char>(254), 0, 0, static_cast<char>(media::td0_check(three) & 0xFF)};
    for (int i = 0; i < 254; ++i)
        track += std::string{0, 0, 1, 2, static_cast<char>(td0::sector_unallocated | td0::sector_duplicate), 0};
    while (file.size() + track.size() < 4 * 1024 * 1024) file += track;
    file += static_cast<char>(td0::end_of_tracks);
    EXPECT_EXIT(decode_within_bound(file, raw), ::testing::ExitedWithCode(0), "");
}

// The compressed stream gives back what went in (followed by what its two bytes of padding
// decode to), for bytes of every kind: none, random, text, long runs, a whole diskette.
TEST(Td0Compression, StreamsGiveBackTheirBytes) {
    std::mt19937 random(7);
    const auto bytes_of = [&](std::size_t n, auto byte) {
        std::vector<std::uint8_t> out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(byte(i));
        return out;
    };
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"none", {}},
        {"one byte", {0x41}},
        {"random", bytes_of(100000, [&](std::size_t) { return random(); })},
        {"text", bytes_of(200000, [](std::size_t i) { return "the quick brown fox "[i % 20]; })},
        {"zeros past the tree's rebuilding", bytes_of(3000000, [](std::size_t) { return 0; })},
        {"runs and noise", bytes_of(1474560, [&](std::size_t i) { return i % 7919 < 3000 ? random() % 3 : 0xF6; })},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> packed = media::td0_compress(bytes);
        std::vector<std::uint8_t> back;
        std::string reason;
        ASSERT_TRUE(media::td0_expand(packed, 8 * 1024 * 1024, back, reason)) << reason;
        ASSERT_GE(back.size(), bytes.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
        if (bytes.size() > 150000) {
            EXPECT_LT(packed.size(), bytes.size() / 2);
        }
    }
}

}  // namespace
