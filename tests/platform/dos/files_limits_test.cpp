// What a file on a host folder can take: a DOS file ends at 4 GiB - 1 bytes, and a folder
// without limits never fills the host's disk past its reserve; both are met as DOS meets a
// full disk, with a short write.
#include "platform/dos.h"
#include "platform/dos/files.h"
#include "support/machine_fixture.h"
#include "support/small_disk.h"

using namespace testing_support;

namespace {

class FileLimits : public MachineTest {
protected:
    // Drive C on a real file system of bytes; false when it cannot be mounted.
    bool mount_small_disk(std::uint64_t bytes) {
        disk_ = std::make_unique<SmallDisk>(host('C'), bytes);
        if (!disk_->mounted()) return false;
        mount_folder('C');
        return true;
    }
    void TearDown() override {
        MachineTest::TearDown();
        disk_.reset();
    }
    std::unique_ptr<SmallDisk> disk_;
};

TEST_F(FileLimits, AFileEndsAtFourGibibytesLessOneByte) {
    // A file system of 8 GiB holds the sparse file in a few pages.
    if (!mount_small_disk(8ull << 30)) GTEST_SKIP() << "no file system can be mounted here";
    const int handle = dos_create("C:\\BIG.DAT");
    ASSERT_GE(handle, 0);
    ASSERT_EQ(dos::file_seek(handle, 0xFFFFFFF0L, 0), 0xFFFFFFF0L);
    const std::string block(32, 'x');
    EXPECT_EQ(dos_write(handle, block), 15);
    EXPECT_EQ(dos_write(handle, block), 0);
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(fs::file_size(host('C', "BIG.DAT")), 0xFFFFFFFFu);
}

TEST_F(FileLimits, AFolderWithoutLimitsLeavesTheHostItsReserve) {
    constexpr std::uint64_t disk_bytes = 4 << 20;  // its reserve: 1/32, 128 KiB
    constexpr std::uint64_t reserve = disk_bytes / 32;
    if (!mount_small_disk(disk_bytes)) GTEST_SKIP() << "no file system can be mounted here";
    DiskFree info;
    ASSERT_EQ(dos_disk_free(3, info), 0);
    const std::uint64_t reported = static_cast<std::uint64_t>(info.available_clusters) * info.sectors_per_cluster *
                                   info.bytes_per_sector;
    EXPECT_LE(reported, disk_->free_bytes() - reserve);
    const int handle = dos_create("C:\\FILL.DAT");
    ASSERT_GE(handle, 0);
    const std::string block(block_bytes, 'f');
    std::uint64_t written = 0;
    int put = 0;
    while ((put = dos_write(handle, block)) == static_cast<int>(block.size())) written += block.size();
    ASSERT_GE(put, 0);
    written += static_cast<std::uint64_t>(put);
    EXPECT_EQ(dos_write(handle, block), 0);
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(fs::file_size(host('C', "FILL.DAT")), written);
    EXPECT_GE(disk_->free_bytes(), reserve);
    EXPECT_LT(disk_->free_bytes(), reserve + block_bytes);
}

}  // namespace
