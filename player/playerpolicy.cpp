#include "playerpolicy.h"
#include "playerreview.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace playerpolicy {
namespace {

// ---------------------------------------------------------------------------
// The tables. Their tests are beside them in tests/unit/player/tst_playerpolicy.cpp.

// How the arguments of an allowed command are checked.
enum class Args {
    Scalars, // plain values only: nothing in them names a file or a property
    LoadFile, // url is media, options are per-file options
    LoadList, // url is a playlist
    Track, // url is media
    SetValue, // name is a property, value is what it gets
    StepValue, // name is a property, moved within its own range or list
    ChangeList, // name is a list option, changed as name-operation
    CycleValues, // [!reverse] name values...
};

struct AllowedCommand {
    const char *name;
    // libmpv's argument names in order (mpv --input-cmdlist); "..." for a
    // variable list, which libmpv takes in list form only.
    const char *args;
    Args check;
};

// Ordinary playback only. Everything else in mpv's command list is refused:
// run and subprocess run programs; load-script and apply-profile load code
// or configuration; keybind, keypress, keydown, keyup, mouse and the
// *-section commands bind or fire input; script-message(-to) and
// script-binding talk to scripts; screenshot(-to-file), dump-cache,
// ab-loop-dump-cache, write-/delete-watch-later-config and quit-watch-later
// write or delete files; overlay-add reads files and memory; vf, af,
// vf-command and af-command drive filters that read and write files;
// expand-text, expand-path, screenshot-raw, osd-overlay and overlay-remove
// are for scripts and native clients, not for playback. Commands of later
// libmpv versions are refused until they are read and listed here
// (load-config-file and load-input-conf, for one, load configuration).
const AllowedCommand kAllowedCommands[] = {
    {"ignore", "", Args::Scalars},
    {"seek", "target flags legacy", Args::Scalars},
    {"revert-seek", "flags", Args::Scalars},
    {"frame-step", "", Args::Scalars},
    {"frame-back-step", "", Args::Scalars},
    {"stop", "flags", Args::Scalars},
    // The shell replaces a player that has quit with a fresh one.
    {"quit", "code", Args::Scalars},
    {"loadfile", "url flags index options", Args::LoadFile},
    {"loadlist", "url flags index", Args::LoadList},
    {"playlist-next", "flags", Args::Scalars},
    {"playlist-prev", "flags", Args::Scalars},
    {"playlist-play-index", "index", Args::Scalars},
    {"playlist-clear", "", Args::Scalars},
    {"playlist-remove", "index", Args::Scalars},
    {"playlist-move", "index1 index2", Args::Scalars},
    {"playlist-shuffle", "", Args::Scalars},
    {"playlist-unshuffle", "", Args::Scalars},
    {"playlist-next-playlist", "", Args::Scalars},
    {"playlist-prev-playlist", "", Args::Scalars},
    {"sub-add", "url flags title lang", Args::Track},
    {"audio-add", "url flags title lang", Args::Track},
    {"video-add", "url flags title lang albumart", Args::Track},
    {"sub-remove", "id", Args::Scalars},
    {"sub-reload", "id", Args::Scalars},
    {"sub-step", "skip flags", Args::Scalars},
    {"sub-seek", "skip flags", Args::Scalars},
    {"audio-remove", "id", Args::Scalars},
    {"audio-reload", "id", Args::Scalars},
    {"video-remove", "id", Args::Scalars},
    {"video-reload", "id", Args::Scalars},
    {"rescan-external-files", "flags", Args::Scalars},
    {"set", "name value", Args::SetValue},
    {"add", "name value", Args::StepValue},
    {"cycle", "name value", Args::StepValue},
    {"multiply", "name value", Args::StepValue},
    {"cycle-values", "...", Args::CycleValues},
    {"change-list", "name operation value", Args::ChangeList},
    {"show-text", "text duration level", Args::Scalars},
    {"show-progress", "", Args::Scalars},
    {"print-text", "text", Args::Scalars},
    {"ab-loop", "", Args::Scalars},
    {"ab-loop-align-cache", "", Args::Scalars},
    {"drop-buffers", "", Args::Scalars},
    {"ao-reload", "", Args::Scalars},
};

const char *const kListSuffixes[] = {"-add", "-append", "-clr", "-del", "-pre", "-set", "-toggle", "-remove", "-help"};

// What libmpv takes in front of a command name (list form, or "_flags").
const char *const kCommandPrefixes[] = {"no-osd",     "osd-auto",      "osd-bar",     "osd-msg", "osd-msg-bar", "raw",
                                        "repeatable", "nonrepeatable", "nonscalable", "async",   "sync"};

// Ordinary network media. Everything else with "://" is refused: lavfi, av,
// fd, memory, edl, udp, tcp, unix, mf, slice, appending, ...
const char *const kNetworkSchemes[] = {"http",   "https",  "magnet", "rtmp",  "rtmps", "rtmpe", "rtmpt",
                                       "rtmpte", "rtmpts", "rtsp",   "rtsps", "mms",   "mmsh",  "mmst"};

// What mpv reads as a playlist by name.
const char *const kPlaylistSuffixes[] = {"m3u", "m3u8", "pls"};

// ---------------------------------------------------------------------------

template <size_t N> bool listed(const char *const (&list)[N], const QString &s)
{
    for (const char *entry : list)
        if (s == QLatin1String(entry))
            return true;
    return false;
}

Verdict allow(const QString &name) { return {true, name, QString()}; }

Verdict refuse(const QString &name, const QString &reason) { return {false, name, reason}; }

bool isString(const QVariant &v) { return v.userType() == QMetaType::QString; }

bool isNumber(const QVariant &v)
{
    switch (v.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool isScalar(const QVariant &v) { return isString(v) || isNumber(v) || v.userType() == QMetaType::Bool; }

bool isWholeNumber(const QVariant &v)
{
    if (v.userType() == QMetaType::Double) {
        const double d = v.toDouble();
        return std::isfinite(d) && std::floor(d) == d;
    }
    return isNumber(v);
}

bool isIndex(const QVariant &v)
{
    if (isString(v)) {
        const QString s = v.toString();
        const int start = s.startsWith(QLatin1Char('-')) ? 1 : 0;
        if (s.size() <= start)
            return false;
        for (int i = start; i < s.size(); ++i)
            if (!s.at(i).isDigit() || s.at(i).unicode() > 0x7f)
                return false;
        return true;
    }
    return isWholeNumber(v);
}

bool isCanonicalPropertyName(const QString &name)
{
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString &component : parts)
        if (!isCanonicalWord(component))
            return false;
    return true;
}

// The option names a write to `base` may reach: libmpv reads "no-x" as x and
// "x-add" as a change of the list x.
QStringList spellingsOf(const QString &base)
{
    QStringList out{base};
    QString bare = base;
    while (bare.startsWith(QLatin1String("no-"))) {
        bare = bare.mid(3);
        out << bare;
    }
    for (int i = 0, n = out.size(); i < n; ++i) {
        for (const char *suffix : kListSuffixes) {
            const QString s = out.at(i);
            if (s.endsWith(QLatin1String(suffix)) && s.size() > int(std::strlen(suffix)))
                out << s.left(s.size() - int(std::strlen(suffix)));
        }
    }
    return out;
}

enum class Write {
    Value, // the value the property gets is known
    Step, // add, cycle, multiply: the property moves within its own range or list
    List, // change-list: `value` is the operation's argument
};

const char kOtherSpelling[] = "another spelling of a reviewed name";
const char kUndecided[] = "not in the review table";

// The entry a write to `name` reaches, after options/ and file-local-options/;
// `why` gets the refusal if there is none to write.
const playerreview::Entry *reviewedEntry(const QString &name, QString *why)
{
    if (!isCanonicalPropertyName(name)) {
        *why = QStringLiteral("not a canonical property name");
        return nullptr;
    }
    QStringList parts = name.split(QLatin1Char('/'));
    while (parts.size() > 1
           && (parts.first() == QLatin1String("options") || parts.first() == QLatin1String("file-local-options")))
        parts.removeFirst();
    const playerreview::Entry *e = playerreview::find(parts.first());
    if (!e) {
        // libmpv reads "no-x" as x and "x-add" as a change of the list x: a
        // refused x keeps its class; an allowed one only its own spelling.
        const QStringList spellings = spellingsOf(parts.first()).mid(1);
        for (const QString &spelling : spellings) {
            if (const playerreview::Entry *s = playerreview::find(spelling)) {
                *why = s->check == playerreview::Check::Refused ? QString::fromLatin1(s->refusal)
                                                                : QString::fromLatin1(kOtherSpelling);
                return nullptr;
            }
        }
        *why = QString::fromLatin1(kUndecided);
        return nullptr;
    }
    if (e->check == playerreview::Check::Refused) {
        *why = QString::fromLatin1(e->refusal);
        return nullptr;
    }
    if (parts.size() > 1) {
        *why = QStringLiteral("a sub-property");
        return nullptr;
    }
    return e;
}

// What change-list may do to a list of strings.
const char *const kListOperations[] = {"set", "add", "append", "pre", "remove", "clr"};

// Why writing property `name` is refused, or an empty string.
QString propertyRefusal(const QString &name, Write write, const QVariant &value = QVariant(),
                        const QString &operation = QString())
{
    QString why;
    const playerreview::Entry *e = reviewedEntry(name, &why);
    if (!e)
        return why;
    switch (write) {
    case Write::Value:
        return playerreview::valueRefusal(*e, value);
    case Write::Step:
        return playerreview::steps(*e) ? QString() : QStringLiteral("not a property that steps");
    case Write::List:
        if (!playerreview::isList(*e))
            return QStringLiteral("not a list option");
        if (!listed(kListOperations, operation))
            return QStringLiteral("not a list operation");
        if (!isString(value))
            return QStringLiteral("a list argument that is not a string");
        if (operation == QLatin1String("clr"))
            return QString();
        if (operation == QLatin1String("set"))
            return playerreview::valueRefusal(*e, value);
        return playerreview::listElementRefusal(*e, value.toString());
    }
    return QStringLiteral("not reviewed");
}

// libmpv's URL unescaping of a file:// path: %XX where both are hex digits,
// anything else as it is; the C string ends at a decoded NUL.
QByteArray unescapeLikeMpv(const QByteArray &in)
{
    auto hex = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    QByteArray out;
    const int len = in.size();
    for (int i = 0; i < len;) {
        if (in.at(i) != '%' || i > len - 3) {
            out += in.at(i++);
            continue;
        }
        const int hi = hex(in.at(i + 1));
        const int lo = hex(in.at(i + 2));
        if (hi >= 0 && lo >= 0)
            out += char(hi * 16 + lo);
        else
            out += in.mid(i, 3);
        i += 3;
    }
    const int nul = out.indexOf('\0');
    return nul < 0 ? out : out.left(nul);
}

// The scheme libmpv's stream layer would pick for `url` (what comes before
// the first "://", if it is a URI scheme; lower-cased, as libmpv matches
// schemes ignoring case), or an empty string for a path. `rest` gets the
// index after "://".
QString schemeOf(const QString &url, int *rest)
{
    const int at = url.indexOf(QLatin1String("://"));
    if (at < 1)
        return QString();
    for (int i = 0; i < at; ++i) {
        const ushort c = url.at(i).unicode();
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
        if (!alpha && (i == 0 || !other))
            return QString();
    }
    *rest = at + 3;
    return url.left(at).toLower();
}

// FFmpeg's socket protocols take "?listen" to serve instead of connect.
bool listens(const QString &url)
{
    const int q = url.indexOf(QLatin1Char('?'));
    if (q < 0)
        return false;
    const QStringList params = url.mid(q + 1).split(QRegularExpression(QStringLiteral("[&;?]")));
    for (const QString &p : params)
        if (p.section(QLatin1Char('='), 0, 0).trimmed().compare(QLatin1String("listen"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Whether libmpv would open the file as an archive and list its members
// into "playlist": zip, rar, 7z, tar and ISO 9660 images, by signature.
bool isArchive(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false; // libmpv cannot read it either
    const QByteArray head = f.read(8);
    for (const QByteArray &magic : {QByteArray("PK\x03\x04"), QByteArray("PK\x05\x06"), QByteArray("PK\x07\x08"),
                                    QByteArray("Rar!\x1a\x07"), QByteArray("7z\xbc\xaf\x27\x1c", 6)})
        if (head.startsWith(magic))
            return true;
    if (f.seek(257) && f.read(5) == "ustar")
        return true;
    return f.seek(0x8001) && f.read(5) == "CD001";
}

// Why libmpv must not open the local file whose name is `bytes`, or an
// empty string.
QString localFileRefusal(const QByteArray &bytes, bool playlist)
{
    const QString path = QString::fromUtf8(bytes);
    if (path.isEmpty())
        return QStringLiteral("an empty path");
    // QFileInfo has to look at the very name libmpv opens.
    if (path.toUtf8() != bytes || QFile::encodeName(path) != bytes)
        return QStringLiteral("not a UTF-8 file name");
    if (path == QLatin1String("-"))
        return QStringLiteral("standard input");
    if (path.startsWith(QLatin1Char('~')))
        return QStringLiteral("a home-directory shorthand");
    const QFileInfo info(path);
    // A directory would be listed into "playlist", where the page reads it.
    if (info.isDir())
        return QStringLiteral("a directory");
    if (!info.isFile())
        return QStringLiteral("not a local regular file");
    if (!info.isReadable())
        return QStringLiteral("not readable");
    if (playlist && !listed(kPlaylistSuffixes, info.suffix().toLower()))
        return QStringLiteral("not a playlist file");
    if (!playlist && isArchive(path))
        return QStringLiteral("an archive");
    return QString();
}

enum class Media {
    Track, // sub-add and the like: libmpv opens it during the command
    Playlist, // loadlist: libmpv reads it during the command
    Entry, // loadfile: a local path is decided when libmpv opens it (checkOpen())
};

QString mediaRefusal(const QVariant &arg, Media kind)
{
    if (!isString(arg))
        return QStringLiteral("a media argument that is not a string");
    const QString url = arg.toString();
    const bool playlist = kind == Media::Playlist;
    int rest = 0;
    const QString scheme = schemeOf(url, &rest);
    if (scheme.isEmpty()) {
        if (kind == Media::Entry)
            return QString();
        // "magnet:?xt=..." has no "://": libmpv would take it for a path, so
        // it must not name anything there.
        if (url.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive) && !QFileInfo::exists(url))
            return QString();
        return localFileRefusal(url.toUtf8(), playlist);
    }
    if (scheme == QLatin1String("file"))
        return kind == Media::Entry ? QString() : localFileRefusal(unescapeLikeMpv(url.mid(rest).toUtf8()), playlist);
    if (!listed(kNetworkSchemes, scheme))
        return QStringLiteral("the scheme %1:// is not allowed").arg(scheme);
    // A playlist's lines would reach the page through "playlist".
    if (playlist)
        return QStringLiteral("a playlist from the network");
    // Some protocols (rtsp, rtmp) send the URL as it stands, decoded or not.
    static const QRegularExpression escapedControl(QStringLiteral("%([01][0-9a-fA-F]|7[fF])"));
    if (escapedControl.match(url).hasMatch())
        return QStringLiteral("an escaped control character");
    if (listens(url))
        return QStringLiteral("a listening URL");
    return QString();
}

// Per-file options of loadfile, as "k=v,k2=v2" or a map of strings.
QString optionsRefusal(const QVariant &options)
{
    QVector<QPair<QString, QVariant>> pairs;
    if (isString(options)) {
        const QString s = options.toString();
        // libmpv's own quoting ("...", [...], %n%) and escapes would split it
        // differently from the plain split below.
        for (const char c : {'"', '\'', '[', ']', '%', '\\'})
            if (s.contains(QLatin1Char(c)))
                return QStringLiteral("per-file options that cannot be split unambiguously");
        if (s.isEmpty())
            return QString();
        // libmpv.so.2 separates key=value pairs by ',' only.
        for (const QString &item : s.split(QLatin1Char(','))) {
            const int eq = item.indexOf(QLatin1Char('='));
            if (eq <= 0)
                return QStringLiteral("per-file options that cannot be split unambiguously");
            pairs.append({item.left(eq), item.mid(eq + 1)});
        }
    } else if (options.userType() == QMetaType::QVariantMap) {
        const QVariantMap map = options.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isString(it.value()))
                return QStringLiteral("a per-file option value that is not a string");
            pairs.append({it.key(), it.value()});
        }
    } else {
        return QStringLiteral("per-file options that are neither a string nor a map");
    }
    for (const auto &p : pairs) {
        const QString why = propertyRefusal(p.first, Write::Value, p.second);
        if (!why.isEmpty())
            return QStringLiteral("per-file option %1: %2").arg(p.first, why);
    }
    return QString();
}

const AllowedCommand *allowedCommand(const QString &name)
{
    for (const AllowedCommand &c : kAllowedCommands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

QStringList argNames(const AllowedCommand &c)
{
    return QString::fromLatin1(c.args).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool isVariadic(const AllowedCommand &c) { return std::strcmp(c.args, "...") == 0; }

using NamedArgs = QVector<QPair<QString, QVariant>>;

QVariant argValue(const NamedArgs &args, const char *name)
{
    for (const auto &a : args)
        if (a.first == QLatin1String(name))
            return a.second;
    return QVariant();
}

// Why the named arguments of command `c` are refused, or an empty string.
QString argsRefusal(const AllowedCommand &c, const NamedArgs &args)
{
    for (const auto &a : args) {
        const QString &key = a.first;
        const QVariant &v = a.second;
        QString why;
        if (key == QLatin1String("url") && c.check == Args::LoadFile)
            why = mediaRefusal(v, Media::Entry);
        else if (key == QLatin1String("url") && c.check == Args::Track)
            why = mediaRefusal(v, Media::Track);
        else if (key == QLatin1String("url") && c.check == Args::LoadList)
            why = mediaRefusal(v, Media::Playlist);
        else if (key == QLatin1String("options") && c.check == Args::LoadFile)
            why = optionsRefusal(v);
        else if (key == QLatin1String("index") && (c.check == Args::LoadFile || c.check == Args::LoadList))
            why = isIndex(v) ? QString() : QStringLiteral("a playlist index that is not an integer");
        else if (!isScalar(v))
            why = QStringLiteral("argument %1 is not a plain value").arg(key);
        if (!why.isEmpty())
            return why;
    }

    const QVariant name = argValue(args, "name");
    if (c.check == Args::SetValue || c.check == Args::StepValue || c.check == Args::ChangeList) {
        if (!isString(name))
            return QStringLiteral("a property name that is not a string");
    }
    switch (c.check) {
    case Args::SetValue:
        return propertyRefusal(name.toString(), Write::Value, argValue(args, "value"));
    case Args::StepValue:
        return propertyRefusal(name.toString(), Write::Step);
    case Args::ChangeList: {
        // libmpv sets the option "name-operation".
        const QVariant op = argValue(args, "operation");
        if (!isString(op))
            return QStringLiteral("a list operation that is not a string");
        // libmpv sets the option "name-operation": a refused one keeps its class.
        QString why;
        const QString combined = name.toString() + QLatin1Char('-') + op.toString();
        if (!isCanonicalPropertyName(combined))
            return QStringLiteral("not a canonical property name");
        if (!reviewedEntry(combined, &why) && why != QLatin1String(kOtherSpelling) && why != QLatin1String(kUndecided))
            return why;
        return propertyRefusal(name.toString(), Write::List, argValue(args, "value"), op.toString());
    }
    default:
        return QString();
    }
}

// [!reverse] name value...
QString cycleValuesRefusal(QVariantList args)
{
    for (const QVariant &v : args)
        if (!isString(v))
            return QStringLiteral("an argument that is not a string");
    if (!args.isEmpty() && args.first().toString() == QLatin1String("!reverse"))
        args.removeFirst();
    if (args.isEmpty())
        return QStringLiteral("no property name");
    const QString name = args.takeFirst().toString();
    QString why = propertyRefusal(name, Write::Step);
    for (const QVariant &v : qAsConst(args)) {
        if (why.isEmpty())
            why = propertyRefusal(name, Write::Value, v);
    }
    return why;
}

Verdict checkListCommand(const QVariantList &list)
{
    int i = 0;
    for (; i < list.size() && isString(list.at(i)); ++i) {
        const QString word = list.at(i).toString();
        // The arguments checked here must be the arguments that run.
        if (word == QLatin1String("expand-properties"))
            return refuse(word, QStringLiteral("property expansion"));
        if (!listed(kCommandPrefixes, word))
            break;
    }
    if (i >= list.size() || !isString(list.at(i)))
        return refuse(QString(), QStringLiteral("no command name"));
    const QString name = list.at(i).toString();
    if (!isCanonicalWord(name))
        return refuse(name, QStringLiteral("not a canonical command name"));
    const AllowedCommand *c = allowedCommand(name);
    if (!c)
        return refuse(name, QStringLiteral("not an allowed command"));
    const QVariantList positional = list.mid(i + 1);
    if (c->check == Args::CycleValues) {
        const QString why = cycleValuesRefusal(positional);
        return why.isEmpty() ? allow(name) : refuse(name, why);
    }

    QStringList names = argNames(*c);
    if (c->check == Args::LoadFile) {
        // libmpv 0.35 takes "url flags options"; later ones "url flags index
        // options". A number third is an index to either (0.35 refuses it as
        // options); a fourth makes the third an index.
        if (positional.size() == 3 && !isNumber(positional.at(2)))
            names = QStringList{"url", "flags", "options"};
        if (positional.size() == 4 && !isIndex(positional.at(2)))
            return refuse(name, QStringLiteral("a playlist index that is not an integer"));
    }
    if (positional.size() > names.size())
        return refuse(name, QStringLiteral("too many arguments"));
    NamedArgs args;
    for (int k = 0; k < positional.size(); ++k)
        args.append({names.at(k), positional.at(k)});
    const QString why = argsRefusal(*c, args);
    return why.isEmpty() ? allow(name) : refuse(name, why);
}

Verdict checkMapCommand(const QVariantMap &map)
{
    const QVariant nameValue = map.value(QStringLiteral("name"));
    if (!isString(nameValue))
        return refuse(QString(), QStringLiteral("no command name"));
    const QString name = nameValue.toString();
    if (!isCanonicalWord(name))
        return refuse(name, QStringLiteral("not a canonical command name"));
    const AllowedCommand *c = allowedCommand(name);
    if (!c)
        return refuse(name, QStringLiteral("not an allowed command"));
    if (isVariadic(*c))
        return refuse(name, QStringLiteral("variable arguments in map form"));
    const QStringList names = argNames(*c);
    NamedArgs args;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key() == QLatin1String("name"))
            continue;
        if (it.key() == QLatin1String("_flags")) {
            if (it.value().userType() != QMetaType::QVariantList)
                return refuse(name, QStringLiteral("_flags is not a list"));
            for (const QVariant &flag : it.value().toList()) {
                if (isString(flag) && flag.toString() == QLatin1String("expand-properties"))
                    return refuse(name, QStringLiteral("property expansion"));
                if (!isString(flag) || !listed(kCommandPrefixes, flag.toString()))
                    return refuse(name, QStringLiteral("an unknown flag"));
            }
            continue;
        }
        if (!names.contains(it.key()))
            return refuse(name, QStringLiteral("an unknown argument %1").arg(it.key()));
        args.append({it.key(), it.value()});
    }
    const QString why = argsRefusal(*c, args);
    return why.isEmpty() ? allow(name) : refuse(name, why);
}

// In any string of a value, map keys included.
bool hasControlCharacter(const QVariant &v)
{
    switch (v.userType()) {
    case QMetaType::QString:
        return playerreview::hasControlCharacter(v.toString());
    case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        return std::any_of(list.cbegin(), list.cend(), [](const QVariant &item) { return hasControlCharacter(item); });
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (playerreview::hasControlCharacter(it.key()) || hasControlCharacter(it.value()))
                return true;
        return false;
    }
    default:
        return false;
    }
}

} // namespace

// [a-z0-9]+(-[a-z0-9]+)*: how libmpv spells its names. Anything else would be
// left to libmpv's normalisation ('_' for '-', ...) or to its error handling.
bool isCanonicalWord(const QString &w)
{
    if (w.isEmpty() || w.startsWith(QLatin1Char('-')) || w.endsWith(QLatin1Char('-'))
        || w.contains(QLatin1String("--")))
        return false;
    for (const QChar c : w) {
        const ushort u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'))
            return false;
    }
    return true;
}

Verdict checkCommand(const QVariant &command)
{
    // Whatever the page hands over may end up in a request line, a header or
    // a log line.
    if (hasControlCharacter(command))
        return refuse(QString(), QStringLiteral("a control character"));
    switch (command.userType()) {
    case QMetaType::QVariantList:
        return checkListCommand(command.toList());
    case QMetaType::QVariantMap:
        return checkMapCommand(command.toMap());
    case QMetaType::QString:
        // libmpv would parse it: ';' chains, quoting, property expansion.
        return refuse(command.toString(), QStringLiteral("a command as one string"));
    default:
        return refuse(QString(), QStringLiteral("not a command list or map"));
    }
}

Verdict checkPropertyWrite(const QString &name, const QVariant &value)
{
    if (hasControlCharacter(value))
        return refuse(name, QStringLiteral("a control character"));
    const QString why = propertyRefusal(name, Write::Value, value);
    return why.isEmpty() ? allow(name) : refuse(name, why);
}

OpenPlan checkOpen(const QString &url)
{
    OpenPlan plan;
    int rest = 0;
    const QString scheme = schemeOf(url, &rest);
    if (scheme.isEmpty() || scheme == QLatin1String("file")) {
        const QByteArray path = scheme.isEmpty() ? url.toUtf8() : unescapeLikeMpv(url.mid(rest).toUtf8());
        // Not access-references=no for the file: as a file-local option it
        // would also hold for a loadlist while the file plays.
        plan.refusal = localFileRefusal(path, false);
        return plan;
    }
    // An entry of a local playlist is checked like a URL from the page.
    plan.refusal = mediaRefusal(url, Media::Entry);
    if (plan.refusal.isEmpty() && hasControlCharacter(QVariant(url)))
        plan.refusal = QStringLiteral("a control character");
    // Whatever the server answers is opened as media by FFmpeg, never read as
    // a playlist by libmpv (which would put its lines into "playlist"); HLS
    // and DASH are FFmpeg's.
    if (plan.refusal.isEmpty() && scheme != QLatin1String("magnet"))
        plan.options.append({QStringLiteral("file-local-options/demuxer"), QStringLiteral("lavf")});
    return plan;
}

const char *refusedOpenTarget() { return "memory://"; }

} // namespace playerpolicy
