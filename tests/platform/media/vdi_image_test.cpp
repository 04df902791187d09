// VDI images as drive C, fixed and dynamic (made by make-hard-disk and qemu-img): written in
// place, read back and checked by qemu-img, fsck.fat and mtools; a dynamic disk grows by
// blocks at the end of those in use, its map and count kept true, and a dead run is undone
// to the byte; what the program does not take, and headers and maps that lie, are refused
// with one line, the file left as it was.
#include "support/machine_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/host/byte_order.h"
#include "platform/media/image_store.h"
#include "platform/media/journal.h"
#include "platform/media/vdi_format.h"
#include "platform/run/host_setup.h"
#include "support/disk_images.h"

using namespace testing_support;
using testing_support::HardDisk;
namespace f = media::vdi_format;

namespace {

std::uint32_t le32(const std::string& b, std::size_t at) { return byte_order::le32(b, at); }

class VdiImages : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        if (!on_path("qemu-img")) GTEST_SKIP() << "qemu-img is not installed (scripts/install-packages)";
    }
    // A 30 MiB disk from make-hard-disk in a VDI, C holding README.TXT.
    fs::path make(const std::string& format) {
        fs::create_directories(machine_.root() / "from");
        std::ofstream(machine_.root() / "from" / "README.TXT") << "made for a VDI\r\n";
        const fs::path vdi = machine_.root() / (format + ".vdi");
        std::string output;
        EXPECT_EQ(run_program({(fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk").string(), "--output", vdi.string(),
                               "--size", "30", "--format", format, "--from", (machine_.root() / "from").string(), "--force"},
                              output),
                  0)
            << output;
        return vdi;
    }
    // qemu-img check's exit status (0: clean), its report in output.
    static int check(const fs::path& vdi, std::string& output) {
        return run_program({"qemu-img", "check", "-f", "vdi", vdi.string()}, output);
    }
    static std::string disk_of(const fs::path& vdi) {
        std::string output;
        const fs::path raw = vdi.string() + ".raw";
        EXPECT_EQ(run_program({"qemu-img", "convert", "-f", "vdi", "-O", "raw", vdi.string(), raw.string()}, output), 0) << output;
        return read_host_file(raw);
    }
    HardDisk as_raw(const fs::path& vdi) {
        disk_of(vdi);
        return HardDisk{vdi.string() + ".raw", 63 * 512, (61 * 16 * 63 - 63) * 512};
    }
};

TEST_F(VdiImages, FixedAndDynamicAreWrittenInPlace) {
    for (const std::string format : {"vdi-fixed", "vdi-dynamic"}) {
        SCOPED_TRACE(format);
        const fs::path vdi = make(format);
        const std::string before = read_host_file(vdi);
        host_reset();
        mount("C=" + vdi.string());
        EXPECT_EQ(read_dos("C:\\README.TXT"), "made for a VDI\r\n");
        ASSERT_EQ(dos_make_directory("C:\\MIVRA"), 0);
        std::string big_file(5 * 1024 * 1024, 'm');  // across several 1 MiB blocks
        for (std::size_t i = 0; i < big_file.size(); i += 4096) big_file[i] = static_cast<char>('a' + i / 4096 % 26);
        ASSERT_EQ(write_dos("C:\\MIVRA\\DATA.BIN", big_file), static_cast<int>(big_file.size()));
        host_reset();

        const std::string after = read_host_file(vdi);
        EXPECT_FALSE(fs::exists(vdi.string() + ".journal"));
        // The UUID of the last change is new, the image's own the same.
        EXPECT_NE(after.substr(f::modify_uuid_at, f::uuid_bytes), before.substr(f::modify_uuid_at, f::uuid_bytes));
        EXPECT_EQ(after.substr(f::image_uuid_at, f::uuid_bytes), before.substr(f::image_uuid_at, f::uuid_bytes));
        if (format == "vdi-fixed") {
            EXPECT_EQ(after.size(), before.size());
            std::string header = after.substr(0, le32(after, f::data_offset_at));
            header.replace(f::modify_uuid_at, f::uuid_bytes, before.substr(f::modify_uuid_at, f::uuid_bytes));
            EXPECT_EQ(header, before.substr(0, le32(before, f::data_offset_at)))
                << "a fixed image's header and map are as they were, but for that UUID";
        } else {
            // New blocks at the end, each named once, the count the number named.
            const std::uint32_t blocks = le32(after, f::blocks_at), allocated = le32(after, f::allocated_at);
            EXPECT_GE(allocated, le32(before, f::allocated_at) + 5);
            EXPECT_EQ(after.size(), le32(after, f::data_offset_at) + std::uint64_t{allocated} * f::block_bytes);
            std::uint32_t named = 0;
            for (std::uint32_t b = 0; b < blocks; ++b) named += f::allocated(le32(after, le32(after, f::map_offset_at) + 4 * b));
            EXPECT_EQ(named, allocated);
        }
        std::string output;
        EXPECT_EQ(check(vdi, output), 0) << output;
        const HardDisk disk = as_raw(vdi);
        std::string report;
        EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
        EXPECT_EQ(testing_support::get_file(disk, "MIVRA/DATA.BIN"), big_file);
        EXPECT_EQ(testing_support::get_file(disk, "README.TXT"), "made for a VDI\r\n");
    }
}

// A write into blocks of an empty 8 MiB dynamic VDI in a run of its own that ends as told:
// 0 killed before its commit, 1 killed after the seal, 2 failed.
int write_and_end(const fs::path& vdi, std::uint64_t at, const std::vector<std::uint8_t>& change, int end) {
    pid_t child = fork();
    if (child == 0) {
        media::ImageStore store;
        std::string reason;
        if (media::open_file_store(store, vdi.string(), true, reason) != 0 || !store.container ||
            store.container->format_name() != "dynamic VDI")
            _exit(2);
        if (!media::store_write(store, at, change) || !media::store_flush(store)) _exit(3);
        if (end == 1) {
            std::vector<std::uint8_t> frame;
            media::journal::add_commit_frame(store, frame);
            if (pwrite(store.journal_fd, frame.data(), frame.size(), static_cast<off_t>(store.journal_end)) < 0) _exit(4);
        }
        if (end == 2) {
            store.failed = true;
            std::string why;
            if (media::finish_store(store, why) != media::StoreEnd::lost) _exit(5);
        }
        _exit(0);  // dies as a kill leaves it
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A dynamic VDI grows by its new blocks during the run, nothing of its map or count naming
// them until the commit: a run that dies before it leaves a file that qemu-img finds clean
// and reads as the old disk, cut back to its old bytes by the next open; one that dies after
// the seal is finished to the grown file. A run that fails ends it where it was. Bytes past
// the blocks in use (a writer stopped before it named its block) read as zeros in the block
// placed over them.
TEST_F(VdiImages, DynamicDiskGrowsPastItsBlocksAndIsCutBackUnlessCommitted) {
    const fs::path vdi = machine_.root() / "empty.vdi";
    std::string output;
    std::vector<std::uint8_t> change(300000, 0xCD);
    const std::uint64_t at = (3u << 20) + 200000;  // in block 3, after where its first bytes lie
    for (const bool tail : {false, true}) {
        ASSERT_EQ(run_program({"qemu-img", "create", "-q", "-f", "vdi", vdi.string(), "8M"}, output), 0) << output;
        if (tail) write_host_file(vdi, read_host_file(vdi) + std::string(5000, '\x77'));
        const std::string original = read_host_file(vdi);
        for (int end : {0, 1, 2}) {
            SCOPED_TRACE(std::string(tail ? "bytes past its blocks, " : "") +
                         (end == 0 ? "killed before its commit" : end == 1 ? "killed after the seal" : "failed"));
            write_host_file(vdi, original);
            ASSERT_EQ(write_and_end(vdi, at, change, end), 0);
            EXPECT_EQ(check(vdi, output), 0) << output;
            if (end == 2 && !tail) {
                EXPECT_TRUE(read_host_file(vdi) == original);
            } else if (end != 2) {
                EXPECT_GE(fs::file_size(vdi), original.size() + (tail ? 0 : f::block_bytes));
                EXPECT_EQ(disk_of(vdi), std::string(8u << 20, '\0')) << "the old disk";
            }
            media::ImageStore store;
            std::string reason;
            ASSERT_EQ(media::open_file_store(store, vdi.string(), true, reason), 0) << reason;
            EXPECT_FALSE(fs::exists(vdi.string() + ".journal"));
            std::vector<std::uint8_t> back(change.size());
            ASSERT_TRUE(media::store_read(store, at, back));
            media::close_store(store);
            EXPECT_EQ(check(vdi, output), 0) << output;
            if (end == 1) {
                EXPECT_TRUE(back == change);
                std::string expected(8u << 20, '\0');
                std::copy(change.begin(), change.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
                EXPECT_TRUE(disk_of(vdi) == expected) << "the new disk, zeros around the change";
            } else {
                EXPECT_EQ(fs::file_size(vdi), original.size());
                EXPECT_TRUE(back == std::vector<std::uint8_t>(change.size(), 0));
            }
        }
    }
}

// A discarded block (FFFFFFFEh) reads as zeros and takes a new block when written.
TEST_F(VdiImages, DiscardedBlockReadsAsZerosUntilWritten) {
    const fs::path vdi = machine_.root() / "discarded.vdi";
    std::string output;
    ASSERT_EQ(run_program({"qemu-img", "create", "-q", "-f", "vdi", vdi.string(), "8M"}, output), 0) << output;
    std::string bytes = read_host_file(vdi);
    byte_order::put_le32(bytes, le32(bytes, f::map_offset_at) + 4 * 2, f::discarded);
    write_host_file(vdi, bytes);
    const std::vector<std::uint8_t> change(5000, 0x42);
    {
        media::ImageStore store;
        std::string reason, why;
        ASSERT_EQ(media::open_file_store(store, vdi.string(), true, reason), 0) << reason;
        std::vector<std::uint8_t> back(4096, 0xEE);
        ASSERT_TRUE(media::store_read(store, 2u << 20, back));
        EXPECT_TRUE(back == std::vector<std::uint8_t>(4096, 0));
        ASSERT_TRUE(media::store_write(store, (2u << 20) + 100, change));
        EXPECT_EQ(media::finish_store(store, why), media::StoreEnd::kept) << why;
    }
    EXPECT_EQ(check(vdi, output), 0) << output;
    bytes = read_host_file(vdi);
    EXPECT_EQ(le32(bytes, le32(bytes, f::map_offset_at) + 4 * 2), 0u);
    EXPECT_EQ(le32(bytes, f::allocated_at), 1u);
    const std::string disk = disk_of(vdi);
    EXPECT_TRUE(disk.substr((2u << 20) + 100, change.size()) == std::string(change.size(), '\x42'));
    EXPECT_EQ(disk.find_first_not_of('\0', (2u << 20) + 100 + change.size()), std::string::npos);
}

// What the program does not take of the format, and headers and maps that lie: refused at
// --drive with one line that names it; nothing is written.
TEST_F(VdiImages, UnsupportedAndHostileFilesAreRefusedInOneLine) {
    const fs::path vdi = machine_.root() / "disk.vdi", fixed = machine_.root() / "fixed.vdi";
    std::string output;
    // Blocks 0 and 5 allocated, as indexes 0 and 1.
    ASSERT_EQ(run_program({"qemu-img", "create", "-q", "-f", "vdi", vdi.string(), "40M"}, output), 0) << output;
    ASSERT_EQ(run_program({"qemu-io", "-f", "vdi", "-c", "write 0 4k", "-c", "write 5M 4k", vdi.string()}, output), 0) << output;
    ASSERT_EQ(run_program({"qemu-img", "create", "-q", "-f", "vdi", "-o", "static=on", fixed.string(), "8M"}, output), 0) << output;
    const std::string good = read_host_file(vdi), good_fixed = read_host_file(fixed);
    ASSERT_EQ(le32(good, f::allocated_at), 2u);
    const std::size_t map = le32(good, f::map_offset_at);
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        const char* message;
        bool of_fixed = false;
    };
    auto field = [](std::size_t at, std::uint32_t value) { return [=](std::string& b) { byte_order::put_le32(b, at, value); }; };
    const Case cases[] = {
        {"version 1.2", field(f::version_at, 0x00010002), "a VDI of version 1.2, which this program does not read (only 1.1)"},
        {"differencing", field(f::image_type_at, f::type_differencing),
         "a differencing VDI, which needs its parent; convert it to a raw image with qemu-img convert -O raw"},
        {"a parent", field(f::parent_uuid_at + 4, 0x1234),
         "a differencing VDI, which needs its parent; convert it to a raw image with qemu-img convert -O raw"},
        {"image type 9", field(f::image_type_at, 9), "a VDI of an unknown image type (9)"},
        {"header size", field(f::header_size_at, 500), "a VDI whose header has an unknown size (500 bytes)"},
        {"4 KiB sectors", field(f::sector_size_at, 4096), "a VDI of 4096-byte sectors, which this program does not take (only 512)"},
        {"2 MiB blocks", field(f::block_size_at, 2u << 20),
         "a VDI of blocks of 2097152 bytes, which this program does not take (only 1 MiB)"},
        {"extra bytes", field(f::block_extra_at, 512),
         "a VDI of blocks of 1048576 bytes with extra bytes, which this program does not take (only 1 MiB)"},
        {"too few blocks", field(f::blocks_at, 39), "a VDI whose disk size and count of blocks do not agree"},
        {"too many blocks", field(f::blocks_at, 41), "a VDI whose disk size and count of blocks do not agree"},
        {"map off a sector", field(f::map_offset_at, 100), "a VDI whose block map or data area is out of place"},
        {"data over the map", field(f::data_offset_at, 512), "a VDI whose block map or data area is out of place"},
        {"more than 255 GiB",
         [](std::string& b) {
             byte_order::put_le32(b, f::blocks_at, 300000);
             byte_order::put_le32(b, f::data_offset_at, 2u << 20);
             const std::uint64_t disk = std::uint64_t{300000} << 20;
             byte_order::put_le32(b, f::disk_size_at, static_cast<std::uint32_t>(disk));
             byte_order::put_le32(b, f::disk_size_at + 4, static_cast<std::uint32_t>(disk >> 32));
         },
         "a VDI of more than 255 GiB (its block map goes past the file's first MiB), which this program does not take"},
        {"map past the end", [](std::string& b) { b.resize(600); }, "a VDI whose block map is past the end of the file"},
        {"header cut short", [](std::string& b) { b.resize(300); }, "a VDI whose header is cut short"},
        {"block past the end", [](std::string& b) { b.resize(b.size() - 4096); }, "a VDI whose block map points past the end of the file"},
        {"a block twice", field(map + 4 * 7, 1), "a VDI whose block map names one block twice"},
        {"count ahead", field(f::allocated_at, 3), "a VDI whose count of allocated blocks (3) does not match its block map (2)"},
        {"count behind", field(f::allocated_at, 1), "a VDI whose block map names a block past its count of allocated blocks"},
        {"far past its blocks", [](std::string& b) { b.resize(b.size() + (65u << 20)); },
         "a dynamic VDI whose file goes on for more than 64 MiB past its blocks"},
        {"fixed with a hole", field(map + 4 * 3, f::unallocated), "a fixed VDI whose block map leaves blocks unallocated", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.of_fixed ? good_fixed : good;
        c.change(bytes);
        const fs::path& path = c.of_fixed ? fixed : vdi;
        write_host_file(path, bytes);
        std::string error;
        EXPECT_EQ(machine::mount_drive("C=" + path.string(), error), 2);
        EXPECT_NE(error.find(std::string("(") + c.message + ")"), std::string::npos) << error;
        EXPECT_LE(std::count(error.begin(), error.end(), '\n'), 1) << "one line: " << error;
        EXPECT_TRUE(read_host_file(path) == bytes);
        EXPECT_FALSE(fs::exists(path.string() + ".journal"));
    }
}

}  // namespace
