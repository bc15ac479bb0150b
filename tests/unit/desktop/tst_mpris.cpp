// MprisService: what the player's values become over MPRIS, what the bus's
// calls ask of the document, the web UI's session, and the service on a
// private session bus that this test starts.
#include "mprisservice.h"
#include "privatebus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

// Stands in for the player observer (playerobserver.h), by the same names.
class FakePlayer : public QObject {
    Q_OBJECT
public:
    // Answers for `read()` only; nothing here is signalled. A name that is not in the map reads as
    // an invalid QVariant, which is how a test leaves the position unknown.
    QVariantMap readable;
    // -1 until `play()` or the test sets it. A test may set it alone to make an entry current
    // before its file has started.
    qint64 entry = -1;
    QStringList observed;

    Q_INVOKABLE void observe(const QString &name) { observed << name; }
    Q_INVOKABLE QVariant read(const QString &name) const { return readable.value(name); }
    Q_INVOKABLE qint64 currentEntryId() const { return entry; }

    // Reports `values` as a playing file of entry `id` would.
    void play(qint64 id, const QVariantMap &values)
    {
        // Set before the signal, so that a slot which asks for `currentEntryId()` while handling
        // `fileStarted` already gets the new id.
        entry = id;
        emit fileStarted(id);
        // One signal per value, in the map's key order, so "duration" arrives before "pause". A
        // receiver passes through half-updated states on the way, which is what makes the single
        // bus signal expected in onTheBus() worth checking.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            emit propertyChanged(it.key(), it.value());
    }

signals:
    void propertyChanged(const QString &name, const QVariant &value);
    void fileStarted(qint64 entryId);
    void seeked();
    void reset();
};

// The base of most rows: 61.5 seconds and a volume of 100, which the service is expected to give
// as 61500000 microseconds and 1.0.
const QVariantMap kPlaying{{"path", "/media/clip.mkv"}, {"pause", false},       {"idle-active", false},
                           {"eof-reached", false},      {"duration", 61.5},     {"volume", 100.0},
                           {"seekable", true},          {"media-title", "Clip"}};

// `base` is a copy, so kPlaying stays as it is. An existing key is replaced, and an invalid
// QVariant is kept as a value: `play()` then reports the property as having none, instead of not
// reporting it.
QVariantMap with(QVariantMap base, const QVariantMap &changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// Gives an empty string when the metadata has no track id, which equals none of the expected
// paths.
QString trackOf(const MprisService &s) { return s.metadata().value("mpris:trackid").value<QDBusObjectPath>().path(); }

// Receives bus signals for a test.
class Sink : public QObject {
    Q_OBJECT
public:
    // Must be set before the sink is connected to a bus signal, as calling an empty std::function
    // throws.
    std::function<void(const QDBusMessage &)> take;
public slots:
    void onMessage(const QDBusMessage &m) { take(m); }
};

// Every request signal of the service, recorded in order as text.
class Requests : public QObject {
public:
    // Passing `this` as context ends the connections with the recorder. fullscreenRequested is not
    // logged here; fullscreen() watches it with a spy of its own.
    explicit Requests(MprisService &s)
    {
        connect(&s, &MprisService::pauseRequested, this,
                [this](bool p) { log << QStringLiteral("pause %1").arg(p ? "true" : "false"); });
        connect(&s, &MprisService::stopRequested, this, [this] { log << "stop"; });
        connect(&s, &MprisService::seekRequested, this, [this](double sec, bool absolute) {
            log << QStringLiteral("seek %1 %2").arg(sec).arg(absolute ? "absolute" : "relative");
        });
        connect(&s, &MprisService::volumeRequested, this,
                [this](double v) { log << QStringLiteral("volume %1").arg(v); });
        connect(&s, &MprisService::raiseRequested, this, [this] { log << "raise"; });
        connect(&s, &MprisService::quitRequested, this, [this] { log << "quit"; });
        connect(&s, &MprisService::mediaKeyPressed, this, [this](const QString &k) { log << "key " + k; });
    }
    // Numbers are written by QString's default format, so 50.0 becomes "volume 50" and -2.5
    // becomes "seek -2.5 relative". The expected texts in requests_data() rely on that.
    QStringList log;
};

} // namespace

class TestMpris : public QObject {
    Q_OBJECT

    PrivateBus bus;
    // Kept so that tests can open further connections to the same bus and look at the service as a
    // client from outside would.
    QString address;

private slots:
    void initTestCase()
    {
        // Before the first use of the session bus in this process.
        address = bus.start();
        // A failure in initTestCase makes QtTest skip the test functions, so none of them runs
        // against another session bus.
        QVERIFY2(!address.isEmpty(), "no private bus");
    }

    void mapping_data()
    {
        // Player values are in seconds and percent, the expected ones in microseconds and as a
        // factor of 1.0. Duration 61.5 gives length 61500000, and volume 50 gives 0.5.
        QTest::addColumn<QVariantMap>("values"); // reported by the player
        QTest::addColumn<QVariant>("timePos"); // read when Position is asked
        QTest::addColumn<QString>("status");
        QTest::addColumn<qlonglong>("length"); // -1: no mpris:length
        QTest::addColumn<double>("volume");
        QTest::addColumn<qlonglong>("position");
        QTest::addColumn<bool>("canSeek");

        // A position of 3.0 could be read here, yet 0 is expected: without a file the player's
        // answer must not get through. Volume is 1.0 before any report.
        QTest::newRow("nothing loaded") << QVariantMap{} << QVariant(3.0) << "Stopped" << -1LL << 1.0 << 0LL << false;
        QTest::newRow("playing") << kPlaying << QVariant(1.25) << "Playing" << 61500000LL << 1.0 << 1250000LL << true;
        QTest::newRow("paused") << with(kPlaying, {{"pause", true}, {"volume", 50.0}}) << QVariant(7.0) << "Paused"
                                << 61500000LL << 0.5 << 7000000LL << true;
        // Stopped, but the file is still loaded, so length, position and track id stay and seeking
        // remains possible.
        QTest::newRow("end of file") << with(kPlaying, {{"eof-reached", true}}) << QVariant(61.5) << "Stopped"
                                     << 61500000LL << 1.0 << 61500000LL << true;
        // Unlike at the end of a file, idle hides the length, position and seeking even though
        // their values were reported.
        QTest::newRow("idle") << with(kPlaying, {{"idle-active", true}}) << QVariant(1.0) << "Stopped" << -1LL << 1.0
                              << 0LL << false;
        // 2.0000004 seconds are 2000000.4 microseconds, reported as the whole number 2000000. The
        // missing duration only removes the length; the status is still Playing, so the track
        // keeps its id.
        QTest::newRow("no duration, not seekable")
            << with(kPlaying, {{"duration", QVariant()}, {"seekable", false}}) << QVariant(2.0000004) << "Playing"
            << -1LL << 1.0 << 2000000LL << false;
        // Volume may exceed 1.0, and a position that cannot be read counts as 0.
        QTest::newRow("loud, position unknown")
            << with(kPlaying, {{"volume", 130.0}}) << QVariant() << "Playing" << 61500000LL << 1.3 << 0LL << true;
        // QVariant would gladly convert "61" and "1" to numbers. The row demands that text is not
        // taken for a number: no length, position 0.
        QTest::newRow("duration as text")
            << with(kPlaying, {{"duration", "61"}}) << QVariant("1") << "Playing" << -1LL << 1.0 << 0LL << true;
    }

    // The player's values as MPRIS reports them.
    void mapping()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QVariant, timePos);
        QFETCH(QString, status);
        QFETCH(qlonglong, length);
        QFETCH(double, volume);
        QFETCH(qlonglong, position);
        QFETCH(bool, canSeek);

        MprisService s;
        FakePlayer p;
        s.setPlayer(&p);
        // Checked before `play()`: the service has to ask for these properties as soon as it is
        // given the player.
        for (const char *name :
             {"pause", "idle-active", "eof-reached", "duration", "media-title", "path", "volume", "seekable"})
            QVERIFY2(p.observed.contains(QLatin1String(name)), name);
        QVERIFY(!p.observed.contains(QLatin1String("time-pos"))); // read, never observed
        p.play(4, values);
        // Added without a signal, so the right position can only come from a read at the time it
        // is asked for.
        p.readable.insert("time-pos", timePos);

        QCOMPARE(s.playbackStatus(), status);
        const QVariantMap meta = s.metadata();
        // Presence is compared apart from the value, because a missing entry would convert to 0
        // and look like a length of zero.
        QCOMPARE(meta.contains("mpris:length"), length >= 0);
        if (length >= 0)
            QCOMPARE(meta.value("mpris:length").toLongLong(), length);
        QCOMPARE(s.volume(), volume);
        QCOMPARE(s.position(), position);
        QCOMPARE(s.canSeek(), canSeek);
        // The id ends in the entry number given to `play()`. A Stopped row has no track only if it
        // also has no length: "end of file" is Stopped with 61500000 and so still expects track/4.
        QCOMPARE(trackOf(s),
                 status == QLatin1String("Stopped") && length < 0
                     ? QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")
                     : QStringLiteral("/com/nimbrel/velmora/track/4"));
    }

    void metadataTexts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        // In a plain path a percent sign is an ordinary character and has to become %25. If it
        // were left alone, "%41" in the URL would be read back as the letter A and name another
        // file.
        QTest::newRow("local file") << "/media/a b%41.mkv"
                                    << "file:///media/a%20b%2541.mkv";
        QTest::newRow("stream") << "https://media.test/live.m3u8?x=1"
                                << "https://media.test/live.m3u8?x=1";
        QTest::newRow("file URL") << "file:///media/c.mkv"
                                  << "file:///media/c.mkv";
    }

    // xesam:url is a URL whatever form the player was given.
    void metadataTexts()
    {
        QFETCH(QString, path);
        QFETCH(QString, url);
        MprisService s;
        FakePlayer p;
        s.setPlayer(&p);
        // The title also carries a bell character and a line break. Both are dropped without a
        // replacement; the space between the words is the title's own.
        p.play(1, with(kPlaying, {{"path", path}, {"media-title", QStringLiteral("A\u0007 title\n")}}));
        QCOMPARE(s.metadata().value("xesam:url").toString(), url);
        QCOMPARE(s.metadata().value("xesam:title").toString(), QStringLiteral("A title"));
    }

    void requests_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QVariantMap>("session");
        // Each call is a name and its arguments, separated by spaces. The track "current" stands
        // for whatever id the service reports at that moment.
        QTest::addColumn<QString>("calls"); // ';'-separated
        QTest::addColumn<QStringList>("log");

        const QVariantMap none;
        const QVariantMap paused = with(kPlaying, {{"pause", true}});
        QTest::newRow("play-pause playing") << kPlaying << none << "PlayPause" << QStringList{"pause true"};
        QTest::newRow("play-pause paused") << paused << none << "PlayPause" << QStringList{"pause false"};
        QTest::newRow("pause paused") << paused << none << "Pause" << QStringList{};
        QTest::newRow("play playing") << kPlaying << none << "Play" << QStringList{};
        // Five calls and an empty log: with no file, not one of them may reach the document.
        QTest::newRow("nothing loaded") << QVariantMap{} << none << "Play;PlayPause;Pause;Stop;Seek 5000000"
                                        << QStringList{};
        QTest::newRow("stop") << kPlaying << none << "Stop" << QStringList{"stop"};
        // MPRIS counts in microseconds and the document in seconds, so -2500000 becomes -2.5. Seek
        // is relative, SetPosition absolute.
        QTest::newRow("seek") << kPlaying << none << "Seek -2500000" << QStringList{"seek -2.5 relative"};
        QTest::newRow("seek unseekable") << with(kPlaying, {{"seekable", false}}) << none
                                         << "Seek 1000000;SetPosition current 1000000" << QStringList{};
        QTest::newRow("set position") << kPlaying << none << "SetPosition current 30000000"
                                      << QStringList{"seek 30 absolute"};
        // The file is entry 4, so track/3 is what a client would send that had not yet noticed the
        // change of file. Obeying it would move the wrong file.
        QTest::newRow("set position, stale track")
            << kPlaying << none << "SetPosition /com/nimbrel/velmora/track/3 30000000" << QStringList{};
        QTest::newRow("set position, no track id")
            << kPlaying << none << "SetPosition /org/mpris/MediaPlayer2/TrackList/NoTrack 0" << QStringList{};
        // The length is 61500000, so 61500001 is one microsecond past the end. Positions outside
        // the file are ignored, not moved to the nearest end.
        QTest::newRow("set position out of range")
            << kPlaying << none << "SetPosition current -1;SetPosition current 61500001" << QStringList{};
        // Volume is treated differently from positions: a negative one is raised to 0 and still
        // requested, while 1.3 passes as 130 with no cap at 100.
        QTest::newRow("volume") << kPlaying << none << "Volume 0.5;Volume -1;Volume 1.3"
                                << QStringList{"volume 50", "volume 0", "volume 130"};
        // Only a session can allow these two. Without one they are ignored; with one they are
        // passed on as media keys, not as requests of their own.
        QTest::newRow("next and previous, nowhere to go") << kPlaying << none << "Next;Previous" << QStringList{};
        QTest::newRow("next and previous") << kPlaying << QVariantMap{{"canGoNext", true}, {"canGoPrevious", true}}
                                           << "Next;Previous" << QStringList{"key next", "key previous"};
        // These concern the application and not a file, so they work with nothing loaded.
        QTest::newRow("raise and quit") << QVariantMap{} << none << "Raise;Quit" << QStringList{"raise", "quit"};
    }

    // The bus's calls become requests for the document, only when they make sense.
    void requests()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QVariantMap, session);
        QFETCH(QString, calls);
        QFETCH(QStringList, log);

        MprisService s;
        FakePlayer p;
        s.setPlayer(&p);
        p.play(4, values);
        // An empty map is not passed on, so these rows run with no session ever set;
        // session_data() has a row for an empty one that is.
        if (!session.isEmpty())
            s.setSession(session);
        // Attached after the setup, so that the log holds only what the calls below cause.
        Requests r(s);
        // The calls go straight to the service's methods, without the bus. An unknown name fails
        // the test, so a typing error in a row that expects no requests cannot pass unnoticed.
        for (const QString &call : calls.split(';')) {
            const QStringList w = call.split(' ');
            if (w[0] == "PlayPause")
                s.PlayPause();
            else if (w[0] == "Play")
                s.Play();
            else if (w[0] == "Pause")
                s.Pause();
            else if (w[0] == "Stop")
                s.Stop();
            else if (w[0] == "Seek")
                s.Seek(w[1].toLongLong());
            else if (w[0] == "SetPosition")
                s.SetPosition(QDBusObjectPath(w[1] == "current" ? trackOf(s) : w[1]), w[2].toLongLong());
            else if (w[0] == "Volume")
                s.setProperty("Volume", w[1].toDouble()); // as the adaptor writes it
            else if (w[0] == "Next")
                s.Next();
            else if (w[0] == "Previous")
                s.Previous();
            else if (w[0] == "Raise")
                s.Raise();
            else if (w[0] == "Quit")
                s.Quit();
            else
                QFAIL(qPrintable("unknown call " + call));
        }
        // The whole list is compared, so an extra request or a different order fails as well as a
        // missing one.
        QCOMPARE(r.log, log);
    }

    void session_data()
    {
        QTest::addColumn<QVariantMap>("session");
        QTest::addColumn<QVariantMap>("shown"); // metadata entries expected; absent keys must be absent
        QTest::addColumn<bool>("canGoNext");

        // "Clip" is the player's own media-title from kPlaying, which is expected wherever the
        // session gives no usable title.
        const QVariantMap playerOnly{{"xesam:title", "Clip"}};
        // The artist is given as one string but shown as a list, the type xesam:artist has in
        // MPRIS.
        QTest::newRow("every field") << QVariantMap{{"title", "T"},
                                                    {"artist", "A"},
                                                    {"album", "B"},
                                                    {"artUrl", "https://art.test/c.png?s=1"},
                                                    {"canGoNext", true}}
                                     << QVariantMap{{"xesam:title", "T"},
                                                    {"xesam:artist", QStringList{"A"}},
                                                    {"xesam:album", "B"},
                                                    {"mpris:artUrl", "https://art.test/c.png?s=1"}}
                                     << true;
        QTest::newRow("empty map") << QVariantMap{} << playerOnly << false;
        QTest::newRow("art over plain http")
            << QVariantMap{{"artUrl", "http://art.test/c.png"}}
            << QVariantMap{{"xesam:title", "Clip"}, {"mpris:artUrl", "http://art.test/c.png"}} << false;
        // The refused URLs fail in different ways: four have a scheme other than http or https,
        // "https:relative" has the scheme but no host, and "//art.test/c.png" has a host but no
        // scheme.
        for (const char *url : {"file:///etc/passwd", "javascript:alert(1)", "data:image/png;base64,AAAA",
                                "https:relative", "//art.test/c.png", "ftp://art.test/c.png"})
            QTest::newRow(qPrintable(QStringLiteral("art refused: %1").arg(url)))
                << QVariantMap{{"artUrl", url}} << playerOnly << false;
        // QVariant could turn several of these into the wanted type; "yes", for one, converts to
        // true. Each must be ignored instead, which leaves the player's title and no next.
        QTest::newRow("wrong types") << QVariantMap{{"title", 5},
                                                    {"artist", QStringList{"A"}},
                                                    {"album", true},
                                                    {"artUrl", 1},
                                                    {"canGoNext", "yes"}}
                                     << playerOnly << false;
        // The limit is 1024 characters. A title of 1025 is dropped whole and the player's is shown
        // again, not cut to fit; the album, exactly at the limit, is kept.
        QTest::newRow("too long") << QVariantMap{{"title", QString(1025, 'x')}, {"album", QString(1024, 'y')}}
                                  << QVariantMap{{"xesam:title", "Clip"}, {"xesam:album", QString(1024, 'y')}} << false;
        // Only the control characters go. What followed the escape character, "[2J", is plain text
        // without it and stays.
        QTest::newRow("control characters") << QVariantMap{{"title", QStringLiteral("a\u0000b\u001b[2Jc")}}
                                            << QVariantMap{{"xesam:title", "ab[2Jc"}} << false;
        // What sd-bus clients refuse a whole message for, and what would
        // reorder the text a panel shows after the title.
        QTest::newRow("noncharacters")
            << QVariantMap{{"title", QString::fromUtf8("a\uffffb\ufffec\ufdd0d\ufdefe\U0001fffef\U0010ffffg\ufdcfh")},
                           {"artist", QString::fromUtf8("x\U000efffey")}}
            << QVariantMap{{"xesam:title", QString::fromUtf8("abcdefg\ufdcfh")}, {"xesam:artist", QStringList{"xy"}}}
            << false;
        // The album consists of nothing but such controls. Once they are removed it is empty, and
        // then the entry is left out altogether. U+200F is a mark, not an embedding or override,
        // and is kept.
        QTest::newRow("bidirectional controls")
            << QVariantMap{{"title", QString::fromUtf8("a\u202eb\u202ac\u2066d\u2069e\u2067\u2068f\u200fg")},
                           {"album", QString::fromUtf8("\u202d\u202c\u202b")}}
            << QVariantMap{{"xesam:title", QString::fromUtf8("abcdef\u200fg")}} << false;
        // The lone halves are built from QChar because UTF-8 cannot carry them. U+1F600 is itself
        // stored as two surrogates, so a filter that dropped every surrogate would lose it.
        QTest::newRow("lone surrogates, other planes kept")
            << QVariantMap{{"title",
                            QString(QChar(0xd800)) + "a" + QString(QChar(0xdc00)) + QString::fromUtf8("\U0001f600")}}
            << QVariantMap{{"xesam:title", QString::fromUtf8("a\U0001f600")}} << false;
        // In a URL the character is not removed, which would point to another address, but
        // percent-encoded: U+FFFF is EF BF BF in UTF-8.
        QTest::newRow("art URL with a noncharacter")
            << QVariantMap{{"artUrl", QString::fromUtf8("https://art.test/a\uffffb.png")}}
            << QVariantMap{{"xesam:title", "Clip"}, {"mpris:artUrl", "https://art.test/a%EF%BF%BFb.png"}} << false;
    }

    // What the web UI's "media-session" may add, each field checked.
    void session()
    {
        QFETCH(QVariantMap, session);
        QFETCH(QVariantMap, shown);
        QFETCH(bool, canGoNext);

        MprisService s;
        FakePlayer p;
        s.setPlayer(&p);
        p.play(2, kPlaying);
        // Given after `play(2, ...)`, so the session belongs to the file that is already playing.
        s.setSession(session);
        const QVariantMap meta = s.metadata();
        for (const char *key : {"xesam:title", "xesam:artist", "xesam:album", "mpris:artUrl"}) {
            // Comparing presence first also catches an entry that should not be there; comparing
            // values alone over the expected keys would miss it.
            QCOMPARE(meta.contains(key), shown.contains(key));
            if (shown.contains(key))
                QCOMPARE(meta.value(key), shown.value(key));
        }
        QCOMPARE(s.canGoNext(), canGoNext);
    }

    // A session holds for the file it was given for, whether that file is
    // playing or about to start, and ends when another one starts.
    void sessionLastsUntilAnotherFile()
    {
        MprisService s;
        FakePlayer p;
        s.setPlayer(&p);
        p.play(1, kPlaying);
        p.entry = 2; // a "loadfile" made entry 2 current; it has not started yet
        // Entry 1 is still the one playing, but the player already names 2 as current, so the
        // session has to be tied to 2.
        s.setSession({{"title", "Next one"}, {"canGoPrevious", true}});
        // The start of entry 2 must not clear the session, since it was given for this very entry.
        // A service that forgot it at every start would show "Clip" here.
        p.play(2, kPlaying);
        QCOMPARE(s.metadata().value("xesam:title").toString(), QStringLiteral("Next one"));
        QVERIFY(s.canGoPrevious());
        // Entry 3 is a different file: the title falls back to the player's and the permission to
        // go back is gone.
        p.play(3, kPlaying);
        QCOMPARE(s.metadata().value("xesam:title").toString(), QStringLiteral("Clip"));
        QVERIFY(!s.canGoPrevious());
    }

    // On the bus: the name, the properties, one PropertiesChanged per change
    // (never for Position), Seeked, and SetPosition with a stale track id.
    void onTheBus()
    {
        // A connection of its own, so that signals and calls really pass through the bus daemon
        // although client and service share a process.
        QDBusConnection peer = QDBusConnection::connectToBus(address, QStringLiteral("peer"));
        QVERIFY(peer.isConnected());
        MprisService s;
        FakePlayer p;
        s.setPlayer(&p);
        // Set up before `start()`, as the name is reported by a signal and could otherwise be
        // missed.
        QSignalSpy named(&s, &MprisService::busNameChanged);
        s.start();
        QVERIFY(named.wait(5000));
        QCOMPARE(s.busName(), QStringLiteral("org.mpris.MediaPlayer2.velmora"));

        QStringList changes;
        QVariantMap lastChange;
        Sink sink;
        // The first argument of PropertiesChanged is the interface name, that of Seeked a number,
        // so one slot can tell them apart. The changed keys are joined in sorted order.
        sink.take = [&](const QDBusMessage &m) {
            if (m.arguments().value(0).toString() == QLatin1String("org.mpris.MediaPlayer2.Player")) {
                const QVariantMap changed = qdbus_cast<QVariantMap>(m.arguments().value(1));
                changes << QStringList(changed.keys()).join(',');
                lastChange = changed;
            } else if (m.member() == QLatin1String("Seeked")) {
                changes << "Seeked " + QString::number(m.arguments().value(0).toLongLong());
            }
        };
        QVERIFY(peer.connect(s.busName(), "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                             "PropertiesChanged", &sink, SLOT(onMessage(QDBusMessage))));
        QVERIFY(peer.connect(s.busName(), "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Seeked", &sink,
                             SLOT(onMessage(QDBusMessage))));

        p.play(7, kPlaying); // many values at once: one signal
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(lastChange.value("PlaybackStatus").toString(), QStringLiteral("Playing"));
        QVERIFY(!lastChange.contains("Position"));
        emit p.propertyChanged("pause", true);
        // Sent right after a real change, so an announced volume would show up as "Volume" beside
        // PlaybackStatus or as a further signal.
        emit p.propertyChanged("volume", 100.0); // unchanged: not announced
        QTRY_COMPARE(changes.size(), 2);
        QCOMPARE(changes.last(), QStringLiteral("PlaybackStatus"));
        // Must be in place before `seeked()`, which carries no position: the service has to read
        // it. 12.5 seconds become 12500000.
        p.readable.insert("time-pos", 12.5);
        emit p.seeked();
        QTRY_COMPARE(changes.size(), 3);
        QCOMPARE(changes.last(), QStringLiteral("Seeked 12500000"));

        // Asynchronous: the service answers on this same thread.
        auto ask = [&](const QString &iface, const QString &method, const QVariantList &args) {
            QDBusMessage m = QDBusMessage::createMethodCall(s.busName(), "/org/mpris/MediaPlayer2", iface, method);
            m.setArguments(args);
            return peer.asyncCall(m);
        };
        QSignalSpy seeks(&s, &MprisService::seekRequested);
        auto call = [&](const QDBusObjectPath &track) {
            // Waits for the reply, so the number of seeks can be checked as soon as this returns.
            // It also requires that a stale track id is not answered with an error.
            QDBusPendingCallWatcher w(
                ask("org.mpris.MediaPlayer2.Player", "SetPosition", {QVariant::fromValue(track), qlonglong(5000000)}));
            QTRY_VERIFY(w.isFinished());
            QVERIFY2(!w.isError(), qPrintable(w.error().message()));
        };
        // Entry 7 is playing, so track/6 is stale and leaves the count at 0; only the next call,
        // with track/7, brings it to 1.
        call(QDBusObjectPath("/com/nimbrel/velmora/track/6"));
        QCOMPARE(seeks.size(), 0);
        call(QDBusObjectPath("/com/nimbrel/velmora/track/7"));
        QCOMPARE(seeks.size(), 1);

        QDBusPendingCallWatcher get(
            ask("org.freedesktop.DBus.Properties", "Get", {"org.mpris.MediaPlayer2.Player", "Position"}));
        QTRY_VERIFY(get.isFinished());
        // Properties.Get wraps its result in a D-Bus variant, hence the two steps to reach the
        // number.
        QCOMPARE(QDBusPendingReply<QDBusVariant>(get).value().variant().toLongLong(), 12500000LL);
        QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
    }

    // Fullscreen both ways: a desktop's write is a request for the document,
    // and the window's state, as the document reports it, is announced on
    // the root interface. Before the first report there is no window to ask.
    void fullscreen()
    {
        QDBusConnection peer = QDBusConnection::connectToBus(address, QStringLiteral("peer-fs"));
        QVERIFY(peer.isConnected());
        // No player is set: the fullscreen state comes from the document alone.
        MprisService s;
        QSignalSpy named(&s, &MprisService::busNameChanged);
        s.start();
        QVERIFY(named.wait(5000));
        QList<QVariantMap> announced;
        Sink sink;
        sink.take = [&](const QDBusMessage &m) {
            // Properties of both interfaces are announced by the same signal; this keeps those of
            // the root interface.
            if (m.arguments().value(0).toString() == QLatin1String("org.mpris.MediaPlayer2"))
                announced << qdbus_cast<QVariantMap>(m.arguments().value(1));
        };
        QVERIFY(peer.connect(s.busName(), "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                             "PropertiesChanged", &sink, SLOT(onMessage(QDBusMessage))));
        QSignalSpy requested(&s, &MprisService::fullscreenRequested);
        auto call = [&](const QString &method, const QVariantList &args) {
            QDBusMessage m = QDBusMessage::createMethodCall(s.busName(), "/org/mpris/MediaPlayer2",
                                                            "org.freedesktop.DBus.Properties", method);
            m.setArguments(args);
            QDBusPendingCallWatcher w(peer.asyncCall(m));
            // When QTRY_VERIFY fails it returns without a value, which the outer lambda, returning
            // a message, does not allow. The inner one takes that return, and the outer goes on to
            // hand back whatever reply there is.
            [&] { QTRY_VERIFY(w.isFinished()); }();
            return w.reply();
        };
        auto get = [&](const char *name) {
            return call("Get", {"org.mpris.MediaPlayer2", QString::fromLatin1(name)})
                .arguments()
                .value(0)
                .value<QDBusVariant>()
                .variant();
        };
        auto set = [&](bool on) {
            const QDBusMessage reply =
                call("Set", {"org.mpris.MediaPlayer2", "Fullscreen", QVariant::fromValue(QDBusVariant(on))});
            // True means only that the bus call was answered without an error, not that the window
            // changed or that a request was made.
            return reply.type() == QDBusMessage::ReplyMessage;
        };

        QCOMPARE(get("CanSetFullscreen"), QVariant(false));
        // The write is accepted without an error, but with no window reported yet it must not
        // become a request.
        QVERIFY(set(true));
        QCOMPARE(requested.size(), 0);

        s.setWindowFullscreen(false); // the document's first report
        QTRY_COMPARE(announced.size(), 1);
        // The first report also makes the property writable, so both entries are announced even
        // though the window is not fullscreen.
        QCOMPARE(announced.last(), (QVariantMap{{"CanSetFullscreen", true}, {"Fullscreen", false}}));
        QCOMPARE(get("CanSetFullscreen"), QVariant(true));
        QVERIFY(set(true));
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.at(0).at(0).toBool(), true);
        QCOMPARE(get("Fullscreen"), QVariant(false)); // until the window says otherwise

        s.setWindowFullscreen(true);
        QTRY_COMPARE(announced.size(), 2);
        // CanSetFullscreen has not changed this time and must not be repeated.
        QCOMPARE(announced.last(), (QVariantMap{{"Fullscreen", true}}));
        QCOMPARE(get("Fullscreen"), QVariant(true));
        s.setWindowFullscreen(true); // no change: not announced
        QVERIFY(set(false));
        QCOMPARE(requested.size(), 2);
        QCOMPARE(requested.at(1).at(0).toBool(), false);
        s.setWindowFullscreen(false);
        // Had the repeated `true` above been announced on its own, it would have been the third
        // entry, and the comparison of the last one with `false` would fail.
        QTRY_COMPARE(announced.size(), 3);
        QCOMPARE(announced.last(), (QVariantMap{{"Fullscreen", false}}));
        QDBusConnection::disconnectFromBus(QStringLiteral("peer-fs"));
    }

    void names_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("held"); // empty: off the bus
        const QString name = QStringLiteral("org.mpris.MediaPlayer2.velmora");
        // The service runs in this process, so the test can work out the fallback name from its
        // own process id and occupy it beforehand.
        const QString instance = name + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
        QTest::newRow("name taken") << QStringList{name} << instance;
        QTest::newRow("both taken") << QStringList{name, instance} << QString();
    }

    // Another process holds the name: the per-process one; both: none.
    void names()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, held);
        // The bus tells owners apart by connection, so a second connection here does the work of
        // another process.
        QDBusConnection other = QDBusConnection::connectToBus(address, QStringLiteral("other"));
        for (const QString &n : taken)
            QVERIFY(other.registerService(n));
        {
            // The inner scope ends the service while `other` still holds the names, before they
            // are given up below.
            MprisService s;
            QSignalSpy named(&s, &MprisService::busNameChanged);
            s.start();
            if (held.isEmpty()) {
                // Both answers are in once a round trip behind them is.
                // Replies on one connection are handled in order, and the
                // second name is asked for when the first answer is in.
                for (int i = 0; i < 2; ++i) {
                    // GetId serves only as a marker. The first reply comes after the answer for
                    // the first name, by which time the second has been asked for; the second
                    // reply comes after that answer too. Checking "no name" any earlier would
                    // prove nothing.
                    QDBusPendingCallWatcher w(
                        QDBusConnection::sessionBus().interface()->asyncCall(QStringLiteral("GetId")));
                    QSignalSpy done(&w, &QDBusPendingCallWatcher::finished);
                    QVERIFY(done.wait(5000));
                }
                QCOMPARE(named.size(), 0);
                QVERIFY(s.busName().isEmpty());
                // Without a name the object must not stay exported on the connection either.
                QVERIFY(QDBusConnection::sessionBus().objectRegisteredAt("/org/mpris/MediaPlayer2") == nullptr);
            } else {
                QVERIFY(named.wait(5000));
                QCOMPARE(s.busName(), held);
            }
        }
        // The connection closes once `other` goes out of scope as well. That frees the names,
        // which the next row has to register again.
        QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    }
};

// Nothing here needs a window, so a core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestMpris)
#include "tst_mpris.moc"
