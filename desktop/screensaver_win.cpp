// Windows platform layer of ScreenSaver: the GUI thread's execution state.
// Not built on other systems.
#include "desktoplog.h"
#include "screensaver.h"

#include <QtGlobal>

#include <windows.h>

namespace {
const char kSuccess[] = "Successful to enable/disable screen saver (enabled: %d)";
const char kFailure[] = "Failed to enable/disable screen saver (enabled: %d)";
// The state the last successful call replaced; 0 after a failed call.
EXECUTION_STATE savedExecutionState = 0;
} // namespace

void ScreenSaver::disable()
{
    savedExecutionState = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    if (savedExecutionState != 0)
        qCDebug(lcDesktop, kSuccess, 0);
    else
        qCWarning(lcDesktop, kFailure, 0);
}

void ScreenSaver::enable()
{
    if (savedExecutionState != 0) {
        savedExecutionState = SetThreadExecutionState(savedExecutionState | ES_CONTINUOUS);
        if (savedExecutionState != 0) {
            qCDebug(lcDesktop, kSuccess, 1);
            return;
        }
    }
    qCWarning(lcDesktop, kFailure, 1);
}
