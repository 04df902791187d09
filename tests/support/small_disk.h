// A small real file system (tmpfs) mounted on a folder for the length of a test, so that a
// disk fills as a host disk does. Mounting needs the right to mount; without it the tests
// that use it are skipped.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace testing_support {

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, std::uint64_t bytes) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    std::uint64_t free_bytes() const {
        struct statvfs figures {};
        if (statvfs(folder_.c_str(), &figures) != 0) return 0;
        return static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
    }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

}  // namespace testing_support
