// The drives DOS letters on one disk, by the rules of the first DOS that reads every type on
// it: C the active primary DOS partition (else the first), then the logical drives of the
// first extended partition in chain order, then the other primaries; every slot of an
// extended boot record read, links taken from the extended partition's start; 85h and a
// second extended partition numbered as Linux numbers them but not lettered; overlaps and
// GPT disks refused. Tables are made by sfdisk where it can make them, by hand where not.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/media/partition_table.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using namespace media;
using testing_support::on_path;
using testing_support::run_program;

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A disk of 512-byte sectors held in memory, its tables written entry by entry.
struct Disk {
    std::vector<std::uint8_t> bytes;
    explicit Disk(std::uint64_t sectors = 40000) : bytes(sectors * 512) { mark(0); }
    void mark(std::uint64_t sector) {
        bytes[sector * 512 + 510] = 0x55;
        bytes[sector * 512 + 511] = 0xAA;
    }
    // An entry of the table at sector: first as the entry gives it (relative for an EBR).
    void entry(std::uint64_t sector, int slot, std::uint8_t type, std::uint32_t first, std::uint32_t count,
               bool active = false) {
        const std::size_t at = sector * 512 + 446 + slot * 16;
        bytes[at] = active ? 0x80 : 0;
        bytes[at + 4] = type;
        put32(bytes, at + 8, first);
        put32(bytes, at + 12, count);
        mark(sector);
    }
};

int read(const std::vector<std::uint8_t>& bytes, DiskLayout& layout, std::string& reason) {
    ImageStore store;
    store.memory = bytes;
    store.size = bytes.size();
    store.sector_errors.assign(bytes.size() / store_sector_bytes, 0);
    return read_disk_layout(store, layout, reason);
}

// The numbers of the drives lettered C, D, ... ("1 5 2"), after the DOS whose rules they follow.
std::string letters(const std::vector<std::uint8_t>& bytes) {
    DiskLayout layout;
    std::string reason;
    if (read(bytes, layout, reason) != 0) return "refused: " + reason;
    const DosLettering lettering = dos_lettering(layout);
    std::string text = lettering.dos + std::string(":");
    for (const auto& d : lettering.drives) text += " " + std::to_string(d.number);
    return text;
}

// A disk of 64 MiB that sfdisk partitions from its script ("start=2048, size=8192, type=6"
// lines; the ones inside an extended partition are its logical drives), read back whole.
std::vector<std::uint8_t> sfdisk_disk(const std::string& lines) {
    testing_support::Machine machine;
    const fs::path image = machine.root() / "sfdisk.img";
    testing_support::write_host_file(image, "");
    fs::resize_file(image, 64 << 20);
    std::string output;
    EXPECT_EQ(run_program({"sfdisk", "-q", image.string()}, output, "label: dos\nunit: sectors\n\n" + lines), 0) << output;
    const std::string bytes = testing_support::read_host_file(image);
    return {bytes.begin(), bytes.end()};
}

TEST(DosLetters, SfdiskLayoutsAreLetteredAsDosLettersThem) {
    if (!on_path("sfdisk")) GTEST_SKIP() << "sfdisk is not installed (scripts/install-packages)";
    struct Case {
        const char* name;
        std::string table;
        std::string letters;
    };
    const std::string two_primaries = "start=2048, size=8192, type=6\nstart=10240, size=8192, type=6";
    const std::string extended = "\nstart=18432, size=100000, type=5\n";
    const std::string logical = "start=20480, size=4096, type=";
    const Case cases[] = {
        {"06h + 06h + a logical drive: the second primary after the logical drive", two_primaries + extended + logical + "6\n",
         "DOS 5 to 6.22: 1 5 2"},
        {"the second primary active: it is C",
         "start=2048, size=8192, type=6\nstart=10240, size=8192, type=6, bootable" + extended + logical + "6\n",
         "DOS 5 to 6.22: 2 5 1"},
        {"an active primary DOS does not read: the first DOS one is C",
         "start=2048, size=8192, type=83, bootable\nstart=10240, size=8192, type=4\nstart=18432, size=8192, type=6\n",
         "DOS 5 to 6.22: 2 3"},
        {"four logical drives, links from the extended partition's start",
         two_primaries + extended + logical + "6\nstart=26624, size=4096, type=4\nstart=32768, size=4096, type=1\n"
                                          "start=38912, size=4096, type=6\n",
         "DOS 5 to 6.22: 1 5 6 7 8 2"},
        {"FAT32: DOS 7.1 letters 0Ch primaries and 0Bh logical drives alike",
         "start=2048, size=8192, type=c\nstart=10240, size=8192, type=6" + extended + logical + "b\nstart=26624, size=4096, type=83\n"
                                                                            "start=32768, size=4096, type=6\n",
         "DOS 7.1: 1 5 7 2"},
        {"LBA types: DOS 7.0 reads 0Eh in 0Fh",
         "start=2048, size=8192, type=e\nstart=18432, size=100000, type=f\n" + logical + "e\n", "DOS 7.0: 1 5"},
        {"hidden FAT types take no letter", "start=2048, size=8192, type=16\nstart=10240, size=8192, type=6" + extended +
                                                logical + "1b\nstart=26624, size=4096, type=4\n",
         "DOS 5 to 6.22: 2 6"},
        {"no primary DOS reads: the logical drives start at C",
         "start=2048, size=8192, type=83" + extended + logical + "6\nstart=26624, size=4096, type=6\n", "DOS 5 to 6.22: 5 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(letters(sfdisk_disk(c.table)), c.letters);
    }

    // A GPT disk is named as one, whether DOS's choice or a partition is asked for.
    testing_support::Machine machine;
    const fs::path image = machine.root() / "gpt.img";
    testing_support::write_host_file(image, "");
    fs::resize_file(image, 8 << 20);
    std::string output;
    ASSERT_EQ(run_program({"sfdisk", "-q", image.string()}, output, "label: gpt\nstart=2048, size=4096\n"), 0) << output;
    const std::string gpt = testing_support::read_host_file(image);
    EXPECT_EQ(letters({gpt.begin(), gpt.end()}),
              "refused: a GPT disk (its MBR holds only the entry of type EEh that guards the GPT), which DOS does not "
              "read; DOS needs an MBR partition table");
}

// Tables sfdisk does not write: a logical drive and the link in any slot of their record,
// two logical drives in one record, 85h and a second extended partition.
TEST(DosLetters, EverySlotOfARecordAndOnlyTheExtendedPartitionDosReads) {
    struct Case {
        const char* name;
        void (*make)(Disk& d);
        std::string letters;
        std::vector<int> numbers;  // every logical drive read, as Linux numbers them
    };
    const Case cases[] = {
        {"drive in slot 4, link in slot 3, three records",
         [](Disk& d) {
             d.entry(0, 0, 0x06, 2048, 8192);
             d.entry(0, 1, 0x05, 10240, 20000);
             d.entry(10240, 3, 0x06, 63, 2000);
             d.entry(10240, 2, 0x05, 4000, 4000);
             d.entry(14240, 1, 0x04, 63, 2000);  // drive in slot 2, link in slot 1
             d.entry(14240, 0, 0x05, 8000, 4000);
             d.entry(18240, 2, 0x01, 63, 2000);
         },
         "DOS 5 to 6.22: 1 5 6 7", {5, 6, 7}},
        {"two drives in one record: both numbered, DOS letters the first",
         [](Disk& d) {
             d.entry(0, 0, 0x06, 2048, 8192);
             d.entry(0, 1, 0x05, 10240, 20000);
             d.entry(10240, 0, 0x83, 63, 1000);
             d.entry(10240, 1, 0x06, 2000, 2000);
             d.entry(10240, 2, 0x04, 5000, 2000);
             d.entry(10240, 3, 0x05, 8000, 4000);
             d.entry(18240, 0, 0x06, 63, 2000);
         },
         "DOS 5 to 6.22: 1 6 8", {5, 6, 7, 8}},
        {"leftovers in the last two slots that do not fit are passed over",
         [](Disk& d) {
             d.entry(0, 0, 0x06, 2048, 8192);
             d.entry(0, 1, 0x05, 10240, 20000);
             d.entry(10240, 0, 0x06, 63, 2000);
             d.entry(10240, 2, 0x06, 63, 900000);
         },
         "DOS 5 to 6.22: 1 5", {5}},
        {"85h first: numbered, not lettered; DOS reads the 05h after it",
         [](Disk& d) {
             d.entry(0, 0, 0x83, 2048, 8192);
             d.entry(0, 1, 0x85, 10240, 10000);
             d.entry(0, 2, 0x05, 20240, 10000);
             d.entry(10240, 0, 0x06, 63, 2000);
             d.entry(20240, 0, 0x06, 63, 2000);
         },
         "DOS 5 to 6.22: 6", {5, 6}},
        {"a second extended partition: numbered, not lettered (its 0Fh is a type of DOS 7.0)",
         [](Disk& d) {
             d.entry(0, 0, 0x06, 2048, 8192);
             d.entry(0, 1, 0x05, 10240, 10000);
             d.entry(0, 2, 0x0F, 20240, 10000);
             d.entry(10240, 0, 0x06, 63, 2000);
             d.entry(20240, 0, 0x0C, 63, 2000);
         },
         "DOS 7.0: 1 5", {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk;
        c.make(disk);
        EXPECT_EQ(letters(disk.bytes), c.letters);
        DiskLayout layout;
        std::string reason;
        ASSERT_EQ(read(disk.bytes, layout, reason), 0) << reason;
        std::vector<int> numbers;
        for (const auto& l : layout.logicals) numbers.push_back(l.number);
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_TRUE(layout.chain_faults.empty()) << layout.chain_faults.front().second;
    }

    // What DOS does not read is told so when it is named.
    Disk disk;
    cases[3].make(disk);
    DiskLayout layout;
    std::string reason;
    ASSERT_EQ(read(disk.bytes, layout, reason), 0);
    DiskPartition chosen;
    EXPECT_EQ(choose_partition(layout, 2, chosen, reason), -1);
    EXPECT_EQ(reason, "partition 2 is an extended partition of type 85h, which DOS does not read, whose logical "
                      "drives are 5 (06h); name one with partition=5 and up");
    ASSERT_EQ(choose_partition(layout, 0, chosen, reason), 0);
    EXPECT_EQ(chosen.number, 6);
    ASSERT_EQ(choose_partition(layout, 5, chosen, reason), 0);
    EXPECT_EQ(chosen.first, 10240u + 63);
}

// A chain is read to 23 records, one drive each; letters go as far as Z and stop there.
TEST(DosLetters, ChainsAndLettersEndWhereDosEndsThem) {
    auto disk_of = [](int records) {
        Disk d;
        d.entry(0, 0, 0x06, 2048, 2048);
        d.entry(0, 1, 0x06, 4096, 2048);
        d.entry(0, 2, 0x06, 6144, 2048);
        d.entry(0, 3, 0x05, 10000, 28000);
        for (int k = 0; k < records; ++k) {
            const std::uint64_t record = 10000 + 1000 * k;
            d.entry(record, 0, 0x06, 63, 500);
            if (k + 1 < records) d.entry(record, 1, 0x05, 1000 * (k + 1), 1000);
        }
        return d;
    };
    DiskLayout layout;
    std::string reason;
    ASSERT_EQ(read(disk_of(23).bytes, layout, reason), 0) << reason;
    EXPECT_EQ(layout.logicals.size(), 23u);
    EXPECT_TRUE(layout.chain_faults.empty());
    const DosLettering lettering = dos_lettering(layout);
    ASSERT_EQ(lettering.drives.size(), 24u);  // C to Z: the first primary and 23 logical drives
    EXPECT_EQ(lettering.drives.back().number, 27);

    ASSERT_EQ(read(disk_of(24).bytes, layout, reason), 0) << reason;
    EXPECT_EQ(layout.logicals.size(), 23u);
    ASSERT_EQ(layout.chain_faults.size(), 1u);
    EXPECT_EQ(layout.chain_faults[0].second, "its chain holds more than 23 records");
}

// A logical drive that shares sectors with another, with an extended boot record or with a
// primary partition refuses the whole disk, in one line that says how to mend it.
TEST(DosLetters, OverlappingLogicalDrivesRefuseTheDisk) {
    struct Case {
        const char* name;
        std::uint32_t first_count;   // of logical drive 5
        std::uint32_t second_first;  // of logical drive 6, from its record
        std::string fault;
    };
    // Records at 10240 and 14240; drive 5 from 10303, drive 6 from 14240 + second_first.
    const Case cases[] = {
        {"over the next record and most of the next drive", 5000, 63, "logical drives 5 and 6 overlap"},
        {"over the next record only", 3990, 100, "logical drive 5 covers the extended boot record at sector 14240"},
        {"a drive over its own record", 3000, 0, "logical drive 6 covers the extended boot record at sector 14240"},
        {"a drive past the extended partition over the primary after it", 3000, 63,
         "logical drive 6 overlaps partition 3"},
    };
    const std::string mend = ": set them apart with fdisk, then check their volumes with fsck.fat or SCANDISK; nothing was written";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk;
        disk.entry(0, 0, 0x06, 2048, 8192);
        disk.entry(0, 1, 0x05, 10240, 8000);
        disk.entry(0, 2, 0x06, 18240, 8000);
        disk.entry(10240, 0, 0x06, 63, c.first_count);
        disk.entry(10240, 1, 0x05, 4000, 4000);
        const bool past = c.fault.find("partition 3") != std::string::npos;
        disk.entry(14240, 0, 0x06, c.second_first, past ? 6000 : 3000);
        EXPECT_EQ(letters(disk.bytes), "refused: " + c.fault + mend);
    }
    Disk disk;
    disk.entry(0, 0, 0x06, 2048, 8192);
    disk.entry(0, 1, 0x06, 8192, 8192);
    EXPECT_EQ(letters(disk.bytes), "refused: partitions 1 and 2 overlap" + mend);
}

}  // namespace
