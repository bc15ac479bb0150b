#pragma once
// The user's own player options: mpv.conf in the user's configuration
// directory ($XDG_CONFIG_HOME/velmora/mpv.conf, else ~/.config/velmora/mpv.conf),
// in mpv's syntax, applied to every player instance after the shell's own
// defaults. The file is read here, line by line, and each line it may set
// is handed to libmpv on its own (mpv_set_option_string), so every line that
// is skipped or refused is logged with its number and the rest still
// applies. A missing file is silent.
//
// What a line may set is an allow table (useroptions.cpp): decoding,
// scaling and rendering, audio output, subtitle style, caching, and a few
// playback states. Everything else stays the shell's and is skipped:
// anything that runs programs or loads code, scripts, input bindings,
// sockets, further configuration (include=, profile=, [profile] sections:
// what they set cannot be read from the file, so it could not be kept from
// the page), and the shell's own video output and logging.
//
// Options the file sets are of two kinds. Configuration (hwdec, scale, ao,
// sub-font, ...) is pinned: the page's writes of it, by property or by
// command, are refused. State (volume, pause, mute, speed, track choices,
// start, ...) is an initial value the page may change. Configuration the
// file set whose value is text (paths, devices, fonts, ...) is kept from the
// page's observations.
//
// Threads: GUI thread only (the item's). Not copyable state of its own
// beyond what the last apply() found.

#include <mpv/client.h>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace useroptions {

// Where the file is looked for.
QString filePath();

class UserOptions {
public:
    // Reads the file afresh and applies it to `player`, an initialised
    // instance. Returns the number of lines applied.
    int apply(mpv_handle *player);

    // Why the page may not write property `name`, or an empty string.
    QString writeRefusal(const QString &name) const;
    // Why the page may not run `command` (as libmpv will get it), or empty.
    QString commandRefusal(const QVariant &command) const;
    // Whether the page may not observe property `name`.
    bool hiddenFromPage(const QString &name) const;

    // The option names (canonical, without list suffixes) the last apply() set.
    const QSet<QString> &setNames() const { return set; }

private:
    // The options a property name reaches: without "options/", "no-" or a
    // list suffix, and by libmpv's other names for them.
    QStringList optionsReached(const QString &property) const;

    QHash<QString, QString> alias; // libmpv's other names, to canonical ones
    QSet<QString> set;
    QSet<QString> pinned;
    QSet<QString> hidden;
};

} // namespace useroptions
