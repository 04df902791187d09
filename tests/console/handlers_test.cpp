// The critical-error handler run in-process: what it leaves on a screen that had content.
#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/run/host_setup.h"

namespace {

TEST(CriticalError, NotReadyMessageClearsTheScreenFromRowFour) {
    host_reset();
    for (int row = 0; row < screen_rows; ++row) {
        set_cursor(row, 0);
        dos_printf("old text on row %d", row);
    }
    drive_error = 0;
    EXPECT_EQ(on_critical_error(0, dos_error_not_ready), CriticalAction::fail);
    EXPECT_EQ(drive_error, 1);
    for (int row = 0; row < 4; ++row) EXPECT_EQ(host_screen_row(row), "old text on row " + std::to_string(row));
    EXPECT_EQ(host_screen_row(4), "");
    EXPECT_EQ(host_screen_row(5), "Drive A is not ready.");
    EXPECT_EQ(host_screen_row(6), "Make sure the diskette is inserted properly and the drive door is closed.");
    for (int row = 7; row < screen_rows; ++row) EXPECT_EQ(host_screen_row(row), "") << "row " << row;
    host_reset();
}

}  // namespace
