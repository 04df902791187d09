// The drive that the terminal's changer keys act on, and stepping a changer back.
#include "platform/dos.h"
#include "platform/run/host_setup.h"
#include "support/machine_fixture.h"

using namespace testing_support;

namespace {

class TerminalChanger : public MachineTest {
protected:
    // A changer of count folders in drive letter, labelled by number.
    void load(char letter, int count) {
        for (int n = 1; n <= count; ++n) {
            const fs::path folder = machine_.root() / (std::string(1, letter) + std::to_string(n));
            fs::create_directories(folder);
            mount(std::string(1, letter) + "=" + folder.string() + ",label=D" + std::to_string(n));
        }
    }
};

TEST_F(TerminalChanger, AwaitedDriveIsThePromptsElseTheOneChangerElseA) {
    load('A', 1);
    EXPECT_EQ(machine::awaited_diskette_drive(), 'A');
    load('B', 3);
    EXPECT_EQ(machine::awaited_diskette_drive(), 'B');  // the one changer
    load('A', 1);
    EXPECT_EQ(machine::awaited_diskette_drive(), 'A');  // two changers: A
    std::string label;
    dos_find_volume_label('B', label);  // the diskette prompt reads the label of its drive
    EXPECT_EQ(machine::awaited_diskette_drive(), 'B');
    dos_find_volume_label('C', label);  // not a diskette drive: no change
    EXPECT_EQ(machine::awaited_diskette_drive(), 'B');
    machine::changer_eject('A');
    dos_exists("A:\\X");  // not ready: that drive is the one waited for
    EXPECT_EQ(machine::awaited_diskette_drive(), 'A');
    host_reset();
    dos_set_critical_handler(record_critical_error);
    mount("B=");
    EXPECT_EQ(machine::awaited_diskette_drive(), 'B');  // the only diskette drive
}

TEST_F(TerminalChanger, BackStepsToThePreviousMediumAndWrapsAround) {
    load('B', 3);
    EXPECT_EQ(machine::changer_back('B'), 0);
    EXPECT_EQ(machine::drive_status_line(), "B: D3 (3 of 3)");
    EXPECT_EQ(machine::changer_back('B'), 0);
    EXPECT_EQ(machine::drive_status_line(), "B: D2 (2 of 3)");
    EXPECT_EQ(machine::changer_eject('B'), 0);
    EXPECT_EQ(machine::changer_back('B'), 0);  // from the one taken out
    EXPECT_EQ(machine::drive_status_line(), "B: D1 (1 of 3)");
    EXPECT_EQ(machine::changer_back('A'), -1);
    EXPECT_EQ(machine::changer_back('C'), -1);
}

}  // namespace
