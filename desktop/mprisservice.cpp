/*
 * Presents the player on the session bus as an MPRIS media player. Player reports collect in
 * m_values and the page's metadata in m_session; playerState() derives the published values from
 * both, and changed() schedules sendChanges(), which sends what differs from m_sent. Bus calls run
 * the other way: they become request signals, and the published state moves once the player or
 * window reports the result. start() exports the object and then asks for a name; until m_busName
 * is set, changes are recorded but not sent.
 */
#include "mprisservice.h"
#include "desktoplog.h"
#include "mpris_player_adaptor.h"
#include "mpris_root_adaptor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>

#include <cmath>

namespace {

const char kObjectPath[] = "/org/mpris/MediaPlayer2";
const char kRootInterface[] = "org.mpris.MediaPlayer2";
const char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
const char kName[] = "org.mpris.MediaPlayer2.velmora";
// MPRIS's own path for "no track"; the shell's tracks live under its own prefix.
const char kNoTrack[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
const char kTrackPrefix[] = "/com/nimbrel/velmora/track/";

// Page texts longer than these are refused rather than passed to every
// desktop widget.
const int kMaxText = 1024;
// Both limits count UTF-16 units, so a character stored as a surrogate pair counts as two.
const int kMaxUrl = 4096;

bool isText(const QVariant &v) { return v.userType() == QMetaType::QString; }
bool isFlag(const QVariant &v) { return v.userType() == QMetaType::Bool; }

// The type is checked before the value because QVariant would convert the text "12" to 12.
// Infinity and NaN are refused as well, since callers round or scale the result.
bool isNumber(const QVariant &v)
{
    switch (v.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return std::isfinite(v.toDouble());
    default:
        return false;
    }
}

// Whether a code point may be shown as it is. Control characters have no
// place in a title and trouble some panels; noncharacters make sd-bus clients
// refuse the whole message ("Bad message"); bidirectional overrides,
// embeddings and isolates would let a title reorder the text shown after it.
// Lone surrogates are no characters at all.
bool showable(char32_t c)
{
    if (c < 0x20 || c == 0x7f)
        return false;
    if (c >= 0xd800 && c <= 0xdfff)
        return false;
    // The mask finds the last two code points of each plane: 0x1ffff & 0xfffe is 0xfffe, so
    // U+1FFFF is refused just like U+FFFF.
    if ((c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe)
        return false;
    if ((c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069))
        return false;
    return true;
}

// Drops what showable() refuses and puts nothing in its place: a line break between "A" and "B"
// leaves "AB".
QString cleanText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        // Each half of a pair would fail showable() by itself, so the two are decoded first: D83D
        // DE00 becomes U+1F600 and is kept.
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (showable(code))
                out.append(c).append(text.at(i + 1));
            ++i;
        } else if (showable(c.unicode())) {
            out.append(c);
        }
    }
    return out;
}

// A URL for the bus: as it is when every character may go there, else its
// percent-encoded form.
QString busUrl(const QString &text)
{
    // cleanText() can only remove characters, so an equal result means that nothing had to go.
    if (cleanText(text) == text)
        return text;
    return QUrl(text).toString(QUrl::FullyEncoded);
}

// Rounds to the nearest microsecond, so 1.5 becomes 1500000. The argument must be finite; callers
// check it with isNumber() first.
qlonglong microseconds(double seconds) { return qlonglong(std::llround(seconds * 1e6)); }

bool webUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

// What the player's "path" names, as the URL xesam:url wants.
QString urlOfPath(const QString &path)
{
    const QUrl url(path);
    if (url.isValid() && url.scheme().size() > 1) // a one-letter scheme is a drive
        return path;
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

MprisService::MprisService(QObject *parent) : QObject(parent)
{
    // The adaptors are children of this object: ExportAdaptors finds them there when start()
    // registers it, and they are deleted along with it.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    // A single shot of zero length fires once control is back in the event loop, so a burst of
    // property changes goes out as one signal.
    m_changes.setSingleShot(true);
    m_changes.setInterval(0);
    connect(&m_changes, &QTimer::timeout, this, &MprisService::sendChanges);
    // The trackless state is the baseline for the first comparison; it is stored without being
    // sent.
    m_sent = playerState();
}

MprisService::~MprisService()
{
    // Gone with the service, not only with the connection: another service
    // (a test's, or a later one in this process) may want the name.
    if (!m_busName.isEmpty()) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QLatin1String(kObjectPath));
        bus.unregisterService(m_busName);
    }
}

void MprisService::start()
{
    if (m_started)
        return;
    // Set before the steps that can fail, so a later call does not try again after a failure.
    m_started = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcDesktop, "MPRIS: no session bus, media controls are off");
        return;
    }
    // Exported before the name is requested, so a client that reacts to the name appearing finds
    // the object already there.
    if (!bus.registerObject(QLatin1String(kObjectPath), this, QDBusConnection::ExportAdaptors)) {
        qCWarning(lcDesktop, "MPRIS: could not export %s, media controls are off", kObjectPath);
        return;
    }
    requestName(QLatin1String(kName), false);
}

// Asks for the name without blocking. If the plain name is refused, the reply handler calls this
// once more with a name for this process; `last` ends the chain there.
void MprisService::requestName(const QString &name, bool last)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    // Without this flag a taken name would put the service in the owner's queue, and the second
    // name is wanted at once instead.
    const uint doNotQueue = 4; // DBUS_NAME_FLAG_DO_NOT_QUEUE
    call << name << doNotQueue;
    // The watcher is a child of this object and the handler is bound to it, so a reply that
    // arrives after destruction runs nothing.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, name, last] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        const uint primaryOwner = 1, alreadyOwner = 4;
        if (!reply.isError() && (reply.value() == primaryOwner || reply.value() == alreadyOwner)) {
            // A non-empty name is what lets sendChanges() and setWindowFullscreen() send. Earlier
            // changes are not replayed; a client gets them by reading the properties.
            m_busName = name;
            qCDebug(lcDesktop, "MPRIS: on the session bus as %s", qPrintable(name));
            emit busNameChanged();
            return;
        }
        if (!last) {
            // Process 4321 asks for the plain name followed by .instance4321, which lets two
            // running copies both be controlled.
            requestName(
                QStringLiteral("%1.instance%2").arg(QLatin1String(kName)).arg(QCoreApplication::applicationPid()),
                true);
            return;
        }
        QDBusConnection::sessionBus().unregisterObject(QLatin1String(kObjectPath));
        qCWarning(lcDesktop, "MPRIS: %s and %s are not available (%s), media controls are off", kName, qPrintable(name),
                  reply.isError() ? qPrintable(reply.error().name()) : "taken");
    });
}

// Takes any QObject with the signals and methods named below, or null to detach. These are looked
// up by text at run time, so renaming one in the player breaks the link without a compile error.
void MprisService::setPlayer(QObject *player)
{
    if (player == m_player)
        return;
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = player;
    // Clears the old player's values, entry and page metadata before the new player can report, so
    // the two never mix.
    playerReset();
    if (player) {
        connect(player, SIGNAL(propertyChanged(QString, QVariant)), this,
                SLOT(playerPropertyChanged(QString, QVariant)));
        connect(player, SIGNAL(fileStarted(qint64)), this, SLOT(playerFileStarted(qint64)));
        connect(player, SIGNAL(seeked()), this, SLOT(playerSeeked()));
        connect(player, SIGNAL(reset()), this, SLOT(playerReset()));
        // Observing starts after the connections are made, so a value reported right away is not
        // missed. The playing time is absent from the list because position() reads it on demand.
        for (const char *name :
             {"pause", "idle-active", "eof-reached", "duration", "media-title", "path", "volume", "seekable"})
            QMetaObject::invokeMethod(player, "observe", Q_ARG(QString, QString::fromLatin1(name)));
    }
    emit playerChanged();
}

// Builds a complete new session and replaces the old one. A key that is missing or refused
// therefore falls back to its default instead of keeping the previous value, and one bad key does
// not discard the others.
void MprisService::setSession(const QVariantMap &session)
{
    Session next;
    next.active = true;
    // Remembers which playlist entry the metadata describes, so that playerFileStarted() can tell
    // whether it still applies.
    if (m_player)
        QMetaObject::invokeMethod(m_player, "currentEntryId", Q_RETURN_ARG(qint64, next.entryId));
    QStringList refused;
    const std::pair<const char *, QString *> texts[] = {
        {"title", &next.title}, {"artist", &next.artist}, {"album", &next.album}};
    for (const auto &t : texts) {
        const QString key = QString::fromLatin1(t.first);
        if (!session.contains(key))
            continue;
        const QVariant v = session.value(key);
        // The length is measured before cleaning, and a text of 1025 units is refused, not cut.
        if (isText(v) && v.toString().size() <= kMaxText)
            *t.second = cleanText(v.toString());
        else
            refused << key;
    }
    if (session.contains(QStringLiteral("artUrl"))) {
        const QVariant v = session.value(QStringLiteral("artUrl"));
        // Only http and https addresses with a host pass, so a page cannot point desktop widgets
        // at a local file.
        if (isText(v) && v.toString().size() <= kMaxUrl && webUrl(v.toString()))
            next.artUrl = busUrl(v.toString());
        else
            refused << QStringLiteral("artUrl");
    }
    const std::pair<const char *, bool *> flags[] = {{"canGoNext", &next.canGoNext},
                                                     {"canGoPrevious", &next.canGoPrevious}};
    for (const auto &f : flags) {
        const QString key = QString::fromLatin1(f.first);
        if (!session.contains(key))
            continue;
        // Needs a real boolean: 1 or "true" is refused and reported.
        if (isFlag(session.value(key)))
            *f.second = session.value(key).toBool();
        else
            refused << key;
    }
    if (!refused.isEmpty())
        qCWarning(lcDesktop).noquote() << "media-session: left out" << refused.join(QStringLiteral(", "));
    m_session = next;
    changed();
}

// Sends at once instead of through changed(), because these properties belong to the root
// interface and sendChanges() covers the player interface. The first call also announces
// CanSetFullscreen, even when the window is not fullscreen.
void MprisService::setWindowFullscreen(bool fullscreen)
{
    QVariantMap diff;
    if (!m_windowKnown)
        diff.insert(QStringLiteral("CanSetFullscreen"), true);
    if (!m_windowKnown || fullscreen != m_fullscreen)
        diff.insert(QStringLiteral("Fullscreen"), fullscreen);
    // Stored before the return below, so the state is right for later reads even while there is no
    // bus name.
    m_windowKnown = true;
    m_fullscreen = fullscreen;
    if (diff.isEmpty() || m_busName.isEmpty())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << QLatin1String(kRootInterface) << diff << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

void MprisService::setFullscreen(bool fullscreen)
{
    // Whether it happens is the window's business; the bus hears of the
    // result through setWindowFullscreen().
    if (m_windowKnown)
        emit fullscreenRequested(fullscreen);
}

QString MprisService::identity() const
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Velmora") : name;
}

bool MprisService::hasTrack() const
{
    // A missing idle-active is an invalid QVariant, which differs from true, so a known path is
    // enough until the player says it is idle.
    return isText(m_values.value(QStringLiteral("path"))) && m_values.value(QStringLiteral("idle-active")) != true;
}

bool MprisService::canSeek() const { return hasTrack() && m_values.value(QStringLiteral("seekable")) == true; }

QString MprisService::playbackStatus() const
{
    // A file held at its end counts as stopped although hasTrack() is still true, so Play() can
    // still act on it.
    if (!hasTrack() || m_values.value(QStringLiteral("eof-reached")) == true)
        return QStringLiteral("Stopped");
    return m_values.value(QStringLiteral("pause")) == true ? QStringLiteral("Paused") : QStringLiteral("Playing");
}

double MprisService::volume() const
{
    const QVariant v = m_values.value(QStringLiteral("volume"));
    // The player counts in percent and MPRIS in fractions: 50 becomes 0.5. Until the player
    // reports a volume, 1.0 is given.
    return isNumber(v) ? v.toDouble() / 100.0 : 1.0;
}

// Stores nothing: 0.25 is requested as 25, and volume() changes when the player reports it. There
// is no upper limit, so 1.5 asks for 150.
void MprisService::setVolume(double volume)
{
    if (!std::isfinite(volume))
        return;
    // MPRIS: a negative volume means silence.
    emit volumeRequested(qMax(0.0, volume) * 100.0);
}

// Asks the player on each call, since a stored time would be stale at once. A missing or negative
// time gives 0.
qlonglong MprisService::position() const
{
    if (!m_player || !hasTrack())
        return 0;
    QVariant seconds;
    QMetaObject::invokeMethod(m_player, "read", Q_RETURN_ARG(QVariant, seconds),
                              Q_ARG(QString, QStringLiteral("time-pos")));
    return isNumber(seconds) && seconds.toDouble() > 0 ? microseconds(seconds.toDouble()) : 0;
}

QString MprisService::trackPath() const
{
    if (!hasTrack())
        return QLatin1String(kNoTrack);
    // The entry id is -1 until a file start is reported, and a minus sign is not allowed in an
    // object path, so 0 stands in.
    return QLatin1String(kTrackPrefix) + QString::number(qMax<qint64>(m_entryId, 0));
}

// Metadata with the track id as text, so that states compare by value.
QVariantMap MprisService::playerState() const
{
    QVariantMap meta{{QStringLiteral("mpris:trackid"), trackPath()}};
    if (hasTrack()) {
        const QVariant duration = m_values.value(QStringLiteral("duration"));
        if (isNumber(duration) && duration.toDouble() >= 0)
            meta.insert(QStringLiteral("mpris:length"), microseconds(duration.toDouble()));
        // The player's title is the fallback and is cleaned here; the page's title was cleaned in
        // setSession() and wins when it is not empty.
        QString title = cleanText(m_values.value(QStringLiteral("media-title")).toString());
        if (m_session.active && !m_session.title.isEmpty())
            title = m_session.title;
        if (!title.isEmpty())
            meta.insert(QStringLiteral("xesam:title"), title);
        meta.insert(QStringLiteral("xesam:url"), busUrl(urlOfPath(m_values.value(QStringLiteral("path")).toString())));
        if (m_session.active && !m_session.artist.isEmpty())
            meta.insert(QStringLiteral("xesam:artist"), QStringList{m_session.artist});
        if (m_session.active && !m_session.album.isEmpty())
            meta.insert(QStringLiteral("xesam:album"), m_session.album);
        if (m_session.active && !m_session.artUrl.isEmpty())
            meta.insert(QStringLiteral("mpris:artUrl"), m_session.artUrl);
    }
    // The keys are the bus property names, as sendChanges() puts them into the signal unchanged.
    // Position is left out because MPRIS does not announce it through PropertiesChanged.
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), meta},
        {QStringLiteral("Volume"), volume()},
        {QStringLiteral("CanSeek"), canSeek()},
        {QStringLiteral("CanGoNext"), canGoNext()},
        {QStringLiteral("CanGoPrevious"), canGoPrevious()},
        {QStringLiteral("CanPlay"), hasTrack()},
        {QStringLiteral("CanPause"), hasTrack()},
    };
}

namespace {
QVariantMap busMetadata(QVariantMap meta)
{
    const QString id = QStringLiteral("mpris:trackid");
    // MPRIS defines the track id as an object path, and a plain string would go out with the wrong
    // D-Bus type.
    meta.insert(id, QVariant::fromValue(QDBusObjectPath(meta.value(id).toString())));
    return meta;
}
} // namespace

QVariantMap MprisService::metadata() const
{
    return busMetadata(playerState().value(QStringLiteral("Metadata")).toMap());
}

void MprisService::changed()
{
    // A running timer is not restarted, so further changes join the pending signal without
    // delaying it.
    if (!m_changes.isActive())
        m_changes.start();
}

void MprisService::sendChanges()
{
    // The state is taken when sending, not when a change arrives, so a pause undone before the
    // timer fires sends nothing.
    const QVariantMap now = playerState();
    QVariantMap diff;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // Metadata is compared and sent as a whole: a new duration resends the title and the rest
        // too.
        if (m_sent.value(it.key()) != it.value())
            diff.insert(it.key(), it.key() == QLatin1String("Metadata") ? busMetadata(it.value().toMap()) : it.value());
    }
    // Updated even when nothing can be sent, so gaining the name later does not release a backlog.
    m_sent = now;
    if (diff.isEmpty() || m_busName.isEmpty())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << QLatin1String(kPlayerInterface) << diff << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

void MprisService::playerPropertyChanged(const QString &name, const QVariant &value)
{
    // An invalid value means the property is unavailable; removing it brings back the defaults of
    // the getters.
    if (value.isValid())
        m_values.insert(name, value);
    else
        m_values.remove(name);
    changed();
}

void MprisService::playerFileStarted(qint64 entryId)
{
    m_entryId = entryId;
    // The web UI's metadata was for another file.
    if (m_session.active && m_session.entryId != entryId)
        m_session = Session();
    changed();
}

// Clients work out the time themselves between updates, so a jump has to be announced with the new
// position.
void MprisService::playerSeeked() { emit Seeked(position()); }

// Also run by setPlayer(), for null too. The change reaches the bus through the timer, so a file
// that starts before it fires is sent together with the reset.
void MprisService::playerReset()
{
    m_values.clear();
    m_entryId = -1;
    m_session = Session();
    changed();
}

void MprisService::Raise() { emit raiseRequested(); }

void MprisService::Quit() { emit quitRequested(); }

void MprisService::Next()
{
    if (canGoNext())
        emit mediaKeyPressed(QStringLiteral("next"));
}

void MprisService::Previous()
{
    if (canGoPrevious())
        emit mediaKeyPressed(QStringLiteral("previous"));
}

void MprisService::Pause()
{
    if (playbackStatus() == QLatin1String("Playing"))
        emit pauseRequested(true);
}

void MprisService::Play()
{
    // Tests for a track as well as the status, because "Stopped" covers both an empty player and a
    // file at its end.
    if (hasTrack() && playbackStatus() != QLatin1String("Playing"))
        emit pauseRequested(false);
}

void MprisService::PlayPause()
{
    // Any other status goes through Play(), whose track check makes this do nothing on an empty
    // player.
    if (playbackStatus() == QLatin1String("Playing"))
        emit pauseRequested(true);
    else
        Play();
}

void MprisService::Stop()
{
    if (hasTrack())
        emit stopRequested();
}

void MprisService::Seek(qlonglong offset)
{
    // The offset is in microseconds and may be negative: -5000000 asks for -5.0 seconds, with
    // false marking it as relative. It is not limited to the file's length here.
    if (canSeek())
        emit seekRequested(double(offset) / 1e6, false);
}

void MprisService::SetPosition(const QDBusObjectPath &trackId, qlonglong position)
{
    // A position for another track than the current one does nothing.
    if (!canSeek() || trackId.path() != trackPath() || position < 0)
        return;
    // A target past the end is ignored, not moved to the end; one exactly at the end passes. With
    // no known duration there is no upper check.
    const QVariant duration = m_values.value(QStringLiteral("duration"));
    if (isNumber(duration) && position > microseconds(duration.toDouble()))
        return;
    // True marks the time as absolute, unlike in Seek().
    emit seekRequested(double(position) / 1e6, true);
}

void MprisService::OpenUri(const QString &)
{
    // What to open is the web UI's business; SupportedUriSchemes is empty.
    if (calledFromDBus())
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("Velmora opens media through its own interface"));
}
