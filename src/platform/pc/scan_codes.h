// The scan codes of the PC's extended keys, as DOS gives them after a 0 byte: one table for
// the key script's key names and the terminal's key decoder.
#pragma once

namespace scan_code {

constexpr int extended = 0x100;  // a key code above this is 0x100 + the scan code

constexpr int ctrl_at = 3;       // Ctrl-@
constexpr int back_tab = 15;     // Shift-Tab
constexpr int f1 = 59;           // F1 to F10: 59 to 68
constexpr int f10 = 68;
constexpr int home = 71;
constexpr int up = 72;
constexpr int page_up = 73;
constexpr int left = 75;
constexpr int right = 77;
constexpr int end = 79;
constexpr int down = 80;
constexpr int page_down = 81;
constexpr int insert = 82;
constexpr int del = 83;
constexpr int shift_f1 = 84;     // Shift-F1 to Shift-F10: 84 to 93
constexpr int ctrl_f1 = 94;      // Ctrl-F1 to Ctrl-F10: 94 to 103
constexpr int alt_f1 = 104;      // Alt-F1 to Alt-F10: 104 to 113
constexpr int ctrl_left = 115;
constexpr int ctrl_right = 116;
constexpr int ctrl_end = 117;
constexpr int ctrl_page_down = 118;
constexpr int ctrl_home = 119;
constexpr int ctrl_page_up = 132;
constexpr int f11 = 133;
constexpr int f12 = 134;

}  // namespace scan_code
