// The command line: its options, the help and version texts, the checks of each value, and
// text from the files it names as a message shows it.
#include "platform/run/command_line.h"

#include <cctype>
#include <cstdio>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/run/host_setup.h"

namespace {

// The most --drive options taken: 24 fixed disks and changers of dozens of diskettes fit.
constexpr std::size_t drive_option_limit = 128;

constexpr const char* usage_text =
    "Usage: minstall [OPTION]...\n"
    "Install and set up the database product from its distribution diskettes.\n"
    "\n"
    "  --drive L=PATH[,OPT...]  put a medium in drive L: a host folder, a FAT diskette image\n"
    "                           (raw, ImageDisk .IMD or TeleDisk .TD0 for A and B; or a\n"
    "                           .zip or .7z of a set's DISKn images, for the changer), or for C\n"
    "                           to Z a hard-disk image, raw, VHD, qcow2, VDI or VMDK (an MBR\n"
    "                           with a FAT12/16/32 partition or logical drive, or a bare FAT\n"
    "                           volume);\n"
    "                           repeat for drive A or B to load a changer; --drive A= is empty\n"
    "        OPT: label=TEXT  type=FORMAT  free=BYTES  total=BYTES  readonly\n"
    "             (FORMAT: 160K 180K 320K 360K 720K 1.2M 1.44M 1.68M 1.72M 2.88M)\n"
    "             partition=N (a hard-disk image's primary partition N, 1-4, or its\n"
    "             logical drive N, 5 and up; default the partition DOS makes drive C)\n"
    "        a PATH with a comma goes in double quotes: A=\"/srv/set,1/DISK1.IMG\"\n"
    "  --disk FILE              a whole hard-disk image, its drives lettered as DOS 5 and\n"
    "                           later letter one disk: C, the logical drives, the other primaries\n"
    "  --dosbox-conf FILE       the drives of a DOSBox configuration's [autoexec] mount and\n"
    "                           imgmount lines; --drive options override or add drives\n"
    "  --list-drives            print the drives the other options give (kind, label, free\n"
    "                           and total bytes, the changer's order, the boot drive) and\n"
    "                           exit, touching nothing\n"
    "  --start-drive L          the drive the program was started from (default A)\n"
    "  --adapter mda|cga|ega|vga  the display adapter (default vga)\n"
    "  --date YYYY-MM-DD        the DOS date (default today)\n"
    "  --env NAME=VALUE         set a DOS environment variable (empty VALUE removes it)\n"
    "  --keys FILE              take keystrokes from FILE (- for standard input)\n"
    "  --screen FILE            record the screen into FILE\n"
    "  --log FILE               log every change to a drive into FILE, as it happens\n"
    "  --cast FILE              record the run as an asciicast v2 file for a terminal player\n"
    "  --cast-delay SECONDS     with --keys, the time each key takes in the recording\n"
    "                           (default 0.3)\n"
    "  -h, --help, --version    show this help or the version\n"
    "\n"
    "In a terminal (80 x 25 cells at least; 80 x 26 adds the diskette status line):\n"
    "  Ctrl-F4 or F12  the next diskette into the drive the program waits for\n"
    "  Ctrl-F3 or F11  the previous diskette    Ctrl-F5 or F10  eject the diskette\n"
    "\n"
    "Exit status: 0 normal end (every chosen step done, or nothing chosen),\n"
    "1 exit confirmed, 2 bad command line, 3 key script ran out, 4 aborted after a\n"
    "critical error, 5 normal end but the installation did not complete.\n";

}  // namespace

int adapter_class_of(const std::string& name) {
    if (name == "mda") return 1;
    if (name == "cga") return 2;
    if (name == "ega") return 3;
    if (name == "vga") return 4;
    return 0;
}

bool parse_date(const std::string& text, int& year, int& month, int& day) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    year = std::stoi(text.substr(0, 4));
    month = std::stoi(text.substr(5, 2));
    day = std::stoi(text.substr(8, 2));
    static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > month_days[month - 1])
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}
// Seconds from 0 to 10 with at most three decimals, as milliseconds.
bool parse_delay(const std::string& text, int& milliseconds) {
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (whole.empty() || whole.size() > 2 || fraction.size() > 3 || (dot != std::string::npos && fraction.empty()))
        return false;
    for (char c : whole + fraction)
        if (c < '0' || c > '9') return false;
    milliseconds = std::stoi(whole) * 1000 + (fraction.empty() ? 0 : std::stoi((fraction + "00").substr(0, 3)));
    return milliseconds <= 10000;
}

int host_parse_command_line(int argc, char** argv, HostOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        bool has_value = false;
        if (option.rfind("--", 0) == 0) {
            const std::size_t equals = option.find('=');
            if (equals != std::string::npos && option != "--drive" && option.substr(0, equals) != "--drive") {
                value = option.substr(equals + 1);
                option = option.substr(0, equals);
                has_value = true;
            } else if (equals != std::string::npos) {  // --drive=A=PATH
                value = option.substr(equals + 1);
                option = "--drive";
                has_value = true;
            }
        }
        if (option == "--help" || option == "-h") {
            std::fputs(usage_text, stdout);
            return 1;
        }
        if (option == "--version") {
            std::puts(version_text);
            return 1;
        }
        if (option == "--list-drives") {
            if (has_value) {
                error = "minstall: --list-drives takes no value";
                return 2;
            }
            options.list_drives = true;
            continue;
        }
        static const char* const with_value[] = {"--drive", "--start-drive", "--adapter", "--date",
                                                 "--env",   "--keys",        "--screen",
                                                 "--log",   "--cast",        "--dosbox-conf",
                                                 "--cast-delay", "--disk"};
        bool known = false;
        for (const char* name : with_value) known = known || option == name;
        if (!known) {
            error = "minstall: unknown option '" + std::string(argv[i]) + "' (try --help)";
            return 2;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                error = "minstall: option " + option + " needs a value";
                return 2;
            }
            value = argv[++i];
        }
        if (option == "--drive") {
            if (options.drives.size() >= drive_option_limit) {
                error = "minstall: more than " + std::to_string(drive_option_limit) + " --drive options";
                return 2;
            }
            options.drives.push_back(value);
        } else if (option == "--start-drive") {
            if (value.size() != 1 || !std::isalpha(static_cast<unsigned char>(value[0]))) {
                error = "minstall: --start-drive " + value + ": not a drive letter";
                return 2;
            }
            options.start_drive = dos_upper(value[0]);
            options.start_drive_given = true;
        } else if (option == "--adapter") {
            if (!adapter_class_of(value)) {
                error = "minstall: --adapter " + value + ": use mda, cga, ega or vga";
                return 2;
            }
            options.adapter = value;
            options.adapter_given = true;
        } else if (option == "--date") {
            int year, month, day;
            if (!parse_date(value, year, month, day)) {
                error = "minstall: --date " + value + ": not a date YYYY-MM-DD from 1980 to 2107";
                return 2;
            }
            options.date = value;
        } else if (option == "--env") {
            const std::size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) {
                error = "minstall: --env " + value + ": use NAME=VALUE";
                return 2;
            }
            options.env.push_back(value);
        } else if (option == "--keys") {
            options.keys = value;
        } else if (option == "--screen") {
            options.screen = value;
        } else if (option == "--log") {
            options.log = value;
        } else if (option == "--cast") {
            options.cast = value;
        } else if (option == "--dosbox-conf") {
            options.dosbox_conf = value;
        } else if (option == "--cast-delay") {
            // Seconds with at most three decimals, up to 10: "0", "0.3", "1.25".
            int milliseconds = 0;
            if (!parse_delay(value, milliseconds)) {
                error = "minstall: --cast-delay " + value + ": give seconds from 0 to 10, such as 0.3";
                return 2;
            }
            options.cast_delay_ms = milliseconds;
        } else if (option == "--disk") {
            if (!options.disks.empty()) {
                error = "minstall: --disk is given twice (one hard disk is lettered from C)";
                return 2;
            }
            options.disks.push_back(value);
        }
    }
    return 0;
}
