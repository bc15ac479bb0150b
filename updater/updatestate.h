#pragma once
// The one thing the updater keeps between runs: the newest version it has
// handed over for installation, so that a validly signed but older
// descriptor, replayed later, cannot take the shell back. One small file in
// the user's state directory ($XDG_STATE_HOME/velmora, else
// ~/.local/state/velmora), mode 0600, replaced atomically.
//
// Threads: the updater thread only (no locking: one primary shell updates).
#include <QString>

namespace updatestate {

// The file that holds the version.
QString lastAppliedPath();

// The recorded version; empty when none is recorded yet. False (with the
// reason in `error`) when the file exists but cannot be read or does not
// hold a version.
bool readLastApplied(QString *version, QString *error);

// Records `version`, replacing the file in one step. False, with the reason
// in `error`, when it could not be written.
bool recordApplied(const QString &version, QString *error);

} // namespace updatestate
