// The FAT rules at their bounds, on volumes made by mkfs.fat and filled by mtools, read
// and changed through the DOS services, and checked back with mtools and fsck.fat: the
// cluster count that makes FAT16, every end-of-chain value, a new directory's cluster, a
// file cut at a cluster boundary, names found in a large folder as it changes.
#include "platform/dos.h"
#include "platform/host/byte_order.h"
#include "platform/run/host_setup.h"
#include "support/machine_fixture.h"

#include "support/disk_images.h"

using namespace testing_support;
using testing_support::HardDisk;

namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& path) { return read_host_file(path); }

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Bytes per cluster of a bare volume.
std::size_t cluster_bytes(const HardDisk& disk) {
    const std::string boot = bytes_of(disk.image).substr(0, 512);
    return byte_order::le16(boot, 11) * static_cast<unsigned char>(boot[13]);
}

// Sets FAT entry n of a bare FAT12 or FAT16 volume, in every FAT copy.
void set_fat(const HardDisk& disk, int fat_bits, std::uint32_t n, std::uint32_t value) {
    std::string b = bytes_of(disk.image);
    const std::size_t reserved = byte_order::le16(b, 14), per_fat = byte_order::le16(b, 22), fats = static_cast<unsigned char>(b[16]);
    for (std::size_t copy = 0; copy < fats; ++copy) {
        const std::size_t fat = (reserved + copy * per_fat) * 512;
        if (fat_bits == 16) {
            byte_order::put_le16(b, fat + 2 * n, value);
        } else {
            const std::size_t at = fat + n + n / 2;
            const std::uint32_t word = byte_order::le16(b, at);
            byte_order::put_le16(b, at, n % 2 ? (word & 0x000F) | (value << 4) : (word & 0xF000) | value);
        }
    }
    write_bytes(disk.image, b);
}

// Text that is not the same in any two clusters.
std::string distinct_text(std::size_t size) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return text;
}

class VolumeRules : public MachineTest {
protected:
    // A bare volume of fat_bits.
    HardDisk bare(int fat_bits) {
        HardDisk disk = testing_support::make_hard_disk(machine_.root() / "hd.img", 8, false, "RULES", fat_bits);
        EXPECT_FALSE(disk.image.empty());
        return disk;
    }
};

// 4,085 clusters is the first count of FAT16 (4,084 the last of FAT12). mkfs.fat makes no
// FAT16 that small, so a slightly bigger one is cut down to it in its boot sector.
TEST_F(VolumeRules, AVolumeOfExactly4085ClustersIsFat16) {
    const fs::path image = machine_.root() / "small.img";
    std::string output;
    ASSERT_EQ(run_program({testing_support::mkfs_fat(), "-F", "16", "-s", "1", "-S", "512", "-R", "1", "-f", "2", "-r",
                           "512", "-C", image.string(), "2100"},
                          output),
              0)
        << output;
    std::string b = bytes_of(image);
    const std::size_t per_fat = byte_order::le16(b, 22);
    const std::size_t sectors = 1 + 2 * per_fat + 32 + 4085;  // boot, two FATs, root, clusters
    byte_order::put_le16(b, 19, static_cast<std::uint32_t>(sectors));
    b.resize(sectors * 512);
    write_bytes(image, b);
    const HardDisk disk{image, 0, b.size()};
    std::string report;
    ASSERT_EQ(testing_support::check_volume(disk, report), 0) << report;
    ASSERT_NE(report.find("/4085 clusters"), std::string::npos) << report;

    const std::string old_text = distinct_text(1500), new_text = distinct_text(2000);
    ASSERT_TRUE(testing_support::put_file(disk, "OLD.TXT", old_text));
    mount("C=" + image.string());
    EXPECT_EQ(read_dos("C:\\OLD.TXT"), old_text);
    EXPECT_EQ(write_dos("C:\\NEW.TXT", new_text), 2000);
    host_reset();  // the end of the run
    EXPECT_EQ(testing_support::get_file(disk, "NEW.TXT"), new_text);
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
}

// Any value from FF8h (FAT12) or FFF8h (FAT16) up ends a chain, as DOS takes them.
TEST_F(VolumeRules, ChainEndsAnywhereInTheirRange) {
    const std::pair<int, std::uint32_t> ends[] = {{12, 0xFF8}, {12, 0xFFB}, {12, 0xFFF},
                                                  {16, 0xFFF8}, {16, 0xFFFC}, {16, 0xFFFF}};
    for (const auto& [fat_bits, end] : ends) {
        SCOPED_TRACE(std::to_string(fat_bits) + ": " + std::to_string(end));
        const HardDisk disk = bare(fat_bits);
        // The first file of a fresh volume holds clusters 2, 3 and 4.
        const std::string text = distinct_text(3 * cluster_bytes(disk));
        ASSERT_TRUE(testing_support::put_file(disk, "A.TXT", text));
        set_fat(disk, fat_bits, 4, end);
        mount("C=" + disk.image.string());
        EXPECT_EQ(read_dos("C:\\A.TXT"), text);
        EXPECT_EQ(write_dos("C:\\B.TXT", "after"), 5);  // a chain that ends is no free space
        host_reset();
        EXPECT_EQ(testing_support::get_file(disk, "A.TXT"), text);
        EXPECT_EQ(testing_support::get_file(disk, "B.TXT"), "after");
    }
}

// A directory made where a deleted file's clusters held old directory entries shows none of
// them: its cluster is zeroed before it is used.
TEST_F(VolumeRules, ANewDirectoryShowsNoGhostEntries) {
    const HardDisk disk = bare(16);
    std::string entries;
    for (int i = 0; i < 64; ++i) {
        std::string entry = "GHOST" + std::to_string(10 + i) + " TXT";
        entry.resize(32, '\0');
        entry[11] = 0x20;  // an empty file: nothing a volume check would refuse
        entries += entry;
    }
    std::string ghosts;
    while (ghosts.size() < 8 * cluster_bytes(disk)) ghosts += entries;
    ASSERT_TRUE(testing_support::put_file(disk, "GHOSTS.DAT", ghosts));
    std::string output;
    ASSERT_EQ(run_program({"mdel", "-i", disk.mtools(), "::GHOSTS.DAT"}, output), 0) << output;
    mount("C=" + disk.image.string());
    ASSERT_EQ(dos_make_directory("C:\\NEW"), 0);
    EXPECT_FALSE(dos_exists("C:\\NEW\\GHOST10.TXT"));
    host_reset();
    EXPECT_EQ(run_program({"mdir", "-i", disk.mtools(), "::NEW"}, output), 0) << output;  // the run kept it
    EXPECT_EQ(testing_support::list_names(disk, "NEW"), std::vector<std::string>{});
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
}

// A file cut to a whole number of clusters keeps its end mark on its last cluster and
// frees the rest: fsck.fat finds no chain without an end and no cluster half-owned.
TEST_F(VolumeRules, AFileCutAtAClusterBoundaryEndsThere) {
    for (const int fat_bits : {12, 16}) {
        const HardDisk probe = bare(fat_bits);
        const std::size_t cluster = cluster_bytes(probe);
        for (const std::size_t cut : {std::size_t{0}, cluster, 2 * cluster, cluster + 1}) {
            SCOPED_TRACE(std::to_string(fat_bits) + ": " + std::to_string(cut));
            const HardDisk disk = bare(fat_bits);
            const std::string text = distinct_text(3 * cluster);
            ASSERT_TRUE(testing_support::put_file(disk, "A.TXT", text));
            mount("C=" + disk.image.string());
            ASSERT_EQ(dos_truncate("C:\\A.TXT", static_cast<std::uint32_t>(cut)), 0);
            EXPECT_EQ(write_dos("C:\\B.TXT", distinct_text(2 * cluster)), static_cast<int>(2 * cluster));
            host_reset();
            EXPECT_EQ(testing_support::get_file(disk, "A.TXT"), text.substr(0, cut));
            EXPECT_EQ(testing_support::get_file(disk, "B.TXT"), distinct_text(2 * cluster));
            std::string report;
            EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
        }
    }
}

// A folder of many clusters, changed file by file: every name is found where it is, a
// deleted one is gone, a freed slot is taken again before the folder grows, and a name that
// two slots hold is the first one's until it is deleted, then the second's.
TEST_F(VolumeRules, ALargeFolderFindsEachNameAsItChanges) {
    for (const int fat_bits : {16, 32}) {
        SCOPED_TRACE(fat_bits);
        const HardDisk disk = testing_support::make_hard_disk(machine_.root() / "hd.img", fat_bits == 32 ? 34 : 8, false,
                                                          "RULES", fat_bits);
        ASSERT_TRUE(testing_support::put_file(disk, "BIG/A.TXT", "first"));
        ASSERT_TRUE(testing_support::put_file(disk, "BIG/B.TXT", "second"));
        std::string b = bytes_of(disk.image);
        const std::size_t second = b.find("B       TXT");
        ASSERT_NE(second, std::string::npos);
        b[second] = 'A';
        write_bytes(disk.image, b);
        mount("C=" + disk.image.string());
        EXPECT_EQ(read_dos("C:\\BIG\\A.TXT"), "first");
        ASSERT_EQ(dos_delete("C:\\BIG\\A.TXT"), 0);
        EXPECT_EQ(read_dos("C:\\BIG\\A.TXT"), "second");
        ASSERT_EQ(dos_delete("C:\\BIG\\A.TXT"), 0);
        EXPECT_FALSE(dos_exists("C:\\BIG\\A.TXT"));

        constexpr int files = 700;  // 22 KiB of slots
        for (int i = 0; i < files; ++i) {
            const std::string n = std::to_string(i);
            ASSERT_EQ(write_dos("C:\\BIG\\F" + n, n), static_cast<int>(n.size())) << i;
        }
        for (int i = 0; i < files; i += 3) ASSERT_EQ(dos_delete("C:\\BIG\\F" + std::to_string(i)), 0) << i;
        for (int i = 1; i < files; i += 9)
            ASSERT_EQ(dos_rename("C:\\BIG\\F" + std::to_string(i), "C:\\BIG\\R" + std::to_string(i)), 0) << i;
        ASSERT_EQ(dos_rename("C:\\BIG\\F2", "C:\\MOVED"), 0);
        DiskFree before;
        ASSERT_EQ(dos_disk_free(3, before), 0);
        for (int i = 0; i < files; i += 3) ASSERT_EQ(write_dos("C:\\BIG\\N" + std::to_string(i), "n"), 1) << i;
        DiskFree after;
        ASSERT_EQ(dos_disk_free(3, after), 0);
        EXPECT_EQ(after.available_clusters + (files + 2) / 3, before.available_clusters);  // no slot cluster added
        std::vector<std::string> expected;
        for (int i = 0; i < files; ++i) {
            const std::string n = std::to_string(i);
            const bool deleted = i % 3 == 0, renamed = i % 9 == 1, moved = i == 2;
            EXPECT_EQ(dos_exists("C:\\BIG\\F" + n), !deleted && !renamed && !moved) << i;
            EXPECT_EQ(dos_exists("C:\\BIG\\R" + n), renamed) << i;
            if (deleted) expected.push_back("N" + n);
            else if (renamed) expected.push_back("R" + n);
            else if (!moved) expected.push_back("F" + n);
            if (renamed) {
                EXPECT_EQ(read_dos("C:\\BIG\\R" + n), n);
            }
        }
        EXPECT_EQ(read_dos("C:\\MOVED"), "2");
        host_reset();
        std::vector<std::string> names = testing_support::list_names(disk, "BIG");
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        std::string report;
        EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
    }
}

}  // namespace
