// Fuzz target: a set archive (.zip or .7z) read through libarchive into its diskette images,
// each bounded, from a file written with the input. The seeds are small archives of the
// set builder's images.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/media/diskette_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder ? folder : "/tmp") + "/fuzz-diskette-set-" + std::to_string(getpid());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const bool whole = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (whole) {
        std::vector<media::SetDiskette> set;
        std::string reason;
        if (media::read_diskette_set(path, set, reason)) {
            if (set.empty() || set.size() > media::set_diskettes_max) __builtin_trap();
            for (std::size_t i = 0; i < set.size(); ++i)
                if (set[i].bytes.size() > media::set_image_max_bytes || (i && set[i].number <= set[i - 1].number))
                    __builtin_trap();
        }
    }
    unlink(path.c_str());
    return 0;
}
