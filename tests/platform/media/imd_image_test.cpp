// ImageDisk diskettes written by the tests from raw images made by mtools: every format,
// interleaved and compressed sectors, deleted-data records and maps read as the raw image
// reads; a sector without data fails through the critical-error handler; files that are
// not sound ImageDisk images are refused.
#include "platform/dos.h"
#include "platform/run/host_setup.h"
#include "support/machine_fixture.h"

#include "support/disk_images.h"

using namespace testing_support;
using testing_support::run_program;

namespace {

class ImdImages : public MachineTest {
protected:
    // A raw diskette image of kilobytes with a label and a few files, made by mtools.
    std::string raw_diskette(int kilobytes) {
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        fs::path image = machine_.root() / ("raw" + std::to_string(kilobytes) + ".img");
        fs::remove(image);
        std::string output;
        EXPECT_EQ(run_program({"mformat", "-i", image.string(), "-C", "-f", std::to_string(kilobytes), "-v", "MV-IMD-1", "::"}, output), 0) << output;
        fs::path source = machine_.root() / "FILE.DAT";
        std::ofstream(source, std::ios::binary) << content();
        EXPECT_EQ(run_program({"mcopy", "-i", image.string(), source.string(), "::FILE.DAT"}, output), 0) << output;
        EXPECT_EQ(run_program({"mmd", "-i", image.string(), "::SUB"}, output), 0) << output;
        EXPECT_EQ(run_program({"mcopy", "-i", image.string(), source.string(), "::SUB/COPY.DAT"}, output), 0) << output;
        std::ifstream in(image, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string content() {
        std::string text(30000, ' ');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i % 251);
        std::fill(text.begin() + 5000, text.begin() + 9000, 'A');  // whole sectors of one value
        return text;
    }
    fs::path write_imd(const std::string& name, const std::string& bytes) {
        fs::path path = machine_.root() / name;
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
};

TEST_F(ImdImages, EveryFormatReadsAsItsRawImage) {
    struct Case {
        int kilobytes, cylinders, sectors;
        testing_support::ImdOptions options;
    };
    testing_support::ImdOptions interleaved;
    interleaved.interleave = 3;
    testing_support::ImdOptions mapped;
    mapped.interleave = 2;
    mapped.maps = true;
    mapped.compress = false;
    testing_support::ImdOptions deleted;
    for (std::size_t s = 0; s < 720; s += 7) deleted.deleted.insert(s);
    const Case cases[] = {{360, 40, 9, interleaved}, {720, 80, 9, mapped}, {1200, 80, 15, deleted}, {1440, 80, 18, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kilobytes);
        host_reset();
        dos_set_critical_handler(record_critical_error);
        const std::string raw = raw_diskette(c.kilobytes);
        mount("B=" + (machine_.root() / ("raw" + std::to_string(c.kilobytes) + ".img")).string());
        fs::path imd = write_imd("DISK.IMD", testing_support::make_imd(raw, c.cylinders, 2, c.sectors, c.options));
        mount("A=" + imd.string());
        EXPECT_EQ(read_file("A:\\FILE.DAT"), content());
        EXPECT_EQ(read_file("A:\\SUB\\COPY.DAT"), content());
        std::string label;
        ASSERT_EQ(dos_find_volume_label('A', label), 0);
        EXPECT_EQ(label, "MV-IMD-1");
        DiskFree from_imd, from_raw;
        ASSERT_EQ(dos_disk_free(1, from_imd), 0);
        ASSERT_EQ(dos_disk_free(2, from_raw), 0);
        EXPECT_EQ(from_imd.total_clusters * from_imd.sectors_per_cluster * from_imd.bytes_per_sector,
                  from_raw.total_clusters * from_raw.sectors_per_cluster * from_raw.bytes_per_sector);
        EXPECT_EQ(from_imd.available_clusters, from_raw.available_clusters);
        // Read-only, as every diskette image.
        EXPECT_EQ(dos_create("A:\\NEW.TXT"), -1);
        ASSERT_FALSE(critical_errors.empty());
        EXPECT_EQ(critical_errors.back(), std::make_pair(0, dos_error_write_protect));
    }
}

// A sector recorded without data is "sector not found"; one recorded with a data error,
// plain or compressed, deleted or not (types 05h to 08h), is a CRC error: both reach the
// program's handler when read, and the other files read on.
TEST_F(ImdImages, SectorsWithoutDataOrWithDataErrorsAreReadErrorsThroughTheHandler) {
    const std::string raw = raw_diskette(1200);
    // FILE.DAT is the first file: its data begins at the first data sector.
    const std::size_t reserved = 1, fats = 2, per_fat = static_cast<unsigned char>(raw[22]), root_sectors = 224 * 32 / 512;
    const std::size_t sector = reserved + fats * per_fat + root_sectors + 3;
    struct Case {
        const char* name;
        bool unavailable, data_error, deleted, compress;
        int error;
    };
    const Case cases[] = {
        {"no data", true, false, false, true, 8},
        {"data error", false, true, false, false, 4},
        {"compressed, data error", false, true, false, true, 4},
        {"deleted, data error", false, true, true, false, 4},
        {"deleted, compressed, data error", false, true, true, true, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ImdOptions options;
        options.compress = c.compress;
        if (c.unavailable) options.unavailable.insert(sector);
        if (c.data_error) options.data_error.insert(sector);
        if (c.deleted) options.deleted.insert(sector);
        host_reset();
        critical_errors.clear();
        dos_set_critical_handler(record_critical_error);
        mount("A=" + write_imd("BAD" + std::to_string(++n) + ".IMD", testing_support::make_imd(raw, 80, 2, 15, options)).string());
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

TEST_F(ImdImages, PartitionOptionIsRefused) {
    const fs::path path = write_imd("GOOD.IMD", testing_support::make_imd(raw_diskette(1200), 80, 2, 15));
    std::string error;
    EXPECT_EQ(machine::mount_drive("A=" + path.string() + ",partition=1", error), 2);
    EXPECT_EQ(error, "minstall: --drive A=" + path.string() + ",partition=1: partition= applies to a hard-disk image only");
    EXPECT_FALSE(machine::drive_exists('A'));
}

TEST_F(ImdImages, UnsoundFilesAreRefused) {
    const std::string raw = raw_diskette(1200);
    const std::string good = testing_support::make_imd(raw, 80, 2, 15);
    const std::size_t tracks = good.find('\x1a') + 1;
    std::string duplicate = good;
    duplicate[tracks + 6] = duplicate[tracks + 5];  // two sectors of a track with one number
    std::string small_sectors = good;
    small_sectors[tracks + 4] = 1;  // 256-byte sectors
    std::string unknown_record = good;
    unknown_record[tracks + 5 + 15] = 9;
    // The second track recorded with the first one's cylinder and head.
    std::string track_twice = good;
    {
        std::size_t at = tracks + 5 + 15;
        for (int sector = 0; sector < 15; ++sector) {
            const int type = static_cast<unsigned char>(good[at]);
            at += type == 0 ? 1 : type % 2 == 0 ? 2 : 513;
        }
        track_twice[at + 1] = good[tracks + 1];
        track_twice[at + 2] = good[tracks + 2];
    }
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no header", raw},
        {"no comment end", "IMD 1.18: 01/02/1990\r\nno end"},
        {"cut short", good.substr(0, good.size() - 100)},
        {"77 cylinders", testing_support::make_imd(raw.substr(0, 77 * 2 * 15 * 512), 77, 2, 15)},
        {"one head", testing_support::make_imd(raw.substr(0, 80 * 15 * 512), 80, 1, 15)},
        {"sector numbered twice", duplicate},
        {"a track recorded twice", track_twice},
        {"256-byte sectors", small_sectors},
        {"unknown record type", unknown_record},
        {"not even a FAT diskette", testing_support::make_imd(std::string(raw.size(), '\xF6'), 80, 2, 15)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        fs::path path = write_imd("BAD.IMD", bytes);
        std::string error;
        EXPECT_EQ(machine::mount_drive("A=" + path.string(), error), 2);
        EXPECT_EQ(error.rfind("minstall: --drive A=" + path.string() + ": not a sound ImageDisk diskette image (", 0), 0u)
            << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_FALSE(machine::drive_exists('A'));
        if (name == "a track recorded twice") {
            EXPECT_NE(error.find("a track is recorded twice"), std::string::npos) << error;
        }
    }
}

}  // namespace
