#pragma once
#include <functional>

// Runs `onTerminate` on the GUI thread when the process is asked to end
// (SIGTERM at logout or shutdown, SIGINT from a terminal, SIGHUP when the
// terminal goes away), so that the shell ends through its own quit sequence
// instead of dying with its shared block, server and tray left behind.
// Further signals are ignored; SIGKILL remains for a shell that hangs.
void quitOnTerminationSignals(std::function<void()> onTerminate);

// Puts the handlers back after a library replaced or reset them (libmpv with
// its terminal on does both). Callable from any thread; does nothing before
// quitOnTerminationSignals().
void rearmTerminationSignals();
