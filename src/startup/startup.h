// The DOS start-up files: block-wise text reading, numbered backup names, the boot drive,
// and the review of CONFIG.SYS (FILES) and AUTOEXEC.BAT (the search path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos.h"

// ----- Text reading, line by line -----
constexpr std::size_t text_line_chars = 1023;    // characters of one line buffer

// One line as split_text_lines hands it over, without its newline. A line longer than the
// line buffer comes in consecutive pieces of text_line_chars characters: every piece but
// the last has `more` set, every piece but the first has `continued` set. Together the
// pieces are the line byte for byte (NUL characters included).
struct TextLine {
    std::string_view text;
    bool continued = false;  // goes on with the line of the previous piece
    bool more = false;       // the line goes on in the next piece
    std::uint64_t at = 0;    // split_marked_text_lines: the characters of the text before it
};

// Calls handler (const TextLine&) for every line of stream in file order. 1 when the stream
// was read to its end, 0 when a read failed (the lines before the failure have been handed
// over). The lines are read in place from the stream, with nothing copied or allocated.
template <class Handler>
int split_text_lines(TextFile* stream, Handler&& handler) {
    bool continued = false;  // the next piece goes on with a line already handed over in part
    TextLineView lines[64];
    while (std::size_t count = text_get_lines(stream, text_line_chars, lines)) {
        for (std::size_t i = 0; i < count; ++i) {
            handler(TextLine{lines[i].text, continued, lines[i].more});
            continued = lines[i].more;
        }
    }
    return text_error(stream) ? 0 : 1;
}

// As split_text_lines, for a reader that looks only at lines that begin with a blank or
// with one of the two-letter beginnings (text_get_marked_lines): the others may be passed
// over unseen. Each piece carries in at the characters of the text before it, each
// newline one.
template <class Handler>
int split_marked_text_lines(TextFile* stream, std::string_view beginnings, Handler&& handler) {
    bool continued = false;
    std::uint64_t characters = 0;
    TextLineView lines[64];
    while (std::size_t count = text_get_marked_lines(stream, text_line_chars, beginnings, continued, characters, lines)) {
        for (std::size_t i = 0; i < count; ++i) {
            handler(TextLine{lines[i].text, continued, lines[i].more, lines[i].at});
            continued = lines[i].more;
        }
    }
    return text_error(stream) ? 0 : 1;
}

// ----- Backup names (backup_names.cpp) -----
// NAME.OLD, NAME.OL2 to NAME.OL9, NAME.O10 to NAME.O99.
constexpr int backup_number_last = 99;
// Turns name (ending in ".OLD") into the first name of its sequence that names nothing on
// disk. 1 when such a name was found; 0 when all are taken (the name then ends in 99).
int next_backup_name(std::string& name);

// ----- Safe changes to a start-up file (file_update.cpp) -----
// "%c:\FILE" for the boot drive's letter.
std::string boot_file_name(std::string_view boot_drive, std::string_view file);
// Blanks where the start-up files and the CONFIG.MIV lines skip them: space, tab, line
// feed, vertical tab, form feed, carriage return.
inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Chooses a free backup name for file in backup_name (which ends in ".OLD") and copies
// file to it with its attributes. 0 when every backup name is taken or the copy failed
// (reported with one message and a pause).
int keep_backup(std::string_view file, std::string& backup_name);
// True when the file name carries the read-only attribute.
bool is_read_only_file(std::string_view name);
// Appends text to a text file so that it starts a line of its own (a line end is added
// when the old last line has none and text does not begin with one) and is not hidden
// behind an early Ctrl-Z (when backup_name, possibly empty, holds a copy of it), then ends
// the file with one Ctrl-Z. The file changes in one step: on a write error it keeps its old
// content and the error is reported with a pause. 1 on success.
int append_text_lines(std::string_view name, std::string_view text, std::string_view backup_name);
// True when bytes follow an early Ctrl-Z of the text file name: text no reader sees.
bool has_hidden_text(std::string_view name);
// The name beside a file under which its new content is written before it takes the file's
// name: the first free one of NAME.$$$, NAME.$$2 to NAME.$$9, NAME.$10 to NAME.$99, so that
// no file of the user's is ever touched. 0 when all are taken.
int free_scratch_name(std::string_view name, std::string& scratch);
// Moves scratch over name in one step; on failure scratch is deleted and 0 returned.
int replace_with_scratch(std::string_view scratch, std::string_view name);

// ----- Boot drive and review (review.cpp) -----
// Sets boot_drive to the letter of the drive DOS boots from, or empties it.
void find_boot_drive(std::string& boot_drive);
// 1 when the review ran to its end, 0 when it stopped early.
int review_startup_files();

// ----- CONFIG.SYS (config_sys.cpp) -----
constexpr int files_wanted = 99;  // the FILES setting the product needs
int scan_config_sys(std::string_view boot_drive, int& files_missing, int& files_too_small,
                    std::uint64_t& files_position);
// 1 when a FILES value (trimmed) must be raised to 99.
int files_value_too_small(std::string_view value);
int update_config_sys(std::string_view config_name, std::string_view backup_name,
                      int files_too_small, std::uint64_t files_position);

// ----- AUTOEXEC.BAT (autoexec_bat.cpp) -----
constexpr std::size_t dos_path_limit = 128;  // longest search path DOS accepts
int scan_autoexec_bat(std::string_view boot_drive, int& path_missing, int& path_too_long);
int update_autoexec_bat(std::string_view boot_drive);
