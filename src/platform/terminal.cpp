// The terminal front end (being built; stubs for now).
#include "platform/machine.h"

namespace machine::terminal {
bool start(std::string& error) {
    error = "minstall: the terminal front end is not built yet; use --keys";
    return false;
}
void stop() {}
bool active() { return false; }
void refresh() {}
int read_key(int) { return -1; }
int peek_key() { return -1; }
void video_written() {}
}  // namespace machine::terminal
