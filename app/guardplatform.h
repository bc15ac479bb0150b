#pragma once
// The few operating-system questions the guard asks.
#include <QString>
#include <QtGlobal>

namespace guard {

// The login name of the current user (part of the key and of the block).
QString currentUserName();

// Whether a process with this id is still running. A block whose recorded
// primary no longer runs was left by a crash and may be taken over.
bool processRunning(qint64 processId);

} // namespace guard
