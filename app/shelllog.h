#pragma once
#include <QString>
#include <QtGlobal>

// The shell's log: every Qt message of the process (the shell's own, the
// QML document's, libmpv's through the player's category) goes to a file
// for bug reports, and those at or above a threshold to the terminal.
//
// The file is <state dir>/velmora/velmora.log, the state dir being
// $XDG_STATE_HOME or ~/.local/state. The primary start rotates it (the
// last few runs are kept as velmora.log.1, .2, ...); a later start only
// appends its few lines. Each file stops growing at a size bound. Queries of
// URLs (where tokens travel) are replaced in the file; the terminal shows the
// text as it stands. Messages that come before the guard has decided which
// start this is are held in memory and written once the file is chosen.
//
// Threads: the handler runs on whichever thread logs; one mutex serialises
// the file and the held lines. Ownership: process-wide state that lives until
// the process ends; install() and the open calls are made on the main thread.
namespace shelllog {

constexpr int kKeptRuns = 5; // velmora.log and four older ones
constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024; // per run

// Installs the message handler. The terminal threshold comes from
// VELMORA_TERMINAL_LOG ("debug", "info", "warning", "critical"; default
// warning).
void install();
// The primary: rotates the kept runs and starts a fresh file.
void openForPrimary();
// A later start: appends to the current file, never rotates.
void openForSecondary();

// <state dir>/velmora; empty when no home is known.
QString directory();
// The least severe message type shown on the terminal for a setting
// (unset, empty or unknown: warnings).
QtMsgType terminalThreshold(const QByteArray &setting);
// `text` with the query of every scheme://... URL replaced by "?<redacted>".
QString redactUrlQueries(const QString &text);

} // namespace shelllog
