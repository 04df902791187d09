// The start-up file review (to be built).
#include "startup/startup.h"

int review_startup_files() { return 1; }
