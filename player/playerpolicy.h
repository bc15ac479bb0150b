#pragma once
// What the web page may have the player do. The page is remote content, so
// every command and property write it sends is checked here before libmpv
// sees it: ordinary playback passes; anything that could run programs, load
// code or configuration, bind or fire input, talk to scripts, open sockets,
// write files, read local files that are not media, or take over the video
// output is refused. Reads and observations are not checked.
//
// Commands are allowed by name from a list (in playerpolicy.cpp); property
// writes on every path (mpv_set_property, set/add/cycle/multiply/
// cycle-values/change-list, loadfile's per-file options, options/ and
// file-local-options/) by the review table (playerreview.h). Names must
// already be in libmpv's canonical spelling: the checks never guess at
// libmpv's own normalisation of names. No string may hold a control
// character.
//
// Values are taken as mpv::qt::sentValue() gives them (QString, bool,
// qlonglong, double, QVariantList, QVariantMap); anything else is refused.
// The caller must send exactly the value it had checked.
//
// Pure functions of their arguments, apart from looking at the local files
// that media arguments name (relative paths against the working directory,
// as libmpv opens them). Callable from any thread.

#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>

namespace playerpolicy {

struct Verdict {
    bool allowed = false;
    QString name; // the command or property name as found, for the log; may be empty
    QString reason; // why it was refused; empty when allowed
};

// A command in libmpv's list form [prefixes..., name, args...] or map form
// {name, _flags, named args...}.
Verdict checkCommand(const QVariant &command);

// mpv_set_property(name, value).
Verdict checkPropertyWrite(const QString &name, const QVariant &value);

// What libmpv is about to open for a playlist entry (its stream-open-filename
// when the entry loads): any local path, and any entry of a local playlist,
// is decided here rather than in checkCommand(), so that a refused path, a
// missing one, an unreadable one and one that is not media all end alike.
struct OpenPlan {
    QString refusal; // empty when it may be opened
    QVector<QPair<QString, QVariant>> options; // per-file options to set first
};
OpenPlan checkOpen(const QString &url);

// [a-z0-9]+(-[a-z0-9]+)*: how libmpv spells its names.
bool isCanonicalWord(const QString &w);

// What libmpv opens in place of a refused entry: it fails as a local file
// that is not media does ("unrecognized file format").
const char *refusedOpenTarget();

} // namespace playerpolicy
