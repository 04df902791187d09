// The DOS environment of the program and the DOS date.
#include <ctime>
#include <map>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/media/fat_volume.h"

namespace {

std::map<std::string, std::string> environment;  // names in upper case
int dos_year = 1980, dos_month = 1, dos_day = 1;

}  // namespace

std::optional<std::string> dos_getenv(std::string_view name) {
    auto found = environment.find(dos_upper_text(name));
    if (found == environment.end()) return std::nullopt;
    return found->second;
}

void dos_get_date(int& day, int& month, int& year) {
    day = dos_day;
    month = dos_month;
    year = dos_year;
}

namespace machine {

// A fresh environment: the built-in interpreter, no PATH, and the host's own settings of
// the two variables the program reads from its caller.
void reset_environment() {
    environment.clear();
    environment["COMSPEC"] = "C:\\COMMAND.COM";
    for (const char* name : {"MINSTALLNOCOPY", "MIVRAHOME"})
        if (const char* value = std::getenv(name)) environment[name] = value;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    set_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void set_environment(std::string_view name, std::string_view value) {
    if (value.empty())
        environment.erase(dos_upper_text(name));
    else
        environment[dos_upper_text(name)] = std::string(value);
}

void set_date(int year, int month, int day) {
    dos_year = year;
    dos_month = month;
    dos_day = day;
    media::set_stamp_date(year, month, day);
}

}  // namespace machine
