// The end of the run, in one place: the order in which the host is given back, the images
// are committed and the records are finished.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/pc/front_end.h"
#include "platform/run/dosbox_startup_files.h"
#include "platform/run/records.h"

namespace {

std::vector<std::string> told_at_end;  // see machine::tell_host_user

}  // namespace

void machine::tell_host_user(const std::string& line) {
    log_notice(line);
    told_at_end.push_back(line);
}

void machine::forget_host_user_lines() { told_at_end.clear(); }

void host_tell_no_boot_drive() {
    machine::tell_host_user(
        "minstall: no boot drive: no drive C to Z holds IO.SYS and MSDOS.SYS (or IBMBIO.COM and IBMDOS.COM), "
        "so CONFIG.SYS and AUTOEXEC.BAT were not reviewed; give the boot drive's folder or image as its "
        "drive (--drive C=PATH or --disk FILE), or the PC's DOSBox configuration (--dosbox-conf FILE)");
}

[[noreturn]] void dos_exit(int status) {
    static bool exiting = false;
    if (!exiting) {
        exiting = true;
        // The terminal first, so that a record's failure, told on standard error, is not
        // written over by the program's own screen and lost with it.
        machine::front_end().stop();
        for (const std::string& notice : machine::image_notices()) std::fprintf(stderr, "%s\n", notice.c_str());
        for (const std::string& line : told_at_end) std::fprintf(stderr, "%s\n", line.c_str());
        machine::record_screen_final();
        machine::close_cast_record();
        machine::close_all_files();
        dosbox_conf::forget_startup_files();
        // A normal end whose changes an image did not keep is no success.
        if (!machine::commit_images() && status == 0) status = 5;
        machine::tell_commit_failures();
        machine::log_run_end(status);
    }
    std::fflush(nullptr);
    std::exit(status);
}
