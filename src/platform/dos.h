// The hosted PC: every DOS and BIOS service the program uses, modelled on the host.
// The rest of the program includes only this header for anything outside itself.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/letter_case.h"
#include "platform/pc/console_services.h"

// ===== Drives, directories and files =====================================================
// Paths are DOS paths: "C:\DIR\FILE.EXT", "C:FILE", "\DIR", "FILE", with "." and "..".
// Names are found case-blind; names created are upper case and cut to 8.3.
// Every call on a diskette drive without a medium raises the critical error "not ready"
// (code 2) through the installed handler; a write to a read-only medium raises the
// write-protect error (code 0). A call failed by the handler returns -1.

constexpr int dos_drive_count = 26;  // logical drives A to Z

int dos_current_drive();                 // DOS 19h: 1 = A
int dos_select_drive(int drive);         // DOS 0Eh: drive 1 = A; gives the number of logical drives
// Current directory of the current drive, "C:\PATH" (DOS 47h with the drive prefixed).
std::string dos_current_directory();
// Current directory of any drive (1 = A), same form; empty when the drive does not exist.
std::string dos_drive_directory(int drive);
int dos_make_directory(std::string_view path);    // DOS 39h: 0 or -1
int dos_change_directory(std::string_view path);  // DOS 3Bh: sets that drive's current directory
int dos_remove_directory(std::string_view path);  // DOS 3Ah: 0 or -1
bool dos_exists(std::string_view path);           // DOS 4300h succeeds: a file or directory
int dos_file_size(std::string_view path, std::uint32_t& size);  // 0 or -1 (no wildcards)
int dos_rename(std::string_view from, std::string_view to);     // DOS 56h: 0 or -1
int dos_delete(std::string_view path);                          // DOS 41h: 0 or -1
// Moves file from over file to (or to a new name) in one step, on one drive: whatever
// happens, to names either its old content or all of from's. 0 or -1 (to read-only).
// The file to keeps its attributes (on a host folder: its permission bits) and takes from's
// content and date.
int dos_replace(std::string_view from, std::string_view to);
// DOS 4300h: the attributes of a file or directory. On a host folder only the read-only
// bit shows (the owner's write bit is clear). 0 or -1.
constexpr std::uint8_t dos_attribute_read_only = 0x01;
constexpr std::uint8_t dos_attribute_hidden = 0x02;
constexpr std::uint8_t dos_attribute_system = 0x04;
constexpr std::uint8_t dos_attribute_archive = 0x20;
int dos_get_attributes(std::string_view path, std::uint8_t& attributes);
// DOS 4300h on from, then 4301h on to: the file to takes from's attributes; on a host folder
// it takes from's permission bits, which hold what it has of them. 0 or -1.
int dos_copy_attributes(std::string_view from, std::string_view to);

struct DiskFree {  // DOS 36h
    std::uint16_t sectors_per_cluster = 0;
    std::uint16_t bytes_per_sector = 0;
    std::uint32_t available_clusters = 0;
    std::uint32_t total_clusters = 0;
};
int dos_disk_free(int drive, DiskFree& out);  // drive 0 = current, 1 = A; 0 or -1

// Volume label search: DOS 4Eh on "%c:*.*" with attribute 08h. The name is as DOS puts it
// at offset 1Eh of the transfer area: a label of more than 8 characters has a dot after
// its 8th character. 0 when a label was found, -1 when none (or the drive failed).
int dos_find_volume_label(char drive_letter, std::string& name);

// Binary files through handles.
constexpr std::size_t block_bytes = 26624;  // the program's transfer block
enum DosOpenMode { dos_read_only = 0, dos_write_only = 1, dos_read_write = 2 };
int dos_open(std::string_view path, DosOpenMode mode);  // DOS 3Dh: handle or -1
int dos_create(std::string_view path);                   // DOS 3Ch: write-only, emptied; handle or -1
int dos_read(int handle, std::span<char> buffer);        // DOS 3Fh: bytes read (0 at end) or -1
// DOS 40h: bytes written; fewer than asked when the disk is full; -1 on error.
int dos_write(int handle, std::span<const char> data);
long dos_seek_end(int handle);                           // DOS 4202h: new position or -1
// Moves the rest of file from onto file to, at their positions, as dos_read and dos_write
// of transfer blocks through buffer would (between two host files the host copies the bytes
// itself): a write that the disk takes only in part ends the move as a failed write.
enum class CopyEnd { done, read_failed, write_failed };
CopyEnd dos_copy_rest(int from, int to, std::span<char> buffer);
int dos_close(int handle);                               // DOS 3Eh: 0 or -1
int dos_get_file_time(int handle, std::uint16_t& date, std::uint16_t& time);  // DOS 5700h
int dos_set_file_time(int handle, std::uint16_t date, std::uint16_t time);    // DOS 5701h
int dos_truncate(std::string_view path, std::uint32_t size);  // cut a file back to size: 0 or -1
// DOS 0Dh: every file buffer written out and what the run wrote into hard-disk images made
// lasting; 0, or -1 where an image did not keep it (told on standard error at the end).
// Later writes to a committed image fail.
int dos_disk_reset();

// DOS 3305h: the drive the PC reports that it booted from (1 = A), or 0 when it reports
// none and the boot drive is found by its boot files. A DOSBox PC reports Z, where it shows
// its start-up files; config_sys is false when that PC reads no CONFIG.SYS (DOSBox 0.74
// and Staging have no FILES setting).
int dos_boot_drive(bool& config_sys);
// Tells the host's user, once the run ends (standard error, and the log), that no boot
// drive was found, and how to give one.
void host_tell_no_boot_drive();

// ===== Text streams ======================================================================
// DOS text mode: "\n" is CR LF on disk; reading stops at the first Ctrl-Z (26); end of file
// is seen only after a read finds nothing; "a+" creates a missing file and drops a Ctrl-Z
// that is the last byte of an existing one before its first write (an open and a close
// with nothing written leave the file as it was).
struct TextFile;
constexpr int text_end = -1;  // what text_getc gives at end of file or on error
TextFile* text_open(std::string_view path, const char* mode);  // "r", "w" or "a+"; nullptr on failure
int text_getc(TextFile* file);   // a character 0..255, or text_end
// Reads characters as text_getc does, until the buffer is full or the text ends; gives the
// count. End of file is set only when the text ended before the buffer was full.
std::size_t text_read(TextFile* file, std::span<char> buffer);
// The next line of the text, read in place as a C runtime's line reading does: up to limit
// characters of it, without its newline. more is set when the line goes on beyond them
// (the newline right after them is taken). The text stays good until the next call on the
// stream. false when no character and no newline is left (end of file, or a read error).
struct TextLineView {
    std::string_view text;
    bool more = false;
    std::uint64_t at = 0;  // text_get_marked_lines: the characters of the text before it
};
bool text_get_line(TextFile* file, std::size_t limit, TextLineView& line);
// As many lines as text_get_line would give one by one, up to the size of lines, all good
// until the next call on the stream; gives how many (0 where text_get_line gives false).
std::size_t text_get_lines(TextFile* file, std::size_t limit, std::span<TextLineView> lines);
// As text_get_lines, for a reader that looks only at lines that begin with a byte up to a
// space (a blank) or with one of up to two two-letter beginnings, in either case
// (beginnings "PASE": PA or SE): whole lines that begin otherwise are passed over; other
// lines and pieces may come too. With continued (the last piece given had more set) the
// next piece comes whatever it begins with. characters counts the characters of every line
// and piece given or passed over, each newline one; each line given carries in at the
// count before it.
std::size_t text_get_marked_lines(TextFile* file, std::size_t limit, std::string_view beginnings, bool continued,
                                  std::uint64_t& characters, std::span<TextLineView> lines);
// Copies up to limit characters of from's text to to, as text_getc and text_putc would one
// by one: a CR LF stays a pair, an LF alone gains a CR, a CR alone stays. Bytes that come
// out as they went in are moved as they are, in blocks. last is set to the last character
// copied (left as it is when none was). Gives how many were copied: fewer than limit only
// at the end of from's text or on a read error. A failed write fails to, and the reading
// goes on.
std::uint64_t text_copy(TextFile* from, TextFile* to, std::uint64_t limit, char& last);
bool text_eof(TextFile* file);   // set once a read has found no more data
bool text_error(TextFile* file); // a read or write has failed
int text_putc(int c, TextFile* file);              // c, or -1 on error
int text_puts(std::string_view s, TextFile* file); // 0, or -1 on error (also a short write)
int text_printf(TextFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int text_close(TextFile* file);  // 0, or -1 when any write of the stream failed

// ===== Screen, video and keyboard ========================================================
// Video memory, the BIOS video calls, console text and the keys: platform/pc/console_services.h.
std::uint16_t bios_equipment_word();  // INT 11h

// ===== Break signal and critical errors ==================================================
// The interrupt signal with the C runtime's semantics: a break seen by DOS runs the handler
// once, its disposition reset to the default first; then the interrupted call goes on.
// Breaks and critical errors are delivered inside the platform call that meets them.
using BreakHandler = void (*)(int signal_number);
void dos_break_default(int);  // marker: the default action (the program ends, status 1)
void dos_break_ignore(int);   // marker: breaks are ignored
constexpr int dos_sigint = 2;
BreakHandler dos_signal(int signal_number, BreakHandler handler);  // gives the previous one

// INT 24h: the handler gets the drive (0 = A) and the error code (0 = write-protected,
// 2 = not ready, others as DOS numbers them) and answers whether the call fails or the
// program is aborted (exit status 4).
enum class CriticalAction { fail, abort };
using CriticalHandler = CriticalAction (*)(int drive, int error_code);
void dos_set_critical_handler(CriticalHandler handler);
constexpr int dos_error_write_protect = 0;
constexpr int dos_error_not_ready = 2;

// ===== Environment, date and the end of the run ==========================================
std::optional<std::string> dos_getenv(std::string_view name);
void dos_get_date(int& day, int& month, int& year);  // DOS 2Ah: year with four digits
[[noreturn]] void dos_exit(int status);  // screen recorded, files closed, terminal restored

// ===== Command interpreter ===============================================================
// Runs a command line through the interpreter that COMSPEC names (the built-in COMMAND.COM
// of this machine). Gives -1 when no interpreter could be run, else the status of the
// program it ran (0 = success).
int dos_system(std::string_view command_line);

// ===== Installation log ==================================================================
// Lines of the --log file for what the program knows beyond single DOS calls; nothing
// happens when the run keeps no log. Paths are DOS paths, written in full in the log.
void log_copied(std::string_view from, std::string_view to);          // with the copy's size
void log_unpacked(std::string_view file, std::string_view archive);   // with the file's size
void log_backup(std::string_view file, std::string_view backup);      // backup made of file

// ===== String operations =================================================================
// DOS letter case: platform/host/letter_case.h.

// ===== The program ===========================================================================
// Defined by the program: its entry, given its own path ("A:\MINSTALL.EXE"); gives the exit status.
int minstall_main(std::string_view own_path);
