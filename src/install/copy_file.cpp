// Copying a file with its date and time, and joining a component's archive pieces into
// its self-extracting archive, which is then unpacked and erased.
#include <cstdio>
#include <vector>

#include "console/console.h"
#include "install/install.h"

namespace {

using MoveResult = CopyEnd;

// Moves everything that can be read from source onto the end of destination. A short write
// is a failed write: DOS reports a full disk so.
MoveResult move_blocks(int source, int destination, std::vector<char>& copy_buffer) {
    return dos_copy_rest(source, destination, copy_buffer);
}

std::string archive_name(std::string_view code) { return std::string(code) + "ZIP.EXE"; }

}  // namespace

std::string piece_name(std::string_view code, unsigned piece) {
    char name[16];
    std::snprintf(name, sizeof name, "%sZIP.00%c", std::string(code).c_str(),
                  static_cast<char>('0' + piece));
    return name;
}

int copy_file(std::string_view source, std::string_view destination) {
    const std::string source_name(source);
    const std::string destination_name(destination);

    if (dos_exists(destination)) dos_delete(destination);
    const int out = dos_create(destination);
    if (out < 0) {
        dos_printf("Error opening file.\n");
        return 0;
    }
    const int in = dos_open(source, dos_read_only);
    if (in < 0) {
        dos_printf("Error opening file.\n");
        dos_close(out);
        dos_delete(destination);
        return 0;
    }

    std::vector<char> copy_buffer(block_bytes);
    const MoveResult moved = move_blocks(in, out, copy_buffer);
    const int closed = dos_close(out);
    dos_close(in);
    // An incomplete copy must never pass for a good one, so it does not stay.
    if (moved == MoveResult::write_failed || (moved == MoveResult::done && closed < 0)) {
        dos_printf("Error writing to file: %s\n", destination_name.c_str());
        dos_delete(destination);
        return 0;
    }
    if (moved == MoveResult::read_failed) {
        dos_printf("Error reading file: %s\n", source_name.c_str());
        dos_delete(destination);
        return 0;
    }

    log_copied(source, destination);
    // The data is good; now the date and time of the source go onto the copy.
    const int stamp_out = dos_open(destination, dos_write_only);
    const int stamp_in = dos_open(source, dos_read_only);
    if (stamp_out < 0 || stamp_in < 0) {
        dos_printf("Error opening file.\n");
        if (stamp_out >= 0) dos_close(stamp_out);
        if (stamp_in >= 0) dos_close(stamp_in);
        return 1;
    }
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    if (dos_get_file_time(stamp_in, date, time) == 0) dos_set_file_time(stamp_out, date, time);
    dos_close(stamp_out);
    dos_close(stamp_in);
    return 1;
}

void join_and_unpack(std::uint16_t pieces, std::string_view code) {
    const std::string first_piece = piece_name(code, 1);
    const std::string archive = archive_name(code);

    if (pieces > max_pieces) {
        dos_printf("\nCannot join %u pieces of %s: an archive has at most %u.\n",
                   unsigned{pieces}, archive.c_str(), max_pieces);
        keep_going = 0;
        return;
    }
    dos_printf("\nCreating %s...", archive.c_str());
    dos_delete(archive);
    dos_rename(first_piece, archive);

    if (pieces > 1) {
        const int joined = dos_open(archive, dos_read_write);
        if (joined < 0) {
            dos_printf("\nError opening file: %s\n", archive.c_str());
            keep_going = 0;
        } else {
            std::vector<char> copy_buffer(block_bytes);
            for (unsigned k = 2; k <= pieces && keep_going; ++k) {
                const std::string piece = piece_name(code, k);
                const int in = dos_open(piece, dos_read_only);
                if (in < 0) {
                    dos_printf("\nError opening file: %s\n", piece.c_str());
                    keep_going = 0;
                } else {
                    MoveResult moved = MoveResult::write_failed;
                    if (dos_seek_end(joined) >= 0) moved = move_blocks(in, joined, copy_buffer);
                    if (moved == MoveResult::write_failed) {
                        dos_printf("\nError writing to file: %s\n", archive.c_str());
                        keep_going = 0;
                    }
                    if (moved == MoveResult::read_failed) {
                        dos_printf("\nError reading file: %s\n", piece.c_str());
                        keep_going = 0;
                    }
                    dos_close(in);
                }
                dos_delete(piece);
            }
            if (dos_close(joined) < 0 && keep_going) {
                dos_printf("\nError writing to file: %s\n", archive.c_str());
                keep_going = 0;
            }
        }
    }
    if (!keep_going) return;

    dos_printf("\nUnzipping files...");
    const std::string command = archive + " -d -o >nul";
    const int status = dos_system(command);
    if (status == -1) {
        dos_printf("\nError in executing COMMAND.COM. Cannot unzip files.\n");
        press_any_key();
        keep_going = 0;
        return;
    }
    if (status != 0) {
        // The files may be incomplete; the archive stays so that it can be run again.
        dos_printf("\nError unzipping %s. Files may be missing.\n", archive.c_str());
        press_any_key();
        keep_going = 0;
        return;
    }
    dos_printf("\nErasing %s...\n", archive.c_str());
    dos_delete(archive);
}
