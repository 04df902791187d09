// The terminal key decoder: byte sequences of the common terminal types and the DOS key
// codes (or nothing) they give, whole and cut across reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/terminal_keys.h"

namespace {

constexpr int x = 0x100;  // extended key: 0x100 + scan code
constexpr int next = terminal::terminal_next_diskette;
constexpr int back = terminal::terminal_previous_diskette;
constexpr int eject = terminal::terminal_eject_diskette;

struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> keys;  // empty: dropped whole
};

const std::vector<Case> cases = {
    // Plain keys.
    {"letters", "aZ9 ~", {'a', 'Z', '9', ' ', '~'}},
    {"Enter, Tab, Ctrl-C", "\r\t\x03", {13, 9, 3}},
    {"line feed of a keypad Enter (alacritty)", "\n", {13}},
    {"DEL is Backspace", "\x7f", {8}},
    {"Ctrl-H is Backspace", "\x08", {8}},
    {"lone Esc", "\x1b", {27}},
    {"two Esc", "\x1b\x1b", {27, 27}},
    {"Esc then Enter", "\x1b\r", {27, 13}},
    // xterm and its kin.
    {"xterm arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {x + 72, x + 80, x + 77, x + 75}},
    {"application arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {x + 72, x + 80, x + 77, x + 75}},
    {"xterm Home End", "\x1b[H\x1b[F\x1bOH\x1bOF", {x + 71, x + 79, x + 71, x + 79}},
    {"VT220 editing keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
     {x + 71, x + 82, x + 83, x + 79, x + 73, x + 81}},
    {"rxvt Home End", "\x1b[7~\x1b[8~", {x + 71, x + 79}},
    {"SS3 F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {x + 59, x + 60, x + 61, x + 62}},
    {"tilde F1-F5", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {x + 59, x + 60, x + 61, x + 62, x + 63}},
    {"F6-F9", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~", {x + 64, x + 65, x + 66, x + 67}},
    {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {x + 59, x + 60, x + 61, x + 62, x + 63}},
    {"Linux console unknown", "\x1b[[Z", {}},
    {"Shift-Tab", "\x1b[Z", {x + 15}},
    {"keypad Enter and digits", "\x1bOM\x1bOp\x1bOy\x1bOk", {13, '0', '9', '+'}},
    {"keypad operators", "\x1bOj\x1bOX\x1bOm\x1bOo\x1bOn\x1bOl", {'*', '=', '-', '/', '.', ','}},
    // Modifiers.
    {"Ctrl-F4 xterm", "\x1b[1;5S", {next}},
    {"Ctrl-F4 tilde form", "\x1b[14;5~", {next}},
    {"Ctrl-F4 rxvt", "\x1b[14^", {next}},
    {"Ctrl-F4 old xterms", "\x1bO5S\x1bO1;5S", {next, next}},
    {"Ctrl-F3 and Ctrl-F5", "\x1b[1;5R\x1b[15;5~", {back, eject}},
    {"F12 F11 F10", "\x1b[24~\x1b[23~\x1b[21~", {next, back, eject}},
    {"Ctrl-F3 and Ctrl-F5 rxvt", "\x1b[13^\x1b[15^", {back, eject}},
    {"Shift-F1 Ctrl-F2 Alt-F6", "\x1b[1;2P\x1b[1;5Q\x1b[17;3~", {x + 84, x + 95, x + 109}},
    {"Ctrl arrows and pages", "\x1b[1;5D\x1b[1;5C\x1b[5;5~\x1b[6;5~", {x + 115, x + 116, x + 132, x + 118}},
    {"Shift arrows are arrows", "\x1b[1;2A\x1b[a\x1b[b", {x + 72, x + 72, x + 80}},
    {"rxvt Ctrl arrows", "\x1bOd\x1bOc", {x + 115, x + 116}},
    {"rxvt Shift-Ins", "\x1b[2$", {x + 82}},
    // st outside keypad application mode: Del, Shift-Del, Ins, Shift-Ins; Ctrl-Del and
    // Ctrl-Ins give nothing, as on the PC. F1 with a parameter is still F1.
    {"st Delete and Insert", "\x1b[P\x1b[2K\x1b[4h\x1b[4l", {x + 83, x + 83, x + 82, x + 82}},
    {"st Ctrl-Del and Ctrl-Ins", "\x1b[M\x1b[L", {}},
    {"F1 with a parameter", "\x1b[1P\x1b[1;2P", {x + 59, x + 84}},
    {"Alt arrow dropped", "\x1b[1;3A", {}},
    {"Ctrl-Up dropped", "\x1b[1;5A", {}},
    {"Alt-F1 after ESC prefix", "\x1b\x1bOP", {x + 104}},
    {"Alt and a letter dropped", "\x1bx", {}},
    // Unknown sequences go whole.
    {"F13 and beyond", "\x1b[25~\x1b[34~", {}},
    {"Ctrl-F12", "\x1b[24;5~", {}},
    {"bracketed paste marks", "\x1b[200~\x1b[201~", {}},
    {"private sequence", "\x1b[?1;2c", {}},
    {"intermediate and final", "\x1b[1 q", {}},
    {"long parameters", "\x1b[" + std::string(100, '1') + ";5~", {}},
    {"charset designation", "\x1b(B", {}},
    {"keypad 5", "\x1b[E\x1bOE\x1b[G", {}},
    {"sequence then text", "\x1b[99~ab", {'a', 'b'}},
    // A control byte breaks a sequence off: the sequence goes, the byte counts.
    {"Ctrl-C inside a sequence", "\x1b[1;\x03", {3}},
    {"ESC inside a sequence", "\x1b[1\x1b[A", {x + 72}},
    // Text beyond ASCII.
    {"UTF-8 pound and e acute", "\xc2\xa3\xc3\xa9", {0x9C, 0x82}},
    {"UTF-8 box corner and no-break space", "\xe2\x95\x94\xc2\xa0", {0xC9, 0xFF}},
    {"UTF-8 not in code page 437", "\xe2\x82\xac", {}},
    {"broken UTF-8", "\xc3" "a", {'a'}},
    {"stray continuation", "\xa9", {}},
};

std::vector<int> decode(const std::vector<std::string>& reads) {
    terminal::KeyDecoder decoder;
    terminal::key_decoder_reset(decoder, true);
    std::vector<int> keys;
    for (const std::string& bytes : reads) terminal::key_decoder_feed(decoder, bytes, keys);
    terminal::key_decoder_time_passed(decoder, keys);
    EXPECT_FALSE(terminal::key_decoder_waiting(decoder));
    return keys;
}

TEST(TerminalKeys, EachSequenceWholeAndCutAnywhere) {
    for (const Case& c : cases) {
        EXPECT_EQ(decode({c.bytes}), c.keys) << c.what;
        for (std::size_t cut = 1; cut < c.bytes.size(); ++cut)
            EXPECT_EQ(decode({c.bytes.substr(0, cut), c.bytes.substr(cut)}), c.keys)
                << c.what << ", cut after byte " << cut;
        std::vector<std::string> single_bytes;
        for (char b : c.bytes) single_bytes.emplace_back(1, b);
        EXPECT_EQ(decode(single_bytes), c.keys) << c.what << ", one byte at a time";
    }
}

TEST(TerminalKeys, APartialSequenceWaitsAndThenGoesWhole) {
    terminal::KeyDecoder decoder;
    terminal::key_decoder_reset(decoder, true);
    std::vector<int> keys;
    terminal::key_decoder_feed(decoder, "\x1b[1;5", keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(terminal::key_decoder_waiting(decoder));
    EXPECT_TRUE(terminal::key_decoder_in_sequence(decoder));
    terminal::key_decoder_time_passed(decoder, keys);
    EXPECT_TRUE(keys.empty());
    terminal::key_decoder_feed(decoder, "q", keys);
    EXPECT_EQ(keys, std::vector<int>{'q'});
}

TEST(TerminalKeys, SingleByteCharacterSetThroughItsTable) {
    terminal::KeyDecoder decoder;
    terminal::key_decoder_reset(decoder, false);
    decoder.high_bytes[0xE9 - 0x80] = 0x82;  // e acute in Latin-1
    std::vector<int> keys;
    terminal::key_decoder_feed(decoder, "\xe9\xa4\x9b" "A\x8fP", keys);  // 8-bit CSI and SS3
    EXPECT_EQ(keys, (std::vector<int>{0x82, x + 72, x + 59}));
}

}  // namespace
