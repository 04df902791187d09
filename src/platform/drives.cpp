// Drives, media and DOS file services (being built; stubs for now).
#include "platform/machine.h"

int dos_current_drive() { return 3; }
int dos_select_drive(int) { return dos_drive_count; }
std::string dos_current_directory() { return "C:\\"; }
std::string dos_drive_directory(int) { return ""; }
int dos_make_directory(std::string_view) { return -1; }
int dos_change_directory(std::string_view) { return -1; }
int dos_remove_directory(std::string_view) { return -1; }
bool dos_exists(std::string_view) { return false; }
int dos_file_size(std::string_view, std::uint32_t&) { return -1; }
int dos_rename(std::string_view, std::string_view) { return -1; }
int dos_delete(std::string_view) { return -1; }
int dos_disk_free(int, DiskFree&) { return -1; }
int dos_find_volume_label(char, std::string&) { return -1; }
int dos_open(std::string_view, DosOpenMode) { return -1; }
int dos_create(std::string_view) { return -1; }
int dos_read(int, std::span<char>) { return -1; }
int dos_write(int, std::span<const char>) { return -1; }
long dos_seek_end(int) { return -1; }
int dos_close(int) { return -1; }
int dos_get_file_time(int, std::uint16_t&, std::uint16_t&) { return -1; }
int dos_set_file_time(int, std::uint16_t, std::uint16_t) { return -1; }
int dos_truncate(std::string_view, std::uint32_t) { return -1; }
std::uint16_t bios_equipment_word() { return 0x0001; }

namespace machine {
int mount_drive(std::string_view, std::string&) { return 0; }
void reset_drives() {}
void set_start_drive(char) {}
bool drive_exists(char) { return false; }
int diskette_drive_count() { return 0; }
int changer_swap(char) { return -1; }
int changer_eject(char) { return -1; }
int changer_insert(char, int) { return -1; }
std::string drive_status_line() { return ""; }
void close_all_files() {}
}  // namespace machine
