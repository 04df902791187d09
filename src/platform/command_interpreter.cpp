// The built-in command interpreter (being built; stub for now).
#include "platform/machine.h"

int dos_system(std::string_view) { return -1; }
