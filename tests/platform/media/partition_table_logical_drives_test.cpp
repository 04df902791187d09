// Logical drives of an extended partition: reached with partition=5 and up as Linux numbers
// them, DOS's choice of drive C when no primary is DOS's, chains of extended boot records that
// loop or lead astray, and refusals that name what the disk holds.
#include "support/machine_fixture.h"

#include "platform/host/byte_order.h"
#include "platform/media/partition_table.h"
#include "platform/run/host_setup.h"
#include "support/disk_images.h"

using namespace testing_support;
using testing_support::HardDisk;

namespace {

class LogicalDrives : public MachineTest {
protected:
    fs::path image;
    std::uint32_t extended = 0;        // first sector of the extended partition
    std::vector<std::uint32_t> ebrs;   // sectors of the extended boot records
    std::vector<HardDisk> volumes;     // C, then the logical drives

    // A disk of 64 MiB from make-hard-disk: C, and logical drives 5 and 6 (D and E), each
    // holding WHERE.TXT that names it.
    void SetUp() override {
        MachineTest::SetUp();
        image = machine_.root() / "disk.img";
        const fs::path script = fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk";
        std::string output;
        ASSERT_EQ(testing_support::run_program({script.string(), "--output", image.string(), "--size", "64",
                                                "--logical", "20", "--logical", "30"},
                                               output),
                  0)
            << output;
        const std::string disk = read_host_file(image);
        volumes.push_back({image, 512ull * byte_order::le32(disk, 446 + 8), 512ull * byte_order::le32(disk, 446 + 12)});
        extended = byte_order::le32(disk, 446 + 16 + 8);
        for (std::uint32_t ebr = extended;;) {
            ebrs.push_back(ebr);
            volumes.push_back({image, 512ull * (ebr + byte_order::le32(disk, ebr * 512ull + 446 + 8)),
                               512ull * byte_order::le32(disk, ebr * 512ull + 446 + 12)});
            if (disk[ebr * 512ull + 446 + 16 + 4] == 0) break;
            ebr = extended + byte_order::le32(disk, ebr * 512ull + 446 + 16 + 8);
        }
        ASSERT_EQ(volumes.size(), 3u);
        for (std::size_t i = 0; i < volumes.size(); ++i)
            ASSERT_TRUE(testing_support::put_file(volumes[i], "WHERE.TXT", "drive " + std::to_string(i)));
    }
    std::string where(const std::string& options) {
        host_reset();
        std::string error;
        if (machine::mount_drive("C=" + image.string() + options, error) != 0) return error;
        return read_dos("C:\\WHERE.TXT");
    }
    std::string refusal(const std::string& options) {
        host_reset();
        std::string error;
        EXPECT_EQ(machine::mount_drive("C=" + image.string() + options, error), 2) << options;
        const std::string lead = "not a usable hard-disk image (";
        std::size_t at = error.find(lead);
        return at == std::string::npos ? error : error.substr(at + lead.size(), error.size() - at - lead.size() - 1);
    }
};

TEST_F(LogicalDrives, PartitionFiveAndUpAreTheLogicalDrives) {
    EXPECT_EQ(where(""), "drive 0");
    EXPECT_EQ(where(",partition=1"), "drive 0");
    EXPECT_EQ(where(",partition=5"), "drive 1");
    EXPECT_EQ(where(",partition=6"), "drive 2");
    // Written through partition=6, the logical drive is sound and its neighbours untouched.
    host_reset();
    mount("C=" + image.string() + ",partition=6");
    ASSERT_EQ(write_dos("C:\\NEW.TXT", "on E"), 4);
    host_reset();
    std::string report;
    for (const auto& volume : volumes) EXPECT_EQ(testing_support::check_volume(volume, report), 0) << report;
    EXPECT_EQ(testing_support::get_file(volumes[2], "NEW.TXT"), "on E");
    EXPECT_EQ(testing_support::get_file(volumes[1], "NEW.TXT"), std::nullopt);

    EXPECT_EQ(refusal(",partition=2"),
              "partition 2 is an extended partition whose logical drives are 5 (04h), 6 (04h); name one with "
              "partition=5 and up");
    EXPECT_EQ(refusal(",partition=7"),
              "logical drive 7 is not in the partition table: partition 1 is of type 01h; partition 2 is an "
              "extended partition whose logical drives are 5 (04h), 6 (04h)");
}

// A chain that loops back, links outside the extended partition or holds a drive beyond it
// ends there: the drives before the fault are reached, the fault is named, nothing hangs.
TEST_F(LogicalDrives, BrokenChainsEndWhereTheyBreak) {
    struct Case {
        const char* name;
        void (*damage)(std::string& disk, std::uint32_t extended, const std::vector<std::uint32_t>& ebrs);
        const char* fault;
        bool second_reached;
    };
    const Case cases[] = {
        {"last record links back to the first",
         [](std::string& d, std::uint32_t, const std::vector<std::uint32_t>& e) {
             d[e[1] * 512ull + 446 + 16 + 4] = 0x05;
             byte_order::put_le32(d, e[1] * 512ull + 446 + 16 + 8, 0);
             byte_order::put_le32(d, e[1] * 512ull + 446 + 16 + 12, 1000);
         },
         "its chain of logical drives loops back to sector ", true},
        {"first record links to itself",
         [](std::string& d, std::uint32_t, const std::vector<std::uint32_t>& e) { byte_order::put_le32(d, e[0] * 512ull + 446 + 16 + 8, 0); },
         "its chain of logical drives loops back to sector ", false},
        {"link beyond the extended partition",
         [](std::string& d, std::uint32_t, const std::vector<std::uint32_t>& e) {
             byte_order::put_le32(d, e[0] * 512ull + 446 + 16 + 8, 0x7FFFFFFF);
         },
         "a link of its chain leads outside it", false},
        {"second drive beyond the extended partition",
         [](std::string& d, std::uint32_t, const std::vector<std::uint32_t>& e) {
             byte_order::put_le32(d, e[1] * 512ull + 446 + 12, 0x01000000);
         },
         "logical drive 6 lies outside the extended partition", false},
        {"second record without its mark",
         [](std::string& d, std::uint32_t, const std::vector<std::uint32_t>& e) { d[e[1] * 512ull + 511] = 0; },
         "is not sound", false},
    };
    const std::string original = read_host_file(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string disk = original;
        c.damage(disk, extended, ebrs);
        write_host_file(image, disk);
        EXPECT_EQ(where(",partition=5"), "drive 1");
        if (c.second_reached) {
            EXPECT_EQ(where(",partition=6"), "drive 2");
        }
        const std::string reason = refusal(c.second_reached ? ",partition=7" : ",partition=6");
        EXPECT_NE(reason.find(c.fault), std::string::npos) << reason;
        EXPECT_EQ(read_host_file(image), disk);
    }
}

// Without a primary DOS partition, DOS's first drive is the first logical drive of a DOS type.
TEST_F(LogicalDrives, FirstLogicalDriveWhenNoPrimaryIsDos) {
    std::string disk = read_host_file(image);
    disk[446 + 4] = '\x83';
    write_host_file(image, disk);
    EXPECT_EQ(where(""), "drive 1");
    disk[ebrs[0] * 512ull + 446 + 4] = '\x82';
    write_host_file(image, disk);
    EXPECT_EQ(where(""), "drive 2");
    disk[ebrs[1] * 512ull + 446 + 4] = '\x07';
    write_host_file(image, disk);
    EXPECT_EQ(refusal(""),
              "no FAT partition or logical drive that DOS reads: partition 1 is of type 83h; partition 2 is an extended partition "
              "whose logical drives are 5 (82h), 6 (07h)");
}

}  // namespace
