// The host's file descriptors read and written whole: every loop that goes on after an
// interrupted or partial call, and whole-file reads, for every wing of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace host_io {

// Writes all of data to fd, again after an interrupted call; async-signal-safe (a signal
// handler may use it). Gives the bytes written: fewer than data.size() when the host took
// no more, with its error in *error (0 when a write took nothing without one).
std::size_t write_all(int fd, std::string_view data, int* error = nullptr);
// Reads into out until it is full or the file ends, again after an interrupted call. Gives
// the bytes read, or -1 when a read failed before any byte came.
ssize_t read_all(int fd, std::span<char> out);
// At a position of fd: true when all of the bytes were read or written.
bool read_all_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);
bool write_all_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> data);
// Appends the rest of fd (to its end) to out; false when a read failed, or when out would
// hold more than limit bytes (out then holds limit + 1 bytes, and nothing more is read).
bool read_to_end(int fd, std::string& out, std::size_t limit = SIZE_MAX);
// The whole of a file: standard input for "-", else the file at path, never a directory.
// false when it cannot be read, or when it holds more than limit bytes (as read_to_end).
bool read_whole_file(const std::string& path, std::string& out, std::size_t limit = SIZE_MAX);

}  // namespace host_io
