#include "termination.h"

// Windows ends GUI processes through window messages, which the window
// already handles; there is nothing to catch here.
void quitOnTerminationSignals(std::function<void()>) {}
void rearmTerminationSignals() {}
