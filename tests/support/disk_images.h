// Disk images for the tests, made and checked with the field's own tools: hard-disk images
// (an MBR partition or a bare FAT16 volume) by mkfs.fat and mtools, read back by mtools and
// checked by fsck.fat; ImageDisk files written from raw diskette images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

std::string mkfs_fat();  // mkfs.fat and fsck.fat live in the system folders
std::string fsck_fat();

struct HardDisk {
    std::filesystem::path image;
    std::uint64_t offset = 0;  // of the FAT volume in the image
    std::uint64_t bytes = 0;   // of the FAT volume
    std::string mtools() const;  // the -i argument of mtools
};

// A FAT16 (or FAT12, FAT32) hard-disk image of mebibytes: an MBR with one partition of type
// 06h (01h for FAT12, 0Ch for FAT32; FAT32 needs 33 MiB or more) from sector 2048, or a bare
// volume. Empty image on failure (the test
// then fails on it).
HardDisk make_hard_disk(const std::filesystem::path& image, int mebibytes, bool partitioned,
                        const std::string& label = "MIVRA-HD", int fat_bits = 16);
// Puts a file into the volume (its folders made first); false on failure.
bool put_file(const HardDisk& disk, const std::string& dos_path, const std::string& content);
// A file's content as mtools reads it, or nothing when mtools finds no such file.
std::optional<std::string> get_file(const HardDisk& disk, const std::string& dos_path);
// The names of a directory as mtools lists them ("NAME.EXT", upper case; no "." or "..").
std::vector<std::string> list_names(const HardDisk& disk, const std::string& dos_directory);
// Waits until no process holds the image's lock: a commit being copied into it, by the
// process a killed run left to finish it, is then whole.
void wait_until_unlocked(const std::filesystem::path& image);
// Leaves beside the image the journal of a run killed before its commit: one journalled block that
// holds the image's own bytes.
void leave_uncommitted_journal(const std::filesystem::path& image);
// Every byte of the image but those of the clusters that its volume's FAT calls free in
// before (the image's bytes then) is the same in after: what a run may write before its
// commit. false, with the first offset that differs in where, when one is not.
bool same_outside_free_clusters(const HardDisk& disk, const std::string& before, const std::string& after,
                                std::string& where);
// What a reader that finds a VHD's footer from the end of the file finds wrong with the VHD
// at path: its footer (cookie, checksum, type), a dynamic disk's header and every block its
// table names (whole, between the table and the footer, its bitmap saying its sectors hold
// data). "" when it is sound.
std::string vhd_fault(const std::filesystem::path& vhd);
// The disk a VHD holds, converted to a raw image at raw by qemu-img; false when it refuses.
bool vhd_to_raw(const std::filesystem::path& vhd, const std::filesystem::path& raw, std::string& output);

// fsck.fat -n on the volume (copied out of the image first): its exit status, with its
// report in output.
int check_volume(const HardDisk& disk, std::string& output);
// What fsck.fat -n reports that is more than what a disk check gives back or a moment of the
// commit leaves (lost clusters, FAT copies that differ, each intact; FSInfo's free count
// unknown): "" when nothing.
std::string fault_beyond_a_moment(const HardDisk& disk);

// What DOSBox reads from a hard-disk image that it mounts with imgmount as C (the image is
// only read; each file is copied out to a host folder under folder, mounted as D): each DOS
// path's content, or nothing where DOSBox finds no such file. Nothing at all when DOSBox
// did not run to its end (the test then fails on it).
std::optional<std::vector<std::optional<std::string>>> dosbox_read(const std::filesystem::path& image,
                                                                   const std::filesystem::path& folder,
                                                                   const std::vector<std::string>& dos_paths);

// An ImageDisk file of a raw diskette image of cylinders x heads x sectors of 512 bytes.
struct ImdOptions {
    int interleave = 1;                  // sectors in track order 1, 1+k, 1+2k, ...
    bool compress = true;                // sectors of one byte value as compressed records
    bool maps = false;                   // cylinder and head maps on every track
    std::set<std::size_t> unavailable;   // sector indexes recorded as holding no data
    std::set<std::size_t> deleted;       // sector indexes recorded with a deleted-data mark
    std::set<std::size_t> data_error;    // sector indexes recorded "with data error"
    std::string comment = "written by the tests";
};
std::string make_imd(const std::string& raw, int cylinders, int heads, int sectors, const ImdOptions& options = {});

}  // namespace testing_support
