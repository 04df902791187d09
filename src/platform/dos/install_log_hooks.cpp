// The install log's table in use (platform/dos/install_log_hooks.h): none until the run
// opens a log.
#include "platform/dos/install_log_hooks.h"

namespace dos {

using namespace media;

namespace {

bool not_active() { return false; }
void tell_nothing(std::string_view, const Located&, std::string_view) {}
void tell_no_text(std::string_view, std::string_view, std::string_view) {}
void tell_no_file(std::string_view, std::string_view) {}

const InstallLogHooks* chosen_log = &no_install_log;

}  // namespace

const InstallLogHooks no_install_log = {not_active, tell_nothing, tell_no_text, tell_no_file};

void use_install_log(const InstallLogHooks& chosen) { chosen_log = &chosen; }
const InstallLogHooks& install_log() { return *chosen_log; }

}  // namespace dos
