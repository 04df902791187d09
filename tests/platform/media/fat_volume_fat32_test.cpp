// FAT32 volumes made by mkfs.fat -F 32, as DOS 7.1 leaves them after a run: the upper four
// bits of FAT entries kept, the root a growing chain, FSInfo true, the backup boot sector and
// every FAT copy alike (fsck.fat -n holds the last three against the volume), the space
// clamped as DOS 7.1 reports it, and FAT32 boot sectors that lie refused.
#include "platform/dos.h"
#include "platform/run/host_setup.h"
#include "support/machine_fixture.h"

#include "support/disk_images.h"

using namespace testing_support;
using testing_support::HardDisk;

namespace {

std::uint32_t get(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Where a FAT32 volume keeps things, read from its boot sector.
struct Fat32 {
    std::size_t boot = 0, fat = 0, fat_bytes = 0, fsinfo = 0, backup = 0;
    std::uint32_t fats = 0, root = 0;
    explicit Fat32(const std::string& b, std::size_t at) : boot(at) {
        const std::size_t sector = get(b, at + 11, 2);
        fat = at + get(b, at + 14, 2) * sector;
        fat_bytes = get(b, at + 36, 4) * sector;
        fats = static_cast<unsigned char>(b[at + 16]);
        root = get(b, at + 44, 4);
        fsinfo = at + get(b, at + 48, 2) * sector;
        backup = at + get(b, at + 50, 2) * sector;
    }
    std::uint32_t entry(const std::string& b, std::uint32_t n, std::uint32_t copy = 0) const {
        return get(b, fat + copy * fat_bytes + 4 * n, 4);
    }
    void set_entry(std::string& b, std::uint32_t n, std::uint32_t value) const {
        for (std::uint32_t copy = 0; copy < fats; ++copy) put32(b, fat + copy * fat_bytes + 4 * n, value);
    }
};

class Fat32Volumes : public MachineTest {
protected:
    HardDisk make(int mebibytes = 40) {
        HardDisk disk = testing_support::make_hard_disk(machine_.root() / "fat32.img", mebibytes, true, "MIVRA-32", 32);
        EXPECT_FALSE(disk.image.empty());
        return disk;
    }
};

TEST_F(Fat32Volumes, RunLeavesTheVolumeAsDos71Would) {
    HardDisk disk = make();
    ASSERT_TRUE(testing_support::put_file(disk, "KEEP.TXT", std::string(3000, 'k')));  // clusters 3 to 8
    std::string bytes = read_host_file(disk.image);
    const Fat32 v(bytes, disk.offset);
    ASSERT_EQ(v.root, 2u);
    // Bits 28-31 are not DOS's: whatever it finds there stays, in entries it changes or not.
    v.set_entry(bytes, v.root, v.entry(bytes, v.root) | 0xA0000000);
    v.set_entry(bytes, 3, v.entry(bytes, 3) | 0x50000000);
    put32(bytes, v.fsinfo + 488, 0xFFFFFFFF);  // free count unknown
    write_host_file(disk.image, bytes);

    mount("C=" + disk.image.string());
    // Forty files in the root: with clusters of 512 bytes its chain grows past one cluster.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(write_dos("C:\\ROOT" + std::to_string(i) + ".TXT", std::string(100 + i, 'r')), 100 + i) << i;
    ASSERT_EQ(dos_make_directory("C:\\MIVRA"), 0);
    ASSERT_EQ(write_dos("C:\\MIVRA\\BIG.DAT", std::string(200000, 'b')), 200000);
    ASSERT_EQ(dos_delete("C:\\ROOT7.TXT"), 0);
    EXPECT_EQ(read_dos("C:\\KEEP.TXT"), std::string(3000, 'k'));
    host_reset();

    const std::string after = read_host_file(disk.image);
    EXPECT_EQ(v.entry(after, v.root) & 0xF0000000, 0xA0000000u);
    EXPECT_NE(v.entry(after, v.root) & 0x0FFFFFFF, 0x0FFFFFFFu) << "the root's chain has grown";
    EXPECT_EQ(v.entry(after, 3), v.entry(bytes, 3));
    for (std::uint32_t n = 0; n < v.fat_bytes / 4; ++n) ASSERT_EQ(v.entry(after, n, 1), v.entry(after, n)) << n;
    EXPECT_EQ(after.substr(v.backup, 512), after.substr(v.boot, 512));
    const std::uint32_t hint = get(after, v.fsinfo + 492, 4);
    EXPECT_TRUE(hint >= 2 && hint < 0x0FFFFFF0) << hint;
    EXPECT_NE(get(after, v.fsinfo + 488, 4), 0xFFFFFFFFu);
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;  // free count, FATs, backup
    EXPECT_EQ(testing_support::get_file(disk, "ROOT39.TXT"), std::string(139, 'r'));
    EXPECT_EQ(testing_support::get_file(disk, "ROOT7.TXT"), std::nullopt);
    EXPECT_EQ(testing_support::get_file(disk, "MIVRA/BIG.DAT"), std::string(200000, 'b'));
}

// A FAT32 drive above 2 GiB: DOS 7.1 reports 65,535 clusters of 32 KiB at most, free and total.
TEST_F(Fat32Volumes, SpaceIsClampedAsDos71ReportsIt) {
    HardDisk disk = make(3000);
    mount("C=" + disk.image.string());
    DiskFree space;
    ASSERT_EQ(dos_disk_free(3, space), 0);
    const std::uint64_t unit = std::uint64_t{space.sectors_per_cluster} * space.bytes_per_sector;
    EXPECT_EQ(space.total_clusters * unit, 2147450880u);
    EXPECT_EQ(space.available_clusters * unit, 2147450880u);
    EXPECT_EQ(unit, 4096u);  // the real cluster, for the program's rounding of file sizes
}

TEST_F(Fat32Volumes, BootSectorsThatLieAreRefused) {
    HardDisk disk = make();
    const std::string original = read_host_file(disk.image);
    const Fat32 v(original, disk.offset);
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        int bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"one FAT active", v.boot + 40, 0x0080, 2, "its FAT copies are not kept alike (FAT32 mirroring is off)"},
        {"version 1", v.boot + 42, 0x0001, 2, "its FAT32 boot sector holds impossible values"},
        {"root cluster outside", v.boot + 44, 0x0FFFFFF0, 4, "its root directory's cluster lies outside the volume"},
        {"too few clusters", v.boot + 13, 64, 1, "its cluster count does not fit FAT32"},
        {"FAT too small", v.boot + 36, 8, 4, "its FAT is too small for its clusters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = original;
        for (int i = 0; i < c.bytes; ++i) bytes[c.at + i] = static_cast<char>(c.value >> (8 * i));
        write_host_file(disk.image, bytes);
        host_reset();
        std::string error;
        EXPECT_EQ(machine::mount_drive("C=" + disk.image.string(), error), 2);
        EXPECT_NE(error.find(std::string("(") + c.reason + ")"), std::string::npos) << error;
        EXPECT_EQ(read_host_file(disk.image), bytes);
    }
}

}  // namespace
