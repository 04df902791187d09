// What the pieces of the image store share: its open and recovery (image_store_open.cpp),
// its reads and writes (image_store.cpp), other writers (image_writers.cpp) and the end of
// a run (image_commit.cpp). Internal to src/platform/media.
#pragma once

#include <cstdint>
#include <string>

#include "platform/media/fat_volume.h"

namespace media {

// Bytes of a block within a file of size bytes.
inline std::size_t block_length(std::uint64_t size, std::uint64_t block) {
    std::uint64_t start = block * store_block_bytes;
    return start >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(store_block_bytes, size - start));
}

// Renames a journal that is not to be used to the first free PATH.N: kept, never applied.
bool set_aside(const std::string& journal_path, std::string& aside);
// Drops the run's changes: the journal goes (its marker too), the image never held them.
void drop_changes(ImageStore& store);

// The marker in the user's state folder ($XDG_STATE_HOME, else ~/.local/state, then
// minstall/journals) named for the image's device and inode: a symbolic link to the journal's
// path, so that every name of the image finds its journal. Made before the journal, removed after
// it; "" where there is no such folder.
std::string marker_of(std::uint64_t device, std::uint64_t inode);
void make_marker(ImageStore& store);
void remove_marker(ImageStore& store);

// Another process that holds the image open for writing or a lock on it, as "process 1234
// (name)"; "" when there is none.
std::string other_writer(const ImageStore& store);
// The image's times and length taken as this run's own, after it wrote or grew the file
// (changed_since_seen asked before each such change, so that none hides another's).
void note_own_change(ImageStore& store);
// True, with store.changed_by set, when the image's times or length are not as this run
// last left them.
bool changed_since_seen(ImageStore& store);

}  // namespace media
