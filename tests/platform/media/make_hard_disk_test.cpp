// scripts/make-hard-disk: the disks it makes are what FDISK and FORMAT leave (partitions on
// whole cylinders from sector 63, CHS fields and hidden sectors true to the geometry, the FAT
// type by size, logical drives in an EBR chain), read back by fsck.fat, qemu-img and DOSBox.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/disk_images.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HardDisk;
using testing_support::on_path;
using testing_support::read_host_file;
using testing_support::run_program;

const fs::path script = fs::path(MINSTALL_SOURCE_DIR) / "scripts" / "make-hard-disk";

// The bytes of a disk image read where asked, not whole: the disks go up to some GiB.
struct DiskFile {
    mutable std::ifstream in;
    std::uint64_t size = 0;
    explicit DiskFile(const fs::path& image) : in(image, std::ios::binary), size(fs::file_size(image)) {}
    std::string substr(std::uint64_t at, std::size_t bytes) const {
        std::string b(bytes, '\0');
        in.seekg(static_cast<std::streamoff>(at));
        in.read(b.data(), static_cast<std::streamsize>(bytes));
        return b;
    }
    char operator[](std::uint64_t at) const { return substr(at, 1)[0]; }
};

std::uint32_t get(const DiskFile& disk, std::uint64_t at, int bytes) {
    const std::string b = disk.substr(at, bytes);
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[i]);
    return v;
}

struct Found {
    std::uint8_t type = 0;
    std::uint64_t first = 0, count = 0;  // absolute sectors
    std::uint32_t table_first = 0;       // as the entry gives it
};

// The CHS triple that a sector has on a disk of heads x 63, or the last one CHS reaches.
std::uint32_t chs_of(std::uint64_t lba, std::uint32_t heads) {
    std::uint64_t c = lba / (heads * 63), h = lba / 63 % heads, s = lba % 63 + 1;
    if (c > 1023) c = 1023, h = heads - 1, s = 63;
    return static_cast<std::uint32_t>(h | (s | (c >> 2 & 0xC0)) << 8 | (c & 255) << 16);
}

// Walks the MBR and the EBR chain; every entry's CHS fields must agree with its LBA.
std::vector<Found> read_layout(const DiskFile& disk, std::uint32_t heads) {
    std::vector<Found> found;
    auto entry = [&](std::size_t sector, int i, std::uint64_t base) {
        std::size_t at = sector * 512 + 446 + 16 * i;
        Found f{static_cast<std::uint8_t>(disk[at + 4]), base + get(disk, at + 8, 4), get(disk, at + 12, 4),
                get(disk, at + 8, 4)};
        if (f.type) {
            EXPECT_EQ(get(disk, at + 1, 3), chs_of(f.first, heads)) << "start of entry " << i << " at " << sector;
            EXPECT_EQ(get(disk, at + 5, 3), chs_of(f.first + f.count - 1, heads)) << "end of entry " << i << " at " << sector;
        }
        return f;
    };
    for (int i = 0; i < 4; ++i) {
        Found f = entry(0, i, 0);
        if (f.type == 0x05 || f.type == 0x0F) {
            std::uint64_t ebr = f.first;
            for (int hops = 0; hops < 64; ++hops) {
                EXPECT_EQ(get(disk, ebr * 512 + 510, 2), 0xAA55u);
                found.push_back(entry(ebr, 0, ebr));
                Found next = entry(ebr, 1, f.first);
                if (!next.type) break;
                ebr = next.first;
            }
        } else if (f.type) {
            found.push_back(f);
        }
    }
    return found;
}

struct Layout {
    std::vector<std::string> arguments;
    std::uint32_t heads;
    std::vector<std::pair<std::uint8_t, std::string>> partitions;  // type, FAT name
    std::uint64_t mebibytes;  // of the disk
};

// Makes each disk and checks its tables, its geometry and each volume.
void check_layouts(const std::vector<Layout>& cases) {
    testing_support::Machine machine;
    const fs::path image = machine.root() / "disk.img";
    for (const Layout& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        std::vector<std::string> argv = {script.string(), "--output", image.string(), "--force"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string output;
        ASSERT_EQ(run_program(argv, output), 0) << output;
        const DiskFile disk(image);
        // Whole cylinders of 16 heads: what DOSBox assumes of an image without -size.
        EXPECT_EQ(disk.size % (16 * 63 * 512), 0u);
        EXPECT_EQ(disk.size >> 20, c.mebibytes);
        EXPECT_NE(output.find(", " + std::to_string(c.heads) + " heads,"), std::string::npos) << output;
        const std::vector<Found> found = read_layout(disk, c.heads);
        ASSERT_EQ(found.size(), c.partitions.size());
        EXPECT_EQ(found[0].first, 63u);
        for (std::size_t i = 0; i < found.size(); ++i) {
            SCOPED_TRACE("partition " + std::to_string(i));
            const Found& f = found[i];
            const std::uint64_t boot = f.first * 512;
            EXPECT_EQ(f.type, c.partitions[i].first);
            EXPECT_EQ((f.first + f.count) % (c.heads * 63), 0u) << "ends on a cylinder";
            EXPECT_EQ(f.first % 63, 0u) << "starts on a head";
            EXPECT_EQ(get(disk, boot + 28, 4), f.table_first) << "hidden sectors";
            EXPECT_EQ(get(disk, boot + 26, 2), c.heads);
            EXPECT_EQ(get(disk, boot + 24, 2), 63u);
            const std::size_t name_at = c.partitions[i].second == "FAT32" ? 82 : 54;
            EXPECT_EQ(disk.substr(boot + name_at, 5), c.partitions[i].second);
            // fsck.fat checks a copy of the volume; mtools reads a large one where it lies.
            const HardDisk volume{image, boot, f.count * 512};
            std::string report;
            if (volume.bytes < (700u << 20)) EXPECT_EQ(testing_support::check_volume(volume, report), 0) << report;
            else EXPECT_EQ(run_program({"minfo", "-i", volume.mtools(), "::"}, report), 0) << report;
        }
    }
}

TEST(MakeHardDisk, LaysOutPartitionsAsFdiskAndFormatDo) {
    check_layouts({
        {{"--size", "10"}, 16, {{0x01, "FAT12"}}, 10},
        {{"--size", "64", "--logical", "20", "--logical", "30"}, 16, {{0x01, "FAT12"}, {0x04, "FAT16"}, {0x04, "FAT16"}}, 64},
        {{"--size", "200", "--fat32"}, 16, {{0x0B, "FAT32"}}, 200},
        // The heads of a BIOS that assists LBA, by size; the size rounded up less than a
        // cylinder, never into FAT32 while FAT16 holds it.
        {{"--size", "505"}, 32, {{0x06, "FAT16"}}, 505},
        {{"--size", "600", "--logical", "40"}, 32, {{0x06, "FAT16"}, {0x06, "FAT16"}}, 600},
        {{"--size", "2009"}, 64, {{0x06, "FAT16"}}, 2010},
        {{"--size", "2047"}, 128, {{0x06, "FAT16"}}, 2047},
    });
}

// One size up: 255 heads, FAT32, four logical drives; past what CHS reaches, the LBA types
// and CHS fields at their last cylinder.
TEST(MakeHardDisk, LaysOutDisksOfSomeGibibytes) {
    check_layouts({
        {{"--size", "4100", "--logical", "40", "--logical", "30", "--logical", "20", "--logical", "10"}, 255,
         {{0x0B, "FAT32"}, {0x06, "FAT16"}, {0x04, "FAT16"}, {0x04, "FAT16"}, {0x01, "FAT12"}}, 4102},
        {{"--size", "8100", "--logical", "100"}, 255, {{0x0B, "FAT32"}, {0x0E, "FAT16"}}, 8103},
    });
}

TEST(MakeHardDisk, HelpRefusalsAndForce) {
    testing_support::Machine machine;
    const fs::path image = machine.root() / "disk.img";
    std::string output;
    EXPECT_EQ(run_program({script.string(), "--help"}, output), 0);
    EXPECT_NE(output.find("--logical MIB"), std::string::npos) << output;
    struct Refusal {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {{"--size", "0"}, "--size takes MiB"},
        {{"--size", "20", "--logical", "30"}, "the logical drives need more than the 20 MiB"},
        {{"--size", "20", "--fat32"}, "FAT32 needs a partition of 33 MiB or more"},
        {{"--format", "qed"}, "--format takes raw, vhd-fixed, vhd-dynamic, qcow2, vdi-dynamic, vdi-fixed, vmdk-sparse or vmdk-flat"},
    };
    for (const auto& r : refusals) {
        std::vector<std::string> argv = {script.string(), "--output", image.string()};
        argv.insert(argv.end(), r.arguments.begin(), r.arguments.end());
        EXPECT_EQ(run_program(argv, output), 2) << r.message;
        EXPECT_NE(output.find(r.message), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(image)) << r.message;
    }
    // Something at the output, or a journal beside it, is kept unless --force.
    for (const fs::path& there : {image, fs::path(image.string() + ".journal")}) {
        std::ofstream(there) << "keep";
        EXPECT_EQ(run_program({script.string(), "--output", image.string(), "--size", "2"}, output), 2);
        EXPECT_NE(output.find(there.string() + " is already there"), std::string::npos) << output;
        EXPECT_EQ(read_host_file(there), "keep");
        EXPECT_EQ(run_program({script.string(), "--output", image.string(), "--size", "2", "--force"}, output), 0) << output;
        EXPECT_FALSE(fs::exists(image.string() + ".journal"));
        EXPECT_EQ(fs::file_size(image), 5u * 16 * 63 * 512);
        fs::remove(image);
    }
}

// The mtools command it prints runs as printed for a file whose name holds blanks and
// quotes, and lists the folder copied in.
TEST(MakeHardDisk, ItsLookInsideCommandIsQuotedForAShell) {
    testing_support::Machine machine;
    machine.write('C', "README.TXT", "hello\r\n");
    const fs::path image = machine.root() / "Bob's \"disk\" $HOME.img";
    std::string output;
    ASSERT_EQ(run_program({script.string(), "--output", image.string(), "--size", "8", "--from", machine.drive('C').string()},
                          output),
              0)
        << output;
    const std::size_t at = output.find("look inside with: ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string command = output.substr(at + 18, output.find('\n', at) - at - 18);
    std::string listing;
    EXPECT_EQ(run_program({"env", "MTOOLS_SKIP_CHECK=1", "bash", "-c", command}, listing), 0) << command << "\n" << listing;
    EXPECT_NE(listing.find("README   TXT"), std::string::npos) << command << "\n" << listing;
    EXPECT_EQ(output.find("in DOSBox"), std::string::npos) << output;  // DOSBox cannot take the name
}

// Every container form holds the same disk: qemu-img (and vhdiinfo for a VHD) reads it as its
// format, and converted back to raw the partition is whole.
TEST(MakeHardDisk, ContainerFormsConvertBackToTheRawDisk) {
    if (!on_path("qemu-img")) GTEST_SKIP() << "qemu-img is not installed (scripts/install-packages)";
    testing_support::Machine machine;
    fs::create_directories(machine.root() / "from");
    std::ofstream(machine.root() / "from" / "README.TXT") << "in a container\r\n";
    struct Form {
        const char* format;
        const char* file;
        const char* qemu_format;
        const char* extent;  // a second file the form keeps beside the first, or none
    };
    for (const Form form : {Form{"vhd-fixed", "fixed.vhd", "vpc", nullptr}, Form{"vhd-dynamic", "dynamic.vhd", "vpc", nullptr},
                            Form{"qcow2", "disk.qcow2", "qcow2", nullptr}, Form{"vdi-dynamic", "dynamic.vdi", "vdi", nullptr},
                            Form{"vdi-fixed", "fixed.vdi", "vdi", nullptr}, Form{"vmdk-sparse", "sparse.vmdk", "vmdk", nullptr},
                            Form{"vmdk-flat", "flat.vmdk", "vmdk", "flat-flat.vmdk"}}) {
        SCOPED_TRACE(form.format);
        const fs::path image = machine.root() / form.file, raw = machine.root() / (std::string(form.format) + ".img");
        std::string output;
        ASSERT_EQ(run_program({script.string(), "--output", image.string(), "--size", "30", "--format", form.format,
                               "--from", (machine.root() / "from").string()},
                              output),
                  0)
            << output;
        ASSERT_EQ(run_program({"qemu-img", "info", "-f", form.qemu_format, image.string()}, output), 0) << output;
        EXPECT_NE(output.find(std::string("file format: ") + form.qemu_format), std::string::npos) << output;
        EXPECT_NE(output.find("(31481856 bytes)"), std::string::npos) << output;
        if (form.extent) {
            EXPECT_TRUE(fs::exists(machine.root() / form.extent));
        }
        if (std::string_view(form.qemu_format) == "vpc" && on_path("vhdiinfo")) {
            ASSERT_EQ(run_program({"vhdiinfo", image.string()}, output), 0) << output;
            EXPECT_NE(output.find(std::string_view(form.format) == "vhd-fixed" ? "Fixed" : "Dynamic"), std::string::npos) << output;
        }
        ASSERT_EQ(run_program({"qemu-img", "convert", "-f", form.qemu_format, "-O", "raw", image.string(), raw.string()}, output), 0);
        const HardDisk disk{raw, 63 * 512, (61 * 16 * 63 - 63) * 512};
        std::string report;
        EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
        EXPECT_EQ(testing_support::get_file(disk, "README.TXT"), "in a container\r\n");
    }
}

// DOSBox 0.74 takes the raw image with `imgmount c FILE -t hdd -fs fat`, no -size, and reads
// the files it was filled with, from a disk of 16 heads and one of 255. (It mounts no FAT32
// volume: those are read back by mtools above.)
TEST(MakeHardDisk, DosboxMountsTheImageWithoutBeingToldItsGeometry) {
    if (!on_path("dosbox")) GTEST_SKIP() << "dosbox is not installed (scripts/install-packages)";
    testing_support::Machine machine;
    fs::create_directories(machine.root() / "from" / "SUB");
    std::ofstream(machine.root() / "from" / "SUB" / "HELLO.TXT") << "hello from the disk\r\n";
    for (const std::string size : {"40", "520"}) {
        SCOPED_TRACE(size);
        const fs::path image = machine.root() / ("disk" + size + ".img");
        std::string output;
        ASSERT_EQ(run_program({script.string(), "--output", image.string(), "--size", size, "--logical", "10",
                               "--from", (machine.root() / "from").string()},
                              output),
                  0)
            << output;
        const std::string mount_line = "imgmount c \"" + image.string() + "\" -t hdd -fs fat";
        EXPECT_NE(output.find(mount_line), std::string::npos) << output;
        const fs::path out = machine.drive('H');
        const fs::path conf = machine.root() / "dosbox.conf";
        std::ofstream(conf) << "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncycles=max\n"
                               "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[autoexec]\n"
                            << "mount h \"" << out.string() << "\"\n"
                            << mount_line << "\ncopy c:\\sub\\hello.txt h:\\copied.txt\nexit\n";
        fs::remove(out / "COPIED.TXT");
        ASSERT_EQ(run_program({"env", "HOME=" + machine.root().string(), "SDL_VIDEODRIVER=dummy",
                               "SDL_AUDIODRIVER=dummy", "timeout", "-k", "10", "60", "dosbox", "-conf", conf.string()},
                              output),
                  0)
            << output;
        EXPECT_EQ(read_host_file(out / "COPIED.TXT"), "hello from the disk\r\n");
    }
}

}  // namespace
