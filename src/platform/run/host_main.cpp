// The host's entry point: reads the command line, sets the machine up and starts the
// program as DOS would, from its own path on the start drive.
#include <csignal>
#include <cstdio>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/run/host_setup.h"

int main(int argc, char** argv) {
    // A file-size limit of the host makes a write fail, as a full disk does, and the
    // program says so, instead of ending it without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    HostOptions options;
    std::string error;
    switch (host_parse_command_line(argc, argv, options, error)) {
    case 0:
        break;
    case 1:
        return 0;
    default:
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (host_start(options, error) != 0) {
        // What was done with a log found beside an image is told before the refusal.
        for (const std::string& notice : machine::image_notices()) std::fprintf(stderr, "%s\n", notice.c_str());
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (options.list_drives) {
        std::fputs(host_drive_listing().c_str(), stdout);
        for (const std::string& notice : machine::image_notices()) std::fprintf(stderr, "%s\n", notice.c_str());
        host_reset();
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    const std::string own_path = std::string(1, options.start_drive) + ":\\MINSTALL.EXE";
    dos_exit(minstall_main(own_path));
}
