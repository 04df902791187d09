// The terminal key decoder: raw bytes typed at a terminal in, DOS key codes out. It knows the
// encodings of xterm, VT220, rxvt and the Linux console whatever TERM says, and swallows
// every escape sequence whole, known or not, so that no part of one is ever typed.
#include "platform/terminal/terminal_keys.h"

#include "platform/machine.h"
#include "platform/pc/code_page_437.h"
#include "platform/pc/scan_codes.h"

namespace terminal {

using namespace machine;

namespace {

constexpr int extended = scan_code::extended;
constexpr int dropped = -1;
constexpr unsigned char escape_byte = 0x1B;
constexpr std::size_t sequence_limit = 32;  // longer sequences are still swallowed whole

enum State : int {
    ground,
    escape,               // ESC
    escape_escape,        // ESC ESC: a meta prefix, or two Esc keys
    escape_intermediate,  // ESC and intermediate bytes, waiting for the final byte
    csi,                  // ESC [ and parameters
    ss3,                  // ESC O and parameters
    linux_function,       // ESC [ [: the Linux console's F1 to F5
    utf8_rest,            // a UTF-8 character waiting for its continuation bytes
};

// Modifier bits as xterm numbers them: the parameter is 1 + the bits.
constexpr int shift = 1;
constexpr int alt = 2;
constexpr int ctrl = 4;

enum class Key { none, up, down, left, right, home, end, insert, del, page_up, page_down, back_tab, f1 };

// Scan codes that DOS function 07h gives; 0 where the PC's BIOS drops the key.
struct CursorCodes {
    Key key;
    int plain;
    int with_ctrl;
};
constexpr CursorCodes cursor_codes[] = {
    {Key::up, scan_code::up, 0},
    {Key::down, scan_code::down, 0},
    {Key::left, scan_code::left, scan_code::ctrl_left},
    {Key::right, scan_code::right, scan_code::ctrl_right},
    {Key::home, scan_code::home, scan_code::ctrl_home},
    {Key::end, scan_code::end, scan_code::ctrl_end},
    {Key::insert, scan_code::insert, 0},
    {Key::del, scan_code::del, 0},
    {Key::page_up, scan_code::page_up, scan_code::ctrl_page_up},
    {Key::page_down, scan_code::page_down, scan_code::ctrl_page_down},
};

// The DOS key code of a terminal key with modifiers, a diskette changer action, or dropped.
// Function keys count from 1 (number).
int key_code(Key key, int number, int modifiers) {
    if (key == Key::back_tab) return modifiers == 0 || modifiers == shift ? extended + scan_code::back_tab : dropped;
    if (key == Key::f1) {
        if (modifiers == 0) {
            if (number == 12) return terminal_next_diskette;
            if (number == 11) return terminal_previous_diskette;
            if (number == 10) return terminal_eject_diskette;
        }
        if (modifiers == ctrl) {
            if (number == 4) return terminal_next_diskette;
            if (number == 3) return terminal_previous_diskette;
            if (number == 5) return terminal_eject_diskette;
        }
        if (number < 1 || number > 10) return dropped;
        const int offset = number - 1;
        if (modifiers & alt) return extended + scan_code::alt_f1 + offset;
        if (modifiers & ctrl) return extended + scan_code::ctrl_f1 + offset;
        if (modifiers & shift) return extended + scan_code::shift_f1 + offset;
        return extended + scan_code::f1 + offset;
    }
    for (const CursorCodes& codes : cursor_codes) {
        if (codes.key != key) continue;
        if (modifiers & alt) return dropped;
        if (modifiers & ctrl) return codes.with_ctrl ? extended + codes.with_ctrl : dropped;
        return extended + codes.plain;  // Shift on the cursor keys gives the plain key
    }
    return dropped;
}

// Parameters of a control sequence: digits and ';' only, at most two numbers counted.
struct Parameters {
    bool plain = true;  // nothing but digits and ';'
    int count = 0;
    int values[2] = {0, 0};
};

Parameters parse_parameters(std::string_view text) {
    Parameters p;
    if (text.empty()) return p;
    int current = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (current < 10000) current = current * 10 + (c - '0');
        } else if (c == ';') {
            if (p.count < 2) p.values[p.count] = current;
            ++p.count;
            current = 0;
        } else {
            p.plain = false;
        }
    }
    if (p.count < 2) p.values[p.count] = current;
    ++p.count;
    return p;
}

// xterm's modifier parameter (1 = none) as bits; -1 when it makes no sense.
int modifier_bits(int parameter) {
    if (parameter <= 1) return 0;
    if (parameter > 16) return -1;
    return (parameter - 1) & (shift | alt | ctrl);
}

// Keys of a "CSI n ~" sequence (and rxvt's "$", "^" and "@" forms).
int tilde_key(int number, int modifiers) {
    switch (number) {
    case 1: case 7: return key_code(Key::home, 0, modifiers);
    case 2: return key_code(Key::insert, 0, modifiers);
    case 3: return key_code(Key::del, 0, modifiers);
    case 4: case 8: return key_code(Key::end, 0, modifiers);
    case 5: return key_code(Key::page_up, 0, modifiers);
    case 6: return key_code(Key::page_down, 0, modifiers);
    case 11: case 12: case 13: case 14: case 15: return key_code(Key::f1, number - 10, modifiers);
    case 17: case 18: case 19: case 20: case 21: return key_code(Key::f1, number - 11, modifiers);
    case 23: case 24: return key_code(Key::f1, number - 12, modifiers);
    default: return dropped;
    }
}

// Keys named by a final letter, shared by the CSI and SS3 forms.
int letter_key(char final, int modifiers) {
    switch (final) {
    case 'A': return key_code(Key::up, 0, modifiers);
    case 'B': return key_code(Key::down, 0, modifiers);
    case 'C': return key_code(Key::right, 0, modifiers);
    case 'D': return key_code(Key::left, 0, modifiers);
    case 'H': return key_code(Key::home, 0, modifiers);
    case 'F': return key_code(Key::end, 0, modifiers);
    case 'P': case 'Q': case 'R': case 'S': return key_code(Key::f1, final - 'P' + 1, modifiers);
    default: return dropped;
    }
}

// A whole CSI sequence: what follows "ESC [".
int decode_csi(std::string_view body, bool meta) {
    if (body.empty()) return dropped;
    const char final = body.back();
    const Parameters p = parse_parameters(body.substr(0, body.size() - 1));
    if (!p.plain) return dropped;  // private or intermediate bytes: nothing a key sends
    int modifiers = p.count >= 2 ? modifier_bits(p.values[1]) : 0;
    if (modifiers < 0) return dropped;
    if (meta) modifiers |= alt;
    // st outside keypad application mode: its editing commands for Delete and Insert
    // ("ESC [ P" is Delete there, never F1, which comes with a parameter), Shift with either
    // the plain key as on the PC, Ctrl with either (ESC [ M, ESC [ L) nothing DOS gives.
    if (body.size() == 1 && final == 'P') return key_code(Key::del, 0, modifiers);
    if (body == "2K") return key_code(Key::del, 0, modifiers | shift);
    if (body == "4h") return key_code(Key::insert, 0, modifiers);
    if (body == "4l") return key_code(Key::insert, 0, modifiers | shift);
    switch (final) {
    case '~': return tilde_key(p.values[0], modifiers);
    case '$': return tilde_key(p.values[0], modifiers | shift);        // rxvt
    case '^': return tilde_key(p.values[0], modifiers | ctrl);         // rxvt
    case '@': return tilde_key(p.values[0], modifiers | ctrl | shift); // rxvt
    case 'Z': return key_code(Key::back_tab, 0, modifiers);
    case 'a': case 'b': case 'c': case 'd':  // rxvt: Shift and an arrow
        return letter_key(static_cast<char>(final - 'a' + 'A'), modifiers | shift);
    default: return letter_key(final, modifiers);
    }
}

// A whole SS3 sequence: what follows "ESC O".
int decode_ss3(std::string_view body, bool meta) {
    if (body.empty()) return dropped;
    const char final = body.back();
    const std::string_view parameters = body.substr(0, body.size() - 1);
    const Parameters p = parse_parameters(parameters);
    if (!p.plain) return dropped;
    // Old xterms put the modifier alone ("ESC O 5 P"), newer ones after "1;".
    int modifiers = parameters.empty() ? 0 : modifier_bits(p.values[p.count >= 2 ? 1 : 0]);
    if (modifiers < 0) return dropped;
    if (meta) modifiers |= alt;
    if (parameters.empty() && !meta) {
        // The numeric keypad in application mode.
        if (final == 'M') return 13;
        if (final == 'X') return '=';
        if (final >= 'j' && final <= 'y') return "*+,-./0123456789"[final - 'j'];
    }
    if (final >= 'a' && final <= 'd')  // rxvt: Ctrl and an arrow
        return letter_key(static_cast<char>(final - 'a' + 'A'), modifiers | ctrl);
    return letter_key(final, modifiers);
}

// A DOS key code for a Unicode character: code page 437 where it has the character.
int character_code(char32_t character) {
    if (character < 0x80) return dropped;  // an overlong form of ASCII
    return unicode_to_cp437(character);  // -1 (dropped) where code page 437 lacks it
}

void emit(std::vector<int>& keys, int code) {
    if (code != dropped) keys.push_back(code);
}

void begin_sequence(KeyDecoder& d, int state, unsigned char byte) {
    d.state = state;
    d.meta = false;
    d.sequence.clear();
    d.sequence.push_back(static_cast<char>(byte));
    d.overflow = false;
}

void add_to_sequence(KeyDecoder& d, unsigned char byte) {
    if (d.sequence.size() < sequence_limit)
        d.sequence.push_back(static_cast<char>(byte));
    else
        d.overflow = true;
}

// The body of the sequence after its introducer ("ESC [", "ESC O", or the 8-bit forms).
std::string_view sequence_body(const KeyDecoder& d) {
    std::string_view text = d.sequence;
    const std::size_t introducer = !text.empty() && text[0] == static_cast<char>(escape_byte) ? 2 : 1;
    return text.size() > introducer ? text.substr(introducer) : std::string_view();
}

void feed_byte(KeyDecoder& d, unsigned char byte, std::vector<int>& keys);

// A sequence ended by a byte that cannot be part of it: the sequence goes, the byte counts.
void abandon_and_redo(KeyDecoder& d, unsigned char byte, std::vector<int>& keys) {
    d.state = ground;
    feed_byte(d, byte, keys);
}

void feed_ground(KeyDecoder& d, unsigned char byte, std::vector<int>& keys) {
    if (byte == escape_byte) {
        begin_sequence(d, escape, byte);
    } else if (byte == 0x7F) {
        keys.push_back(8);  // the Backspace key of most terminals
    } else if (byte == 0x0A) {
        keys.push_back(13);  // the keypad Enter of alacritty and its kin
    } else if (byte == 0x00) {
        keys.push_back(extended + scan_code::ctrl_at);  // as DOS gives it
    } else if (byte < 0x80) {
        keys.push_back(byte);
    } else if (d.utf8) {
        if (byte >= 0xC2 && byte <= 0xDF) {
            d.state = utf8_rest;
            d.utf8_value = byte & 0x1F;
            d.utf8_left = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            d.state = utf8_rest;
            d.utf8_value = byte & 0x0F;
            d.utf8_left = 2;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            d.state = utf8_rest;
            d.utf8_value = byte & 0x07;
            d.utf8_left = 3;
        }
        // Anything else cannot start a UTF-8 character: dropped.
    } else if (byte == 0x9B) {
        begin_sequence(d, csi, byte);  // the 8-bit CSI
    } else if (byte == 0x8F) {
        begin_sequence(d, ss3, byte);  // the 8-bit SS3
    } else {
        emit(keys, d.high_bytes[byte - 0x80]);
    }
}

void feed_byte(KeyDecoder& d, unsigned char byte, std::vector<int>& keys) {
    const bool printable = byte >= 0x20 && byte <= 0x7E;
    switch (d.state) {
    case ground:
        feed_ground(d, byte, keys);
        return;
    case escape:
        if (byte == '[' || byte == 'O') {
            d.state = byte == '[' ? csi : ss3;
            add_to_sequence(d, byte);
        } else if (byte == escape_byte) {
            d.state = escape_escape;
        } else if (byte >= 0x20 && byte <= 0x2F) {
            d.state = escape_intermediate;
        } else if (printable) {
            d.state = ground;  // Alt and a key, or a stray ESC final: dropped whole
        } else {
            keys.push_back(27);  // Esc, then a control key
            abandon_and_redo(d, byte, keys);
        }
        return;
    case escape_escape:
        if (byte == '[' || byte == 'O') {
            d.state = byte == '[' ? csi : ss3;
            d.sequence = std::string{static_cast<char>(escape_byte), static_cast<char>(byte)};
            d.meta = true;
        } else {
            keys.push_back(27);  // the first Esc was a key of its own
            d.state = escape;
            feed_byte(d, byte, keys);
        }
        return;
    case escape_intermediate:
        if (byte >= 0x20 && byte <= 0x2F) return;
        if (printable) {
            d.state = ground;
            return;
        }
        abandon_and_redo(d, byte, keys);
        return;
    case csi:
        if (byte == '[' && sequence_body(d).empty()) {
            d.state = linux_function;
            return;
        }
        if (byte >= 0x30 && byte <= 0x3F) {
            add_to_sequence(d, byte);
            return;
        }
        if (byte >= 0x20 && byte <= 0x2F) {
            const std::string_view body = sequence_body(d);
            const bool digits_only = !body.empty() && body.find_first_not_of("0123456789") == std::string_view::npos;
            if (byte == '$' && digits_only && !d.overflow) {  // rxvt's Shift form ends here
                add_to_sequence(d, byte);
                d.state = ground;
                emit(keys, decode_csi(sequence_body(d), d.meta));
                return;
            }
            add_to_sequence(d, byte);
            return;
        }
        if (byte >= 0x40 && byte <= 0x7E) {
            add_to_sequence(d, byte);
            d.state = ground;
            if (!d.overflow) emit(keys, decode_csi(sequence_body(d), d.meta));
            return;
        }
        abandon_and_redo(d, byte, keys);
        return;
    case ss3:
        if (byte >= 0x30 && byte <= 0x3F) {
            add_to_sequence(d, byte);
            return;
        }
        if (printable) {
            add_to_sequence(d, byte);
            d.state = ground;
            if (!d.overflow) emit(keys, decode_ss3(sequence_body(d), d.meta));
            return;
        }
        abandon_and_redo(d, byte, keys);
        return;
    case linux_function:
        if (printable) {
            d.state = ground;
            if (byte >= 'A' && byte <= 'E') {
                const int modifiers = d.meta ? alt : 0;
                emit(keys, key_code(Key::f1, byte - 'A' + 1, modifiers));
            }
            return;
        }
        abandon_and_redo(d, byte, keys);
        return;
    case utf8_rest:
        if (byte >= 0x80 && byte <= 0xBF) {
            d.utf8_value = (d.utf8_value << 6) | (byte & 0x3F);
            if (--d.utf8_left == 0) {
                d.state = ground;
                if (d.utf8_value <= 0x10FFFF) emit(keys, character_code(d.utf8_value));
            }
            return;
        }
        abandon_and_redo(d, byte, keys);  // a broken character is dropped
        return;
    default:
        d.state = ground;
        return;
    }
}

}  // namespace

void key_decoder_reset(KeyDecoder& decoder, bool utf8) {
    decoder.state = ground;
    decoder.utf8 = utf8;
    decoder.meta = false;
    decoder.overflow = false;
    decoder.sequence.clear();
    decoder.utf8_value = 0;
    decoder.utf8_left = 0;
}

void key_decoder_feed(KeyDecoder& decoder, std::string_view bytes, std::vector<int>& keys) {
    for (char c : bytes) feed_byte(decoder, static_cast<unsigned char>(c), keys);
}

void key_decoder_time_passed(KeyDecoder& decoder, std::vector<int>& keys) {
    if (decoder.state == escape) keys.push_back(27);
    if (decoder.state == escape_escape) {
        keys.push_back(27);
        keys.push_back(27);
    }
    decoder.state = ground;  // any other partial sequence or character is dropped
}

bool key_decoder_waiting(const KeyDecoder& decoder) { return decoder.state != ground; }

bool key_decoder_in_sequence(const KeyDecoder& decoder) {
    return decoder.state != ground && decoder.state != utf8_rest;
}

}  // namespace terminal
