// The component catalogue and the constants of the distribution set.
#include "install/catalogue.h"

// Rows are reached by the row constants of catalogue.h, components[system_row] for one, so their
// order must match those constants.
std::array<Component, component_count> components = {{
    {"OX", "Oxan System", 1368105, 2434964, 0, 0, 0},
    {"HLP", "Help", 442191, 1476096, 0, 0, 0},
    {"EX", "Example", 200575, 670578, 0, 0, 0},
    {"KOW", "Kolo Relational Report Writer", 586970, 1027013, 0, 0, 0},
    {"FL", "Forgeline Application Generator", 495615, 986481, 0, 0, 0},
}};

std::uint32_t disk_capacity = default_disk_capacity;
std::string disk_type;

void set_disk_type(std::uint32_t total_bytes) {
    struct DiskType {
        std::uint32_t total;
        const char* type;
    };
    static constexpr DiskType types[] = {
        {362496, "360"}, {730112, "720"}, {1213952, "12M"}, {1457664, "14M"}};
    disk_type.clear();
    // Only an exact total matches: 1213952 gives "12M", while 1213951 leaves the type empty and
    // expected_label(3) then builds "MV-OX-3".
    for (const auto& entry : types)
        if (entry.total == total_bytes) {
            disk_type = entry.type;
            break;
        }
}
