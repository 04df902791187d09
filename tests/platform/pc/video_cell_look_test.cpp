// How a text attribute shows on a terminal and in a recording: one table of attributes.
#include <gtest/gtest.h>

#include "platform/machine.h"

namespace {

struct LookCase {
    const char* name;
    std::uint8_t attribute;
    bool monochrome;
    bool bold, underline, blink, reverse, invisible;
};

const LookCase look_cases[] = {
    {"NormalGrey", 0x07, false, false, false, false, false, false},
    {"BrightWhite", 0x0F, false, true, false, false, false, false},
    {"ColouredBackgroundIsReverse", 0x1F, false, true, false, false, true, false},
    {"BlackOnGreyIsReverse", 0x70, false, false, false, false, true, false},
    {"BlinkBit", 0x87, false, false, false, true, false, false},
    {"UnderlineOnMonochrome", 0x01, true, false, true, false, false, false},
    {"BlueOnColourIsNoUnderline", 0x01, false, false, false, false, false, false},
    {"BlackOnBlackShowsNothing", 0x00, false, false, false, false, false, true},
    {"SameColoursShowNothing", 0x44, false, false, false, false, true, true},
    {"IntensityMakesItVisible", 0x08, false, true, false, false, false, false},
};

class CellLooks : public testing::TestWithParam<LookCase> {};

TEST_P(CellLooks, FollowTheAttributeBits) {
    const LookCase& c = GetParam();
    const machine::CellLook look = machine::cell_look(c.attribute, c.monochrome);
    EXPECT_EQ(look.bold, c.bold);
    EXPECT_EQ(look.underline, c.underline);
    EXPECT_EQ(look.blink, c.blink);
    EXPECT_EQ(look.reverse, c.reverse);
    EXPECT_EQ(look.invisible, c.invisible);
}

INSTANTIATE_TEST_SUITE_P(Attributes, CellLooks, testing::ValuesIn(look_cases),
                         [](const testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

}  // namespace
