// Installing the product from the distribution diskettes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Runs the whole installation step.
void install_files();

// ----- Source drive and destination directory -----
void choose_source_drive();  // sets source_drive
// Sets home_dir, creates its directories and leaves it current on the destination drive;
// clears keep_going when the user quits at a shortage of room.
void choose_destination();
int current_drive();          // 1 = A
int select_drive(int drive);  // 1 = A; gives the number of logical drives
int floppy_count();           // diskette drives in the equipment word
// Free and total bytes of a drive (1 = A): 1 when DOS gave figures, else 0 (both 0).
// Figures beyond what a signed 32-bit count holds are capped there.
int disk_space(int drive, std::uint32_t& free_bytes, std::uint32_t& total_bytes);
// Bytes of an existing installation under entry that the new copy would overwrite.
std::uint32_t existing_files_credit(std::string_view entry);
// dir, a backslash and rest; no backslash is added after a root ("C:\") or a bare drive
// ("C:"), where it would double or change the meaning.
std::string path_under(std::string_view dir, std::string_view rest);

// ----- Diskettes -----
constexpr int installer_mode = 1;
constexpr int component_mode = 0;
constexpr unsigned max_diskette_number = 99;  // labels and titles have two digits
constexpr unsigned max_pieces = 9;            // piece names end in one digit
// Asks for the diskettes first .. first + count - 1 in turn, checks their labels and copies
// each one's file into home_dir; keep_going tells whether all went well.
void copy_from_diskettes(std::uint16_t first, std::uint16_t count, std::string_view code,
                         std::string_view title, int mode);
// 1 when labels, titles and piece names can number the run; else says so and gives 0.
int diskette_run_fits(unsigned first, unsigned count, std::string_view title, int mode);
// The volume label of the diskette in drive[0], its dot removed; empty when none.
void read_volume_label(std::string& label, std::string_view drive);
std::string expected_label(unsigned diskette);  // "MV12M-OX-3"
std::string diskette_title(unsigned diskette);  // "Mivra Oxan System Disk 3"

// ----- Copying, joining and unpacking -----
// Copies a file byte for byte with its date and time: 1 when the copy is good, else 0.
// A copy that fails leaves no destination file behind.
int copy_file(std::string_view source, std::string_view destination);
// Joins the pieces of a component in the current directory into its archive, unpacks it
// through the command interpreter and erases it; clears keep_going on failure.
void join_and_unpack(std::uint16_t pieces, std::string_view code);
std::string piece_name(std::string_view code, unsigned piece);  // "OXZIP.001"
