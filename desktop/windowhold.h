#pragma once
#include <QString>

// The window system's own hold on the screen saver and display power-off, for
// when no session-bus screen-saver service holds them (plain window managers,
// compositors without such a service). Linux only; ScreenSaver's session-bus
// layer decides when it is taken and released.
//
// GUI thread only. Takes and releases alternate, beginning with a take.
namespace windowhold {

// Takes the hold; returns the means that holds it (for the log), or an empty
// string when the platform offers none (then nothing is held).
QString take();

// Gives back a hold that take() reported.
void release();

} // namespace windowhold
