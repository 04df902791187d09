// FAT12 diskette images made by mtools and mkfs.fat: label, sizes as DOS computes them,
// files and folders with their dates, read-only, and files that are not images refused.
#include "platform/dos.h"
#include "platform/run/host_setup.h"
#include "support/machine_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

using namespace testing_support;
using testing_support::run_program;

namespace {

// mkfs.fat lives in the system folders, which a user's PATH may leave out.
std::string mkfs_fat() {
    for (const char* path : {"/usr/sbin/mkfs.fat", "/sbin/mkfs.fat"})
        if (fs::exists(path)) return path;
    return "mkfs.fat";
}

class FatImages : public MachineTest {
protected:
    void run(const std::vector<std::string>& argv) {
        std::string output;
        ASSERT_EQ(run_program(argv, output), 0) << argv[0] << ": " << output;
    }
    // A formatted image of kilobytes (360, 720, 1200 or 1440) in the scratch folder.
    std::string make_image(const std::string& name, int kilobytes, const std::string& label) {
        std::string path = (machine_.root() / name).string();
        std::vector<std::string> argv = {"mformat", "-i", path, "-C", "-f", std::to_string(kilobytes)};
        if (!label.empty()) argv.insert(argv.end(), {"-v", label});
        argv.push_back("::");
        run(argv);
        return path;
    }
    // A host file with content and a modification time of local time.
    std::string host_file(const std::string& name, const std::string& content, int year, int month, int day,
                          int hour, int minute, int second) {
        fs::path path = machine_.root() / "files" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        const std::time_t when = local_time(year, month, day, hour, minute, second);
        struct timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path.string();
    }
};

TEST_F(FatImages, FourDisketteFormatsMountWithTheirLabelAndSize) {
    struct Case {
        int kilobytes;
        std::int64_t total;
        int cluster;
    };
    const Case cases[] = {{360, 362496, 1024}, {720, 730112, 1024}, {1200, 1213952, 512}, {1440, 1457664, 512}};
    for (const auto& c : cases) {
        host_reset();
        std::string image = make_image("disk" + std::to_string(c.kilobytes) + ".img", c.kilobytes, "MV12M-OX-3");
        run({"mmd", "-i", image, "::SUB"});
        run({"mcopy", "-i", image, host_file("F.BIN", std::string(1000, 'x'), 2001, 2, 3, 4, 5, 6), "::SUB/F.BIN"});
        mount("A=" + image);
        std::string label;
        EXPECT_EQ(dos_find_volume_label('A', label), 0);
        EXPECT_EQ(label, "MV12M-OX.-3");
        DiskFree figures;
        ASSERT_EQ(dos_disk_free(1, figures), 0);
        int cluster = figures.sectors_per_cluster * figures.bytes_per_sector;
        EXPECT_EQ(cluster, c.cluster) << c.kilobytes;
        EXPECT_EQ(std::int64_t(figures.total_clusters) * cluster, c.total) << c.kilobytes;
        std::int64_t used = c.cluster + (1000 + c.cluster - 1) / c.cluster * c.cluster;
        EXPECT_EQ(std::int64_t(figures.available_clusters) * cluster, c.total - used) << c.kilobytes;
        EXPECT_EQ(read_dos("A:\\sub\\f.bin"), std::string(1000, 'x'));
        EXPECT_EQ(machine::drive_status_line(), "A: MV12M-OX-3");
    }
}

TEST_F(FatImages, FilesFoldersAndDatesAreRead) {
    std::string image = make_image("set.img", 1200, "MV12M-OX-1");
    std::string big;
    for (int i = 0; big.size() < 100000; ++i) big += std::to_string(i * 7919) + ",";
    run({"mmd", "-i", image, "::BIN", "::BIN/DEEP"});
    run({"mcopy", "-m", "-i", image, host_file("OXINST.EXE", big, 1994, 7, 15, 13, 45, 30), "::OXINST.EXE"});
    run({"mcopy", "-m", "-i", image, host_file("NOTE.TXT", "one\r\ntwo\r\n\x1a", 2024, 1, 2, 3, 4, 5),
         "::BIN/DEEP/NOTE.TXT"});
    run({"mcopy", "-i", image, host_file("LongFileName.text", "long", 2020, 1, 1, 0, 0, 0), "::"});
    run({"mcopy", "-i", image, host_file("EMPTY", "", 2020, 1, 1, 0, 0, 0), "::EMPTY"});
    mount("A=" + image);
    mount_folder('C');
    EXPECT_EQ(read_dos("A:\\OXINST.EXE"), big);
    EXPECT_EQ(read_dos("A:\\EMPTY"), "");
    EXPECT_EQ(read_dos("A:LONGFI~1.TEX"), "long");
    std::uint32_t size = 0;
    EXPECT_EQ(dos_file_size("A:\\oxinst.exe", size), 0);
    EXPECT_EQ(size, big.size());
    EXPECT_TRUE(dos_exists("A:\\BIN\\DEEP"));
    EXPECT_FALSE(dos_exists("A:\\BIN\\NOPE.TXT"));
    EXPECT_EQ(dos_change_directory("A:\\BIN\\DEEP"), 0);
    EXPECT_EQ(dos_drive_directory(1), "A:\\BIN\\DEEP");
    TextFile* text = text_open("A:NOTE.TXT", "r");
    ASSERT_NE(text, nullptr);
    std::string lines;
    for (int ch; (ch = text_getc(text)) != text_end;) lines += static_cast<char>(ch);
    EXPECT_EQ(lines, "one\ntwo\n");
    EXPECT_EQ(text_close(text), 0);

    int handle = dos_open("A:\\OXINST.EXE", dos_read_only);
    std::uint16_t date = 0, time = 0;
    EXPECT_EQ(dos_get_file_time(handle, date, time), 0);
    EXPECT_EQ(date, ((1994 - 1980) << 9) | (7 << 5) | 15);
    EXPECT_EQ(time, (13 << 11) | (45 << 5) | 15);
    EXPECT_EQ(dos_seek_end(handle), static_cast<long>(big.size()));
    dos_close(handle);
}

TEST_F(FatImages, ImagesAreWriteProtected) {
    std::string image = make_image("ro.img", 720, "");
    run({"mcopy", "-i", image, host_file("A.TXT", "a", 2020, 1, 1, 0, 0, 0), "::A.TXT"});
    std::string before;
    {
        std::ifstream in(image, std::ios::binary);
        before.assign(std::istreambuf_iterator<char>(in), {});
    }
    mount("A=" + image);
    std::string label;
    EXPECT_EQ(dos_find_volume_label('A', label), -1);
    EXPECT_EQ(dos_create("A:\\NEW.TXT"), -1);
    EXPECT_EQ(dos_open("A:\\A.TXT", dos_write_only), -1);
    EXPECT_EQ(dos_delete("A:\\A.TXT"), -1);
    EXPECT_EQ(dos_make_directory("A:\\DIR"), -1);
    EXPECT_EQ(text_open("A:\\A.TXT", "w"), nullptr);
    int handle = dos_open("A:\\A.TXT", dos_read_only);
    EXPECT_EQ(dos_set_file_time(handle, 0x2021, 0), -1);
    dos_close(handle);
    EXPECT_EQ(critical_errors.size(), 6u);
    for (const auto& error : critical_errors) EXPECT_EQ(error, std::make_pair(0, dos_error_write_protect));
    std::ifstream in(image, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

TEST_F(FatImages, LabelAfterLongNameEntriesAndMkfsImages) {
    std::string image = make_image("late-label.img", 1440, "");
    run({"mcopy", "-i", image, host_file("A Long Name.txt", "x", 2020, 1, 1, 0, 0, 0), "::"});
    run({"mlabel", "-i", image, "::LATER"});
    std::string made = (machine_.root() / "mkfs.img").string();
    run({mkfs_fat(), "-C", "-n", "MKFS LABEL", made, "1440"});
    mount("A=" + image);
    mount("B=" + made);
    std::string label;
    EXPECT_EQ(dos_find_volume_label('A', label), 0);
    EXPECT_EQ(label, "LATER");
    EXPECT_EQ(dos_find_volume_label('B', label), 0);
    EXPECT_EQ(label, "MKFS LAB.EL");
    DiskFree figures;
    ASSERT_EQ(dos_disk_free(2, figures), 0);
    EXPECT_EQ(std::int64_t(figures.total_clusters) * figures.sectors_per_cluster * figures.bytes_per_sector, 1457664);
}

TEST_F(FatImages, FilesThatAreNotImagesAreRefused) {
    std::string good = make_image("good.img", 1200, "X");
    std::string whole;
    {
        std::ifstream in(good, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string huge_clusters = whole;
    huge_clusters[13] = static_cast<char>(128);  // sectors per cluster: no diskette has 64 KiB clusters
    const std::vector<std::pair<std::string, std::string>> files = {
        {"text.img", std::string(4096, 'x')},
        {"cut.img", whole.substr(0, 20000)},
        {"tiny.img", "MZ"},
        {"zeros.img", std::string(1228800, '\0')},
        {"huge-clusters.img", huge_clusters},
    };
    for (const auto& [name, content] : files) {
        fs::path path = machine_.root() / name;
        std::ofstream(path, std::ios::binary) << content;
        std::string error;
        EXPECT_EQ(machine::mount_drive("A=" + path.string(), error), 2) << name;
        EXPECT_NE(error.find("not a directory or FAT diskette image"), std::string::npos) << error;
        EXPECT_FALSE(machine::drive_exists('A')) << name;
    }
}

}  // namespace
