// Reviewing CONFIG.SYS and AUTOEXEC.BAT on the boot drive.
#pragma once

// 1 when the review ran to its end, 0 when it stopped early.
int review_startup_files();
