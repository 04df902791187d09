// The end of the run, in one place: the order in which the host is given back, the images
// are committed and the records are finished.
#include <cstdio>
#include <cstdlib>

#include "platform/machine.h"
#include "platform/pc/front_end.h"
#include "platform/run/records.h"

[[noreturn]] void dos_exit(int status) {
    static bool exiting = false;
    if (!exiting) {
        exiting = true;
        // The terminal first, so that a record's failure, told on standard error, is not
        // written over by the program's own screen and lost with it.
        machine::front_end().stop();
        for (const std::string& notice : machine::image_notices()) std::fprintf(stderr, "%s\n", notice.c_str());
        machine::record_screen_final();
        machine::close_cast_record();
        machine::close_all_files();
        // A normal end whose changes an image did not keep is no success.
        if (!machine::commit_images() && status == 0) status = 5;
        machine::tell_commit_failures();
        machine::log_run_end(status);
    }
    std::fflush(nullptr);
    std::exit(status);
}
