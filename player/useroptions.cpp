/*
 * Reads the user's mpv.conf, hands its permitted lines to libmpv and then answers whether a write,
 * command or observation from the page touches an option the file has fixed. UserOptions::apply()
 * does the reading: parseLine() splits a line, the kAllowed table decides whether it may be set,
 * and libmpv has the last word. Accepted names land in the sets `set`, `pinned` and `hidden`. The
 * query methods run each asked name through optionsReached(), which undoes prefixes, list suffixes
 * and other names, and look the results up in those sets. They answer from the last apply(), so
 * that has to run first.
 */
#include "useroptions.h"
#include "mpvlib.h"
#include "mpvqt.h"
#include "playerlog.h"
#include "playerpolicy.h"

#include <QFile>
#include <QHash>
#include <QStandardPaths>
#include <QStringList>

#include <cstring>

namespace useroptions {
namespace {

// Decides what apply() does after libmpv accepts a line: a Configuration option joins `pinned`,
// and `hidden` too if its value is text, while a State option is only recorded in `set`.
enum class Kind {
    Configuration, // pinned: the user's choice wins over the page's
    State, // an initial value the page may change
};

// One row of the table that allowedEntry() searches. Names must not be empty, because the search
// reads the last character of each.
struct Allowed {
    // An option name; one ending in '-' stands for every name it begins.
    const char *name;
    // Applies to every name a '-' entry stands for, so a prefix cannot mix the two kinds.
    Kind kind;
};

// What the file may set. Names are libmpv's canonical ones; a list option's
// -add, -append, ... forms count as the option itself.
const Allowed kAllowed[] = {
    // Decoding.
    {"hwdec", Kind::Configuration},
    {"hwdec-codecs", Kind::Configuration},
    {"hwdec-image-format", Kind::Configuration},
    {"hwdec-extra-frames", Kind::Configuration},
    {"vd", Kind::Configuration},
    {"ad", Kind::Configuration},
    {"vd-lavc-", Kind::Configuration},
    {"ad-lavc-", Kind::Configuration},
    {"vd-queue-", Kind::Configuration},
    {"ad-queue-", Kind::Configuration},
    {"framedrop", Kind::Configuration},
    {"video-sync", Kind::Configuration},
    {"video-sync-max-video-change", Kind::Configuration},
    {"hr-seek", Kind::Configuration},
    {"hr-seek-framedrop", Kind::Configuration},
    {"deinterlace", Kind::Configuration},

    // Scaling and rendering.
    {"scale", Kind::Configuration},
    {"cscale", Kind::Configuration},
    {"dscale", Kind::Configuration},
    {"tscale", Kind::Configuration},
    {"scale-", Kind::Configuration},
    {"cscale-", Kind::Configuration},
    {"dscale-", Kind::Configuration},
    {"tscale-", Kind::Configuration},
    {"interpolation", Kind::Configuration},
    {"interpolation-threshold", Kind::Configuration},
    {"sigmoid-upscaling", Kind::Configuration},
    {"sigmoid-center", Kind::Configuration},
    {"sigmoid-slope", Kind::Configuration},
    {"correct-downscaling", Kind::Configuration},
    {"linear-downscaling", Kind::Configuration},
    {"linear-upscaling", Kind::Configuration},
    {"deband", Kind::Configuration},
    {"deband-", Kind::Configuration},
    {"dither", Kind::Configuration},
    {"dither-depth", Kind::Configuration},
    {"dither-size-fruit", Kind::Configuration},
    {"temporal-dither", Kind::Configuration},
    {"temporal-dither-period", Kind::Configuration},
    {"error-diffusion", Kind::Configuration},
    {"tone-mapping", Kind::Configuration},
    {"tone-mapping-", Kind::Configuration},
    {"hdr-", Kind::Configuration},
    {"gamut-mapping-mode", Kind::Configuration},
    {"target-prim", Kind::Configuration},
    {"target-trc", Kind::Configuration},
    {"target-peak", Kind::Configuration},
    {"video-output-levels", Kind::Configuration},
    {"glsl-shaders", Kind::Configuration}, // the user's own scaling shaders
    {"glsl-shader-opts", Kind::Configuration},
    {"fbo-format", Kind::Configuration},
    {"gpu-dumb-mode", Kind::Configuration},
    {"blend-subtitles", Kind::Configuration},
    {"icc-profile-auto", Kind::Configuration},
    {"brightness", Kind::Configuration},
    {"contrast", Kind::Configuration},
    {"saturation", Kind::Configuration},
    {"gamma", Kind::Configuration},
    {"hue", Kind::Configuration},
    {"keepaspect", Kind::Configuration},
    {"video-unscaled", Kind::Configuration},
    {"background", Kind::Configuration},

    // Filters: the user's own choice of them.
    {"vf", Kind::Configuration},
    {"af", Kind::Configuration},

    // Audio output.
    {"ao", Kind::Configuration},
    {"audio-device", Kind::Configuration},
    {"audio-exclusive", Kind::Configuration},
    {"audio-channels", Kind::Configuration},
    {"audio-samplerate", Kind::Configuration},
    {"audio-format", Kind::Configuration},
    {"audio-spdif", Kind::Configuration},
    {"audio-buffer", Kind::Configuration},
    {"audio-normalize-downmix", Kind::Configuration},
    {"audio-pitch-correction", Kind::Configuration},
    {"audio-stream-silence", Kind::Configuration},
    {"volume-max", Kind::Configuration},
    {"replaygain", Kind::Configuration},
    {"replaygain-", Kind::Configuration},
    {"alsa-", Kind::Configuration},
    {"pulse-buffer", Kind::Configuration},
    {"pulse-latency-hacks", Kind::Configuration},
    {"pipewire-buffer", Kind::Configuration},

    // Subtitle style.
    {"sub-font", Kind::Configuration},
    {"sub-font-size", Kind::Configuration},
    {"sub-font-provider", Kind::Configuration},
    {"sub-color", Kind::Configuration},
    {"sub-back-color", Kind::Configuration},
    {"sub-border-color", Kind::Configuration},
    {"sub-border-size", Kind::Configuration},
    {"sub-shadow-color", Kind::Configuration},
    {"sub-shadow-offset", Kind::Configuration},
    {"sub-spacing", Kind::Configuration},
    {"sub-margin-x", Kind::Configuration},
    {"sub-margin-y", Kind::Configuration},
    {"sub-align-x", Kind::Configuration},
    {"sub-align-y", Kind::Configuration},
    {"sub-justify", Kind::Configuration},
    {"sub-bold", Kind::Configuration},
    {"sub-italic", Kind::Configuration},
    {"sub-blur", Kind::Configuration},
    {"sub-gray", Kind::Configuration},
    {"sub-pos", Kind::Configuration},
    {"sub-scale", Kind::Configuration},
    {"sub-scale-by-window", Kind::Configuration},
    {"sub-scale-with-window", Kind::Configuration},
    {"sub-use-margins", Kind::Configuration},
    {"sub-ass-override", Kind::Configuration},
    {"sub-ass-force-margins", Kind::Configuration},
    {"sub-ass-force-style", Kind::Configuration},
    {"sub-ass-hinting", Kind::Configuration},
    {"sub-ass-shaper", Kind::Configuration},
    {"sub-ass-vsfilter-aspect-compat", Kind::Configuration},
    {"sub-codepage", Kind::Configuration},
    {"sub-fix-timing", Kind::Configuration},
    {"sub-filter-sdh", Kind::Configuration},
    {"sub-filter-sdh-harder", Kind::Configuration},
    {"embeddedfonts", Kind::Configuration},
    {"stretch-dvd-subs", Kind::Configuration},
    {"stretch-image-subs-to-screen", Kind::Configuration},
    {"image-subs-video-resolution", Kind::Configuration},

    // Caching and network.
    {"cache", Kind::Configuration},
    {"cache-secs", Kind::Configuration},
    {"cache-pause", Kind::Configuration},
    {"cache-pause-initial", Kind::Configuration},
    {"cache-pause-wait", Kind::Configuration},
    {"demuxer-max-bytes", Kind::Configuration},
    {"demuxer-max-back-bytes", Kind::Configuration},
    {"demuxer-readahead-secs", Kind::Configuration},
    {"demuxer-seekable-cache", Kind::Configuration},
    {"network-timeout", Kind::Configuration},
    {"hls-bitrate", Kind::Configuration},

    // Playback states: where the page starts from.
    {"volume", Kind::State},
    {"mute", Kind::State},
    {"pause", Kind::State},
    {"speed", Kind::State},
    {"start", Kind::State},
    {"aid", Kind::State},
    {"vid", Kind::State},
    {"sid", Kind::State},
    {"secondary-sid", Kind::State},
    {"alang", Kind::State},
    {"slang", Kind::State},
    {"vlang", Kind::State},
    {"sub-visibility", Kind::State},
    {"sub-delay", Kind::State},
    {"audio-delay", Kind::State},
    {"loop-file", Kind::State},
    {"loop-playlist", Kind::State},
};

// apply() passes the part after the dash to the change-list command as its operation, so "-append"
// becomes "append". Each entry needs its leading dash, since apply() skips exactly one character
// between the option name and the operation.
const char *const kListSuffixes[] = {"-add", "-append", "-clr", "-del", "-pre", "-set", "-toggle", "-remove"};

// Commands that change the property they name.
const char *const kPropertyCommands[] = {"set", "add", "cycle", "multiply", "cycle-values", "change-list"};

// What libmpv takes in front of a command name.
const char *const kCommandPrefixes[] = {"no-osd",     "osd-auto",      "osd-bar",     "osd-msg", "osd-msg-bar", "raw",
                                        "repeatable", "nonrepeatable", "nonscalable", "async",   "sync"};

// The array length is deduced from the argument, so the lists above can grow without a count to
// keep in step. The comparison is exact and case-sensitive.
template <size_t N> bool listed(const char *const (&list)[N], const QString &s)
{
    for (const char *item : list)
        if (s == QLatin1String(item))
            return true;
    return false;
}

// Finds the table row that permits `name`, or null if there is none. The pointer is into the
// static table and stays valid for the life of the program.
const Allowed *allowedEntry(const QString &name)
{
    // Exact names are tried over the whole table before any prefix, so a name with a row of its
    // own gets that row's kind wherever the row stands. "deband" is found here, while
    // "deband-iterations" falls through to the "deband-" row below.
    for (const Allowed &a : kAllowed)
        if (name == QLatin1String(a.name))
            return &a;
    for (const Allowed &a : kAllowed) {
        const size_t n = std::strlen(a.name);
        if (a.name[n - 1] == '-' && name.startsWith(QLatin1String(a.name)) && name.size() > int(n))
            return &a;
    }
    return nullptr;
}

// The names an option name may stand for: itself, and without a list suffix.
QStringList basesOf(const QString &name)
{
    // The full name comes first, so a caller that takes the first match prefers an option really
    // called that over a list change. "vf-append" gives "vf-append", then "vf".
    QStringList out{name};
    for (const char *suffix : kListSuffixes) {
        const QLatin1String s(suffix);
        // The size test keeps a name that is nothing but a suffix from yielding an empty base.
        if (name.endsWith(s) && name.size() > s.size())
            out << name.left(name.size() - s.size());
    }
    return out;
}

// The option a property path reaches: "options/x", "file-local-options/x/..."
// and "no-x" are x.
QString optionOf(const QString &property)
{
    QStringList parts = property.split(QLatin1Char('/'));
    // Loops because the prefixes may be stacked. Stopping at one part means first() below has
    // something to return, and a bare "options" is kept as a name.
    while (parts.size() > 1
           && (parts.first() == QLatin1String("options") || parts.first() == QLatin1String("file-local-options")))
        parts.removeFirst();
    // Sub-paths are dropped here: "options/vf/0/name" splits into four parts, loses "options" and
    // comes out as "vf".
    QString name = parts.first();
    // Each turn removes three characters, so the loop ends, and "no-no-x" is x as well.
    while (name.startsWith(QLatin1String("no-")))
        name = name.mid(3);
    return name;
}

// The result of parseLine(). `ok` starts out false, so a return on a syntax error only has to fill
// in `error`; name and value are meant for use only when `ok` is true.
struct Line {
    QString name; // as written, without a leading "--"
    QString value;
    bool ok = false;
    QString error; // why the line cannot be read
};

// One line of mpv's configuration syntax: name=value, a bare name (a flag
// set to yes; "no-name" to no), an optional leading "--", values in "..."
// or '...' or %length%text, and # comments.
Line parseLine(const QString &raw)
{
    Line out;
    QString text = raw.trimmed();
    if (text.startsWith(QLatin1String("--")))
        text = text.mid(2);
    // Splitting at the first '=' leaves later ones in the value: "glsl-shader-opts=a=1" has the
    // value "a=1".
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq < 0) {
        const int hash = text.indexOf(QLatin1Char('#'));
        out.name = (hash < 0 ? text : text.left(hash)).trimmed();
        // The flag is turned round here, so the table lookup sees the plain option: "no-deband"
        // becomes deband with the value "no".
        if (out.name.startsWith(QLatin1String("no-"))) {
            out.name = out.name.mid(3);
            out.value = QStringLiteral("no");
        } else {
            out.value = QStringLiteral("yes");
        }
        out.ok = true;
        return out;
    }
    out.name = text.left(eq).trimmed();
    QString rest = text.mid(eq + 1).trimmed();
    // What follows a quoted or counted value. It stays empty for a plain value, which therefore
    // passes the trailing-text check at the end.
    QString after;
    if (rest.startsWith(QLatin1Char('"')) || rest.startsWith(QLatin1Char('\''))) {
        // The value ends at the next quote of the same kind, with no escapes, so the other kind
        // may appear inside. With 'A # B' # note the value is A # B, and "# note" is left over as
        // a comment.
        const int close = rest.indexOf(rest.at(0), 1);
        if (close < 0) {
            out.error = QStringLiteral("unterminated quote");
            return out;
        }
        out.value = rest.mid(1, close - 1);
        after = rest.mid(close + 1).trimmed();
    } else if (rest.startsWith(QLatin1Char('%'))) {
        const int close = rest.indexOf(QLatin1Char('%'), 1);
        bool isNumber = false;
        // Without a second '%' isNumber stays false, so the check below rejects the line along
        // with a length that is not a number.
        const int length = close < 0 ? -1 : rest.mid(1, close - 1).toInt(&isNumber);
        if (!isNumber || length < 0 || close + 1 + length > rest.size()) {
            out.error = QStringLiteral("bad %length% value");
            return out;
        }
        // For %3%a#b the second '%' is at index 2, so three characters are taken from index 3,
        // giving a#b. Counting them is what lets the value hold quotes and '#'.
        out.value = rest.mid(close + 1, length);
        after = rest.mid(close + 1 + length).trimmed();
    } else {
        // In a plain value '#' starts a comment wherever it stands, so a colour such as #FFFFFF
        // has to be quoted; unquoted, it leaves an empty value and the line still counts as read.
        const int hash = rest.indexOf(QLatin1Char('#'));
        out.value = (hash < 0 ? rest : rest.left(hash)).trimmed();
    }
    if (!after.isEmpty() && !after.startsWith(QLatin1Char('#'))) {
        out.error = QStringLiteral("text after the value");
        return out;
    }
    out.ok = true;
    return out;
}

// Text, or a list (of text): what the page may not see of the user's file.
bool isTextValue(const mpvlib::Api *lib, mpv_handle *player, const QString &name)
{
    // The type is taken from what libmpv holds, not from the text in the file, so apply() asks
    // only after the option has been set.
    mpv_node node;
    const QByteArray path = QByteArrayLiteral("options/") + name.toUtf8();
    if (lib->get_property(player, path.constData(), MPV_FORMAT_NODE, &node) < 0)
        return true; // unknown: keep it from the page
    // Anything other than a flag or a number counts as text, including arrays, maps and a node
    // with no value, so an unexpected format leads to hiding.
    const bool text =
        node.format != MPV_FORMAT_FLAG && node.format != MPV_FORMAT_INT64 && node.format != MPV_FORMAT_DOUBLE;
    // Reached only when the read succeeded, since only then did libmpv fill the node. The format
    // has to be looked at before this call.
    lib->free_node_contents(&node);
    return text;
}

// libmpv's other names for its options ("ass-force-style" for
// "sub-ass-force-style", ...), so that the page cannot reach a pinned option
// by one of them. The option table is libmpv's own and the same for every
// instance: asked once (some tens of milliseconds), when a file first pins
// anything.
const QHash<QString, QString> &aliases(const mpvlib::Api *lib, mpv_handle *player)
{
    // Shared by all UserOptions objects and changed without a lock, which relies on the GUI-thread
    // rule in the header.
    static QHash<QString, QString> table;
    static bool asked = false;
    if (asked)
        return table;
    // Set before the query, so a failed one is not repeated and later calls return the table as it
    // stands.
    asked = true;
    mpv_node list;
    if (lib->get_property(player, "options", MPV_FORMAT_NODE, &list) < 0)
        return table;
    if (list.format == MPV_FORMAT_NODE_ARRAY) {
        for (int i = 0; i < list.u.list->num; ++i) {
            const mpv_node &item = list.u.list->values[i];
            if (item.format != MPV_FORMAT_STRING)
                continue;
            // Asks for the "name" field of each listed option's info. If that differs from the
            // listed name, the listed one is another name and is stored as the key to the
            // canonical one.
            const QByteArray key = QByteArray("option-info/").append(item.u.string).append("/name");
            mpv_node canonical;
            if (lib->get_property(player, key.constData(), MPV_FORMAT_NODE, &canonical) < 0)
                continue;
            if (canonical.format == MPV_FORMAT_STRING && std::strcmp(canonical.u.string, item.u.string) != 0)
                table.insert(QString::fromUtf8(item.u.string), QString::fromUtf8(canonical.u.string));
            // Freed on each turn, while the outer list must live until the loop is done, because
            // item.u.string points into it.
            lib->free_node_contents(&canonical);
        }
    }
    lib->free_node_contents(&list);
    return table;
}

} // namespace

// The generic configuration location carries no application or organisation name, so the path does
// not change with what the application calls itself.
QString filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/velmora/mpv.conf");
}

// Takes the file from top to bottom; a bad line is logged and passed over, so it does not stop the
// ones after it. Calling it again rebuilds the sets but does not put back options an earlier call
// set in the same player.
int UserOptions::apply(mpv_handle *player)
{
    // Cleared before the early returns, so with no player, library or readable file nothing from
    // an earlier call stays pinned. `alias` may keep old entries, which does no harm: the queries
    // return before using it when their set is empty.
    set.clear();
    pinned.clear();
    hidden.clear();
    const mpvlib::Api *lib = mpvlib::api();
    if (!player || !lib)
        return 0;
    const QString path = filePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0; // no file of the user's: nothing to say
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    const QByteArray where = QFile::encodeName(path);

    int applied = 0;
    bool inSection = false;
    for (int i = 0; i < lines.size(); ++i) {
        // Blank and skipped lines stay in the list, so the index plus one is the line number an
        // editor shows.
        const int number = i + 1;
        const QString text = lines.at(i).trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        if (text.startsWith(QLatin1Char('['))) {
            // [default] goes back to the top level; any other section is a profile.
            inSection = text != QLatin1String("[default]");
            if (inSection)
                qCWarning(lcPlayer, "%s:%d: profile %s skipped: what it sets cannot be kept from the page",
                          where.constData(), number, qPrintable(text));
            continue;
        }
        // Lines under a profile are dropped without a message each; the warning at its header
        // covers them.
        if (inSection)
            continue;
        const Line line = parseLine(text);
        if (!line.ok || !playerpolicy::isCanonicalWord(line.name)) {
            qCWarning(lcPlayer, "%s:%d: line skipped: %s", where.constData(), number,
                      qPrintable(line.ok ? QStringLiteral("not an option name") : line.error));
            continue;
        }
        const Allowed *entry = nullptr;
        QString base;
        // Stops at the first name the table permits. For "glsl-shaders-append" the full name has
        // no row, so base becomes "glsl-shaders", and the difference from line.name later marks it
        // as a list change.
        for (const QString &b : basesOf(line.name)) {
            if ((entry = allowedEntry(b))) {
                base = b;
                break;
            }
        }
        if (!entry) {
            qCWarning(lcPlayer, "%s:%d: %s stays the shell's; line skipped", where.constData(), number,
                      qPrintable(line.name));
            continue;
        }
        int rc;
        if (base != line.name) {
            // name-append=value and the like are list changes, which only
            // the command knows.
            const QString op = line.name.mid(base.size() + 1);
            // For "vf-append=x" this runs change-list vf append x. The outcome is reduced to an
            // error code, so both ways of setting share the check below.
            const QVariant r =
                mpv::qt::runCommand(player, QVariantList{QStringLiteral("change-list"), base, op, line.value});
            rc = mpv::qt::errorCode(r);
        } else {
            rc = lib->set_option_string(player, line.name.toUtf8().constData(), line.value.toUtf8().constData());
        }
        if (rc < 0) {
            qCWarning(lcPlayer, "%s:%d: libmpv refused %s=%s: %s", where.constData(), number, qPrintable(line.name),
                      qPrintable(line.value), lib->error_string(rc));
            continue;
        }
        // Counts lines, not options: two accepted lines for "volume" add two here but one name to
        // `set`.
        ++applied;
        set.insert(base);
        if (entry->kind == Kind::Configuration) {
            // Comes after the refusal check, so a line libmpv turned down pins nothing and the
            // page keeps its access. `hidden` is filled only here, which makes it a subset of
            // `pinned`.
            pinned.insert(base);
            if (isTextValue(lib, player, base))
                hidden.insert(base);
        }
    }
    // The names are needed only to recognise pinned options, so a file that sets nothing but
    // playback states is spared the query.
    if (!pinned.isEmpty())
        alias = aliases(lib, player);
    if (applied > 0)
        qCInfo(lcPlayer, "%s: %d options applied", where.constData(), applied);
    return applied;
}

// Turns a property name into each option name to look up. "options/ass-force-style-append" gives
// "ass-force-style-append", then "ass-force-style", and the alias table adds
// "sub-ass-force-style".
QStringList UserOptions::optionsReached(const QString &property) const
{
    QStringList out = basesOf(optionOf(property));
    // n is fixed before the loop, so names appended from the alias table are not looked up in
    // turn. Going by index matters because appending may move the list's storage and invalidate
    // iterators.
    for (int i = 0, n = out.size(); i < n; ++i) {
        const auto it = alias.constFind(out.at(i));
        if (it != alias.constEnd())
            out << it.value();
    }
    return out;
}

// The text returned is the reason for the refusal; empty means no objection from here. Options of
// kind State are not in `pinned`, so writes to them pass.
QString UserOptions::writeRefusal(const QString &name) const
{
    if (pinned.isEmpty())
        return QString();
    for (const QString &b : optionsReached(name))
        if (pinned.contains(b))
            return QStringLiteral("set by the user's mpv.conf");
    return QString();
}

// Reduces the command to a name and its arguments, works out which properties it would write and
// puts each to writeRefusal(). A command that is not among those handled below gets an empty
// answer.
QString UserOptions::commandRefusal(const QVariant &command) const
{
    if (pinned.isEmpty())
        return QString();
    QString name;
    QVariantList args;
    if (command.userType() == QMetaType::QVariantList) {
        QVariantList list = command.toList();
        // Prefixes may be stacked, so they are removed until a real command name leads: ["no-osd",
        // "set", "hwdec", "no"] is judged as "set" with "hwdec" as its first argument.
        while (!list.isEmpty() && listed(kCommandPrefixes, list.first().toString()))
            list.removeFirst();
        if (list.isEmpty())
            return QString();
        name = list.takeFirst().toString();
        args = list;
    } else if (command.userType() == QMetaType::QVariantMap) {
        QVariantMap map = command.toMap();
        // take() also removes the name from the map, so it is not mistaken for an argument when
        // the values are collected.
        name = map.take(QStringLiteral("name")).toString();
        map.remove(QStringLiteral("_flags"));
        args = map.values();
    } else {
        return QString();
    }
    // "vf" and "af" change the options of the same names.
    if (name == QLatin1String("vf") || name == QLatin1String("af"))
        return writeRefusal(name);
    if (name == QLatin1String("loadfile") || name == QLatin1String("loadlist")) {
        // Per-file options ("a=b,c=d", or a map): each one a write.
        for (int i = 1; i < args.size(); ++i) {
            // "hwdec=no,volume=50" gives the keys hwdec and volume, and one pinned key is enough
            // to refuse the whole command. A string without '=' is not taken for an option list.
            QStringList keys;
            if (args.at(i).userType() == QMetaType::QVariantMap)
                keys = args.at(i).toMap().keys();
            else if (args.at(i).userType() == QMetaType::QString && args.at(i).toString().contains(QLatin1Char('=')))
                for (const QString &pair : args.at(i).toString().split(QLatin1Char(',')))
                    keys << pair.section(QLatin1Char('='), 0, 0).trimmed();
            for (const QString &key : qAsConst(keys)) {
                const QString why = writeRefusal(key);
                if (!why.isEmpty())
                    return why;
            }
        }
        return QString();
    }
    if (!listed(kPropertyCommands, name))
        return QString();
    if (command.userType() == QMetaType::QVariantList) {
        // The property is the first argument; cycle-values may lead with "!reverse".
        int at = name == QLatin1String("cycle-values") && !args.isEmpty()
                && args.first().toString() == QLatin1String("!reverse")
            ? 1
            : 0;
        // For ["cycle-values", "!reverse", "scale", ...] `at` is 1 and "scale" is checked. With no
        // property argument there is no name to check, hence the empty answer.
        return at < args.size() ? writeRefusal(args.at(at).toString()) : QString();
    }
    // The map form's argument names differ by command: any that names a
    // pinned option refuses it.
    for (const QVariant &arg : qAsConst(args)) {
        // Only strings can name a property. A string meant as a value is tested too, so one that
        // happens to equal a pinned name also refuses the command.
        if (arg.userType() != QMetaType::QString)
            continue;
        const QString why = writeRefusal(arg.toString());
        if (!why.isEmpty())
            return why;
    }
    return QString();
}

// Uses the same expansion as writeRefusal(), so a property asked for by another name or through
// "options/" is matched to the same option. Since `hidden` lies within `pinned`, apply() has
// requested the alias table whenever this gets past the first check.
bool UserOptions::hiddenFromPage(const QString &name) const
{
    if (hidden.isEmpty())
        return false;
    for (const QString &b : optionsReached(name))
        if (hidden.contains(b))
            return true;
    return false;
}

} // namespace useroptions
