// The journal of an image store on the host's disk: its file format, writing its frames,
// reading one back whole, and copying a committed one into its image in steps. Internal to
// src/platform/media.
//
// The file, every number little-endian:
//
//   Header (header_bytes = 64)
//     0  16  magic "MINSTALL-REDOLOG"
//    16   4  version (2)
//    20   4  block size (4096): the image is changed in blocks of this size
//    24   8  salt: random, new for every journal
//    32   8  device of the image file
//    40   8  inode of the image file
//    48   8  length of the image file when the run began
//    56   8  chain start: checksum of bytes 0 to 55
//
//   Frames, one after another to the end of the file, each a head (frame_header_bytes =
//   40) and then length bytes:
//     0   8  block: the image block the bytes are for; a commit frame: how many block
//            frames come before it; a list frame (order, placed): how many entries it holds
//     8   8  salt: the header's
//    16   8  before: a block frame, the checksum of the block's bytes when the run began;
//            a step frame, its step; a commit frame, the image file's length after the run
//    24   4  length of the bytes: at most 4096; 0 for a commit frame
//    28   4  kind: 1 block, 2 commit, 3 step, 4 order, 5 placed
//    32   8  chain: checksum of bytes 0 to 31 of this head and then its bytes, going on
//            from the chain of the frame before (the header's chain start for the first)
//
// Checksums are CRC32C, kept in 8 bytes. A frame is valid when its salt is the header's,
// its length at most 4096 and wholly within the file, and its chain true. The journal holds
// the valid frames from the header up to the first frame that is not valid; it is
// committed when that run of valid frames ends with a commit frame whose count is the
// number of block frames before it. Block frames are written during the run: the newest
// frame of a block holds its bytes after the run. At the end of the run, before the commit
// frame, come the commit's order: step frames (a block's bytes as they are to be after an
// earlier step of the copy), order frames (entries of 8 bytes: block in the low 48 bits,
// the step of its newest bytes in the high 16; a block without one goes at step 0) and
// placed frames (entries of 16 bytes: first block 8, bytes 4, checksum 4 of bytes the run
// wrote into the image in place). No block frame follows them.
//
// The copy writes step after step, from 0 up, each block's bytes of that step, and syncs
// the image after each step. Before it writes, every journalled block must hold its bytes
// from before the run, or the bytes of one of its steps, and every placed run its
// checksum: else the image is not as the run left it, and nothing is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/media/image_store.h"

namespace media::journal {

constexpr std::uint32_t version = 2;
constexpr std::size_t header_bytes = 64;
constexpr std::size_t header_version_at = 16;
constexpr std::size_t header_block_bytes_at = 20;
constexpr std::size_t header_salt_at = 24;
constexpr std::size_t header_device_at = 32;
constexpr std::size_t header_inode_at = 40;
constexpr std::size_t header_opened_bytes_at = 48;
constexpr std::size_t header_chain_at = 56;

constexpr std::size_t frame_header_bytes = 40;
constexpr std::size_t frame_block_at = 0;
constexpr std::size_t frame_salt_at = 8;
constexpr std::size_t frame_before_at = 16;
constexpr std::size_t frame_length_at = 24;
constexpr std::size_t frame_kind_at = 28;
constexpr std::size_t frame_chain_at = 32;  // the chain covers the head's bytes before it
constexpr std::size_t frame_bytes = frame_header_bytes + store_block_bytes;  // at most

constexpr std::uint32_t block_kind = 1;
constexpr std::uint32_t commit_kind = 2;
constexpr std::uint32_t step_kind = 3;
constexpr std::uint32_t order_kind = 4;
constexpr std::uint32_t placed_kind = 5;
constexpr std::size_t order_entry_bytes = 8;
constexpr std::size_t placed_entry_bytes = 16;

// CRC32C of n bytes, going on from h (the checksum of the bytes before them; 0 to start).
std::uint64_t checksum(const std::uint8_t* p, std::size_t n, std::uint64_t h = 0);

// A block's bytes after an earlier step than its newest bytes' (where they are in the journal).
struct StepBytes {
    std::uint64_t block = 0;
    std::uint32_t step = 0;
    std::uint64_t at = 0;
    std::uint32_t length = 0;
};
// Bytes from a block on that the run wrote into the image in place (at most 1 MiB), and
// their checksum as the run left them.
struct Placed {
    std::uint64_t block = 0;
    std::uint32_t bytes = 0;
    std::uint32_t sum = 0;
};
// The commit's order: the steps of blocks (0 when not given), the earlier bytes of some,
// and the runs written in place.
struct CommitOrder {
    std::unordered_map<std::uint64_t, std::uint32_t> steps;
    std::vector<StepBytes> step_bytes;
    std::vector<Placed> placed;
};

// A new journal's header for the store (its salt and chain start set).
std::vector<std::uint8_t> start(ImageStore& store);
// Appends to out the frame of a block's new bytes (before: the checksum of its bytes in
// the image), and the commit frame; both carry the chain on.
void add_block_frame(ImageStore& store, std::uint64_t block, std::uint64_t before, std::span<const std::uint8_t> bytes,
                     std::vector<std::uint8_t>& out);
// The frames of the commit's order: a block's bytes after a step, the steps of blocks'
// newest bytes, the runs written in place.
void add_step_frame(ImageStore& store, std::uint64_t block, std::uint32_t step, std::span<const std::uint8_t> bytes,
                    std::vector<std::uint8_t>& out);
void add_order_frames(ImageStore& store, const std::vector<std::pair<std::uint64_t, std::uint32_t>>& steps,
                      std::vector<std::uint8_t>& out);
void add_placed_frames(ImageStore& store, const std::vector<Placed>& placed, std::vector<std::uint8_t>& out);
// The commit frame also gives the image file's length after the run (a dynamic VHD grows).
void add_commit_frame(ImageStore& store, std::vector<std::uint8_t>& out);

struct Reading {
    enum class Kind { foreign, uncommitted, committed } kind = Kind::foreign;
    std::string why;  // for a foreign journal: why it is not this image's
    bool damaged = false;  // not committed, and a whole frame of its own fails: it may have been
    JournalIndex blocks;  // the newest frame of each block
    CommitOrder order;
    std::uint64_t opened_bytes = 0;  // the image file's length when the run began
};
// Reads the journal open at journal_fd against the image open at image_fd (device, inode and
// size, owner, the journal's mode and every frame's salt and chain).
Reading read_back(int journal_fd, int image_fd);

// What copying a journal into its image came to: all of it in the image and the journal gone;
// some block changed by another program (nothing written, nothing sealed); the commit
// frame could not be made durable (the journal not sealed); or the copy failed after the seal.
enum class Copied { whole, changed, not_sealed, failed };
// Copies a journal into the image in its steps, after checking that each block holds its bytes
// from before the run (the part of it within opened_bytes) or those of one of its steps,
// and each placed run its checksum. A journal not yet sealed is sealed first by commit_frame,
// written at commit_at and made durable with the journal's name. The check, the seal, the
// copy, the image's syncs and the journal's removal (then that of the marker at marker_path
// when it leads to the journal) run in a process of their own, so that no kill or hang-up of
// this one stops them half-way.
Copied copy_into_image(int image_fd, int journal_fd, const std::string& journal_path, const JournalIndex& blocks,
                       const CommitOrder& order, std::uint64_t opened_bytes, const std::string& marker_path,
                       std::span<const std::uint8_t> commit_frame = {}, std::uint64_t commit_at = 0);
// True when every block of the journal still holds its bytes from before the run: nothing of
// it is in the image (false also when the image cannot be read).
bool image_as_before(int image_fd, const JournalIndex& blocks, std::uint64_t opened_bytes);

// The folder holding a path synced, so that a file's creation or removal in it lasts.
bool sync_folder_of(const std::string& path);

}  // namespace media::journal
