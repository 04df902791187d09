// VHD images as drive C, fixed and dynamic (made by make-hard-disk through qemu-img): written
// in place, read back by qemu-img, vhdiinfo, fsck.fat and mtools; a dynamic disk grows by
// blocks with its table, bitmaps and footers kept true, and a dead run is undone to the byte;
// other formats are refused by name with how to convert them.
#include "support/machine_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/media/image_store.h"
#include "platform/media/journal.h"
#include "platform/media/vhd.h"
#include "platform/media/vhd_format.h"
#include "platform/run/host_setup.h"
#include "support/disk_images.h"

using namespace testing_support;
using testing_support::HardDisk;
namespace f = media::vhd_format;

namespace {

std::uint64_t big(const std::string& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

class VhdImages : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        if (!on_path("qemu-img")) GTEST_SKIP() << "qemu-img is not installed (scripts/install-packages)";
    }
    // A 30 MiB disk from make-hard-disk in a VHD, C holding README.TXT.
    fs::path make(const std::string& format) {
        fs::create_directories(machine_.root() / "from");
        std::ofstream(machine_.root() / "from" / "README.TXT") << "made for a VHD\r\n";
        const fs::path vhd = machine_.root() / (format + ".vhd");
        std::string output;
        EXPECT_EQ(testing_support::run_program({(fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk").string(),
                                                "--output", vhd.string(), "--size", "30", "--format", format,
                                                "--from", (machine_.root() / "from").string(), "--force"},
                                               output),
                  0)
            << output;
        return vhd;
    }
    // The disk converted to raw by qemu-img, its partition C.
    HardDisk as_raw(const fs::path& vhd) {
        const fs::path raw = vhd.string() + ".raw";
        std::string output;
        EXPECT_EQ(testing_support::run_program({"qemu-img", "convert", "-f", "vpc", "-O", "raw", vhd.string(), raw.string()}, output), 0)
            << output;
        return HardDisk{raw, 63 * 512, (61 * 16 * 63 - 63) * 512};
    }
};

TEST_F(VhdImages, FixedAndDynamicAreWrittenInPlace) {
    for (const std::string format : {"vhd-fixed", "vhd-dynamic"}) {
        SCOPED_TRACE(format);
        const fs::path vhd = make(format);
        const std::string before = read_host_file(vhd);
        host_reset();
        mount("C=" + vhd.string());
        EXPECT_EQ(read_dos("C:\\README.TXT"), "made for a VHD\r\n");
        ASSERT_EQ(dos_make_directory("C:\\MIVRA"), 0);
        std::string big_file(5 * 1024 * 1024, 'm');  // past several 2 MiB blocks of a dynamic disk
        for (std::size_t i = 0; i < big_file.size(); i += 4096) big_file[i] = static_cast<char>('a' + i / 4096 % 26);
        ASSERT_EQ(write_dos("C:\\MIVRA\\DATA.BIN", big_file), static_cast<int>(big_file.size()));
        host_reset();

        const std::string after = read_host_file(vhd);
        EXPECT_FALSE(fs::exists(vhd.string() + ".journal"));
        const std::string footer = after.substr(after.size() - f::footer_bytes);
        EXPECT_EQ(footer, before.substr(before.size() - f::footer_bytes)) << "the footer is the one it was, at the end";
        if (format == "vhd-fixed") {
            EXPECT_EQ(after.size(), before.size());
        } else {
            EXPECT_GT(after.size(), before.size());
            EXPECT_EQ(after.substr(0, f::footer_bytes), footer) << "the footer's copy at the start";
        }
        if (format == "vhd-dynamic") {
            // Every allocated block lies before the footer, its sector bitmap saying all its
            // sectors hold data (a new block reads as zeros until written).
            EXPECT_EQ(testing_support::vhd_fault(vhd), "");
            const std::size_t header = big(after, after.size() - f::footer_bytes + f::footer_data_offset, 8);
            const std::size_t table = big(after, header + f::header_table_offset, 8);
            std::size_t allocated = 0;
            for (std::size_t b = 0; b < big(after, header + f::header_table_entries, 4); ++b)
                allocated += big(after, table + 4 * b, 4) != f::unallocated;
            EXPECT_GE(allocated, 3u);
        }
        std::string output;
        if (on_path("vhdiinfo")) {
            EXPECT_EQ(testing_support::run_program({"vhdiinfo", vhd.string()}, output), 0) << output;
            EXPECT_NE(output.find("Media size"), std::string::npos) << output;
        }
        const HardDisk disk = as_raw(vhd);
        std::string report;
        EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
        EXPECT_EQ(testing_support::get_file(disk, "MIVRA/DATA.BIN"), big_file);
        EXPECT_EQ(testing_support::get_file(disk, "README.TXT"), "made for a VHD\r\n");
    }
}

// A fixed VHD is a raw disk with a footer behind it: the footer is no part of the disk, so a
// volume that claims its sector does not fit, and writing a full disk leaves the footer as it is.
TEST_F(VhdImages, FixedFooterIsNotDiskData) {
    HardDisk bare = testing_support::make_hard_disk(machine_.root() / "bare.img", 8, false);
    const fs::path vhd = machine_.root() / "bare.vhd";
    std::string output;
    ASSERT_EQ(testing_support::run_program({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
                                            "subformat=fixed,force_size=on", bare.image.string(), vhd.string()},
                                           output),
              0)
        << output;
    std::string bytes = read_host_file(vhd);
    ASSERT_EQ(bytes.size(), (8u << 20) + 512);
    const std::string footer = bytes.substr(8u << 20);
    mount("C=" + vhd.string());
    DiskFree space;
    ASSERT_EQ(dos_disk_free(3, space), 0);
    const int free_bytes = static_cast<int>(space.available_clusters * space.sectors_per_cluster * space.bytes_per_sector);
    EXPECT_EQ(write_dos("C:\\FULL.DAT", std::string(free_bytes + 4096, 'f')), free_bytes);
    host_reset();
    EXPECT_EQ(read_host_file(vhd).substr(8u << 20), footer);
    // The boot sector's sector count made one larger: into the footer.
    bytes = read_host_file(vhd);
    const std::uint32_t sectors = static_cast<unsigned char>(bytes[32]) | static_cast<unsigned char>(bytes[33]) << 8 |
                                  static_cast<unsigned char>(bytes[34]) << 16;
    const std::uint32_t more = (sectors ? sectors : (static_cast<unsigned char>(bytes[19]) | static_cast<unsigned char>(bytes[20]) << 8)) + 1;
    bytes[19] = bytes[20] = 0;
    for (int i = 0; i < 4; ++i) bytes[32 + i] = static_cast<char>(more >> (8 * i));
    write_host_file(vhd, bytes);
    std::string error;
    EXPECT_EQ(machine::mount_drive("C=" + vhd.string(), error), 2);
    EXPECT_NE(error.find("(the volume is larger than the room it has in the file)"), std::string::npos) << error;
}

// A dynamic VHD grows by its new blocks during the run, a footer at its end at every moment
// and no entry of its table naming them until the commit: a run that dies before it leaves
// a file that reads as the old disk, cut back to its old bytes by the next open; one that
// dies after the seal is finished to the grown file. A run that fails ends it where it was.
TEST_F(VhdImages, DynamicDiskGrowsPastItsEndAndIsCutBackUnlessCommitted) {
    const fs::path vhd = make("vhd-dynamic");
    const std::string original = read_host_file(vhd);
    std::string output;
    ASSERT_TRUE(testing_support::vhd_to_raw(vhd, vhd.string() + ".old", output)) << output;
    const std::string old_disk = read_host_file(vhd.string() + ".old");
    std::vector<std::uint8_t> change(300000, 0xCD);
    for (int end : {0, 1, 2}) {
        SCOPED_TRACE(end == 0 ? "killed before its commit" : end == 1 ? "killed after the seal" : "failed");
        pid_t child = fork();
        if (child == 0) {
            media::ImageStore store;
            std::string reason;
            if (media::open_file_store(store, vhd.string(), true, reason) != 0 || !store.container || store.container->format_name() != "dynamic VHD") _exit(2);
            if (!media::store_write(store, 20u << 20, change) || !media::store_flush(store)) _exit(3);  // an unallocated block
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
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(testing_support::vhd_fault(vhd), "");
        if (end == 2) {
            EXPECT_TRUE(read_host_file(vhd) == original);
        } else {
            EXPECT_GT(fs::file_size(vhd), original.size());
            ASSERT_TRUE(testing_support::vhd_to_raw(vhd, vhd.string() + ".now", output)) << output;
            EXPECT_TRUE(read_host_file(vhd.string() + ".now") == old_disk) << "the old disk";
        }
        media::ImageStore store;
        std::string reason;
        ASSERT_EQ(media::open_file_store(store, vhd.string(), true, reason), 0) << reason;
        EXPECT_FALSE(fs::exists(vhd.string() + ".journal"));
        std::vector<std::uint8_t> back(change.size());
        ASSERT_TRUE(media::store_read(store, 20u << 20, back));
        EXPECT_EQ(testing_support::vhd_fault(vhd), "");
        if (end == 1) {
            EXPECT_GT(fs::file_size(vhd), original.size());
            EXPECT_TRUE(back == change);
            write_host_file(vhd, original);
        } else {
            EXPECT_TRUE(read_host_file(vhd) == original);
            EXPECT_TRUE(back == std::vector<std::uint8_t>(change.size(), 0));
        }
    }
}

// A dynamic VHD of disk_bytes with blocks of block_bytes, none allocated, made by hand as
// the format describes it: the footer's copy, the dynamic header, the table, the footer.
std::string empty_dynamic_vhd(std::uint64_t disk_bytes, std::uint32_t block_bytes) {
    auto put = [](std::string& b, std::size_t at, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
    };
    auto seal = [](std::string& b, std::size_t at, std::size_t n, std::size_t field) {
        const std::uint32_t sum = f::checksum(reinterpret_cast<const std::uint8_t*>(b.data() + at), n, field);
        for (int i = 0; i < 4; ++i) b[at + field + i] = static_cast<char>(sum >> (24 - 8 * i));
    };
    const std::uint64_t entries = (disk_bytes + block_bytes - 1) / block_bytes;
    const std::size_t table_at = f::footer_bytes + f::header_bytes;
    const std::size_t table_bytes = (entries * 4 + f::sector_bytes - 1) / f::sector_bytes * f::sector_bytes;
    std::string footer(f::footer_bytes, '\0'), header(f::header_bytes, '\0');
    footer.replace(f::footer_cookie, 8, "conectix");
    put(footer, 12, 0x00010000, 4);
    put(footer, f::footer_data_offset, f::footer_bytes, 8);
    footer.replace(28, 4, "win ");  // as Hyper-V makes them: readers go by the current size
    put(footer, 40, disk_bytes, 8);
    put(footer, f::footer_current_size, disk_bytes, 8);
    put(footer, f::footer_disk_type, f::disk_dynamic, 4);
    seal(footer, 0, f::footer_bytes, f::footer_checksum);
    header.replace(f::header_cookie, 8, "cxsparse");
    put(header, 8, ~std::uint64_t{0}, 8);
    put(header, f::header_table_offset, table_at, 8);
    put(header, 24, 0x00010000, 4);
    put(header, f::header_table_entries, entries, 4);
    put(header, f::header_block_size, block_bytes, 4);
    seal(header, 0, f::header_bytes, f::header_checksum);
    return footer + header + std::string(table_bytes, '\xFF') + footer;
}

// Blocks of any size a VHD may have, smaller than the store's 4 KiB blocks too: a write
// across several new ones reads back after the commit, and a run killed before it leaves a
// sound file of the old, empty disk.
TEST_F(VhdImages, NewBlocksOfAnySizeAreSoundAtEveryEnd) {
    for (const std::uint32_t block_bytes : {512u, 2048u, 4096u, 65536u}) {
        SCOPED_TRACE(std::to_string(block_bytes) + "-byte blocks");
        const fs::path vhd = machine_.root() / "small.vhd";
        const std::string empty = empty_dynamic_vhd(1u << 20, block_bytes);
        std::vector<std::uint8_t> change(10000);
        for (std::size_t i = 0; i < change.size(); ++i) change[i] = static_cast<std::uint8_t>(i * 7 + 3);
        for (const bool commit : {false, true}) {
            write_host_file(vhd, empty);
            pid_t child = fork();
            if (child == 0) {
                media::ImageStore store;
                std::string reason, why;
                if (media::open_file_store(store, vhd.string(), true, reason) != 0 || !store.container) _exit(2);
                if (!media::store_write(store, 300000, change) || !media::store_flush(store)) _exit(3);
                if (commit && media::finish_store(store, why) != media::StoreEnd::kept) _exit(4);
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
            EXPECT_EQ(testing_support::vhd_fault(vhd), "");
            // Read back as this program reads it, and for blocks of 4 KiB or more by qemu-img
            // too (it takes a smaller block's bitmap to be no sectors long, where the format
            // pads it to a whole sector).
            const std::vector<std::uint8_t> expected_bytes = commit ? change : std::vector<std::uint8_t>(change.size(), 0);
            {
                media::ImageStore again;
                std::string reason;
                ASSERT_EQ(media::open_file_store(again, vhd.string(), false, reason), 0) << reason;
                std::vector<std::uint8_t> back(change.size());
                ASSERT_TRUE(media::store_read(again, 300000, back));
                EXPECT_TRUE(back == expected_bytes) << (commit ? "committed" : "killed");
            }
            if (block_bytes < 4096) continue;
            std::string output;
            ASSERT_TRUE(testing_support::vhd_to_raw(vhd, vhd.string() + ".raw", output)) << output;
            const std::string disk = read_host_file(vhd.string() + ".raw");
            ASSERT_EQ(disk.size(), 1u << 20);
            const std::string expected = commit ? std::string(change.begin(), change.end()) : std::string(change.size(), '\0');
            EXPECT_TRUE(disk.substr(300000, change.size()) == expected) << (commit ? "committed" : "killed");
            EXPECT_EQ(disk.find_first_not_of('\0', commit ? 300000 + change.size() : 0), std::string::npos);
        }
    }
}

// What qemu-img makes in other formats, and a VHD that needs its parent, refused at --drive
// with one line that names it and the conversion; nothing is written.
TEST_F(VhdImages, OtherFormatsAreRefusedByName) {
    const std::string convert = ", which this program does not read; convert it to a raw image with qemu-img convert -O raw)";
    struct Case {
        const char* format;
        const char* message;
    };
    const Case cases[] = {
        {"vhdx", "(a VHDX image"},
        {"qed", "(a QED image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const fs::path image = machine_.root() / (std::string("disk.") + c.format);
        std::string output, error;
        ASSERT_EQ(testing_support::run_program({"qemu-img", "create", "-q", "-f", c.format, image.string(), "40M"}, output), 0)
            << output;
        const std::string bytes = read_host_file(image);
        EXPECT_EQ(machine::mount_drive("C=" + image.string(), error), 2);
        EXPECT_NE(error.find(c.message + convert), std::string::npos) << error;
        EXPECT_EQ(read_host_file(image), bytes);
    }
    // A differencing VHD: a dynamic one whose footer says so (its checksum made right).
    const fs::path vhd = make("vhd-dynamic");
    std::string bytes = read_host_file(vhd);
    for (std::size_t footer : {std::size_t{0}, bytes.size() - f::footer_bytes}) {
        bytes[footer + f::footer_disk_type + 3] = static_cast<char>(f::disk_differencing);
        const std::uint32_t sum =
            f::checksum(reinterpret_cast<const std::uint8_t*>(bytes.data() + footer), f::footer_bytes, f::footer_checksum);
        for (int i = 0; i < 4; ++i) bytes[footer + f::footer_checksum + i] = static_cast<char>(sum >> (24 - 8 * i));
    }
    write_host_file(vhd, bytes);
    std::string error;
    EXPECT_EQ(machine::mount_drive("C=" + vhd.string(), error), 2);
    EXPECT_NE(error.find("(a differencing VHD, which needs its parent; convert it to a raw image with qemu-img convert -O raw)"),
              std::string::npos)
        << error;
    // A footer whose checksum is wrong, and a dynamic header that lies.
    bytes[bytes.size() - f::footer_bytes + f::footer_disk_type + 3] = static_cast<char>(f::disk_dynamic);
    write_host_file(vhd, bytes);
    EXPECT_EQ(machine::mount_drive("C=" + vhd.string(), error), 2);
    EXPECT_NE(error.find("(a VHD whose footer's checksum is wrong)"), std::string::npos) << error;
    EXPECT_EQ(big(bytes, bytes.size() - f::footer_bytes + f::footer_disk_type, 4), f::disk_dynamic);
}

}  // namespace
