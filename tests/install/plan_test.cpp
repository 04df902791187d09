// The diskette plan: which diskettes hold each component for the diskette sizes of the set.
#include <gtest/gtest.h>

#include <sstream>

#include "install/catalogue.h"

namespace {

struct Span {
    std::uint16_t first;
    std::uint16_t count;
};

struct PlanCase {
    const char* name;
    std::uint32_t capacity;
    Span rows[component_count];  // OX, HLP, EX, KOW, FL
};

// Test listings name a case by its diskette format.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

std::string describe(const PlanCase& c) {
    std::ostringstream out;
    out << c.name << " (" << c.capacity << " bytes):";
    for (const auto& row : components)
        out << ' ' << row.code << ' ' << row.first_diskette << '+' << row.diskette_count;
    return out.str();
}

class PlanTest : public ::testing::TestWithParam<PlanCase> {
protected:
    void TearDown() override { disk_capacity = default_disk_capacity; }
};

TEST_P(PlanTest, LaysOutEveryComponent) {
    const PlanCase& c = GetParam();
    disk_capacity = c.capacity;
    plan_diskettes();
    for (int i = 0; i < component_count; ++i) {
        EXPECT_EQ(components[i].first_diskette, c.rows[i].first) << describe(c);
        EXPECT_EQ(components[i].diskette_count, c.rows[i].count) << describe(c);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PlanTest,
    ::testing::Values(
        PlanCase{"360K", 362496, {{1, 4}, {4, 3}, {6, 1}, {6, 3}, {8, 2}}},
        PlanCase{"720K", 730112, {{1, 2}, {2, 2}, {3, 1}, {3, 2}, {4, 2}}},
        PlanCase{"1.2M", 1213952, {{1, 2}, {2, 1}, {2, 1}, {2, 2}, {3, 1}}},
        PlanCase{"1.44M", 1457664, {{1, 1}, {1, 2}, {2, 1}, {2, 1}, {2, 2}}},
        // The system archive, rounded, fills diskette 1 to the byte behind the installer:
        // it fits, and Help starts on a fresh diskette 2.
        PlanCase{"exact fit", 66048 + 1368576, {{1, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 2}}},
        // A source with room for everything, as a fixed disk would be.
        PlanCase{"large", 10000000, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(RoundToSectors, AlwaysGainsUpToAWholeSector) {
    EXPECT_EQ(round_to_sectors(1024), 1536u);  // a whole multiple still gains 512
    EXPECT_EQ(round_to_sectors(1025), 1536u);
    EXPECT_EQ(round_to_sectors(0), 512u);
    EXPECT_EQ(round_to_sectors(installer_size), 66048u);
}

TEST(DiskType, OnlyTheFourTotalsName) {
    set_disk_type(1213952);
    EXPECT_EQ(disk_type, "12M");
    set_disk_type(362496);
    EXPECT_EQ(disk_type, "360");
    set_disk_type(1213953);
    EXPECT_EQ(disk_type, "");
}

}  // namespace

#include "install/install.h"

namespace {

// Diskettes 10 and up carry two digits in their titles and labels.
TEST(DisketteNames, TitlesAndLabelsFromOneToTwoDigits) {
    struct Case {
        unsigned diskette;
        const char* title;
        const char* label;
    };
    const Case cases[] = {
        {1, "Mivra Oxan System Disk 1", "MV12M-OX-1"},
        {9, "Mivra Oxan System Disk 9", "MV12M-OX-9"},
        {10, "Mivra Oxan System Disk 10", "MV12M-OX-10"},
        {12, "Mivra Oxan System Disk 12", "MV12M-OX-12"},
    };
    set_disk_type(1213952);
    for (const Case& c : cases) {
        EXPECT_EQ(diskette_title(c.diskette), c.title);
        EXPECT_EQ(expected_label(c.diskette), c.label);
    }
}

}  // namespace
