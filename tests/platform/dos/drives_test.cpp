// Mounting drives, diskette changers, a drive without a medium, read-only media, free
// space as DOS 36h reports it, a full disk made with free=, and host file times that DOS
// cannot stamp.
#include "support/machine_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/dos.h"
#include "platform/dos/files.h"
#include "platform/machine.h"
#include "platform/run/host_setup.h"
#include "support/disk_images.h"

using namespace testing_support;

namespace {

class Drives : public MachineTest {
protected:
    // Free and total bytes as the program computes them from DOS 36h.
    void space(int drive, std::int64_t& free, std::int64_t& total, int& cluster) {
        DiskFree figures;
        ASSERT_EQ(dos_disk_free(drive, figures), 0);
        cluster = figures.sectors_per_cluster * figures.bytes_per_sector;
        free = static_cast<std::int64_t>(figures.available_clusters) * cluster;
        total = static_cast<std::int64_t>(figures.total_clusters) * cluster;
    }
};

TEST_F(Drives, BadDriveArgumentsGiveOneLine) {
    write_host('C', "NOTANIMAGE.TXT", std::string(2048, 'x'));
    const std::string c = host('C').string();
    const std::vector<std::string> cases = {
        "1=" + c,           "C",
        "C=",               "C=" + c + "/missing",
        "A=" + c + "/NOTANIMAGE.TXT",
        "C=" + c + ",bogus", "C=" + c + ",type=2M",
        "C=" + c + ",free=12x", "C=" + c + ",free=3000000000",
        "C=" + c + ",free=2000,total=1000", "C=" + c + ",label=TWELVECHARSX",
        "C=" + c + ",type=1.2M,total=5000", "A=,readonly",
        "C=\"" + c, "C=\"" + c + "\"x", "C=\"\"",
    };
    for (const auto& drive_argument : cases) {
        std::string error;
        EXPECT_EQ(machine::mount_drive(drive_argument, error), 2) << drive_argument;
        EXPECT_EQ(error.rfind("minstall: --drive ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_FALSE(machine::drive_exists('C')) << drive_argument;
    }
    std::string error;
    EXPECT_EQ(machine::mount_drive("A=" + c + "/missing", error), 2);
    EXPECT_EQ(error, "minstall: --drive A=" + c +
                         "/missing: no such file or folder; drive A takes a folder, a FAT diskette image, an "
                         "ImageDisk .IMD file or a TeleDisk .TD0 file");
    mount_folder('D');
    EXPECT_EQ(machine::mount_drive("D=" + c, error), 2);
    EXPECT_NE(error.find("given twice"), std::string::npos) << error;
    EXPECT_EQ(std::distance(fs::directory_iterator(host('C')), fs::directory_iterator()), 1);
}

// A path in double quotes may hold commas, and "" stands for a quote in it.
TEST_F(Drives, AQuotedPathMayHoldCommasAndQuotes) {
    const fs::path folder = machine_.root() / "a,b \"c\"";
    fs::create_directories(folder);
    std::ofstream(folder / "FILE.TXT") << "in";
    std::string quoted;
    for (char ch : folder.string()) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    mount("A=\"" + quoted + "\",label=SET");
    mount("C=\"" + quoted + "\"");
    EXPECT_EQ(read_dos("A:\\FILE.TXT"), "in");
    EXPECT_EQ(read_dos("C:\\FILE.TXT"), "in");
    std::string label;
    EXPECT_EQ(dos_find_volume_label('A', label), 0);
    EXPECT_EQ(label, "SET");
}

// What opening an image did with a file found beside it is told as the option that gave
// the image, a quoted path with its commas whole.
TEST_F(Drives, AnImageOnAQuotedPathIsToldByThatPathWhole) {
    const fs::path folder = machine_.root() / "a,b";
    fs::create_directories(folder);
    ASSERT_FALSE(testing_support::make_hard_disk(machine_.root() / "hd.img", 8, true).image.empty());
    fs::rename(machine_.root() / "hd.img", folder / "hd.img");
    write_host_file(folder / "hd.img.journal", "not a log of this program, long enough to be read as one");
    mount("C=\"" + folder.string() + "/hd.img\",readonly");
    ASSERT_EQ(machine::image_notices().size(), 1u);
    EXPECT_EQ(machine::image_notices()[0].rfind("minstall: --drive C=\"" + folder.string() + "/hd.img\": ", 0), 0u)
        << machine::image_notices()[0];
}

// In brief, for a status line, each path of a notice is its file name alone, whatever
// spaces the folders hold.
TEST_F(Drives, ANoticeInBriefNamesFilesByTheirNamesAlone) {
    const fs::path folder = machine_.root() / "my dir";
    fs::create_directories(folder);
    ASSERT_FALSE(testing_support::make_hard_disk(folder / "hd.img", 8, true).image.empty());
    write_host_file(folder / "hd.img.journal", "not a log of this program, long enough to be read as one");
    mount("C=" + folder.string() + "/hd.img,readonly");
    EXPECT_EQ(machine::image_notices_in_brief(), "--drive C=hd.img: hd.img.journal is left as it is and not used (readonly)");
}

TEST_F(Drives, DisketteDriveWithoutMediumIsNotReady) {
    mount("A=");
    mount_folder('C');
    EXPECT_EQ(machine::diskette_drive_count(), 1);
    EXPECT_EQ(bios_equipment_word() & 0x00C1, 0x0001);
    DiskFree figures;
    std::string label;
    std::uint32_t size = 0;
    const std::vector<std::pair<const char*, bool>> calls = {
        {"open", dos_open("A:\\X.TXT", dos_read_only) == -1},
        {"create", dos_create("A:X.TXT") == -1},
        {"exists", !dos_exists("A:\\")},
        {"size", dos_file_size("A:\\X", size) == -1},
        {"label", dos_find_volume_label('A', label) == -1},
        {"free", dos_disk_free(1, figures) == -1},
        {"mkdir", dos_make_directory("A:\\D") == -1},
        {"chdir", dos_change_directory("A:\\") == -1},
        {"delete", dos_delete("A:\\X") == -1},
        {"text", text_open("A:\\X.TXT", "r") == nullptr},
    };
    for (const auto& [name, failed] : calls) EXPECT_TRUE(failed) << name;
    ASSERT_EQ(critical_errors.size(), calls.size());
    for (const auto& error : critical_errors) EXPECT_EQ(error, std::make_pair(0, dos_error_not_ready));
    // The current drive stays A, and a drive that does not exist raises nothing.
    EXPECT_EQ(dos_select_drive(2), 26);
    EXPECT_EQ(dos_current_drive(), 1);
    EXPECT_FALSE(dos_exists("B:\\X"));
    EXPECT_EQ(critical_errors.size(), calls.size());
}

TEST_F(Drives, ReadOnlyMediumRaisesWriteProtect) {
    write_host('A', "FILE.TXT", "keep");
    mount_folder('A', ",readonly,label=disk one");
    EXPECT_EQ(read_dos("A:\\FILE.TXT"), "keep");
    EXPECT_EQ(dos_create("A:\\NEW.TXT"), -1);
    EXPECT_EQ(dos_open("A:\\FILE.TXT", dos_read_write), -1);
    EXPECT_EQ(dos_delete("A:\\FILE.TXT"), -1);
    EXPECT_EQ(dos_make_directory("A:\\DIR"), -1);
    EXPECT_EQ(dos_rename("A:\\FILE.TXT", "A:\\OTHER.TXT"), -1);
    EXPECT_EQ(text_open("A:\\FILE.TXT", "a+"), nullptr);
    EXPECT_EQ(dos_replace("A:\\FILE.TXT", "A:\\OTHER.TXT"), -1);
    EXPECT_EQ(critical_errors.size(), 7u);
    for (const auto& error : critical_errors) EXPECT_EQ(error, std::make_pair(0, dos_error_write_protect));
    EXPECT_EQ(read_host('A', "FILE.TXT"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(host('A')), fs::directory_iterator()), 1);
    std::string label;
    EXPECT_EQ(dos_find_volume_label('a', label), 0);
    EXPECT_EQ(label, "DISK ONE");
}

// A host file without its owner's write bit is read-only to DOS, whoever runs the program
// (root included): it can be read and renamed, never written, emptied, cut or deleted.
TEST_F(Drives, ReadOnlyAttributeHoldsForEveryUser) {
    write_host('C', "LOCKED.TXT", "keep");
    write_host('C', "NEW.TXT", "new");
    fs::permissions(host('C', "LOCKED.TXT"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    mount_folder('C');
    EXPECT_EQ(read_dos("C:\\LOCKED.TXT"), "keep");
    EXPECT_EQ(dos_open("C:\\LOCKED.TXT", dos_write_only), -1);
    EXPECT_EQ(dos_open("C:\\LOCKED.TXT", dos_read_write), -1);
    EXPECT_EQ(dos_create("C:\\LOCKED.TXT"), -1);
    EXPECT_EQ(text_open("C:\\LOCKED.TXT", "a+"), nullptr);
    EXPECT_EQ(text_open("C:\\LOCKED.TXT", "w"), nullptr);
    EXPECT_EQ(dos_truncate("C:\\LOCKED.TXT", 1), -1);
    EXPECT_EQ(dos_delete("C:\\LOCKED.TXT"), -1);
    EXPECT_EQ(dos_replace("C:\\NEW.TXT", "C:\\LOCKED.TXT"), -1);
    EXPECT_EQ(read_host('C', "LOCKED.TXT"), "keep");
    EXPECT_EQ(read_host('C', "NEW.TXT"), "new");
    EXPECT_TRUE(critical_errors.empty());
    EXPECT_EQ(dos_rename("C:\\LOCKED.TXT", "C:\\MOVED.TXT"), 0);
}

TEST_F(Drives, ReplaceMovesAFileOverAnotherInOneStep) {
    write_host('C', "DIR/OLD.TXT", "old content");
    write_host('C', "DIR/NEW.$$$", "new");
    write_host('C', "ELSE.TXT", "else");
    mount_folder('C', ",free=100000");
    std::uint32_t free_before = 0, free_after = 0;
    DiskFree info;
    ASSERT_EQ(dos_disk_free(3, info), 0);
    free_before = info.available_clusters;
    EXPECT_EQ(dos_replace("C:\\DIR\\new.$$$", "C:\\DIR\\OLD.TXT"), 0);
    EXPECT_EQ(read_host('C', "DIR/OLD.TXT"), "new");
    EXPECT_FALSE(fs::exists(host('C', "DIR/NEW.$$$")));
    ASSERT_EQ(dos_disk_free(3, info), 0);
    free_after = info.available_clusters;
    EXPECT_EQ(free_after, free_before + 1);  // the old content's cluster came free
    // To a new name, never onto a directory, never to another drive.
    EXPECT_EQ(dos_replace("C:\\DIR\\OLD.TXT", "C:\\DIR\\FRESH.TXT"), 0);
    EXPECT_EQ(read_host('C', "DIR/FRESH.TXT"), "new");
    EXPECT_EQ(dos_replace("C:\\ELSE.TXT", "C:\\DIR"), -1);
    EXPECT_EQ(dos_replace("C:\\MISSING.TXT", "C:\\ELSE.TXT"), -1);
    EXPECT_EQ(dos_replace("C:\\ELSE.TXT", "D:\\ELSE.TXT"), -1);
    EXPECT_EQ(read_host('C', "ELSE.TXT"), "else");
}

// Creating over an existing file empties the name, not the file behind it: another name of
// that file, inside the drive or outside it, keeps its content, and the permissions stay.
TEST_F(Drives, CreateOverAHardLinkedFileLeavesTheOtherNameAlone) {
    write_host('C', "PRODUCT.EXE", "the user's own");
    fs::permissions(host('C', "PRODUCT.EXE"), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_hard_link(host('C', "PRODUCT.EXE"), machine_.root() / "outside.exe");
    fs::create_hard_link(host('C', "PRODUCT.EXE"), host('C', "INSIDE.EXE"));
    mount_folder('C');
    EXPECT_EQ(write_dos("C:\\PRODUCT.EXE", "new"), 3);
    EXPECT_EQ(read_host('C', "PRODUCT.EXE"), "new");
    EXPECT_EQ(fs::status(host('C', "PRODUCT.EXE")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream outside(machine_.root() / "outside.exe");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "the user's own");
    EXPECT_EQ(read_host('C', "INSIDE.EXE"), "the user's own");
    for (const auto& entry : fs::directory_iterator(host('C'))) EXPECT_NE(entry.path().filename().string()[0], '.');
}

TEST_F(Drives, ChangerSwapsEjectsAndInserts) {
    const fs::path root = machine_.root();
    for (const char* name : {"d1", "d2", "d3"}) fs::create_directories(root / name);
    std::ofstream(root / "d2" / "TWO.TXT") << "2";
    mount("A=" + (root / "d1").string() + ",label=MV12M-OX-1");
    mount("A=" + (root / "d2").string() + ",label=MV12M-OX-2");
    mount("A=" + (root / "d3").string());
    mount("B=");
    EXPECT_EQ(machine::diskette_drive_count(), 2);
    EXPECT_EQ(bios_equipment_word() & 0x00C1, 0x0041);
    std::string label;
    EXPECT_EQ(dos_find_volume_label('A', label), 0);
    EXPECT_EQ(label, "MV12M-OX.-1");
    EXPECT_EQ(machine::drive_status_line(), "A: MV12M-OX-1 (1 of 3)  B: no diskette");
    EXPECT_EQ(machine::changer_swap('A'), 0);
    EXPECT_EQ(dos_find_volume_label('A', label), 0);
    EXPECT_EQ(label, "MV12M-OX.-2");
    EXPECT_TRUE(dos_exists("A:TWO.TXT"));
    EXPECT_EQ(machine::changer_swap('A'), 0);
    EXPECT_EQ(dos_find_volume_label('A', label), -1);  // no label
    EXPECT_EQ(machine::drive_status_line(), "A: no label (3 of 3)  B: no diskette");
    EXPECT_EQ(machine::changer_eject('A'), 0);
    EXPECT_EQ(machine::drive_status_line(), "A: no diskette  B: no diskette");
    EXPECT_FALSE(dos_exists("A:TWO.TXT"));
    EXPECT_EQ(critical_errors.size(), 1u);
    EXPECT_EQ(machine::changer_swap('A'), 0);  // after the last comes the first
    EXPECT_EQ(machine::drive_status_line(), "A: MV12M-OX-1 (1 of 3)  B: no diskette");
    EXPECT_EQ(machine::changer_insert('A', 2), 0);
    EXPECT_TRUE(dos_exists("A:TWO.TXT"));
    EXPECT_EQ(machine::changer_insert('A', 4), -1);
    EXPECT_EQ(machine::changer_swap('B'), -1);
    EXPECT_EQ(machine::changer_swap('C'), -1);
}

TEST_F(Drives, DisketteTypesReportDosTotals) {
    struct Case {
        const char* type;
        std::int64_t total;
        int cluster;
    };
    const Case cases[] = {{"360K", 362496, 1024}, {"720K", 730112, 1024}, {"1.2M", 1213952, 512}, {"1.44M", 1457664, 512}};
    for (const auto& c : cases) {
        host_reset();
        fs::remove_all(host('A'));
        write_host('A', "SUB/F.BIN", std::string(1000, 'x'));
        mount_folder('A', std::string(",type=") + c.type);
        std::int64_t free = 0, total = 0;
        int cluster = 0;
        space(1, free, total, cluster);
        EXPECT_EQ(total, c.total) << c.type;
        EXPECT_EQ(cluster, c.cluster) << c.type;
        // One cluster for the directory, the file rounded up to whole clusters.
        EXPECT_EQ(free, c.total - c.cluster - (1000 + c.cluster - 1) / c.cluster * c.cluster) << c.type;
    }
}

TEST_F(Drives, FreeAndTotalComeOutExactly) {
    mount_folder('C', ",free=123456,total=1000000");
    mount_folder('D', ",free=1001");
    mount_folder('E');
    std::int64_t free = 0, total = 0;
    int cluster = 0;
    space(3, free, total, cluster);
    EXPECT_EQ(free, 123456);
    EXPECT_EQ(total, 1000000);
    space(4, free, total, cluster);
    EXPECT_EQ(free, 1001);
    EXPECT_GE(total, free);
    space(5, free, total, cluster);
    EXPECT_GT(total, 0);
    EXPECT_LT(total, 2147483648LL);
    EXPECT_LE(free, total);
    machine::set_start_drive('C');
    space(0, free, total, cluster);
    EXPECT_EQ(free, 123456);
}

TEST_F(Drives, FullDiskGivesShortWritesAndDeletingGivesRoomBack) {
    mount_folder('C', ",free=4096,total=8192");
    machine::set_start_drive('C');
    std::int64_t free = 0, total = 0;
    int cluster = 0;
    space(3, free, total, cluster);
    ASSERT_EQ(cluster, 4096);
    const std::string block(3000, 'x');
    int handle = dos_create("C:\\BIG.BIN");
    ASSERT_GE(handle, 0);
    EXPECT_EQ(dos_write(handle, block), 3000);
    EXPECT_EQ(dos_write(handle, block), 1096);  // the rest of the one free cluster
    EXPECT_EQ(dos_write(handle, block), 0);
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(fs::file_size(host('C', "BIG.BIN")), 4096u);
    space(3, free, total, cluster);
    EXPECT_EQ(free, 0);
    EXPECT_EQ(dos_make_directory("C:\\NOROOM"), -1);
    EXPECT_EQ(dos_truncate("C:\\BIG.BIN", 0), 0);
    space(3, free, total, cluster);
    EXPECT_EQ(free, 4096);
    EXPECT_EQ(write_dos("C:\\BIG.BIN", block + block), 4096);
    EXPECT_EQ(dos_delete("C:\\BIG.BIN"), 0);
    space(3, free, total, cluster);
    EXPECT_EQ(free, 4096);
    EXPECT_EQ(write_dos("C:\\SMALL.BIN", "abc"), 3);
    EXPECT_EQ(write_dos("C:\\SMALL.BIN", "abcd"), 4);  // replacing a file frees its clusters first
    space(3, free, total, cluster);
    EXPECT_EQ(free, 0);
}

TEST_F(Drives, HandlesKeepDosDateAndTime) {
    write_host('C', "SRC.TXT", "data");
    mount_folder('C');
    int source = dos_open("C:\\SRC.TXT", dos_read_only);
    ASSERT_GE(source, 5);
    const std::uint16_t date = ((1994 - 1980) << 9) | (7 << 5) | 15;  // 15 July 1994
    const std::uint16_t time = (13 << 11) | (45 << 5) | (31 / 2);     // 13:45:30
    EXPECT_EQ(dos_set_file_time(source, date, time), 0);
    EXPECT_EQ(dos_close(source), 0);
    source = dos_open("C:\\SRC.TXT", dos_read_only);
    std::uint16_t got_date = 0, got_time = 0;
    EXPECT_EQ(dos_get_file_time(source, got_date, got_time), 0);
    EXPECT_EQ(got_date, date);
    EXPECT_EQ(got_time, time);
    EXPECT_EQ(dos_seek_end(source), 4);
    char byte = 0;
    EXPECT_EQ(dos_read(source, std::span<char>(&byte, 1)), 0);
    EXPECT_EQ(dos_write(source, std::string("no")), -1);  // opened read-only
    EXPECT_EQ(dos_close(source), 0);
    EXPECT_EQ(dos_close(source), -1);
    EXPECT_EQ(dos_read(99, std::span<char>(&byte, 1)), -1);
    int nul = dos_create("C:\\NUL");
    EXPECT_EQ(dos_write(nul, std::string("gone")), 4);
    EXPECT_EQ(dos_close(nul), 0);
    EXPECT_FALSE(fs::exists(host('C', "NUL")));
}

// A time set on a handle after writes (as a copy sets its source's) is the file's time after
// the close, though the writes were gathered and room set aside ahead of them: giving that
// room back, or stamping what the close wrote, must not stamp the file again. A file written
// without a time set carries the DOS date.
TEST_F(Drives, ATimeSetAfterWritesIsTheOneTheFileKeeps) {
    mount_folder('C');
    machine::set_date(1994, 3, 15);
    const std::uint16_t date = ((1990 - 1980) << 9) | (7 << 5) | 15;  // 15 July 1990
    const std::uint16_t time = (13 << 11) | (45 << 5) | (30 / 2);     // 13:45:30
    for (bool set : {true, false}) {
        SCOPED_TRACE(set ? "time set" : "no time set");
        const int handle = dos_create("C:\\COPY.BIN");
        ASSERT_GE(handle, 5);
        // Room is set aside ahead of the gathered writes, past the end where they stop.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(dos_write(handle, std::string(4096, 'c')), 4096);
        if (set) {
            EXPECT_EQ(dos_set_file_time(handle, date, time), 0);
        }
        EXPECT_EQ(dos_close(handle), 0);
        struct stat status {};
        ASSERT_EQ(stat(host('C', "COPY.BIN").c_str(), &status), 0);
        std::uint16_t got_date = 0, got_time = 0;
        dos::dos_stamp(status.st_mtime, got_date, got_time);
        if (set) {
            EXPECT_EQ(got_date, date);
            EXPECT_EQ(got_time, time);
        } else {
            EXPECT_EQ(got_date, ((1994 - 1980) << 9) | (3 << 5) | 15);
        }
        EXPECT_EQ(fs::file_size(host('C', "COPY.BIN")), 5u * 4096);
    }
    // A file cut by its path carries the DOS date too.
    const struct timespec old_times[2] = {{0, UTIME_OMIT}, {0, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host('C', "COPY.BIN").c_str(), old_times, 0), 0);
    EXPECT_EQ(dos_truncate("C:\\COPY.BIN", 100), 0);
    struct stat status {};
    ASSERT_EQ(stat(host('C', "COPY.BIN").c_str(), &status), 0);
    std::uint16_t got_date = 0, got_time = 0;
    dos::dos_stamp(status.st_mtime, got_date, got_time);
    EXPECT_EQ(got_date, ((1994 - 1980) << 9) | (3 << 5) | 15);
}

// A host file time outside the years DOS can stamp reads as the nearest end of its range.
TEST_F(Drives, HostTimesOutsideTheDosRangeArePinnedToItsEnds) {
    struct Case {
        std::time_t host;
        std::uint16_t date, time;
    };
    const Case cases[] = {
        {local_time(1975, 6, 1, 12, 0, 0), (0 << 9) | (1 << 5) | 1, 0},                        // 1 January 1980
        {local_time(2150, 6, 1, 12, 0, 0), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},  // 2107, 23:59:58
        {local_time(2107, 12, 31, 23, 59, 59), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
    };
    write_host('C', "OLD.TXT", "old");
    mount_folder('C');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const struct timespec times[2] = {{c.host, 0}, {c.host, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, host('C', "OLD.TXT").c_str(), times, 0), 0);
        int handle = dos_open("C:\\OLD.TXT", dos_read_only);
        ASSERT_GE(handle, 0);
        std::uint16_t date = 0, time = 0;
        EXPECT_EQ(dos_get_file_time(handle, date, time), 0);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
        dos_close(handle);
    }
}

}  // namespace
