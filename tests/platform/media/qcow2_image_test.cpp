// qcow2 images as drive C (made by make-hard-disk and qemu-img): written in place with
// clusters of 512 bytes to 2 MiB, versions 2 and 3, read back by qemu-img check, fsck.fat and
// mtools; compressed clusters and clusters that read as zeros read and written over into new
// clusters; a dead run cut back to the byte; what this program does not keep, and headers
// and tables that lie, refused in one line with the file left as it was.
#include "support/machine_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/dos.h"
#include "platform/media/image_store.h"
#include "platform/media/qcow2_format.h"
#include "platform/media/journal.h"
#include "support/disk_images.h"

using namespace testing_support;
using testing_support::HardDisk;
namespace f = media::qcow2_format;

namespace {

std::uint64_t big(const std::string& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}
void put_big(std::string& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}

class Qcow2Images : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        if (!on_path("qemu-img")) GTEST_SKIP() << "qemu-img is not installed (scripts/install-packages)";
    }
    // A 30 MiB disk from make-hard-disk, C holding README.TXT, made a qcow2 by qemu-img
    // convert with these options.
    fs::path make(const std::vector<std::string>& options) {
        fs::create_directories(machine_.root() / "from");
        std::ofstream(machine_.root() / "from" / "README.TXT") << "made for a qcow2\r\n";
        const fs::path raw = machine_.root() / "disk.img", image = machine_.root() / "disk.qcow2";
        std::string output;
        EXPECT_EQ(run_program({(fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk").string(), "--output", raw.string(),
                               "--size", "30", "--from", (machine_.root() / "from").string(), "--force"},
                              output),
                  0)
            << output;
        std::vector<std::string> argv = {"qemu-img", "convert", "-f", "raw", "-O", "qcow2"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {raw.string(), image.string()});
        fs::remove(image);
        EXPECT_EQ(run_program(argv, output), 0) << output;
        return image;
    }
    // qemu-img check's status (0 clean, 3 leaks only, 2 errors) and its report.
    static int check(const fs::path& image, std::string& report) { return run_program({"qemu-img", "check", image.string()}, report); }
    // The disk converted to raw by qemu-img, its partition C.
    static HardDisk as_raw(const fs::path& image) {
        const fs::path raw = image.string() + ".raw";
        std::string output;
        fs::remove(raw);
        EXPECT_EQ(run_program({"qemu-img", "convert", "-f", "qcow2", "-O", "raw", image.string(), raw.string()}, output), 0) << output;
        return HardDisk{raw, 63 * 512, (61 * 16 * 63 - 63) * 512};
    }
    // A store's write at offset, committed (or not) by a process that then dies as a kill
    // leaves it: its exit status (0 when all went as asked).
    static int write_in_child(const fs::path& image, std::uint64_t offset, const std::vector<std::uint8_t>& change, int end) {
        pid_t child = fork();
        if (child == 0) {
            media::ImageStore store;
            std::string reason, why;
            if (media::open_file_store(store, image.string(), true, reason) != 0 || !store.container) _exit(2);
            if (!media::store_write(store, offset, change) || !media::store_flush(store)) _exit(3);
            if (end == 1) {
                std::vector<std::uint8_t> frame;
                media::journal::add_commit_frame(store, frame);
                if (pwrite(store.journal_fd, frame.data(), frame.size(), static_cast<off_t>(store.journal_end)) < 0) _exit(4);
            }
            if (end == 2) {
                store.failed = true;
                if (media::finish_store(store, why) != media::StoreEnd::lost) _exit(5);
            }
            if (end == 3 && media::finish_store(store, why) != media::StoreEnd::kept) _exit(6);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    }
    // The disk's bytes at offset as a store opened on the file reads them (writable: a
    // journal left beside it settled first).
    static std::vector<std::uint8_t> read_store(const fs::path& image, std::uint64_t offset, std::size_t bytes, bool writable = false) {
        media::ImageStore store;
        std::string reason;
        EXPECT_EQ(media::open_file_store(store, image.string(), writable, reason), 0) << reason;
        std::vector<std::uint8_t> back(bytes);
        EXPECT_TRUE(media::store_read(store, offset, back));
        return back;
    }
};

TEST_F(Qcow2Images, ClustersOfEverySizeAreWrittenInPlace) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-o", "compat=0.10"}, {"-o", "cluster_size=512"},
                                                    {"-o", "cluster_size=2M"}, {"-o", "cluster_size=2k,refcount_bits=4"}}) {
        SCOPED_TRACE(options.empty() ? "default" : options.back());
        const fs::path image = make(options);
        const std::uintmax_t before = fs::file_size(image);
        std::string listed;
        ASSERT_EQ(run_program({MINSTALL_BINARY, "--drive", "C=" + image.string(), "--list-drives"}, listed), 0) << listed;
        EXPECT_NE(listed.find(image.string() + (options.size() == 2 && options[1] == "compat=0.10" ? " (qcow2 version 2)" : " (qcow2 version 3)")),
                  std::string::npos)
            << listed;
        host_reset();
        mount("C=" + image.string());
        EXPECT_EQ(read_dos("C:\\README.TXT"), "made for a qcow2\r\n");
        ASSERT_EQ(dos_make_directory("C:\\MIVRA"), 0);
        std::string big_file(5 * 1024 * 1024, 'm');  // past several 2 MiB clusters
        for (std::size_t i = 0; i < big_file.size(); i += 512) big_file[i] = static_cast<char>('a' + i / 512 % 26);
        ASSERT_EQ(write_dos("C:\\MIVRA\\DATA.BIN", big_file), static_cast<int>(big_file.size()));
        host_reset();
        EXPECT_FALSE(fs::exists(image.string() + ".journal"));
        EXPECT_GT(fs::file_size(image), before);
        std::string report;
        EXPECT_EQ(check(image, report), 0) << report;
        const HardDisk disk = as_raw(image);
        EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
        EXPECT_EQ(testing_support::get_file(disk, "MIVRA/DATA.BIN"), big_file);
        EXPECT_EQ(testing_support::get_file(disk, "README.TXT"), "made for a qcow2\r\n");
    }
}

// DOSBox-X mounts qcow2 disks with imgmount: its configuration's drive C is the qcow2's disk.
TEST_F(Qcow2Images, ADosboxXConfigurationMountsAQcow2) {
    const fs::path image = make({});
    const fs::path conf = machine_.root() / "dosbox-x.conf";
    std::ofstream(conf) << "# This is the configuration file for DOSBox-X 2024.03.01.\n[autoexec]\nimgmount c \"" << image.string()
                        << "\" -t hdd\n";
    std::string listed;
    ASSERT_EQ(run_program({MINSTALL_BINARY, "--dosbox-conf", conf.string(), "--list-drives"}, listed), 0) << listed;
    EXPECT_NE(listed.find("DOS-HD"), std::string::npos) << listed;
    EXPECT_NE(listed.find(image.string() + " (qcow2 version 3)"), std::string::npos) << listed;
}

// Compressed clusters read as what they hold; a write into one goes to a new cluster that
// holds the rest of its bytes too, and the old one is given back (no leak). Clusters that
// read as zeros (version 3), with a cluster of their own or none, read so, and a write to
// one allocates. The header's autoclear bits go at the first write.
TEST_F(Qcow2Images, CompressedAndZeroClustersAreReadAndWrittenOver) {
    const fs::path raw = machine_.root() / "pattern.img", image = machine_.root() / "pattern.qcow2";
    std::string pattern(1u << 20, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>("qcow2 compressed "[i % 17] + i / 65536);
    write_host_file(raw, pattern);
    std::string output;
    ASSERT_EQ(run_program({"qemu-img", "convert", "-c", "-f", "raw", "-O", "qcow2", raw.string(), image.string()}, output), 0) << output;
    // Clusters 4 and 5 made to read as zeros: 4 keeping its cluster (its data zeroed through
    // qemu-io), 5 without one.
    ASSERT_EQ(run_program({"qemu-io", "-f", "qcow2", "-c", "write -z 262144 65536", "-c", "write -z -u 327680 65536", image.string()}, output),
              0)
        << output;
    std::string bytes = read_host_file(image);
    put_big(bytes, f::header_autoclear, 0x8000000000000001ull, 8);  // bitmaps kept, and a bit no one knows
    write_host_file(image, bytes);
    std::string expected = pattern;
    std::fill(expected.begin() + 262144, expected.begin() + 393216, '\0');
    {
        const std::vector<std::uint8_t> back = read_store(image, 0, pattern.size());
        EXPECT_TRUE(std::string(back.begin(), back.end()) == expected);
    }
    std::vector<std::uint8_t> change(70000, 0xC5);  // across clusters 1 and 2, and into 5
    ASSERT_EQ(write_in_child(image, 100000, change, 3), 0);
    std::vector<std::uint8_t> zero_write(1000, 0x5A);
    ASSERT_EQ(write_in_child(image, 262144 + 5000, zero_write, 3), 0);
    ASSERT_EQ(write_in_child(image, 327680 + 100, zero_write, 3), 0);
    std::copy(change.begin(), change.end(), expected.begin() + 100000);
    std::copy(zero_write.begin(), zero_write.end(), expected.begin() + 262144 + 5000);
    std::copy(zero_write.begin(), zero_write.end(), expected.begin() + 327680 + 100);
    std::string report;
    EXPECT_EQ(check(image, report), 0) << report;
    EXPECT_EQ(big(read_host_file(image), f::header_autoclear, 8), 0u);
    const fs::path back = machine_.root() / "back.img";
    ASSERT_EQ(run_program({"qemu-img", "convert", "-f", "qcow2", "-O", "raw", image.string(), back.string()}, output), 0) << output;
    EXPECT_TRUE(read_host_file(back) == expected);
}

// A run grows the file by its new clusters, and no table names them until the commit: a
// run that dies before it leaves a file that reads as the old disk, cut back to its old
// bytes by the next open; one that dies after the seal is finished to the grown file. A run
// that fails cuts the file back itself.
TEST_F(Qcow2Images, ADeadRunIsCutBackUnlessCommitted) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-o", "cluster_size=512"}}) {
        const fs::path image = make(options);
        const std::string original = read_host_file(image);
        const HardDisk old_disk = as_raw(image);
        const std::string old_bytes = read_host_file(old_disk.image);
        std::vector<std::uint8_t> change(300000, 0xCD);
        for (int end : {0, 1, 2}) {
            SCOPED_TRACE((options.empty() ? "64 KiB clusters, " : "512-byte clusters, ") +
                         std::string(end == 0 ? "killed before its commit" : end == 1 ? "killed after the seal" : "failed"));
            ASSERT_EQ(write_in_child(image, 20u << 20, change, end), 0);  // clusters never written
            std::string report;
            EXPECT_EQ(check(image, report), 0) << report;
            if (end == 2) {
                EXPECT_TRUE(read_host_file(image) == original);
            } else {
                EXPECT_GT(fs::file_size(image), original.size());
                EXPECT_TRUE(read_host_file(as_raw(image).image) == old_bytes) << "the old disk";
            }
            const std::vector<std::uint8_t> back = read_store(image, 20u << 20, change.size(), true);
            EXPECT_FALSE(fs::exists(image.string() + ".journal"));
            EXPECT_EQ(check(image, report), 0) << report;
            if (end == 1) {
                EXPECT_TRUE(back == change);
                write_host_file(image, original);
            } else {
                EXPECT_TRUE(read_host_file(image) == original);
                EXPECT_TRUE(back == std::vector<std::uint8_t>(change.size(), 0));
            }
        }
    }
}

// Clusters past what the refcount table counts (512-byte clusters: a table of one cluster
// counts 8 MiB of the file): the run makes a table twice as large past the end, named by the
// header at the commit, and gives the old one's clusters back; killed before its commit, it
// leaves the file as it was once cut back.
TEST_F(Qcow2Images, TheRefcountTableGrowsWhenTheFileOutgrowsIt) {
    const fs::path image = machine_.root() / "small-clusters.qcow2";
    std::string output;
    ASSERT_EQ(run_program({"qemu-img", "create", "-q", "-f", "qcow2", "-o", "cluster_size=512", image.string(), "64M"}, output), 0) << output;
    const std::string original = read_host_file(image);
    ASSERT_EQ(big(original, f::header_refcount_clusters, 4), 1u);
    std::vector<std::uint8_t> change(12u << 20);
    for (std::size_t i = 0; i < change.size(); ++i) change[i] = static_cast<std::uint8_t>(i / 512 * 7 + i);
    for (const int end : {0, 3}) {
        SCOPED_TRACE(end == 0 ? "killed before its commit" : "committed");
        write_host_file(image, original);
        ASSERT_EQ(write_in_child(image, 1u << 20, change, end), 0);
        std::string report;
        EXPECT_EQ(check(image, report), 0) << report;
        const std::vector<std::uint8_t> back = read_store(image, 1u << 20, change.size(), true);
        EXPECT_TRUE(back == (end == 3 ? change : std::vector<std::uint8_t>(change.size(), 0)));
        EXPECT_EQ(check(image, report), 0) << report;
        const std::string now = read_host_file(image);
        if (end == 0) {
            EXPECT_TRUE(now == original);
        } else {
            EXPECT_GE(big(now, f::header_refcount_clusters, 4), 2u);
            EXPECT_NE(big(now, f::header_refcount_offset, 8), big(original, f::header_refcount_offset, 8));
        }
    }
}

// What this program does not keep of the format, and headers and tables that lie: refused
// at --drive in one line that names it, the file left as it was.
TEST_F(Qcow2Images, UnreadAndHostileImagesAreRefusedInOneLine) {
    const fs::path image = make({});
    const std::string good = read_host_file(image);
    const std::uint64_t l1_at = big(good, f::header_l1_offset, 8), refcount_at = big(good, f::header_refcount_offset, 8);
    const std::uint64_t l2_at = big(good, l1_at, 8) & f::offset_mask;
    const std::uint64_t first_data = big(good, l2_at, 8);
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"version 4", [](std::string& b) { put_big(b, f::header_version, 4, 4); }, "a qcow2 of version 4, which this program does not read"},
        {"backing file", [](std::string& b) { put_big(b, f::header_backing_offset, 0x1000, 8); },
         "a qcow2 with a backing file, which it needs; convert it to a raw image with qemu-img convert -O raw"},
        {"encrypted", [](std::string& b) { put_big(b, f::header_crypt_method, 2, 4); }, "an encrypted qcow2, which this program does not read"},
        {"snapshots", [](std::string& b) { put_big(b, f::header_snapshots, 1, 4); },
         "a qcow2 with internal snapshots, which this program does not keep; delete them with qemu-img snapshot -d"},
        {"dirty", [](std::string& b) { put_big(b, f::header_incompatible, f::incompatible_dirty, 8); },
         "a qcow2 whose refcounts are not up to date; run qemu-img check -r all"},
        {"corrupt", [](std::string& b) { put_big(b, f::header_incompatible, f::incompatible_corrupt, 8); },
         "a qcow2 marked corrupt; run qemu-img check -r all"},
        {"external data", [](std::string& b) { put_big(b, f::header_incompatible, f::incompatible_data_file, 8); },
         "a qcow2 whose data is in an external file, which this program does not read"},
        {"extended L2", [](std::string& b) { put_big(b, f::header_incompatible, f::incompatible_extended_l2, 8); },
         "a qcow2 with extended L2 entries, which this program does not read"},
        {"unknown feature", [](std::string& b) { put_big(b, f::header_incompatible, 1u << 9, 8); },
         "a qcow2 with an incompatible feature this program does not know (bit 9)"},
        {"compression method",
         [](std::string& b) {
             put_big(b, f::header_incompatible, f::incompatible_compression, 8);
             b[f::header_compression_type] = 2;
         },
         "a qcow2 compressed by an unknown method (2)"},
        {"cluster bits", [](std::string& b) { put_big(b, f::header_cluster_bits, 31, 4); }, "a qcow2 whose header holds impossible values"},
        {"a disk of too many clusters", [](std::string& b) { put_big(b, f::header_size, std::uint64_t{1} << 40, 8); },
         "a qcow2 of more clusters than this program maps (16777216); convert it with larger clusters (qemu-img convert -O qcow2 -o cluster_size=64k)"},
        {"L1 table past the end", [](std::string& b) { put_big(b, f::header_l1_offset, 1u << 30, 8); }, "a qcow2 whose tables lie outside the file"},
        {"refcount table past the end", [](std::string& b) { put_big(b, f::header_refcount_offset, 1u << 30, 8); },
         "a qcow2 whose tables lie outside the file"},
        {"L2 entry past the end", [&](std::string& b) { put_big(b, l2_at, (std::uint64_t{1} << 40) | f::entry_copied, 8); },
         "a qcow2 whose tables point outside the file"},
        {"two entries, one cluster", [&](std::string& b) { put_big(b, l2_at + 8, first_data, 8); }, "a qcow2 whose clusters overlap"},
        {"an L2 table that is the L1 table", [&](std::string& b) { put_big(b, l1_at, l1_at | f::entry_copied, 8); },
         "a qcow2 whose clusters overlap"},
        {"reserved bits", [&](std::string& b) { put_big(b, l2_at, first_data | 2, 8); }, "a qcow2 whose tables hold reserved bits"},
        {"a cluster in use counted 0", [&](std::string& b) { put_big(b, big(b, refcount_at, 8) + 2 * ((first_data & f::offset_mask) >> 16), 0, 2); },
         "a qcow2 whose refcounts are not up to date; run qemu-img check -r all"},
        {"header cut short", [](std::string& b) { b.resize(64); }, "a qcow2 whose header is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.change(bytes);
        write_host_file(image, bytes);
        std::string error;
        EXPECT_EQ(machine::mount_drive("C=" + image.string(), error), 2);
        EXPECT_NE(error.find(std::string("(") + c.message + ")"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        EXPECT_TRUE(read_host_file(image) == bytes);
        EXPECT_FALSE(fs::exists(image.string() + ".journal"));
    }
}

}  // namespace
