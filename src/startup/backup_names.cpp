// Choosing numbered backup names.
#include <algorithm>

#include "startup/startup.h"

int next_backup_name(std::string& name) {
    std::size_t length = name.size();
    if (length < 2) return dos_exists(name) ? 0 : 1;
    bool taken = dos_exists(name);
    for (int n = 2; taken && n <= backup_number_last; ++n) {
        name[length - 1] = static_cast<char>('0' + n % 10);
        if (n > 9) name[length - 2] = static_cast<char>('0' + n / 10);
        taken = dos_exists(name);
    }
    return taken ? 0 : 1;
}
