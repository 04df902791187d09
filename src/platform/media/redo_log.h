// The redo log of an image store on the host's disk: its header and frames, reading one
// back whole, and copying a committed one into its image. Internal to src/platform/media.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/media/fat_volume.h"

namespace drive_model::redo_log {

// A log is a header, then frames: each the new bytes of one block of the image, or the
// commit frame that seals the frames before it. Every frame carries the header's salt and
// a checksum chained from the header's over every byte before it.
constexpr std::size_t header_bytes = 64;
constexpr std::size_t frame_header_bytes = 40;
constexpr std::size_t frame_bytes = frame_header_bytes + store_block_bytes;  // at most

// CRC32C of n bytes, going on from h (the checksum of the bytes before them; 0 to start).
std::uint64_t checksum(const std::uint8_t* p, std::size_t n, std::uint64_t h = 0);

// A new log's header for the store (its salt and chain start set).
std::vector<std::uint8_t> start(ImageStore& store);
// Appends to out the frame of a block's new bytes (before: the checksum of its bytes in
// the image), and the commit frame; both carry the chain on.
void add_block_frame(ImageStore& store, std::uint64_t block, std::uint64_t before, std::span<const std::uint8_t> bytes,
                     std::vector<std::uint8_t>& out);
// The commit frame also gives the image file's length after the run (a dynamic VHD grows).
void add_commit_frame(ImageStore& store, std::vector<std::uint8_t>& out);

struct Reading {
    enum class Kind { foreign, uncommitted, committed } kind = Kind::foreign;
    std::string why;  // for a foreign log: why it is not this image's
    LogIndex blocks;  // the newest frame of each block
    std::uint64_t opened_bytes = 0;  // the image file's length when the run began
};
// Reads the log open at log_fd against the image open at image_fd (device, inode and
// size, owner, the log's mode and every frame's salt and chain).
Reading read_back(int log_fd, int image_fd);

// What copying a log into its image came to: all of it in the image and the log gone;
// some block changed by another program (nothing written, nothing sealed); the commit
// frame could not be made durable (the log not sealed); or the copy failed after the seal.
enum class Copied { whole, changed, not_sealed, failed };
// Copies the blocks of a log into the image, after checking that each holds its bytes from
// before the run (the part of it within opened_bytes) or already its new ones. A log not
// yet sealed is sealed first by commit_frame, written at commit_at and made durable with
// the log's name. The check, the seal, the copy, the image's sync and the log's removal run
// in a process of their own, so that no kill or hang-up of this one stops them half-way.
Copied copy_into_image(int image_fd, int log_fd, const std::string& log_path,
                       const LogIndex& blocks, std::uint64_t opened_bytes,
                       std::span<const std::uint8_t> commit_frame = {}, std::uint64_t commit_at = 0);

// The folder holding a path synced, so that a file's creation or removal in it lasts.
bool sync_folder_of(const std::string& path);

}  // namespace drive_model::redo_log
