#pragma once
// The shell's MPRIS 2 service on the session bus ("org.mpris.MediaPlayer2.velmora",
// or ".velmora.instance<pid>" when another process holds that name), object
// /org/mpris/MediaPlayer2, interfaces org.mpris.MediaPlayer2 and
// org.mpris.MediaPlayer2.Player through adaptors generated from
// mpris_root.xml and mpris_player.xml.
//
// Fed by the native player, so it works with any web UI: `player` is a player
// observer (playerobserver.h; duck-typed here so this folder does not depend
// on the player's) with the signals propertyChanged(QString, QVariant),
// fileStarted(qint64), seeked() and reset() and the invokables observe(QString),
// read(QString) and currentEntryId(). The web UI adds what only it knows
// through setSession(): richer metadata and whether Next and Previous lead
// anywhere; that overrides the player's metadata until another file starts.
//
// It decides nothing about the player or the window: the methods called over
// the bus come out as the *Requested signals and mediaKeyPressed(), and the
// document carries them out the way the page's own events are (MediaControls.qml).
// Fullscreen is the window's: a desktop's write comes out as
// fullscreenRequested(), and the document reports the window's state with
// setWindowFullscreen(), which the bus hears of; until the first report
// CanSetFullscreen is false and writes do nothing.
//
// With no session bus, or both names taken, it logs once and stays off the
// bus; everything else works as before.
//
// Threads: GUI thread only; the name request is asynchronous.
// Ownership: the adaptors are children of the service; `player` is not owned.

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

class MprisService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(QObject *player READ player WRITE setPlayer NOTIFY playerChanged)
    // The bus name held, or empty.
    Q_PROPERTY(QString busName READ busName NOTIFY busNameChanged)

    // org.mpris.MediaPlayer2 (read by the generated adaptor by these names).
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
    Q_PROPERTY(bool Fullscreen READ fullscreen WRITE setFullscreen)
    Q_PROPERTY(bool CanSetFullscreen READ canSetFullscreen)

    // org.mpris.MediaPlayer2.Player
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ hasTrack)
    Q_PROPERTY(bool CanPause READ hasTrack)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    explicit MprisService(QObject *parent = nullptr);
    ~MprisService() override;

    // Puts the service on the session bus. Call once, on the GUI thread.
    void start();

    QObject *player() const { return m_player.data(); }
    void setPlayer(QObject *player);
    QString busName() const { return m_busName; }

    // From the web UI ("media-session"): {title, artist, album, artUrl: strings;
    // canGoNext, canGoPrevious: booleans}. A field of another type, an artUrl
    // that is not http(s), or an over-long text is left out (and logged).
    Q_INVOKABLE void setSession(const QVariantMap &session);
    // From the document: whether the window is full screen now.
    Q_INVOKABLE void setWindowFullscreen(bool fullscreen);

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const { return QStringLiteral("velmora"); }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }
    bool fullscreen() const { return m_fullscreen; }
    void setFullscreen(bool fullscreen); // a desktop's write: a request only
    bool canSetFullscreen() const { return m_windowKnown; }

    QString playbackStatus() const;
    double rate() const { return 1.0; }
    void setRate(double) {} // playback runs at one rate only
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const; // read from the player when asked
    bool canGoNext() const { return m_session.canGoNext; }
    bool canGoPrevious() const { return m_session.canGoPrevious; }
    bool hasTrack() const;
    bool canSeek() const;
    bool canControl() const { return true; }

    // D-Bus methods (called by the adaptors).
    void Raise();
    void Quit();
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath &trackId, qlonglong position);
    void OpenUri(const QString &uri);

public slots:
    // The player's side, connected from `player`.
    void playerPropertyChanged(const QString &name, const QVariant &value);
    void playerFileStarted(qint64 entryId);
    void playerSeeked();
    void playerReset();

signals:
    void playerChanged();
    void busNameChanged();
    void Seeked(qlonglong Position);

    // What the bus asked for, for the document to carry out.
    void pauseRequested(bool pause);
    void stopRequested();
    void seekRequested(double seconds, bool absolute);
    void volumeRequested(double volume); // in the player's scale (100 = normal)
    void raiseRequested();
    void quitRequested();
    void mediaKeyPressed(const QString &key); // "next" or "previous"
    void fullscreenRequested(bool fullscreen);

private:
    struct Session {
        bool active = false;
        qint64 entryId = -1; // the playlist entry it was given for
        QString title, artist, album, artUrl;
        bool canGoNext = false;
        bool canGoPrevious = false;
    };

    void requestName(const QString &name, bool last);
    // Gathers changes and sends one PropertiesChanged for them.
    void changed();
    void sendChanges();
    QVariantMap playerState() const;
    QString trackPath() const;

    QPointer<QObject> m_player;
    QString m_busName;
    bool m_started = false;
    QVariantMap m_values; // the player's last reported values, by mpv name
    qint64 m_entryId = -1; // the file's playlist entry, -1 for none
    Session m_session;
    QVariantMap m_sent; // the player interface as last announced
    bool m_fullscreen = false; // the window's, as last reported
    bool m_windowKnown = false;
    QTimer m_changes;
};
