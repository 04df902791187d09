// Hard-disk images as drive C, in this process: hostile images refused at --drive with
// nothing written, the DOS services on a volume checked back with mtools and fsck.fat,
// the readonly option.
#include "support/machine_fixture.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <regex>

#include "platform/dos/directories.h"
#include "platform/dos/files.h"
#include "platform/host/byte_order.h"
#include "platform/media/fat_volume.h"
#include "platform/media/image_store.h"
#include "platform/run/host_setup.h"
#include "support/disk_images.h"
#include "support/dosbox.h"

using namespace testing_support;
using testing_support::HardDisk;

namespace {

class HardDiskImages : public MachineTest {
protected:
    HardDisk make(bool partitioned, int fat_bits = 16) {
        HardDisk disk = testing_support::make_hard_disk(machine_.root() / "hd.img", fat_bits == 32 ? 34 : 8, partitioned,
                                                    "MIVRA-HD", fat_bits);
        EXPECT_FALSE(disk.image.empty());
        return disk;
    }
    // Sets FAT entry n in every FAT copy of the volume in bytes.
    static void set_fat(std::string& b, const HardDisk& disk, std::uint32_t n, std::uint32_t value) {
        std::size_t boot = disk.offset;
        std::size_t reserved = byte_order::le16(b, boot + 14), per_fat = byte_order::le16(b, boot + 22), fats = static_cast<unsigned char>(b[boot + 16]);
        for (std::size_t copy = 0; copy < fats; ++copy) byte_order::put_le16(b, boot + (reserved + copy * per_fat) * 512 + 2 * n, value);
    }
    static std::size_t root_at(const std::string& b, const HardDisk& disk) {
        std::size_t boot = disk.offset;
        return boot + (byte_order::le16(b, boot + 14) + static_cast<unsigned char>(b[boot + 16]) * byte_order::le16(b, boot + 22)) * 512;
    }
};

TEST_F(HardDiskImages, HostileImagesAreRefusedWithNothingWritten) {
    struct Case {
        const char* name;
        bool partitioned;
        std::string options;
        void (*damage)(std::string& bytes, const HardDisk& disk);
        std::string reason;
    };
    // A.TXT holds three clusters from cluster 2 on.
    const Case cases[] = {
        {"partition outside the file", true, "", [](std::string& b, const HardDisk&) { byte_order::put_le32(b, 458, 0x00100000); },
         "partition 1 lies outside the file"},
        {"overlapping partitions", true, "",
         [](std::string& b, const HardDisk&) {
             b[466] = '\x06';
             byte_order::put_le32(b, 470, 4096);
             byte_order::put_le32(b, 474, 100);
         },
         "partitions 1 and 2 overlap: set them apart with fdisk, then check their volumes with fsck.fat or SCANDISK; "
         "nothing was written"},
        {"non-FAT partition", true, "", [](std::string& b, const HardDisk&) { b[450] = '\x83'; },
         "no FAT partition or logical drive that DOS reads: partition 1 is of type 83h"},
        {"non-FAT partition chosen", true, ",partition=1", [](std::string& b, const HardDisk&) { b[450] = '\x83'; },
         "partition 1 is of type 83h, not FAT"},
        {"missing partition", true, ",partition=3", [](std::string&, const HardDisk&) {},
         "partition 3 is not in the partition table: partition 1 is of type 06h"},
        {"bare volume with a partition", false, ",partition=1", [](std::string&, const HardDisk&) {},
         "a bare FAT volume has no partition 1"},
        {"FAT too small", false, "", [](std::string& b, const HardDisk& d) { byte_order::put_le16(b, d.offset + 22, 1); },
         "its FAT is too small for its clusters"},
        {"impossible FAT value", false, "", [](std::string& b, const HardDisk& d) { set_fat(b, d, 200, 1); },
         "its FAT holds impossible values"},
        {"chain that loops", true, "", [](std::string& b, const HardDisk& d) { set_fat(b, d, 4, 3); },
         "a cluster chain loops or is shared by two files"},
        {"chain that leaves the volume", false, "", [](std::string& b, const HardDisk& d) { set_fat(b, d, 4, 0xFF00); },
         "a cluster chain leaves the volume"},
        {"entry outside the volume", true, "",
         [](std::string& b, const HardDisk& d) {
             std::size_t root = root_at(b, d);
             for (std::size_t at = root; at < root + 512; at += 32)
                 if (b.compare(at, 11, "A       TXT") == 0) byte_order::put_le16(b, at + 26, 0xF000);
         },
         "a cluster chain leaves the volume"},
        {"file longer than its chain", true, "", [](std::string& b, const HardDisk& d) { set_fat(b, d, 3, 0xFFFF); },
         "a file is longer than its cluster chain"},
        {"no boot sector or table", false, "", [](std::string& b, const HardDisk&) { b[511] = 0; },
         "neither a partition table nor a FAT boot sector"},
        {"clusters of 64 KiB", true, "", [](std::string& b, const HardDisk& d) { b[d.offset + 13] = static_cast<char>(128); },
         "its clusters are of 65536 bytes, and DOS takes at most 32768 (a volume formatted for Windows NT)"},
        {"FAT copies that differ (a crash between DOS's two FAT writes)", true, "",
         [](std::string& b, const HardDisk& d) {
             const std::size_t second_fat = d.offset + (byte_order::le16(b, d.offset + 14) + byte_order::le16(b, d.offset + 22)) * 512;
             byte_order::put_le16(b, second_fat + 2 * 100, 0xFFFF);
         },
         "its FAT copies differ, as a crash between DOS's writes of them leaves them: a disk check makes them alike "
         "(fsck.fat -a, SCANDISK); nothing was written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_reset();
        HardDisk disk = make(c.partitioned);
        ASSERT_TRUE(testing_support::put_file(disk, "A.TXT", std::string(2500, 'a')));
        std::string bytes = read_host_file(disk.image);
        c.damage(bytes, disk);
        write_host_file(disk.image, bytes);
        std::string error;
        EXPECT_EQ(machine::mount_drive("C=" + disk.image.string() + c.options, error), 2);
        EXPECT_EQ(error, "minstall: --drive C=" + disk.image.string() + c.options +
                             ": not a usable hard-disk image (" + c.reason + ")");
        EXPECT_FALSE(machine::drive_exists('C'));
        host_reset();
        EXPECT_EQ(read_host_file(disk.image), bytes);
        EXPECT_FALSE(fs::exists(disk.image.string() + ".journal"));
    }
    // Read-only, FAT copies that differ are read as DOS reads them, by the first.
    host_reset();
    HardDisk disk = make(true);
    std::string bytes = read_host_file(disk.image);
    cases[std::size(cases) - 1].damage(bytes, disk);
    write_host_file(disk.image, bytes);
    std::string error;
    EXPECT_EQ(machine::mount_drive("C=" + disk.image.string() + ",readonly", error), 0) << error;
}

// The DOS services on a FAT16, a FAT12 and a FAT32 volume, checked afterwards by the field's
// tools (fsck.fat also holds FAT32's FSInfo free count, its FAT copies and its backup boot
// sector against the volume).
class DosServicesOnVolumes : public HardDiskImages, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(FatKinds, DosServicesOnVolumes, ::testing::Values(16, 12, 32));

TEST_P(DosServicesOnVolumes, WriteWhatMtoolsReadsBack) {
    HardDisk disk = make(true, GetParam());
    ASSERT_TRUE(testing_support::put_file(disk, "OLD/KEEP.TXT", "kept"));
    ASSERT_TRUE(testing_support::put_file(disk, "LOCKED.TXT", "locked"));
    std::string output;
    ASSERT_EQ(testing_support::run_program({"mattrib", "-i", disk.mtools(), "+r", "::LOCKED.TXT"}, output), 0) << output;
    mount("C=" + disk.image.string());

    std::string label;
    ASSERT_EQ(dos_find_volume_label('C', label), 0);
    EXPECT_EQ(label, "MIVRA-HD");
    DiskFree space;
    ASSERT_EQ(dos_disk_free(3, space), 0);
    const std::uint64_t free_before = std::uint64_t{space.available_clusters} * space.sectors_per_cluster * space.bytes_per_sector;

    ASSERT_EQ(dos_make_directory("C:\\new"), 0);
    EXPECT_EQ(dos_make_directory("C:\\NEW"), -1);
    int handle = dos_create("C:\\new\\readme.txt");
    ASSERT_GE(handle, 0);
    std::string big(70000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(dos_write(handle, big), static_cast<int>(big.size()));
    EXPECT_EQ(dos_set_file_time(handle, (14 << 9) | (3 << 5) | 15, (10 << 11) | (20 << 5) | 15), 0);
    EXPECT_EQ(dos_close(handle), 0);
    handle = dos_create("C:\\new\\longfilename.text");  // cut to 8.3 as DOS cuts it
    ASSERT_GE(handle, 0);
    dos_close(handle);
    // Many files: the new directory grows past its first cluster.
    for (int i = 0; i < 40; ++i) {
        int h = dos_create("C:\\NEW\\F" + std::to_string(i) + ".DAT");
        ASSERT_GE(h, 0) << i;
        EXPECT_EQ(dos_write(h, std::string(i * 10, 'f')), i * 10);
        dos_close(h);
    }
    for (int i = 0; i < 40; i += 2) EXPECT_EQ(dos_delete("C:\\NEW\\F" + std::to_string(i) + ".DAT"), 0) << i;
    EXPECT_EQ(dos_rename("C:\\NEW\\F1.DAT", "C:\\OLD\\MOVED.DAT"), 0);
    EXPECT_EQ(dos_rename("C:\\OLD", "C:\\NEW\\OLDER"), 0);          // a directory moves with its ".."
    EXPECT_EQ(dos_rename("C:\\NEW", "C:\\NEW\\OLDER\\INSIDE"), -1);  // never into itself
    EXPECT_EQ(dos_remove_directory("C:\\NEW\\OLDER"), -1);           // not empty
    EXPECT_EQ(dos_truncate("C:\\NEW\\F3.DAT", 7), 0);
    // The read-only attribute of the directory entry holds.
    EXPECT_EQ(dos_open("C:\\LOCKED.TXT", dos_read_write), -1);
    EXPECT_EQ(dos_create("C:\\LOCKED.TXT"), -1);
    EXPECT_EQ(dos_delete("C:\\LOCKED.TXT"), -1);
    EXPECT_EQ(dos_truncate("C:\\LOCKED.TXT", 1), -1);
    handle = dos_open("C:\\LOCKED.TXT", dos_read_only);
    ASSERT_GE(handle, 0);
    char buffer[16] = {};
    EXPECT_EQ(dos_read(handle, buffer), 6);
    dos_close(handle);
    // Text streams append in place.
    TextFile* text = text_open("C:\\AUTOEXEC.BAT", "a+");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text_puts("PATH=C:\\DOS\n", text), 0);
    EXPECT_EQ(text_close(text), 0);
    ASSERT_EQ(dos_disk_free(3, space), 0);
    EXPECT_LT(std::uint64_t{space.available_clusters} * space.sectors_per_cluster * space.bytes_per_sector, free_before);
    host_reset();  // the end of the run

    EXPECT_EQ(testing_support::get_file(disk, "NEW/README.TXT"), big);
    EXPECT_EQ(testing_support::get_file(disk, "NEW/F3.DAT"), "fffffff");
    EXPECT_EQ(testing_support::get_file(disk, "NEW/LONGFILE.TEX"), "");
    EXPECT_EQ(testing_support::get_file(disk, "NEW/F2.DAT"), std::nullopt);
    EXPECT_EQ(testing_support::get_file(disk, "NEW/F39.DAT"), std::string(390, 'f'));
    EXPECT_EQ(testing_support::get_file(disk, "NEW/OLDER/KEEP.TXT"), "kept");
    EXPECT_EQ(testing_support::get_file(disk, "NEW/OLDER/MOVED.DAT"), std::string(10, 'f'));
    EXPECT_EQ(testing_support::get_file(disk, "LOCKED.TXT"), "locked");
    EXPECT_EQ(testing_support::get_file(disk, "AUTOEXEC.BAT"), "PATH=C:\\DOS\r\n");
    ASSERT_EQ(testing_support::run_program({"mdir", "-i", disk.mtools(), "::NEW/README.TXT"}, output), 0);
    EXPECT_NE(output.find("README   TXT     70000 1994-03-15  10:20"), std::string::npos) << output;
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
}

// As DOS on a full disk: a write that does not fit takes what the free clusters hold and
// gives that count, the next one gives 0, and the volume stays sound. A FAT12 and a FAT16
// volume, the first write starting in the middle of a cluster.
TEST_P(DosServicesOnVolumes, WriteOnAFullVolumeTakesWhatFits) {
    HardDisk disk = make(false, GetParam());
    mount("C=" + disk.image.string());
    DiskFree space;
    ASSERT_EQ(dos_disk_free(3, space), 0);
    const std::uint32_t cluster = space.sectors_per_cluster * space.bytes_per_sector;
    const std::uint32_t free_bytes = space.available_clusters * cluster;
    const std::string head(cluster / 2, 'h');
    const std::string rest(free_bytes, 'r');
    int handle = dos_create("C:\\FULL.DAT");
    ASSERT_GE(handle, 0);
    EXPECT_EQ(dos_write(handle, head), static_cast<int>(head.size()));
    EXPECT_EQ(dos_write(handle, rest), static_cast<int>(free_bytes - head.size()));
    EXPECT_EQ(dos_write(handle, std::string("x")), 0);
    EXPECT_EQ(dos_close(handle), 0);
    ASSERT_EQ(dos_disk_free(3, space), 0);
    EXPECT_EQ(space.available_clusters, 0u);
    host_reset();
    const auto content = testing_support::get_file(disk, "FULL.DAT");
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(*content == head + rest.substr(0, free_bytes - head.size()));
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
}

// One entry moved over another in one step: the target takes the source's content and
// stamp, and the clusters of its old content go back to the FAT.
TEST_F(HardDiskImages, ReplaceMovesOneEntryOverAnother) {
    HardDisk disk = make(false);
    ASSERT_TRUE(testing_support::put_file(disk, "CONFIG.SYS", std::string(5000, 'o')));
    ASSERT_TRUE(testing_support::put_file(disk, "DIR/CONFIG.NEW", "FILES=99\r\n"));
    mount("C=" + disk.image.string());
    dos::Located from, to;
    ASSERT_EQ(dos::locate("C:\\DIR\\CONFIG.NEW", from), 0);
    ASSERT_EQ(dos::locate("C:\\CONFIG.SYS", to), 0);
    ASSERT_TRUE(from.found && to.found);
    media::FatVolume& volume = *dos::drives[2].media[0].volume;
    const std::uint32_t free_before = volume.free_clusters;
    EXPECT_EQ(media::volume_replace(volume, from.volume, to.volume), 0);
    EXPECT_GT(volume.free_clusters, free_before);
    host_reset();
    EXPECT_EQ(testing_support::get_file(disk, "CONFIG.SYS"), "FILES=99\r\n");
    EXPECT_EQ(testing_support::get_file(disk, "DIR/CONFIG.NEW"), std::nullopt);
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
}

// A file and a directory made in an image carry their creation date and time (with its
// hundredths) and last-access date, as DOS 7 and mtools write them: DOSBox 0.74's DIR shows
// the creation date.
TEST_F(HardDiskImages, NewFilesAndDirectoriesCarryTheDateDosboxShows) {
    HardDisk disk = make(true);
    mount("C=" + disk.image.string());
    machine::set_date(2024, 5, 17);
    ASSERT_EQ(dos_make_directory("C:\\NEWDIR"), 0);
    const int handle = dos_create("C:\\NEWDIR\\NEW.TXT");
    ASSERT_GE(handle, 0);
    ASSERT_EQ(dos_write(handle, std::string_view("hello")), 5);
    ASSERT_EQ(dos_close(handle), 0);
    host_reset();
    // Creation, access and write dates of the slots, read from the image.
    const std::string bytes = read_host_file(disk.image);
    const std::uint32_t date = (2024 - 1980) << 9 | 5 << 5 | 17;
    std::size_t found = 0;
    for (std::size_t at = disk.offset; at + 32 <= bytes.size() && found < 2; at += 32)
        if (bytes.compare(at, 11, "NEWDIR     ") == 0 || bytes.compare(at, 11, "NEW     TXT") == 0) {
            ++found;
            SCOPED_TRACE(bytes.substr(at, 11));
            EXPECT_LT(static_cast<unsigned char>(bytes[at + 13]), 200);
            // Created when written: the same time, or the next 2-second step or two of a busy host.
            const auto seconds = [](std::uint32_t time) { return (time >> 11) * 3600 + (time >> 5 & 63) * 60 + (time & 31) * 2; };
            const std::uint32_t created = seconds(byte_order::le16(bytes, at + 14)), written = seconds(byte_order::le16(bytes, at + 22));
            EXPECT_TRUE(written >= created && written - created <= 4) << created << " " << written;
            EXPECT_EQ(byte_order::le16(bytes, at + 16), date);
            EXPECT_EQ(byte_order::le16(bytes, at + 18), date);
            EXPECT_EQ(byte_order::le16(bytes, at + 24), date);
        }
    EXPECT_EQ(found, 2u);

    if (!dosbox_available()) GTEST_SKIP() << dosbox_missing;
    const std::filesystem::path out = machine_.root() / "out";
    std::filesystem::create_directories(out);
    const std::filesystem::path conf = machine_.root() / "dir.conf";
    std::string output;
    write_host_file(conf, dosbox_quiet_settings + "[autoexec]\nimgmount c \"" + disk.image.string() +
                              "\" -t hdd -fs fat -size 512,63,16," + std::to_string(std::filesystem::file_size(disk.image) / (512 * 63 * 16)) +
                              "\nmount d \"" + out.string() + "\"\ndir c:\\ > d:\\ROOT.TXT\ndir c:\\newdir > d:\\NEWDIR.TXT\nexit\n");
    ASSERT_EQ(run_dosbox(machine_.root(), {conf}, output), 0) << output;
    const std::string root = read_host_file(out / "ROOT.TXT"), listed = read_host_file(out / "NEWDIR.TXT");
    // DOSBox orders day and month as the host's country has them.
    const auto shows = [](const std::string& listing, const std::string& entry) {
        return std::regex_search(listing, std::regex(entry + " (05-17|17-05)-2024 "));
    };
    EXPECT_TRUE(shows(root, "NEWDIR         <DIR>           ")) << root;
    EXPECT_TRUE(shows(listed, "NEW      TXT                  5")) << listed;
    EXPECT_TRUE(shows(listed, "\\.              <DIR>           ")) << listed;
}

// A file with a long name (as other systems leave it) goes with the long-name pieces before
// its slot: the long name never comes back to a new file that takes the freed slot, nor
// stays on a file renamed in place.
TEST_F(HardDiskImages, LongNamePiecesGoWithTheirEntry) {
    HardDisk disk = make(false);
    ASSERT_TRUE(testing_support::put_file(disk, "Long Name Document.txt", "long"));
    ASSERT_TRUE(testing_support::put_file(disk, "Another Long Name.txt", "another"));
    mount("C=" + disk.image.string());
    EXPECT_EQ(read_dos("C:\\LONGNA~1.TXT"), "long");
    EXPECT_EQ(dos_delete("C:\\LONGNA~1.TXT"), 0);
    EXPECT_EQ(write_dos("C:\\LONGNA~1.TXT", "short"), 5);
    EXPECT_EQ(dos_rename("C:\\ANOTHE~1.TXT", "C:\\RENAMED.TXT"), 0);
    host_reset();
    EXPECT_EQ(testing_support::get_file(disk, "LONGNA~1.TXT"), "short");
    EXPECT_EQ(testing_support::get_file(disk, "Long Name Document.txt"), std::nullopt);
    EXPECT_EQ(testing_support::get_file(disk, "RENAMED.TXT"), "another");
    EXPECT_EQ(testing_support::get_file(disk, "Another Long Name.txt"), std::nullopt);
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
}

// A chain found damaged during the run (here: made to loop in the FAT in memory) fails the
// calls that meet it, and nothing of the image changes.
TEST_F(HardDiskImages, DamagedChainMetDuringTheRunFailsTheCall) {
    HardDisk disk = make(false);
    ASSERT_TRUE(testing_support::put_file(disk, "A.TXT", std::string(2500, 'a')));
    const std::string bytes = read_host_file(disk.image);
    mount("C=" + disk.image.string());
    media::FatVolume& volume = *dos::drives[2].media[0].volume;
    dos::Located file;
    ASSERT_EQ(dos::locate("C:\\A.TXT", file), 0);
    const std::uint32_t second = volume.fat[2 * file.volume.entry.first_cluster] |
                                 (volume.fat[2 * file.volume.entry.first_cluster + 1] << 8);
    volume.fat[2 * second] = static_cast<std::uint8_t>(file.volume.entry.first_cluster);  // loops back
    volume.fat[2 * second + 1] = static_cast<std::uint8_t>(file.volume.entry.first_cluster >> 8);
    int handle = dos_open("C:\\A.TXT", dos_read_write);
    ASSERT_GE(handle, 0);
    std::vector<char> buffer(block_bytes);
    EXPECT_EQ(dos_read(handle, buffer), -1);
    EXPECT_EQ(dos_write(handle, std::string(10, 'w')), -1);
    dos_close(handle);
    EXPECT_EQ(dos_delete("C:\\A.TXT"), -1);
    EXPECT_EQ(dos_truncate("C:\\A.TXT", 0), -1);
    host_reset();
    EXPECT_EQ(read_host_file(disk.image), bytes);
}

// A write whose data is in place but whose directory entry finds no host room for the journal
// gives back the cluster it took: the file keeps its size and chain, and the run's other
// changes are still committed.
TEST_F(HardDiskImages, AWriteWhoseEntryCannotBeWrittenGivesBackItsCluster) {
    HardDisk disk = make(true);
    const std::string image = read_host_file(disk.image);
    const std::size_t cluster = static_cast<unsigned char>(image[disk.offset + 13]) * byte_order::le16(image, disk.offset + 11);
    ASSERT_TRUE(testing_support::put_file(disk, "A.TXT", std::string(cluster, 'a')));
    ASSERT_TRUE(testing_support::put_file(disk, "OLD/B.TXT", "b"));
    mount("C=" + disk.image.string());
    media::ImageStore& store = *dos::drives[2].media[0].volume->store;
    // B grows first: the FAT's blocks are changed then, the root directory's is not.
    int handle = dos_open("C:\\OLD\\B.TXT", dos_read_write);
    ASSERT_GE(dos_seek_end(handle), 0);
    ASSERT_EQ(dos_write(handle, std::string(65536, 'b')), 65536);
    ASSERT_EQ(dos_close(handle), 0);
    // The journal can take no more blocks: A's entry cannot be written.
    const int journal = store.journal_fd;
    const std::uint64_t reserved = store.journal_reserved;
    store.journal_fd = open(store.journal_path.c_str(), O_RDONLY | O_CLOEXEC);
    store.journal_reserved = 0;
    handle = dos_open("C:\\A.TXT", dos_read_write);
    ASSERT_GE(dos_seek_end(handle), 0);
    EXPECT_EQ(dos_write(handle, std::string(cluster, 'x')), -1);
    close(store.journal_fd);
    store.journal_fd = journal;
    store.journal_reserved = reserved;
    EXPECT_EQ(dos_seek_end(handle), static_cast<long>(cluster));
    ASSERT_EQ(dos_close(handle), 0);
    host_reset();
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
    EXPECT_EQ(testing_support::get_file(disk, "A.TXT"), std::string(cluster, 'a'));
    EXPECT_TRUE(testing_support::get_file(disk, "OLD/B.TXT") == "b" + std::string(65536, 'b')) << "B's growth was kept";
}

// Reads and writes anywhere in a file whose chain is broken into pieces, forwards and back,
// through two handles, and after clusters were given back and taken again: the file holds
// what was written, as mtools and fsck.fat find it afterwards.
TEST_F(HardDiskImages, ReadsAndWritesAnywhereInAChainInPieces) {
    HardDisk disk = make(true);
    mount("C=" + disk.image.string());
    auto pattern = [](std::size_t bytes, char seed) {
        std::string text(bytes, ' ');
        for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>(seed + i * 7 % 23);
        return text;
    };
    int a = dos_create("C:\\A.DAT");
    int b = dos_create("C:\\B.DAT");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    std::string expected;
    for (int i = 0; i < 6; ++i) {  // the two files take clusters in turns
        const std::string piece = pattern(3000, static_cast<char>('a' + i));
        ASSERT_EQ(dos_write(a, piece), 3000);
        ASSERT_EQ(dos_write(b, pattern(3000, 'B')), 3000);
        expected += piece;
    }
    EXPECT_EQ(dos_close(a), 0);
    EXPECT_EQ(dos_close(b), 0);
    a = dos_open("C:\\A.DAT", dos_read_write);
    ASSERT_GE(a, 0);
    auto read_at = [&](int handle, long at, std::size_t bytes) {
        std::string got(bytes, '\0');
        EXPECT_EQ(dos::file_seek(handle, at, 0), at);
        got.resize(static_cast<std::size_t>(std::max(0, dos_read(handle, got))));
        return got;
    };
    EXPECT_TRUE(read_at(a, 7000, 5000) == expected.substr(7000, 5000));
    EXPECT_TRUE(read_at(a, 100, 9000) == expected.substr(100, 9000));  // back before the place kept
    EXPECT_TRUE(read_at(a, 0, 20000) == expected);
    ASSERT_EQ(dos::file_seek(a, 5000, 0), 5000);
    ASSERT_EQ(dos_write(a, std::string(4000, 'x')), 4000);  // over the middle, across pieces
    expected.replace(5000, 4000, std::string(4000, 'x'));
    EXPECT_TRUE(read_at(a, 12288, 4000) == expected.substr(12288, 4000));  // on from where the write ended
    int c = dos_open("C:\\A.DAT", dos_read_write);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(read_at(c, 0, 20000) == expected);
    EXPECT_EQ(dos_close(a), 0);
    // B's clusters go back, and A takes them as it grows through the handle that read it.
    EXPECT_EQ(dos_delete("C:\\B.DAT"), 0);
    EXPECT_TRUE(read_at(c, 12000, 6000) == expected.substr(12000, 6000));
    ASSERT_EQ(dos_seek_end(c), static_cast<long>(expected.size()));
    const std::string tail = pattern(25000, 'T');
    ASSERT_EQ(dos_write(c, tail), 25000);
    expected += tail;
    EXPECT_TRUE(read_at(c, 0, 50000) == expected);
    EXPECT_EQ(dos_close(c), 0);
    host_reset();
    EXPECT_TRUE(testing_support::get_file(disk, "A.DAT") == expected);
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
}

// A symbolic link to an image is followed, and the journal goes beside the image itself.
TEST_F(HardDiskImages, LinkedImageIsWrittenWithItsJournalBesideIt) {
    HardDisk disk = make(false);
    fs::create_directories(machine_.root() / "links");
    const fs::path link = machine_.root() / "links" / "hd.img";
    fs::create_symlink(disk.image, link);
    mount("C=" + link.string());
    int handle = dos_create("C:\\VIA.LNK");
    ASSERT_GE(handle, 0);
    EXPECT_EQ(dos_write(handle, std::string(2000000, 'v')), 2000000);  // past what stays in memory
    EXPECT_TRUE(fs::exists(disk.image.string() + ".journal"));
    EXPECT_FALSE(fs::exists(link.string() + ".journal"));
    dos_close(handle);
    host_reset();
    EXPECT_FALSE(fs::exists(disk.image.string() + ".journal"));
    EXPECT_EQ(testing_support::get_file(disk, "VIA.LNK"), std::string(2000000, 'v'));
}

// A folder that takes new files but refuses removals (append-only): the finished run's
// journal cannot go, so it is emptied, and the next open undoes nothing of the run.
TEST_F(HardDiskImages, JournalThatCannotBeRemovedUndoesNothingAtTheNextOpen) {
    const fs::path folder = machine_.root() / "append-only";
    fs::create_directories(folder);
    HardDisk disk = testing_support::make_hard_disk(folder / "hd.img", 8, false);
    ASSERT_FALSE(disk.image.empty());
    // The folder's append-only flag, set for the life of this, where the host allows it.
    struct AppendOnly {
        int fd;
        bool set = false;
        explicit AppendOnly(const fs::path& path) : fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
            int flags = 0;
            if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
            flags |= FS_APPEND_FL;
            set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ~AppendOnly() {
            int flags = 0;
            if (set && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_APPEND_FL;
                ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) close(fd);
        }
    };
    {
        AppendOnly sealed(folder);
        if (!sealed.set) GTEST_SKIP() << "the host file system takes no append-only folders here";
        mount("C=" + disk.image.string());
        EXPECT_EQ(write_dos("C:\\KEPT.TXT", "kept"), 4);
        testing::internal::CaptureStderr();
        host_reset();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    mount("C=" + disk.image.string());
    host_reset();
    EXPECT_FALSE(fs::exists(disk.image.string() + ".journal"));
    EXPECT_EQ(testing_support::get_file(disk, "KEPT.TXT"), "kept");
}

TEST_F(HardDiskImages, ReadonlyImageRefusesWritesAndKeepsNoJournal) {
    HardDisk disk = make(true);
    const std::string bytes = read_host_file(disk.image);
    mount("C=" + disk.image.string() + ",readonly");
    EXPECT_EQ(dos_create("C:\\NEW.TXT"), -1);
    EXPECT_EQ(dos_make_directory("C:\\NEW"), -1);
    ASSERT_EQ(critical_errors.size(), 2u);
    EXPECT_EQ(critical_errors[0], std::make_pair(2, dos_error_write_protect));
    host_reset();
    EXPECT_EQ(read_host_file(disk.image), bytes);
    EXPECT_FALSE(fs::exists(disk.image.string() + ".journal"));
}

TEST_F(HardDiskImages, PartitionOptionPicksAPrimaryPartition) {
    HardDisk disk = make(true);
    ASSERT_TRUE(testing_support::put_file(disk, "WHERE.TXT", "partition 2"));
    std::string bytes = read_host_file(disk.image);
    bytes.replace(462, 16, bytes.substr(446, 16));  // the FAT partition becomes number 2
    const std::string other = std::string("\0\0\0\0\x83\0\0\0", 8) + std::string("\x01\0\0\0\xff\x07\0\0", 8);
    bytes.replace(446, 16, other);  // number 1: sectors 1 to 2047, not FAT
    write_host_file(disk.image, bytes);
    for (const std::string options : {"", ",partition=2"}) {
        SCOPED_TRACE(options);
        host_reset();
        mount("C=" + disk.image.string() + options);
        std::uint32_t size = 0;
        EXPECT_EQ(dos_file_size("C:\\WHERE.TXT", size), 0);
        EXPECT_EQ(size, 11u);
    }
    host_reset();
    std::string error;
    EXPECT_EQ(machine::mount_drive("C=" + disk.image.string() + ",partition=1", error), 2);
    EXPECT_NE(error.find("(partition 1 is of type 83h, not FAT)"), std::string::npos) << error;
    EXPECT_EQ(machine::mount_drive("C=" + disk.image.string() + ",partition=5", error), 2);
    EXPECT_NE(error.find("(logical drive 5 is not in the partition table: partition 1 is of type 83h; partition 2 is of type 06h)"),
              std::string::npos)
        << error;
    EXPECT_EQ(machine::mount_drive("C=" + disk.image.string() + ",partition=0", error), 2);
    EXPECT_NE(error.find("partition= takes 1 to 4 for a primary partition or 5 and up for a logical drive"), std::string::npos) << error;
}

TEST_F(HardDiskImages, MakeHardDiskScriptMakesAnImageTheInstallerTakes) {
    const fs::path from = machine_.root() / "from";
    fs::create_directories(from / "DOS");
    write_host_file(from / "IO.SYS", "");
    write_host_file(from / "MSDOS.SYS", "");
    write_host_file(from / "CONFIG.SYS", "FILES=20\r\n");
    write_host_file(from / "DOS" / "HIMEM.SYS", "himem");
    const fs::path script = fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk";
    const HardDisk disk{machine_.root() / "made.img", 63 * 512, (41 * 16 * 63 - 63) * 512};
    std::string output;
    ASSERT_EQ(testing_support::run_program({script.string(), "--output", disk.image.string(), "--size", "20", "--from", from.string()}, output), 0) << output;
    EXPECT_EQ(fs::file_size(disk.image), 41u * 16 * 63 * 512);  // 20 MiB in whole cylinders
    std::string report;
    EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;

    mount("C=" + disk.image.string());
    EXPECT_TRUE(dos_exists("C:\\IO.SYS"));
    EXPECT_TRUE(dos_exists("C:\\MSDOS.SYS"));
    std::uint32_t size = 0;
    EXPECT_EQ(dos_file_size("C:\\DOS\\HIMEM.SYS", size), 0);
    EXPECT_EQ(size, 5u);
    TextFile* text = text_open("C:\\CONFIG.SYS", "r");
    ASSERT_NE(text, nullptr);
    std::string line;
    for (int c; (c = text_getc(text)) != text_end;) line += static_cast<char>(c);
    text_close(text);
    EXPECT_EQ(line, "FILES=20\n");
}

}  // namespace
