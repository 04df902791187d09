// Writes that the model gathers into larger host writes, and text streams that buffer:
// a disk that fills on the way is met at the same DOS call, with the same byte count, as
// when every write went to the host at once; on a medium limited by free= and on a real
// small file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/run/host_setup.h"
#include "support/machine_fixture.h"
#include "support/small_disk.h"

using namespace testing_support;
using testing_support::SmallDisk;

namespace {

constexpr std::uint64_t small_disk_bytes = 256 * 1024;

std::string pattern(std::size_t length) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(i * 7 % 251);
    return text;
}

// What plain host writes of these sizes give, one after the other, on a new file: the
// count of each, up to the first that is short.
std::vector<int> host_counts(const fs::path& file, const std::vector<std::string>& pieces) {
    std::vector<int> counts;
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return counts;
    for (const auto& piece : pieces) {
        ssize_t n = write(fd, piece.data(), piece.size());
        counts.push_back(static_cast<int>(std::max<ssize_t>(n, 0)));
        if (n != static_cast<ssize_t>(piece.size())) break;
    }
    close(fd);
    fs::remove(file);
    return counts;
}

class GatheredWrites : public MachineTest {
protected:
    // Drive C on a real file system of small_disk_bytes, with the drive options given; false
    // when it cannot be mounted.
    bool mount_small_disk(const std::string& options = "") {
        disk_ = std::make_unique<SmallDisk>(host('C'), small_disk_bytes);
        if (!disk_->mounted()) return false;
        mount_folder('C', options);
        return true;
    }
    void TearDown() override {
        MachineTest::TearDown();
        disk_.reset();
    }
    std::unique_ptr<SmallDisk> disk_;
};

// Blocks as a copy writes them, on a disk that fills in the middle of the copy.
std::vector<std::string> copy_blocks() {
    std::vector<std::string> blocks;
    const std::string data = pattern(12 * block_bytes);
    for (std::size_t at = 0; at < data.size(); at += block_bytes) blocks.push_back(data.substr(at, block_bytes));
    return blocks;
}

// Writes the blocks through one handle: the count of each, up to the first short one and
// the one after it; then the close's result.
std::vector<int> dos_counts(const std::string& path, const std::vector<std::string>& blocks, int& closed) {
    std::vector<int> counts;
    int handle = dos_create(path);
    EXPECT_GE(handle, 0);
    for (const auto& block : blocks) {
        counts.push_back(dos_write(handle, block));
        if (counts.back() != static_cast<int>(block.size())) {
            counts.push_back(dos_write(handle, block));
            break;
        }
    }
    closed = dos_close(handle);
    return counts;
}

TEST_F(GatheredWrites, CopyMeetsALimitedMediumAtTheSameBlock) {
    mount_folder('C', ",free=65536");
    int closed = -1;
    const std::vector<std::string> blocks = copy_blocks();
    EXPECT_EQ(dos_counts("C:\\OUT.DAT", blocks, closed), (std::vector<int>{26624, 26624, 12288, 0}));
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(read_host('C', "OUT.DAT") == pattern(12 * block_bytes).substr(0, 65536));
}

TEST_F(GatheredWrites, CopyMeetsAFullHostDiskAtTheSameBlock) {
    if (!mount_small_disk()) GTEST_SKIP() << "no small file system can be mounted here";
    const std::vector<std::string> blocks = copy_blocks();
    std::vector<int> expected = host_counts(host('C', "REF.DAT"), blocks);
    ASSERT_LT(expected.size(), blocks.size()) << "the disk did not fill";
    expected.push_back(0);  // nothing more fits
    int closed = -1;
    std::vector<int> counts = dos_counts("C:\\OUT.DAT", blocks, closed);
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(closed, 0);
    std::size_t kept = 0;
    for (int count : counts) kept += static_cast<std::size_t>(count);
    EXPECT_TRUE(read_host('C', "OUT.DAT") == pattern(12 * block_bytes).substr(0, kept)) << "what the disk took";
    // Space set aside ahead of the writes is given back at the close.
    EXPECT_EQ(fs::file_size(host('C', "OUT.DAT")), kept);
    fs::remove(host('C', "OUT.DAT"));
    EXPECT_EQ(disk_->free_bytes(), small_disk_bytes);
}

// free= may promise more than the host disk holds: the host disk still fills at the write
// that meets it, never at a later close.
TEST_F(GatheredWrites, CopyMeetsAFullHostDiskBelowAFreeFigure) {
    if (!mount_small_disk(",free=1048576")) GTEST_SKIP() << "no small file system can be mounted here";
    const std::vector<std::string> blocks = copy_blocks();
    std::vector<int> expected = host_counts(host('C', "REF.DAT"), blocks);
    ASSERT_LT(expected.size(), blocks.size()) << "the disk did not fill";
    expected.push_back(0);
    int closed = -1;
    EXPECT_EQ(dos_counts("C:\\OUT.DAT", blocks, closed), expected);
    EXPECT_EQ(closed, 0);
}

TEST_F(GatheredWrites, SpaceSetAsideIsGivenBackAtTheClose) {
    if (!mount_small_disk()) GTEST_SKIP() << "no small file system can be mounted here";
    std::vector<std::string> blocks = copy_blocks();
    blocks.resize(5);
    int closed = -1;
    EXPECT_EQ(dos_counts("C:\\OUT.DAT", blocks, closed), std::vector<int>(5, 26624));
    EXPECT_EQ(closed, 0);
    struct stat status {};
    ASSERT_EQ(stat(host('C', "OUT.DAT").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 5 * 26624);
    EXPECT_LT(status.st_blocks * 512, 5 * 26624 + 8192);
}

// What a handle still open has gathered is on the host for whatever looks at the file by its
// path: its size, another handle reading it.
TEST_F(GatheredWrites, AFileStillOpenIsWholeByItsPath) {
    mount_folder('C');
    const std::string data = pattern(3 * block_bytes);
    int handle = dos_create("C:\\OUT.DAT");
    ASSERT_GE(handle, 0);
    for (std::size_t at = 0; at < data.size(); at += block_bytes)
        ASSERT_EQ(dos_write(handle, data.substr(at, block_bytes)), static_cast<int>(block_bytes));
    std::uint32_t size = 0;
    EXPECT_EQ(dos_file_size("C:\\OUT.DAT", size), 0);
    EXPECT_EQ(size, data.size());
    EXPECT_TRUE(read_dos("C:\\OUT.DAT") == data);
    EXPECT_EQ(dos_close(handle), 0);
}

// Puts lines through a text stream until one fails: how many went through, and the close.
std::size_t puts_until_failure(const std::string& path, const std::string& line, std::size_t most, int& closed) {
    TextFile* file = text_open(path, "w");
    EXPECT_NE(file, nullptr);
    std::size_t done = 0;
    while (done < most && text_puts(line, file) == 0) ++done;
    closed = text_close(file);
    return done;
}

TEST_F(GatheredWrites, TextStreamMeetsAFullDiskAtTheSamePut) {
    const std::string line = "DEVICE=C:\\DOS\\HIMEM.SYS /TESTMEM:OFF\n";  // 38 bytes on disk
    const std::string on_disk = "DEVICE=C:\\DOS\\HIMEM.SYS /TESTMEM:OFF\r\n";
    // free= alone, a small file system, and a small file system below a larger free=.
    for (const char* options : {",free=65536", "", ",free=1048576"}) {
        const bool real_disk = options != std::string(",free=65536");
        SCOPED_TRACE(real_disk ? std::string("small file system") + options : "free=");
        host_reset();
        std::size_t room = 65536;
        if (real_disk) {
            if (!mount_small_disk(options)) continue;
            std::vector<std::string> lines(small_disk_bytes / on_disk.size() + 2, on_disk);
            std::vector<int> counts = host_counts(host('C', "REF.TXT"), lines);
            room = (counts.size() - 1) * on_disk.size() + static_cast<std::size_t>(std::max(counts.back(), 0));
        } else {
            mount_folder('C', options);
        }
        int closed = 0;
        std::size_t done = puts_until_failure("C:\\CONFIG.SYS", line, 100000, closed);
        // Unbuffered, the put that crosses the end of the room is the first to fail.
        EXPECT_EQ(done, room / on_disk.size());
        EXPECT_EQ(closed, -1);
        std::string expected;
        for (std::size_t i = 0; i <= done; ++i) expected += on_disk;
        EXPECT_TRUE(read_host('C', "CONFIG.SYS") == expected.substr(0, room)) << "what the disk took";
        disk_.reset();
    }
}

}  // namespace
