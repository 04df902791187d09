// VMDK disks as drive C: monolithic sparse and flat ones (made by make-hard-disk through
// qemu-img, and sparse ones made here by hand as the format describes them) written in
// place, read back by qemu-img, fsck.fat and mtools; a sparse disk grows by grains (and
// grain tables) with both grain directories kept true, and a dead run is undone to the
// byte; a stream-optimized disk is read only; hostile headers and descriptors are refused
// in one line, nothing written.
#include "support/machine_fixture.h"

#include <sys/wait.h>
#include <algorithm>
#include <functional>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/host/byte_order.h"
#include "platform/media/image_store.h"
#include "platform/media/journal.h"
#include "platform/media/vmdk_format.h"
#include "platform/run/host_setup.h"
#include "support/disk_images.h"

using namespace testing_support;
using testing_support::HardDisk;
namespace f = media::vmdk_format;

namespace {

// A sparse VMDK made by hand: header, embedded descriptor, the redundant directory and its
// tables, the directory and its tables, as qemu-img lays them out; with tables = false
// every directory entry is 0 (no table made yet).
struct Sparse {
    std::uint64_t disk_bytes = 1u << 20;
    std::uint64_t grain_sectors = 128;
    bool redundant = true;
    bool tables = true;
    std::uint32_t version = 1;
    std::string descriptor_lines = "parentCID=ffffffff\ncreateType=\"monolithicSparse\"\n";
    std::string cid = "0123abcd";
};

std::string make_sparse(const Sparse& s) {
    using byte_order::put_le32;
    auto put64 = [](std::string& b, std::size_t at, std::uint64_t v) { byte_order::put_le64(byte_order::bytes_of(b, at), v); };
    const std::uint64_t capacity = s.disk_bytes / 512;
    const std::uint64_t tables = (capacity + s.grain_sectors * 512 - 1) / (s.grain_sectors * 512);
    const std::uint64_t directory_sectors = (tables * 4 + 511) / 512;
    const std::uint64_t table_sectors = s.tables ? 4 * tables : 0;
    const std::uint64_t redundant_at = 21, directory_at = s.redundant ? redundant_at + directory_sectors + table_sectors : 21;
    const std::uint64_t end = directory_at + directory_sectors + table_sectors;
    const std::uint64_t overhead = (end + s.grain_sectors - 1) / s.grain_sectors * s.grain_sectors;
    std::string b(overhead * 512, '\0');
    b.replace(f::header_magic, 4, f::magic);
    put_le32(b, f::header_version, s.version);
    put_le32(b, f::header_flags, f::flag_newline_test | (s.redundant ? f::flag_redundant : 0) | (s.version == 2 ? f::flag_zeroed_grains : 0));
    put64(b, f::header_capacity, capacity);
    put64(b, f::header_grain_size, s.grain_sectors);
    put64(b, f::header_descriptor_at, 1);
    put64(b, f::header_descriptor_size, 20);
    put_le32(b, f::header_table_entries, 512);
    put64(b, f::header_redundant_at, s.redundant ? redundant_at : 0);
    put64(b, f::header_directory_at, directory_at);
    put64(b, f::header_overhead, overhead);
    b.replace(f::header_newline_test, 4, f::newline_test);
    const std::string descriptor = "# Disk DescriptorFile\nversion=1\nCID=" + s.cid + "\n" + s.descriptor_lines + "RW " +
                                   std::to_string(capacity) + " SPARSE \"hand.vmdk\"\n";
    b.replace(512, descriptor.size(), descriptor);
    for (const std::uint64_t at : {s.redundant ? redundant_at : 0, directory_at}) {
        if (at == 0) continue;
        for (std::uint64_t t = 0; t < tables && s.tables; ++t)
            put_le32(b, at * 512 + 4 * t, static_cast<std::uint32_t>(at + directory_sectors + 4 * t));
    }
    return b;
}

std::uint64_t le(const std::string& b, std::size_t at, int bytes) { return byte_order::get_le(byte_order::bytes_of(b, at), bytes); }
void put(std::string& b, std::size_t at, std::uint64_t v, int bytes) { byte_order::put_le(byte_order::bytes_of(b, at), v, bytes); }

class VmdkImages : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        if (!on_path("qemu-img")) GTEST_SKIP() << "qemu-img is not installed (scripts/install-packages)";
    }
    // A 30 MiB disk from make-hard-disk in a VMDK, C holding README.TXT.
    fs::path make(const std::string& format, const std::string& name) {
        fs::create_directories(machine_.root() / "from");
        std::ofstream(machine_.root() / "from" / "README.TXT") << "made for a VMDK\r\n";
        const fs::path vmdk = machine_.root() / name;
        std::string output;
        EXPECT_EQ(run_program({(fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk").string(), "--output", vmdk.string(),
                               "--size", "30", "--format", format, "--from", (machine_.root() / "from").string(), "--force"},
                              output),
                  0)
            << output;
        return vmdk;
    }
    // qemu-img check of the file: its exit status, its report in output.
    static int check(const fs::path& vmdk, std::string& output) {
        return run_program({"qemu-img", "check", "-f", "vmdk", vmdk.string()}, output);
    }
    static std::string as_raw_bytes(const fs::path& vmdk) {
        std::string output;
        const fs::path raw = vmdk.string() + ".raw";
        EXPECT_EQ(run_program({"qemu-img", "convert", "-f", "vmdk", "-O", "raw", vmdk.string(), raw.string()}, output), 0) << output;
        return read_host_file(raw);
    }
    // The disk converted to raw by qemu-img, its partition C.
    static HardDisk as_raw(const fs::path& vmdk) {
        std::string output;
        const fs::path raw = vmdk.string() + ".raw";
        EXPECT_EQ(run_program({"qemu-img", "convert", "-f", "vmdk", "-O", "raw", vmdk.string(), raw.string()}, output), 0) << output;
        return HardDisk{raw, 63 * 512, (61 * 16 * 63 - 63) * 512};
    }
    // A child process writes change at offset into the store of the file at path, then ends
    // as a kill leaves it: before its commit (end 0), after its seal (1), failed (2), or
    // committed (3). Its exit status.
    static int write_and_end(const fs::path& path, std::uint64_t offset, const std::vector<std::uint8_t>& change, int end) {
        pid_t child = fork();
        if (child == 0) {
            media::ImageStore store;
            std::string reason, why;
            if (media::open_file_store(store, path.string(), true, reason) != 0 || !store.container) _exit(2);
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
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }
};

TEST_F(VmdkImages, SparseAndFlatAreWrittenInPlace) {
    for (const std::string format : {"vmdk-sparse", "vmdk-flat"}) {
        SCOPED_TRACE(format);
        const fs::path vmdk = make(format, format + ".vmdk");
        const fs::path extent = machine_.root() / (format + "-flat.vmdk");
        const std::string before = read_host_file(vmdk);
        host_reset();
        mount("C=" + vmdk.string());
        EXPECT_EQ(read_dos("C:\\README.TXT"), "made for a VMDK\r\n");
        ASSERT_EQ(dos_make_directory("C:\\MIVRA"), 0);
        std::string big_file(5 * 1024 * 1024, 'm');  // past many 64 KiB grains
        for (std::size_t i = 0; i < big_file.size(); i += 4096) big_file[i] = static_cast<char>('a' + i / 4096 % 26);
        ASSERT_EQ(write_dos("C:\\MIVRA\\DATA.BIN", big_file), static_cast<int>(big_file.size()));
        host_reset();

        const std::string after = read_host_file(vmdk);
        EXPECT_FALSE(fs::exists(vmdk.string() + ".journal"));
        EXPECT_FALSE(fs::exists(extent.string() + ".journal"));
        if (format == "vmdk-flat") {
            EXPECT_EQ(after, before) << "the descriptor is never written";
            EXPECT_EQ(fs::file_size(extent), 61u * 16 * 63 * 512);
        } else {
            EXPECT_GE(after.size(), before.size() + big_file.size());
            EXPECT_EQ(after.substr(0, 512), before.substr(0, 512)) << "the header is the one it was";
            EXPECT_NE(after.substr(512, 20 * 512), before.substr(512, 20 * 512)) << "its CID is made new";
        }
        std::string output;
        EXPECT_EQ(check(vmdk, output), 0) << output;
        const HardDisk disk = as_raw(vmdk);
        std::string report;
        EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
        EXPECT_EQ(testing_support::get_file(disk, "MIVRA/DATA.BIN"), big_file);
        EXPECT_EQ(testing_support::get_file(disk, "README.TXT"), "made for a VMDK\r\n");
    }
}

// A sparse disk grows by its new grains during the run, no table naming them until the
// commit: a run that dies before it leaves a file that reads as the old disk, cut back to
// its old bytes by the next open; one that dies after the seal is finished to the grown
// file. A run that fails ends it where it was.
TEST_F(VmdkImages, SparseDiskGrowsPastItsEndAndIsCutBackUnlessCommitted) {
    const fs::path vmdk = make("vmdk-sparse", "disk.vmdk");
    const std::string original = read_host_file(vmdk);
    const std::string old_disk = as_raw_bytes(vmdk);
    std::vector<std::uint8_t> change(300000, 0xCD);
    for (int end : {0, 1, 2}) {
        SCOPED_TRACE(end == 0 ? "killed before its commit" : end == 1 ? "killed after the seal" : "failed");
        ASSERT_EQ(write_and_end(vmdk, 20u << 20, change, end), 0);
        std::string output;
        EXPECT_EQ(check(vmdk, output), 0) << output;
        if (end == 2) {
            EXPECT_TRUE(read_host_file(vmdk) == original);
        } else {
            EXPECT_GT(fs::file_size(vmdk), original.size());
            EXPECT_TRUE(as_raw_bytes(vmdk) == old_disk) << "the old disk";
        }
        media::ImageStore store;
        std::string reason;
        ASSERT_EQ(media::open_file_store(store, vmdk.string(), true, reason), 0) << reason;
        EXPECT_EQ(store.container->format_name(), "sparse VMDK");
        EXPECT_FALSE(fs::exists(vmdk.string() + ".journal"));
        std::vector<std::uint8_t> back(change.size());
        ASSERT_TRUE(media::store_read(store, 20u << 20, back));
        EXPECT_EQ(check(vmdk, output), 0) << output;
        if (end == 1) {
            EXPECT_TRUE(back == change);
            write_host_file(vmdk, original);
        } else {
            EXPECT_TRUE(read_host_file(vmdk) == original);
            EXPECT_TRUE(back == std::vector<std::uint8_t>(change.size(), 0));
        }
    }
}

// The run's first change makes the CID new, in as many digits as it has (qemu-img writes it
// without leading zeros), and never the one it was; nothing else of the descriptor changes.
TEST_F(VmdkImages, TheCidIsMadeNewWhateverItsDigits) {
    for (const std::string cid : {"0123abcd", "d9887ba", "7", "ABCDEF01"}) {
        SCOPED_TRACE(cid);
        Sparse shape;
        shape.cid = cid;
        const fs::path vmdk = machine_.root() / "cid.vmdk";
        const std::string before = make_sparse(shape);
        write_host_file(vmdk, before);
        ASSERT_EQ(write_and_end(vmdk, 4096, std::vector<std::uint8_t>(512, 0x5A), 3), 0);
        const std::string after = read_host_file(vmdk);
        const std::size_t at = 512 + before.substr(512).find("CID=") + 4;
        const std::string now = after.substr(at, cid.size());
        EXPECT_EQ(now.find_first_not_of("0123456789abcdef"), std::string::npos) << now;
        EXPECT_NE(dos_upper_text(now), dos_upper_text(cid));
        const std::size_t rest = at + cid.size(), end = 21 * 512;  // the descriptor's 20 sectors
        EXPECT_EQ(after.substr(512, at - 512), before.substr(512, at - 512));
        EXPECT_EQ(after.substr(rest, end - rest), before.substr(rest, end - rest));
        std::string output;
        EXPECT_EQ(check(vmdk, output), 0) << output;
    }
}

// Sparse disks of other shapes: grains of 512 bytes to 64 KiB, without a redundant
// directory, zeroed grains (version 2), and no grain table made yet (each made past the end
// with its copy). A write across several new grains reads back after the commit, by this
// program and by qemu-img, and a run killed before it leaves a sound file of the old disk.
TEST_F(VmdkImages, NewGrainsAndTablesOfEveryShapeAreSoundAtEveryEnd) {
    struct Shape {
        const char* name;
        Sparse sparse;
    };
    const Shape shapes[] = {
        {"64 KiB grains, tables made", {}},
        {"64 KiB grains, no table made yet", {.tables = false}},
        {"4 KiB grains, no redundant directory", {.grain_sectors = 8, .redundant = false}},
        {"512-byte grains, no table made yet", {.grain_sectors = 1, .tables = false}},
        {"zeroed grains (version 2)", {.grain_sectors = 16, .tables = false, .version = 2}},
    };
    std::vector<std::uint8_t> change(100000);
    for (std::size_t i = 0; i < change.size(); ++i) change[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const fs::path vmdk = machine_.root() / "hand.vmdk";
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string empty = make_sparse(shape.sparse);
        for (const bool commit : {false, true}) {
            write_host_file(vmdk, empty);
            ASSERT_EQ(write_and_end(vmdk, 300000, change, commit ? 3 : 0), 0);
            std::string output;
            EXPECT_EQ(check(vmdk, output), 0) << output;
            const std::string disk = as_raw_bytes(vmdk);
            ASSERT_EQ(disk.size(), shape.sparse.disk_bytes);
            const std::string expected = commit ? std::string(change.begin(), change.end()) : std::string(change.size(), '\0');
            EXPECT_TRUE(disk.substr(300000, change.size()) == expected) << (commit ? "committed" : "killed");
            EXPECT_EQ(disk.find_first_not_of('\0', commit ? 300000 + change.size() : 0), std::string::npos);
            media::ImageStore again;
            std::string reason;
            ASSERT_EQ(media::open_file_store(again, vmdk.string(), false, reason), 0) << reason;
            std::vector<std::uint8_t> back(change.size());
            ASSERT_TRUE(media::store_read(again, 300000, back));
            EXPECT_TRUE(back == std::vector<std::uint8_t>(expected.begin(), expected.end()));
            if (!commit) continue;
            // Both directories name the same grains: qemu-img reads the redundant one when
            // the first is gone.
            const std::string file = read_host_file(vmdk);
            if (!shape.sparse.redundant) continue;
            std::string swapped = file;
            put(swapped, f::header_directory_at, le(file, f::header_redundant_at, 8), 8);
            write_host_file(vmdk, swapped);
            EXPECT_TRUE(as_raw_bytes(vmdk) == disk) << "the redundant directory names the same grains";
        }
    }
}

// A stream-optimized disk (compressed grains) is read with readonly and refused for
// writing, in one line that says so and how to convert it; nothing is written.
TEST_F(VmdkImages, StreamOptimizedDiskIsReadOnly) {
    const fs::path sparse = make("vmdk-sparse", "disk.vmdk");
    const fs::path stream = machine_.root() / "stream.vmdk";
    std::string output, error;
    ASSERT_EQ(run_program({"qemu-img", "convert", "-f", "vmdk", "-O", "vmdk", "-o", "subformat=streamOptimized", sparse.string(),
                           stream.string()},
                          output),
              0)
        << output;
    const std::string bytes = read_host_file(stream);
    EXPECT_EQ(machine::mount_drive("C=" + stream.string(), error), 2);
    EXPECT_NE(error.find("(a stream-optimized VMDK (compressed grains), which this program reads but does not write: give "
                         "readonly, or convert it with qemu-img convert -O vmdk -o subformat=monolithicSparse)"),
              std::string::npos)
        << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    host_reset();
    mount("C=" + stream.string() + ",readonly");
    EXPECT_EQ(read_dos("C:\\README.TXT"), "made for a VMDK\r\n");
    host_reset();
    EXPECT_EQ(read_host_file(stream), bytes);
    EXPECT_FALSE(fs::exists(stream.string() + ".journal"));
    // A stream whose directory follows its grains: the header says so, and the footer before
    // the end-of-stream marker gives it.
    std::string at_end = bytes;
    put(at_end, f::header_directory_at, f::directory_at_end, 8);
    std::string footer_marker(512, '\0'), end_marker(512, '\0');
    put(footer_marker, 0, 1, 8);
    put(footer_marker, f::marker_kind, f::marker_footer, 4);
    write_host_file(stream, at_end + footer_marker + bytes.substr(0, 512) + end_marker);
    mount("C=" + stream.string() + ",readonly");
    EXPECT_EQ(read_dos("C:\\README.TXT"), "made for a VMDK\r\n");
    host_reset();
    write_host_file(stream, at_end);
    EXPECT_EQ(machine::mount_drive("C=" + stream.string() + ",readonly", error), 2);
    EXPECT_NE(error.find("(a stream-optimized VMDK whose footer is missing or does not match its header)"), std::string::npos) << error;
}

// Hostile or unsupported sparse headers, each refused at --drive in one line that names
// it; the file is left as it was.
TEST_F(VmdkImages, HostileSparseHeadersAreRefusedInOneLine) {
    const std::string good = make_sparse({.disk_bytes = 4u << 20});
    // The redundant directory at sector 21, its one table at 22; the directory at 26, its
    // table at 27; a grain placed by hand at the end, and room for another.
    std::string with_grain = good + std::string(2 * 65536, 'g');
    put(with_grain, 27 * 512, good.size() / 512, 4);
    put(with_grain, 22 * 512, good.size() / 512, 4);
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"version 4", [](std::string& b) { put(b, f::header_version, 4, 4); }, "(a sparse VMDK of version 4, which"},
        {"a flag not known", [](std::string& b) { put(b, f::header_flags, 3 | 1u << 5, 4); }, "(a sparse VMDK with flags this program does not know)"},
        {"newline test", [](std::string& b) { b[f::header_newline_test + 2] = '\n'; }, "(a sparse VMDK damaged by a copy made as text"},
        {"grain size 3", [](std::string& b) { put(b, f::header_grain_size, 3, 8); }, "(a sparse VMDK whose header gives a capacity, grain size"},
        {"capacity 0", [](std::string& b) { put(b, f::header_capacity, 0, 8); }, "(a sparse VMDK whose header gives a capacity"},
        {"capacity past 16 TiB", [](std::string& b) { put(b, f::header_capacity, std::uint64_t{1} << 50, 8); },
         "(a sparse VMDK whose header gives a capacity"},
        {"directory past the end", [](std::string& b) { put(b, f::header_directory_at, 1u << 20, 8); },
         "(a sparse VMDK whose grain directory lies past its end)"},
        {"table past the end", [](std::string& b) { put(b, 26 * 512, 1u << 20, 4); put(b, 21 * 512, 1u << 21, 4); },
         "(a sparse VMDK whose grain tables lie past its end)"},
        {"table over the header", [](std::string& b) { put(b, 26 * 512, 1, 4); },
         "overlap its tables or header)"},
        {"tables over each other", [](std::string& b) { put(b, 21 * 512, 27, 4); },
         "overlap its tables or header)"},
        {"directories disagree", [](std::string& b) { put(b, 21 * 512, 0, 4); }, "(a sparse VMDK whose two grain directories disagree)"},
        {"grain past the end", [](std::string& b) { put(b, 27 * 512 + 4, 1u << 22, 4); put(b, 22 * 512 + 4, 1u << 22, 4); },
         "(a sparse VMDK whose grain tables point past its end)"},
        {"grains sharing a place", [&](std::string& b) { put(b, 27 * 512 + 8, good.size() / 512 + 8, 4); },
         "(a sparse VMDK whose grains share a place)"},
        {"grain on a table", [](std::string& b) { put(b, 27 * 512 + 12, 27, 4); }, "overlap its tables or header)"},
        {"no descriptor", [](std::string& b) { put(b, f::header_descriptor_size, 0, 8); },
         "(a sparse VMDK without its descriptor (an extent of a split disk)"},
        {"a parent", [](std::string& b) { b.replace(b.find("parentCID=ffffffff"), 18, "parentCID=1234abcd"); },
         "(a VMDK that needs its parent disk (a snapshot's changes), which this program does not read"},
        {"a size that lies", [](std::string& b) { put(b, f::header_capacity, 8192 * 2, 8); },
         "(a sparse VMDK whose descriptor and header give different sizes)"},
        {"compressed without deflate", [](std::string& b) { put(b, f::header_flags, 3 | f::flag_compressed, 4); },
         "(a sparse VMDK compressed in a way this program does not read)"},
    };
    const fs::path vmdk = machine_.root() / "hostile.vmdk";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = with_grain;
        c.change(bytes);
        write_host_file(vmdk, bytes);
        std::string error;
        EXPECT_EQ(machine::mount_drive("C=" + vmdk.string(), error), 2);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(read_host_file(vmdk) == bytes);
        EXPECT_FALSE(fs::exists(vmdk.string() + ".journal"));
    }
    // The old kind of sparse file, by its magic.
    write_host_file(vmdk, "COWD" + std::string(4096, '\0'));
    std::string error;
    EXPECT_EQ(machine::mount_drive("C=" + vmdk.string(), error), 2);
    EXPECT_NE(error.find("(a VMDK of the older COWD kind, which this program does not read; convert it with qemu-img convert"),
              std::string::npos)
        << error;
}

// A flat disk's descriptor names one extent file within its own folder: the disk is that
// file's bytes from the extent's first sector, its journal beside it, the descriptor never
// written. An extent given as read-only is read with readonly and refused for writing.
TEST_F(VmdkImages, FlatDiskIsItsExtentFromItsFirstSector) {
    const fs::path folder = machine_.root() / "flat";
    fs::create_directories(folder);
    const std::string extent_bytes = std::string(4096, 'h') + std::string(1u << 20, '\0') + std::string(512, 't');
    write_host_file(folder / "disk-flat.bin", extent_bytes);
    const std::string descriptor = "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\ncreateType=\"monolithicFlat\"\n"
                                   "RW 2048 FLAT \"disk-flat.bin\" 8\n";
    write_host_file(folder / "disk.vmdk", descriptor);
    std::vector<std::uint8_t> change(5000, 0x5A);
    ASSERT_EQ(write_and_end(folder / "disk.vmdk", 1000, change, 3), 0);
    const std::string after = read_host_file(folder / "disk-flat.bin");
    EXPECT_EQ(after.size(), extent_bytes.size());
    EXPECT_EQ(after.substr(0, 4096), extent_bytes.substr(0, 4096)) << "the bytes before the extent's first sector";
    EXPECT_EQ(after.substr(4096 + 1000, change.size()), std::string(change.size(), 0x5A));
    EXPECT_EQ(after.substr(after.size() - 512), extent_bytes.substr(extent_bytes.size() - 512)) << "the bytes after the disk";
    EXPECT_EQ(read_host_file(folder / "disk.vmdk"), descriptor);
    // A run killed before its commit leaves its journal beside the extent, dropped by the next open.
    ASSERT_EQ(write_and_end(folder / "disk.vmdk", 0, change, 0), 0);
    EXPECT_TRUE(fs::exists(folder / "disk-flat.bin.journal"));
    EXPECT_FALSE(fs::exists(folder / "disk.vmdk.journal"));
    {
        media::ImageStore store;
        std::string reason;
        ASSERT_EQ(media::open_file_store(store, (folder / "disk.vmdk").string(), true, reason), 0) << reason;
        EXPECT_EQ(store.size, 2048u * 512);
        EXPECT_EQ(store.container->format_name(), "flat VMDK");
    }
    EXPECT_FALSE(fs::exists(folder / "disk-flat.bin.journal"));
    EXPECT_TRUE(read_host_file(folder / "disk-flat.bin") == after);

    std::string read_only = descriptor;
    read_only.replace(read_only.find("RW "), 3, "RDONLY ");
    write_host_file(folder / "disk.vmdk", read_only);
    std::string reason;
    {
        media::ImageStore store;
        EXPECT_EQ(media::open_file_store(store, (folder / "disk.vmdk").string(), true, reason), -1);
        EXPECT_EQ(reason, "a flat VMDK whose descriptor makes its extent read-only (RDONLY); give readonly to read it");
    }
    media::ImageStore reader;
    EXPECT_EQ(media::open_file_store(reader, (folder / "disk.vmdk").string(), false, reason), 0) << reason;
}

// Descriptors this program refuses, each in one line at --drive, nothing written: an extent
// file that would take the disk out of the descriptor's folder (an absolute name, "..", a
// symbolic link out of it, the descriptor itself), several extents, other kinds of extent,
// a parent, and descriptors that lie or are too long.
TEST_F(VmdkImages, FlatDescriptorsAreConfinedAndRefusedInOneLine) {
    const fs::path folder = machine_.root() / "flat", outside = machine_.root() / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    const std::string secret(1u << 20, 's');
    write_host_file(outside / "secret.img", secret);
    write_host_file(folder / "disk-flat.bin", std::string(1u << 20, '\0'));
    fs::create_symlink(outside / "secret.img", folder / "link.bin");
    fs::create_directory_symlink(outside, folder / "sub");
    write_host_file(folder / "disk.vmdk", "");
    fs::create_hard_link(folder / "disk.vmdk", folder / "same.vmdk");
    const std::string head = "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n";
    const std::string flat = "createType=\"monolithicFlat\"\n";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"absolute", head + flat + "RW 2048 FLAT \"" + (outside / "secret.img").string() + "\" 0\n",
         "(a flat VMDK whose descriptor names its extent file outside the descriptor's folder)"},
        {"..", head + flat + "RW 2048 FLAT \"../outside/secret.img\" 0\n",
         "(a flat VMDK whose descriptor names its extent file outside the descriptor's folder)"},
        {"a symbolic link out", head + flat + "RW 2048 FLAT \"link.bin\" 0\n",
         "(a flat VMDK whose extent file leads outside the descriptor's folder)"},
        {"a folder linked out", head + flat + "RW 2048 FLAT \"sub/secret.img\" 0\n",
         "(a flat VMDK whose extent file leads outside the descriptor's folder)"},
        {"itself", head + flat + "RW 1 FLAT \"disk.vmdk\" 0\n", "(a flat VMDK whose extent disk.vmdk is not a file of the disk)"},
        {"itself by another name", head + flat + "RW 1 FLAT \"same.vmdk\" 0\n", "(a flat VMDK whose extent same.vmdk is not a file of the disk)"},
        {"missing", head + flat + "RW 2048 FLAT \"gone.bin\" 0\n", "(a flat VMDK whose extent file gone.bin is missing)"},
        {"a name with control bytes", head + flat + "RW 2048 FLAT \"a\x1b[31mb\rc.bin\" 0\n",
         "(a flat VMDK whose extent file a\\x1B[31mb\\x0Dc.bin is missing)"},
        {"a long name", head + flat + "RW 2048 FLAT \"" + std::string(3000, 'n') + "\" 0\n",
         "(a flat VMDK whose extent file " + std::string(64, 'n') + "... is missing)"},
        {"a type with control bytes", head + "createType=\"full\x1b]0;x\x07\"\nRW 2048 FLAT \"disk-flat.bin\" 0\n",
         "(a VMDK of the type \"full\\x1B]0;x\\x07\", which"},
        {"shorter", head + flat + "RW 2048 FLAT \"disk-flat.bin\" 8\n",
         "(a flat VMDK whose extent file is shorter than its descriptor says)"},
        {"two extents", head + "createType=\"twoGbMaxExtentFlat\"\nRW 1024 FLAT \"disk-flat.bin\" 0\nRW 1024 FLAT \"disk-flat.bin\" 1024\n",
         "(a VMDK of 2 extents, which this program does not read; convert it with qemu-img convert -O vmdk -o subformat=monolithicSparse)"},
        {"sparse extent", head + "createType=\"twoGbMaxExtentSparse\"\nRW 2048 SPARSE \"disk-flat.bin\"\n",
         "(a VMDK descriptor that names a SPARSE extent, which this program does not read"},
        {"zero extent", head + flat + "RW 2048 ZERO\n", "(a VMDK descriptor that names a ZERO extent, which"},
        {"VMFS extent", head + "createType=\"vmfs\"\nRW 2048 VMFS \"disk-flat.bin\"\n", "(a VMDK descriptor that names a VMFS extent, which"},
        {"a device", head + "createType=\"fullDevice\"\nRW 2048 FLAT \"disk-flat.bin\" 0\n",
         "(a VMDK of the type \"fullDevice\", which this program does not read"},
        {"a parent", "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=1234abcd\n" + flat + "RW 2048 FLAT \"disk-flat.bin\" 0\n",
         "(a VMDK that needs its parent disk (a snapshot's changes), which this program does not read"},
        {"a parent's name", head + flat + "parentFileNameHint=\"base.vmdk\"\nRW 2048 FLAT \"disk-flat.bin\" 0\n",
         "(a VMDK that needs its parent disk"},
        {"no access", head + flat + "NOACCESS 2048 FLAT \"disk-flat.bin\" 0\n", "(a flat VMDK whose descriptor forbids any access"},
        {"a count that is no number", head + flat + "RW 2x48 FLAT \"disk-flat.bin\" 0\n",
         "(a VMDK whose descriptor has an extent line this program cannot read)"},
        {"a count past any disk", head + flat + "RW 99999999999999 FLAT \"disk-flat.bin\" 0\n",
         "(a VMDK whose descriptor has an extent line this program cannot read)"},
        {"too long", head + flat + "RW 2048 FLAT \"disk-flat.bin\" 0\n" + std::string(70000, '#') + "\n",
         "(a VMDK descriptor longer than 64 KiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_host_file(folder / "disk.vmdk", c.text);
        std::string error;
        EXPECT_EQ(machine::mount_drive("C=" + (folder / "disk.vmdk").string(), error), 2);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(std::all_of(error.begin(), error.end(), [](char k) { return k >= 32 && k <= 126; })) << error;
        EXPECT_EQ(read_host_file(folder / "disk.vmdk"), c.text);
        EXPECT_TRUE(read_host_file(outside / "secret.img") == secret);
        for (const fs::path& journal : {folder / "disk.vmdk.journal", folder / "disk-flat.bin.journal", outside / "secret.img.journal"})
            EXPECT_FALSE(fs::exists(journal)) << journal;
    }
    // Within the folder, a subfolder and a link that stays in it are the extent's place.
    fs::create_directories(folder / "in");
    fs::rename(folder / "disk-flat.bin", folder / "in" / "disk-flat.bin");
    fs::create_symlink("in/disk-flat.bin", folder / "near.bin");
    for (const char* name : {"in/disk-flat.bin", "near.bin"}) {
        write_host_file(folder / "disk.vmdk", head + flat + "RW 2048 FLAT \"" + name + "\" 0\n");
        media::ImageStore store;
        std::string reason;
        EXPECT_EQ(media::open_file_store(store, (folder / "disk.vmdk").string(), true, reason), 0) << name << ": " << reason;
    }
}

}  // namespace
