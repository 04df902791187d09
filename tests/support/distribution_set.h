// Distribution sets for the installation tests: each component's files packed into a
// self-extracting archive ("MZ" stub and ZIP data), cut into pieces by the installer's own
// diskette plan and laid out on one folder per diskette.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "install/catalogue.h"
#include "support/run.h"

namespace testing_support {

// Relative paths with "/" between folders, and their contents.
using Files = std::map<std::string, std::string>;

struct SetOptions {
    std::string format = "1.2M";          // 360K, 720K, 1.2M or 1.44M
    std::array<Files, component_count> contents;  // empty: each component's demo files
    std::string installer = "installer program file";  // OXINST.EXE on diskette 1
};

struct DistributionSet {
    std::vector<std::filesystem::path> diskettes;  // folder of diskette 1, 2, ...
    std::array<Files, component_count> contents;    // what each archive unpacks to
    std::vector<std::string> drive_options;        // "--drive", "A=...", ... in set order
};

Files demo_files(int row);
// A self-extracting archive holding files.
std::string make_archive(const Files& files);
DistributionSet make_distribution_set(const testing_support::Machine& machine,
                                      const SetOptions& options = {});
// The --drive value of a diskette folder of this set's format with this label.
std::string diskette_drive(const std::filesystem::path& folder, const std::string& label,
                           const std::string& format = "1.2M");

}  // namespace testing_support
