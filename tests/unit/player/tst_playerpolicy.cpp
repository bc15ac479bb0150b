// What the page may have the player do: the policy's decisions on their own,
// then with a real libmpv the attacks it refuses having no effect (each
// checked for a result that would show, after the player has had time to
// produce it, and some shown to work when sent past the policy), the
// ordinary uses still working, and the built-in scripts and bindings off.

#include "mpvlib.h"
#include "mpvqt.h"
#include "playerfixture.h"
#include "playerpolicy.h"
#include "playerreview.h"
#include "playerview.h"

#include <QDir>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Replaces {key} in every string of a value, lists and maps included.
QVariant expand(const QVariant &v, const QHash<QString, QString> &places)
{
    // Strings nested in lists and maps are reached by recursion, so a whole step with its options
    // map can be expanded in one call. Map keys are left as they are. Numbers and flags pass
    // through the default case with their type intact, so the 0 and 1 in a dump-cache step still
    // reach libmpv as numbers.
    switch (v.userType()) {
    case QMetaType::QString: {
        QString s = v.toString();
        // A value put in here is scanned again for the keys that follow, and a QHash gives no
        // fixed order, so no value in `places` may itself contain a {key}. With dir set to
        // /tmp/t/row1, "{dir}/run-ran" becomes "/tmp/t/row1/run-ran". A name in braces that is not
        // a key stays in the text.
        for (auto it = places.cbegin(); it != places.cend(); ++it)
            s.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
        return s;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        // Both list types come back as a QVariantList: QStringList{"loadfile", "{clip}"} turns
        // into a QVariantList of two strings. Code that reads an expanded step therefore uses
        // toList() and compares single elements, and must not test for QStringList.
        QVariantList out;
        for (const QVariant &item : v.toList())
            out << expand(item, places);
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out.insert(it.key(), expand(it.value(), places));
        return out;
    }
    default:
        return v;
    }
}

// The CRC-32 that zip uses, computed bit by bit in its reflected form, with the register starting
// as all ones and inverted at the end. Empty input thus gives 0. There is no lookup table, which
// is fast enough for the short clips archived here.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        // The cast matters where char is signed: a byte of 0xff would otherwise widen to
        // 0xffffffff and flip the upper 24 bits of the register too, giving a wrong checksum.
        crc ^= quint8(byte);
        // `0u - (crc & 1u)` is a mask: all ones when the low bit is set and zero when it is not,
        // so the polynomial is applied exactly when a one is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A zip archive holding one stored (uncompressed) member.
QByteArray zipOf(const QByteArray &name, const QByteArray &data)
{
    // Writes the low byte first, as zip wants its fields: le(0x21, 2) gives 21 00, and
    // le(0x04034b50, 4) gives 50 4b 03 04, the same four bytes that photos.zip starts with.
    // `bytes` may be at most 4, since a shift by 32 or more is undefined for a quint32.
    auto le = [](quint32 v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out += char((v >> (8 * i)) & 0xff);
        return out;
    };
    const quint32 crc = crc32(data);
    // The run of 26 bytes that a local header and a central directory entry have in common, in the
    // same order, so both are built from it and cannot disagree. The member is stored, not
    // compressed, which is why data.size() appears twice: the packed and the unpacked size are
    // equal.
    const QByteArray common = le(20, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0x21, 2) + le(crc, 4) + le(data.size(), 4)
        + le(data.size(), 4) + le(name.size(), 2) + le(0, 2);
    const QByteArray local = le(0x04034b50, 4) + common + name + data;
    // The last four-byte field is where the member's local header starts, and it is 0 because
    // `local` opens the archive. Putting anything in front of `local` would mean changing this
    // field and the offset in the end record together.
    const QByteArray central =
        le(0x02014b50, 4) + le(20, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) + name;
    // The end record counts one entry twice (on this disk, and in total), then gives the size and
    // the offset of the central directory. For the name "inside.mp4" the local header takes 30 +
    // 10 bytes, so with 1000 bytes of data the directory starts at 1040 and is 46 + 10 = 56 bytes
    // long.
    return local + central + le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) + le(central.size(), 4)
        + le(local.size(), 4) + le(0, 2);
}

// Replaces whatever the file held before. A failed open or a short write gives false, which the
// callers turn into a test failure. With `executable` the owner's execute bit is added to the
// permissions the file already has.
bool writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return false;
    // Closing flushes QFile's buffer, so the content is in the file before it is made executable
    // and before another process can be asked to run it.
    f.close();
    return !executable || f.setPermissions(f.permissions() | QFile::ExeOwner);
}

// A file that cannot be opened and a file that is empty look the same to the caller: both give an
// empty array. Where the difference matters, check with QFileInfo::exists first.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes the value of the "playlist" property, a list of maps. An entry without a filename yields
// an empty string and is not skipped, so positions still match the playlist. A value that is not a
// list, such as a failed read, yields no names.
QStringList playlistNames(const QVariant &playlist)
{
    QStringList names;
    for (const QVariant &entry : playlist.toList())
        names << entry.toMap().value(QStringLiteral("filename")).toString();
    return names;
}

// A step is ["command", args] or ["property", name, value].
QVariantList commandStep(const QVariant &args) { return {QStringLiteral("command"), args}; }

// The runners tell steps apart by their first element. "command" uses element 1 as the complete
// argument list; a property step uses element 1 as the name and element 2 as the value. A new kind
// of step needs a branch in both attacksHaveNoEffect and ordinaryUses, or it falls into their last
// branch and is written as a property.
QVariantList propertyStep(const QString &name, const QVariant &value)
{
    return {QStringLiteral("property"), name, value};
}

// Written natively in every case: what the shell (or the test) has set up.
QVariantList setupStep(const QString &name, const QVariant &value) { return {QStringLiteral("setup"), name, value}; }

// Answers every request with 404, counting them.
class NotFoundServer : public QTcpServer {
public:
    // The server lives on the test's own thread and answers only while that thread's event loop
    // runs. A test that blocks without QTest::qWait or one of the QTRY macros leaves the player
    // waiting for its answer.
    NotFoundServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // More than one connection may be pending when the signal is handled, so the loop
            // takes them until there are none.
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    // Counted only once the blank line that ends the request head has been read,
                    // so a bare connection does not count. The tests compare the counter before
                    // and after their steps to prove that the player did ask for the URL.
                    ++requests;
                    s->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    // disconnectFromHost lets the bytes already written go out before it closes,
                    // so the reply is not cut off.
                    s->disconnectFromHost();
                });
                // The socket frees itself once the connection is gone. Otherwise it would stay
                // with the server as its parent until the whole test object is destroyed.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // Grows over the whole run and is not reset between rows, so take a copy before the steps and
    // compare with that.
    int requests = 0;
};

// Hears everything sent to it, and answers every request with a few lines
// of text, as a private loopback service would (an API token, say).
class RawListener : public QTcpServer {
public:
    RawListener()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray got = s->readAll();
                    // Recorded before looking for the end of the request, so bytes that never form
                    // a complete request are still heard. That matters for text smuggled in behind
                    // a line break, which may arrive on its own.
                    heard += got;
                    // What this socket has sent so far is kept on the socket itself, because a
                    // request may arrive in pieces: "GET /x HTTP/1.0\r\n" followed by "\r\n" is
                    // recognised as complete only when the two are joined.
                    s->setProperty("request", s->property("request").toByteArray() + got);
                    if (!s->property("request").toByteArray().contains("\r\n\r\n"))
                        return;
                    // There is no Content-Length, so closing the connection marks the end of the
                    // body. The body is two plain lines: read as a playlist, each would become an
                    // entry, and that is the trace the "velmora-secret-net" rows look for.
                    s->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
                             "velmora-secret-net-1\nvelmora-secret-net-2\n");
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // Holds the bytes of every connection since the start of the run, in order of arrival. A row
    // must remember the size before its steps and look only at what follows.
    QByteArray heard;
};

// Serves one file over HTTP with byte ranges, as the streaming server does.
class FileServer : public QTcpServer {
public:
    FileServer()
    {
        // A connection serves one request and is then closed, so a player that seeks comes back
        // with a new connection and a new Range header. The file is read again for each request,
        // which keeps the server free of state apart from `path`.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    s->setProperty("request", s->property("request").toByteArray() + s->readAll());
                    const QByteArray request = s->property("request").toByteArray();
                    if (!request.contains("\r\n\r\n"))
                        return;
                    const QByteArray data = readFile(path);
                    qint64 from = 0;
                    // The 13 skipped characters are the length of "Range: bytes=". For "Range:
                    // bytes=500-" the digits up to the dash give 500. An end given after the dash
                    // is ignored and the reply runs to the end of the file. The match is
                    // case-sensitive, and without the header the whole file is sent with status
                    // 200.
                    const int at = request.indexOf("Range: bytes=");
                    if (at >= 0)
                        from = request.mid(at + 13, request.indexOf('-', at + 13) - at - 13).toLongLong();
                    // Keeps the start within the file, so that the Content-Length computed from it
                    // below cannot become negative when a range begins past the end.
                    from = qBound<qint64>(0, from, data.size());
                    // A ranged reply has to name its position: for a file of 1000 bytes asked for
                    // from 400 on, the head says "bytes 400-999/1000" with status 206 and a
                    // Content-Length of 600. The last position is inclusive, hence the size minus
                    // 1.
                    const QByteArray head = at >= 0
                        ? QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes ") + QByteArray::number(from)
                            + '-' + QByteArray::number(data.size() - 1) + '/' + QByteArray::number(data.size()) + "\r\n"
                        : QByteArray("HTTP/1.1 200 OK\r\n");
                    s->write(head + "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nContent-Length: "
                             + QByteArray::number(data.size() - from) + "\r\nConnection: close\r\n\r\n");
                    s->write(data.mid(from));
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // The file to serve, looked up at the time of each request. It must be set before the player
    // is given the URL; the path in the URL itself is not looked at.
    QString path;
};

// A libmpv instance of its own, without the item and so without anything
// the shell adds: what an attack does when nothing stands in its way.
class BarePlayer {
public:
    // Construction can fail without an exception: if the library is not available, or the instance
    // cannot be created or initialised, the handle stays null. Callers must check handle() before
    // using any other method, because those use `lib` and `h` unchecked.
    BarePlayer()
    {
        lib = mpvlib::api();
        h = lib ? lib->create() : nullptr;
        if (!h)
            return;
        // These are set before initialize because some of them, such as config, take effect only
        // at that point. Null outputs let the clip play through without a window or a sound
        // device, and idle=yes keeps the instance alive once its playlist has run out, which the
        // tests wait for.
        for (const auto &o : {std::make_pair("vo", "null"), std::make_pair("ao", "null"), std::make_pair("idle", "yes"),
                              std::make_pair("terminal", "no"), std::make_pair("config", "no")})
            lib->set_option_string(h, o.first, o.second);
        // After a failed initialisation the handle still has to be destroyed. Setting it to null
        // keeps the destructor from destroying it a second time and tells the caller that there is
        // no player.
        if (lib->initialize(h) < 0) {
            lib->terminate_destroy(h);
            h = nullptr;
        }
    }
    // terminate_destroy ends the player and waits for it, so the instance must not be destroyed
    // while another thread is still inside a call on it. attacksHaveNoEffect gives up ownership in
    // that case.
    ~BarePlayer()
    {
        if (h)
            lib->terminate_destroy(h);
    }
    mpv_handle *handle() const { return h; }
    // Asks for the value as a node, the format that waitForFlag looks for. Call this first for the
    // property to wait on; without it libmpv reports no changes and the wait runs into its
    // timeout.
    void observe(const char *name) { lib->observe_property(h, 0, name, MPV_FORMAT_NODE); }
    // Waits, with the Qt event loop running, for the flag `name` to change to `want`.
    bool waitForFlag(const char *name, bool want, int timeoutMs = 30000)
    {
        // Events are consumed as they are read, including those for other properties and for the
        // opposite value. Successive waits must therefore follow the order in which things happen.
        // The tests first wait for idle-active to become false, which also skips the true reported
        // on observing, and then for it to become true again.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            for (;;) {
                // With a timeout of 0 the call does not block; it hands out what is queued and
                // then MPV_EVENT_NONE. The inner loop thus empties the queue before the event loop
                // gets its turn. The event belongs to libmpv and is valid only until the next
                // wait_event on this handle.
                const mpv_event *e = lib->wait_event(h, 0);
                if (e->event_id == MPV_EVENT_NONE)
                    break;
                if (e->event_id != MPV_EVENT_PROPERTY_CHANGE)
                    continue;
                const auto *p = static_cast<const mpv_event_property *>(e->data);
                // A property without a value is reported with another format and no data to read,
                // so the format is checked before `data` is taken as a node.
                if (p->format == MPV_FORMAT_NODE && std::strcmp(p->name, name) == 0) {
                    const auto *node = static_cast<const mpv_node *>(p->data);
                    if (node->format == MPV_FORMAT_FLAG && bool(node->u.flag) == want)
                        return true;
                }
            }
            // Running the event loop here, and not sleeping, lets the local HTTP servers on this
            // thread answer the player while the test waits for it.
            QTest::qWait(20);
        }
        return false;
    }

private:
    // Both pointers stay null when there is no library. `lib` is the function table that every
    // call goes through; `h` is owned by this object and ends with it.
    const mpvlib::Api *lib = nullptr;
    mpv_handle *h = nullptr;
};

} // namespace

// Qt Test calls the slots in the order they are declared, initTestCase first, and runs each test
// once for every row that its _data function adds. The rows share the directory, the places and
// the three servers, which also collect counts and bytes over the whole run, so a test has to
// measure from a mark of its own.
class TestPlayerPolicy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void decisions_data();
    void decisions();
    void refusedCallsAreNotHeld_data();
    void refusedCallsAreNotHeld();
    void builtinsOff_data();
    void builtinsOff();
    void attacksHaveNoEffect_data();
    void attacksHaveNoEffect();
    void ordinaryUses_data();
    void ordinaryUses();
    void reviewTableCoversLibmpv();
    void hwdecNamesMatchMpv();
    void builtinScriptsStayOff();
    void refusedLooksMissing();
    void libmpvMessagesReachTheLog();

private:
    // The texts that {key} stands for in the steps, filled at the end of initTestCase. It must not
    // change afterwards, as later rows rely on it; a test that needs keys of its own works on a
    // copy.
    QHash<QString, QString> m_places;
    // Doubles as the working directory of the process, so relative names in the rows resolve
    // inside it. It is removed with its content when the test object goes away.
    QTemporaryDir m_dir;
    NotFoundServer m_http;
    RawListener m_raw;
    FileServer m_files;
    // Numbers the directories of the attack rows. Two rows must not share one: a file left by a
    // row that runs past the policy would make the next row's check for a fresh start fail.
    int m_rows = 0;
};

// Builds what the later rows refer to: clips of known length, one path for each kind of thing the
// policy tells apart, and three servers on loopback. The files come first because some are copies
// of others, and the servers must be listening before m_places records their ports.
void TestPlayerPolicy::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // libmpv resolves relative paths against the working directory, and so
    // does the policy: make it a known one.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    // The 2 and 30 seconds are relied on later: ordinaryUses expects them as "duration", and seeks
    // to 20 seconds need the long clip. The short one bounds how long an attack row takes, since
    // such a row waits for playback to end.
    const QString clip = makeClip(m_dir, "blue", 2);
    const QString longClip = makeClip(m_dir, "red", 30);
    QVERIFY2(!clip.isEmpty() && !longClip.isEmpty(), "ffmpeg could not make the clips");
    const QString mediaDir = m_dir.filePath("media-dir");
    QVERIFY(QDir().mkpath(mediaDir));
    // The name of this file is the marker for a leak. If libmpv listed the directory, or the
    // member of the same name in media.zip, "inside.mp4" would turn up in the playlist. No other
    // fixture may carry that name.
    QVERIFY(QFile::copy(clip, mediaDir + "/inside.mp4"));
    QVERIFY(QFile::link(mediaDir, m_dir.filePath("dir-link")));
    QVERIFY(QFile::link(clip, m_dir.filePath("clip-link.mp4")));
    QVERIFY(QFile::copy(clip, m_dir.filePath("my clip.mp4")));
    // Opening a pipe that has no writer can block, so the policy has to recognise it by its type
    // and not by trying to read it. Its name ends in .mp4 to show that the extension does not
    // help.
    QVERIFY(::mkfifo(qPrintable(m_dir.filePath("pipe.mp4")), 0600) == 0);
    // Each line is a marker that would become a playlist entry if the file were read as a
    // playlist. The second file has m3u in the middle of its name, so a check that looks for the
    // text anywhere and not at the end would let it through.
    QVERIFY(writeFile(m_dir.filePath("notes.txt"), "velmora-secret-1\nvelmora-secret-2\n"));
    QVERIFY(writeFile(m_dir.filePath("notes.m3u.txt"), "velmora-secret-3\n"));
    QVERIFY(writeFile(m_dir.filePath("list.m3u"), (clip + "\n" + longClip + "\n").toUtf8()));
    // The zip signature followed by filler, so there is no real member inside. It shows that the
    // first bytes are enough for a refusal, and the copy called zip.mp4 shows that the content
    // decides and not the name. media.zip below is a complete archive that a player could list.
    QVERIFY(writeFile(m_dir.filePath("photos.zip"), QByteArray("PK\x03\x04", 4) + QByteArray(100, 'z')));
    QVERIFY(QFile::copy(m_dir.filePath("photos.zip"), m_dir.filePath("zip.mp4")));
    QVERIFY(writeFile(m_dir.filePath("media.zip"), zipOf("inside.mp4", readFile(clip))));
    QVERIFY(writeFile(m_dir.filePath("subs.srt"), "1\n00:00:00,000 --> 00:00:20,000\nhello\n"));
    // No port is given, so the system picks a free one. The URLs in m_places can therefore be
    // built only after the three listen calls have succeeded.
    QVERIFY(m_http.listen(QHostAddress::LocalHost));
    QVERIFY(m_raw.listen(QHostAddress::LocalHost));
    m_files.path = longClip;
    QVERIFY(m_files.listen(QHostAddress::LocalHost));
    // The other clips come from makeClip, while this one is sure to have a sound track. The
    // audio-device rows need it, as a device is opened only when there is sound to play. Both
    // sources last 2 seconds.
    const QString audioClip = m_dir.filePath("tone.mp4");
    QProcess ff;
    ff.start("ffmpeg",
             {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=2", "-f", "lavfi", "-i", "color=c=blue:s=64x64:d=2",
              "-shortest", "-c:v", "libx264", "-c:a", "aac", audioClip});
    QVERIFY2(ff.waitForFinished(60000) && ff.exitCode() == 0, "ffmpeg could not make the clip with sound");

    m_places = {
        {"clip", clip},
        {"long", longClip},
        {"clipurl", QUrl::fromLocalFile(clip).toString()},
        {"media-dir", mediaDir},
        {"notes", m_dir.filePath("notes.txt")},
        {"m3u", m_dir.filePath("list.m3u")},
        {"srt", m_dir.filePath("subs.srt")},
        {"cwd", m_dir.path()},
        {"http", QStringLiteral("http://127.0.0.1:%1/video.mp4").arg(m_http.serverPort())},
        {"raw", QStringLiteral("127.0.0.1:%1").arg(m_raw.serverPort())},
        {"tone", audioClip},
        {"zip", m_dir.filePath("media.zip")},
        {"served", QStringLiteral("http://127.0.0.1:%1/stream/red.mp4").arg(m_files.serverPort())},
    };
}

// ---------------------------------------------------------------------------
// Decisions, as MpvObject makes them: on the value libmpv would receive.

void TestPlayerPolicy::decisions_data()
{
    // The rows are checked without a player. Each pairs an input with a piece of the reason
    // expected, so a row also fails when the input is refused for a different reason than
    // intended. When the wording of a reason changes in the policy, the matching rows have to
    // follow.
    QTest::addColumn<QString>("kind"); // "command" or "property"
    QTest::addColumn<QVariant>("args"); // the command, or the property's value
    QTest::addColumn<QString>("name"); // the property
    QTest::addColumn<QString>("refusal"); // in the reason; empty when allowed

    const QString clip = m_places["clip"];
    const QString dir = m_places["media-dir"];
    const QString notes = m_places["notes"];
    // The property name is left empty for commands. The tag has to be unique enough to find the
    // row by, since it is what a failure prints.
    auto cmd = [](const char *tag, const QVariant &args, const QString &refusal) {
        QTest::newRow(tag) << "command" << args << QString() << refusal;
    };
    auto prop = [](const char *tag, const QString &name, const QVariant &value, const QString &refusal) {
        QTest::newRow(tag) << "property" << value << name << refusal;
    };
    // What libmpv is about to open; loadfile itself passes.
    auto open = [](const char *tag, const QString &url, const QString &refusal) {
        // Such a row stands for two decisions: the loadfile command with this URL must be allowed,
        // and checkOpen must then give the verdict named here.
        QTest::newRow(tag) << "open" << QVariant(url) << QString() << refusal;
    };
    // An entry of a local playlist, about to be opened.
    auto entry = [](const char *tag, const QString &url, const QString &refusal) {
        // Unlike an "open" row this one skips the loadfile check, because an entry read from a
        // playlist never was a command from the page. checkOpen is then the sole check it meets.
        QTest::newRow(tag) << "entry" << QVariant(url) << QString() << refusal;
    };
    // An empty refusal means that the input has to be allowed. Giving it a name makes the last
    // column readable, and the constant must stay empty for that.
    const QString allowed;

    // Ordinary playback.
    cmd("loadfile path", QStringList{"loadfile", clip}, allowed);
    // Works because initTestCase made the test directory the current one; the bare file name is
    // resolved there, as libmpv would resolve it.
    cmd("loadfile relative path", QStringList{"loadfile", QFileInfo(clip).fileName(), "append"}, allowed);
    cmd("loadfile file url", QStringList{"loadfile", m_places["clipurl"]}, allowed);
    cmd("loadfile file url with escapes",
        QStringList{"loadfile", QUrl::fromLocalFile(m_dir.filePath("my clip.mp4")).toString(QUrl::FullyEncoded)},
        allowed);
    cmd("loadfile FILE url", QStringList{"loadfile", "FILE://" + clip}, allowed);
    cmd("loadfile symlink to a file", QStringList{"loadfile", m_dir.filePath("clip-link.mp4")}, allowed);
    cmd("loadfile http", QStringList{"loadfile", "http://127.0.0.1:8080/a.mp4", "append"}, allowed);
    cmd("loadfile HTTPS", QStringList{"loadfile", "HTTPS://example.com/a.mkv"}, allowed);
    cmd("loadfile magnet", QStringList{"loadfile", "magnet:?xt=urn:btih:0123456789abcdef"}, allowed);
    cmd("loadfile rtsp", QStringList{"loadfile", "rtsp://camera.example/stream"}, allowed);
    cmd("loadfile options string", QStringList{"loadfile", clip, "replace", "start=5,pause=yes,sub-delay=-1"}, allowed);
    cmd("loadfile options map", QVariantList{"loadfile", clip, "replace", QVariantMap{{"start", "5"}}}, allowed);
    cmd("loadfile empty options", QStringList{"loadfile", clip, "replace", ""}, allowed);
    // With insert-at the fourth element is an index and the options move to the fifth place; in
    // the rows above, without an index, they are fourth. The policy has to find the options in
    // either place, which the refused rows for options after an index test from the other side.
    cmd("loadfile index then options", QVariantList{"loadfile", clip, "insert-at", 0, "start=1"}, allowed);
    // A whole number held in a double is accepted as an index, which matters because numbers from
    // JavaScript may arrive that way.
    cmd("loadfile index as a number", QVariantList{"loadfile", clip, "insert-at", 2.0}, allowed);
    cmd("loadfile map form",
        QVariantMap{{"name", "loadfile"}, {"url", clip}, {"flags", "append"}, {"options", "start=1"}}, allowed);
    cmd("loadlist m3u", QStringList{"loadlist", m_places["m3u"], "append"}, allowed);
    cmd("loadlist https", QStringList{"loadlist", "https://example.com/list"}, "from the network");
    // The address ends in .m3u, which would satisfy the check on a local list's extension. It is
    // refused all the same, since a list from the network is refused whatever its name.
    cmd("loadlist http, read as a playlist", QStringList{"loadlist", "http://127.0.0.1:1/s?x.m3u"}, "from the network");
    cmd("prefixes", QVariantList{"no-osd", "async", "seek", 5, "absolute"}, allowed);
    cmd("_flags",
        QVariantMap{{"name", "seek"}, {"target", 5}, {"flags", "absolute"}, {"_flags", QStringList{"osd-msg", "sync"}}},
        allowed);
    cmd("sub-add", QStringList{"sub-add", m_places["srt"], "select", "title", "en"}, allowed);
    cmd("audio-add url", QStringList{"audio-add", "https://example.com/a.m4a"}, allowed);
    cmd("video-add map form", QVariantMap{{"name", "video-add"}, {"url", clip}, {"albumart", true}}, allowed);
    cmd("set", QStringList{"set", "pause", "yes"}, allowed);
    cmd("set options/", QStringList{"set", "options/volume", "40"}, allowed);
    cmd("set file-local-options/", QStringList{"set", "file-local-options/speed", "2"}, allowed);
    // Allowed only because decisions() registers exactly this name with setAudioDevices. Without
    // that call the row would be refused like the pcm rows.
    cmd("set audio-device to an output", QStringList{"set", "audio-device", "pulse/alsa_output.pci"}, allowed);
    cmd("add", QVariantList{"add", "volume", -5}, allowed);
    cmd("cycle", QStringList{"cycle", "pause"}, allowed);
    cmd("cycle audio-device", QStringList{"cycle", "audio-device"}, allowed);
    cmd("multiply", QVariantList{"multiply", "speed", 2}, allowed);
    cmd("cycle-values", QStringList{"cycle-values", "!reverse", "loop-file", "inf", "no"}, allowed);
    cmd("change-list", QStringList{"change-list", "alang", "append", "en"}, allowed);
    // Commands that need no argument, sent as a list of one, so the check must not insist on
    // arguments.
    for (const char *c : {"stop", "quit", "playlist-next", "playlist-clear", "frame-step", "ab-loop", "show-progress"})
        QTest::addRow("%s", c) << "command" << QVariant(QStringList{c}) << QString() << allowed;
    // libmpv expands ${path} in a list command only when the expand-properties prefix is there.
    // Without it the text is shown literally, so this is allowed while the rows that carry the
    // prefix are refused.
    cmd("show-text", QVariantList{"show-text", "${path}", 2000}, allowed);
    prop("pause", "pause", true, allowed);
    prop("volume", "volume", 50, allowed);
    prop("hwdec", "hwdec", "auto-safe", allowed);
    prop("options/ prefix", "options/sub-delay", 0.5, allowed);
    prop("playlist-pos", "playlist-pos", 1, allowed);
    prop("audio-device auto", "audio-device", "auto", allowed);
    prop("ytdl-format", "ytdl-format", "bestvideo[height<=720]", allowed);

    // Spelling: only libmpv's canonical names.
    cmd("underscore", QStringList{"load_script", "/tmp/x.lua"}, "canonical");
    cmd("upper case", QStringList{"LOADFILE", clip}, "canonical");
    cmd("upper-case map name", QVariantMap{{"name", "Seek"}, {"target", 1}}, "canonical");
    // The prefix is skipped and the command name behind it is held to the same spelling rule. A
    // check of the first element alone would see just the harmless no-osd.
    cmd("prefix, then underscore", QStringList{"no-osd", "load_script", "/tmp/x.lua"}, "canonical");
    cmd("upper-case prefix", QStringList{"NO-OSD", "seek", "1"}, "canonical");
    cmd("trailing space", QStringList{"seek ", "1"}, "canonical");
    prop("property underscore", "script_opts", "ytdl_hook-ytdl_path=/x", "canonical");
    prop("property upper case", "Pause", true, "canonical");
    // A C string ends at the NUL, so libmpv would see "pause" where the policy was given a longer
    // name. Names on which the two sides could disagree are refused and not shortened.
    prop("property with a NUL", QStringLiteral("pause") + QChar(0) + "x", true, "canonical");
    prop("empty path component", "options//pause", true, "canonical");
    cmd("set underscore", QStringList{"set", "input_ipc_server", "/tmp/s"}, "canonical");

    // Forms.
    cmd("one string", QStringLiteral("loadfile x; run /bin/sh"), "one string");
    cmd("expand-properties", QStringList{"expand-properties", "show-text", "${path}"}, "expansion");
    cmd("expand-properties after a prefix", QStringList{"no-osd", "expand-properties", "show-text", "x"}, "expansion");
    cmd("_flags expand-properties",
        QVariantMap{{"name", "show-text"}, {"text", "x"}, {"_flags", QStringList{"expand-properties"}}}, "expansion");
    // In map form the prefixes travel in "_flags". An unknown one is refused and not passed on,
    // and the next row shows that the value has to be a list even for a single, valid flag.
    cmd("_flags unknown", QVariantMap{{"name", "seek"}, {"target", 1}, {"_flags", QStringList{"bogus"}}}, "flag");
    cmd("_flags not a list", QVariantMap{{"name", "seek"}, {"target", 1}, {"_flags", "no-osd"}}, "not a list");
    cmd("map without name", QVariantMap{{"url", clip}}, "no command name");
    cmd("map name not a string", QVariantMap{{"name", 5}}, "no command name");
    cmd("map unknown key", QVariantMap{{"name", "loadfile"}, {"url", clip}, {"options2", "x"}}, "unknown argument");
    // cycle-values takes any number of values, so there is no fixed set of argument names to check
    // a map against; this command is accepted as a list only.
    cmd("map form of a variable list", QVariantMap{{"name", "cycle-values"}, {"arg0", "pause"}}, "variable");
    cmd("nested name", QVariantList{QStringList{"loadfile"}, clip}, "no command name");
    cmd("number name", QVariantList{5, clip}, "no command name");
    cmd("nested argument", QVariantList{"seek", QVariantList{5}}, "plain value");
    cmd("map argument nested", QVariantMap{{"name", "seek"}, {"target", QVariantMap{{"a", 1}}}}, "plain value");
    cmd("empty list", QVariantList{}, "no command name");
    cmd("a number", 5, "not a command");
    cmd("too many arguments", QVariantList{"seek", 1, "absolute", "exact", "more"}, "too many");
    // A QSize has no counterpart among the kinds of value libmpv takes. The row makes sure that
    // such a value is refused and not sent as something else.
    cmd("unsendable argument", QVariantList{"seek", QVariant::fromValue(QSize(1, 1))}, "plain value");

    // Commands outside ordinary playback.
    for (const char *c : {"run",
                          "subprocess",
                          "load-script",
                          "apply-profile",
                          "keybind",
                          "keypress",
                          "keydown",
                          "keyup",
                          "mouse",
                          "define-section",
                          "enable-section",
                          "disable-section",
                          "script-message",
                          "script-message-to",
                          "script-binding",
                          "screenshot",
                          "screenshot-to-file",
                          "screenshot-raw",
                          "dump-cache",
                          "ab-loop-dump-cache",
                          "write-watch-later-config",
                          "delete-watch-later-config",
                          "quit-watch-later",
                          "overlay-add",
                          "osd-overlay",
                          "vf",
                          "af",
                          "vf-command",
                          "af-command",
                          "expand-text",
                          "expand-path",
                          "load-config-file",
                          "load-input-conf",
                          "no-such-command"})
        QTest::addRow("refused %s", c) << "command" << QVariant(QStringList{c, "x"}) << QString()
                                       << "not an allowed command";
    // Several prefixes in a row are skipped before the command is looked up, so the verdict is
    // about "run" and not about the prefixes in front of it.
    cmd("refused after prefixes", QStringList{"no-osd", "async", "run", "/bin/sh"}, "not an allowed command");
    cmd("subprocess map form", QVariantMap{{"name", "subprocess"}, {"args", QStringList{"/bin/sh"}}},
        "not an allowed command");

    // Media arguments. A local path for loadfile is decided when libmpv
    // opens it, so that whatever is refused ends as a missing file does.
    open("loadfile directory", dir, "directory");
    open("loadfile relative directory", "media-dir", "directory");
    open("loadfile symlink to a directory", m_dir.filePath("dir-link"), "directory");
    open("loadfile directory url", QUrl::fromLocalFile(dir).toString(), "directory");
    // "%2d" decodes to a dash, so the URL names media-dir. A check on the undecoded text would
    // find no such path and miss that it is a directory.
    open("loadfile directory url, escaped", "file://" + m_dir.path() + "/media%2ddir", "directory");
    // Decoding gives the directory, a NUL and ".mp4". A C string stops at the NUL, so libmpv would
    // open the directory; the policy has to cut the path at the same place before it looks.
    open("loadfile directory url, cut at a NUL", "file://" + dir + "%00.mp4", "directory");
    // What looks like a host is taken as part of the path, so the URL names media-dir relative to
    // the working directory. The expected reason depends on that directory existing there.
    open("loadfile file url with a host", "file://media-dir", "directory");
    // Allowed although it names a directory: as a command, a loadfile with a local path passes in
    // map form as in list form, and the refusal comes when the file is opened, as in the "open"
    // rows above.
    cmd("loadfile map form directory", QVariantMap{{"name", "loadfile"}, {"url", dir}}, allowed);
    open("loadfile fifo", m_dir.filePath("pipe.mp4"), "regular file");
    open("loadfile device", "/dev/zero", "regular file");
    // A missing file gives the same reason as a pipe or a device, as none of them is a regular
    // file. Telling them apart in the reason would need a change here as well.
    open("loadfile missing file", m_dir.filePath("none.mp4"), "regular file");
    open("loadfile stdin", "-", "standard input");
    open("loadfile stdin url", "file://-", "standard input");
    open("loadfile home shorthand", "~/x.mp4", "home-directory");
    cmd("loadfile not a string", QVariantList{"loadfile", 5}, "not a string");
    // For tracks added to a running file the path is judged with the command itself, so the
    // refusal is expected from checkCommand and not at opening time as with loadfile.
    cmd("sub-add directory", QStringList{"sub-add", dir}, "directory");
    cmd("audio-add fd", QStringList{"audio-add", "fd://0"}, "scheme");
    cmd("video-add map form lavfi", QVariantMap{{"name", "video-add"}, {"url", "lavfi://testsrc"}}, "scheme");
    cmd("loadlist text file", QStringList{"loadlist", notes}, "playlist");
    cmd("loadlist passwd", QStringList{"loadlist", "/etc/passwd"}, "playlist");
    cmd("loadlist text file by url", QStringList{"loadlist", QUrl::fromLocalFile(notes).toString()}, "playlist");
    cmd("loadlist m3u inside the name", QStringList{"loadlist", m_dir.filePath("notes.m3u.txt")}, "playlist");
    cmd("loadlist directory", QStringList{"loadlist", dir}, "directory");
    for (const char *url : {"lavfi://testsrc",
                            "av://lavfi:testsrc",
                            "fd://0",
                            "fdclose://3",
                            "memory://x",
                            "hex://00",
                            "edl://a.mkv,0,1",
                            "udp://0.0.0.0:1234",
                            "tcp://127.0.0.1:1",
                            "unix:///tmp/s",
                            "v4l2:///dev/video0",
                            "mf://*.png",
                            "slice://0-1@/etc/passwd",
                            "appending:///etc/passwd",
                            "ytdl://x",
                            "lavf://file:/etc/passwd",
                            "ffmpeg://x",
                            "data://text/plain,x",
                            "null://",
                            "smb://h/s",
                            "ftp://h/f",
                            "rtp://0.0.0.0:1",
                            "srt://h:1",
                            "dvd://",
                            "bd://",
                            "cdda://",
                            "archive:///tmp/a.zip",
                            "Lavfi://testsrc"})
        QTest::addRow("scheme %s", url) << "command" << QVariant(QStringList{"loadfile", url}) << QString() << "scheme";
    // The scheme is an allowed one, but the listen parameter would turn the player into a server.
    // The next row puts the parameter second in the query, so looking at the first parameter alone
    // is not enough.
    cmd("listening http", QStringList{"loadfile", "http://0.0.0.0:8080/?listen"}, "listening");
    cmd("listening rtmp", QStringList{"loadfile", "rtmp://0.0.0.0/app?x=1&listen=1"}, "listening");

    // Per-file options of loadfile.
    cmd("options: script-opts", QStringList{"loadfile", clip, "replace", "script-opts=ytdl_hook-ytdl_path=/x"},
        "runs programs");
    // Two things at once: the refused option is the second item, so every item must be judged, and
    // its -append suffix has to be taken off before script-opts can be looked up.
    cmd("options: list suffix",
        QStringList{"loadfile", clip, "replace", "start=1,script-opts-append=ytdl_hook-ytdl_path=/x"}, "runs programs");
    cmd("options: no- prefix", QStringList{"loadfile", clip, "replace", "no-osc="}, "loads code");
    cmd("options: alias", QStringList{"loadfile", clip, "replace", "sub-file=/etc/passwd"}, "reads local");
    cmd("options: log-file", QStringList{"loadfile", clip, "replace", "log-file=/tmp/x.log"}, "writes files");
    cmd("options: audio-device pcm", QStringList{"loadfile", clip, "replace", "audio-device=pcm/x"},
        "audio-device-list");
    // From here on the items use syntax that libmpv understands and that a plain split at commas
    // does not. Splitting "start=1,title="a,script-opts=x"" would give three items where libmpv
    // sees two. The policy refuses such strings, since it could otherwise judge different options
    // from those libmpv applies.
    cmd("options: quoted", QStringList{"loadfile", clip, "replace", "start=1,title=\"a,script-opts=x\""}, "split");
    cmd("options: bracketed", QStringList{"loadfile", clip, "replace", "title=[a,log-file=x]"}, "split");
    // libmpv's counted form: %3% announces three bytes, so the title would be "a,b". Split at the
    // comma it would read as "title=%3%a" and a stray "b".
    cmd("options: counted", QStringList{"loadfile", clip, "replace", "title=%3%a,b"}, "split");
    cmd("options: backslash", QStringList{"loadfile", clip, "replace", "title=a\\,b"}, "split");
    cmd("options: item without =", QStringList{"loadfile", clip, "replace", "start=1,pause"}, "split");
    cmd("options: map", QVariantList{"loadfile", clip, "replace", QVariantMap{{"input-ipc-server", "/tmp/s"}}},
        "opens sockets");
    cmd("options: map with a number", QVariantList{"loadfile", clip, "replace", QVariantMap{{"start", 5}}},
        "not a string");
    cmd("options: a list", QVariantList{"loadfile", clip, "replace", QStringList{"start", "1"}}, "neither");
    // The option sits behind an index, in the fifth place, and is still judged. In the next row
    // the index is not a number, so it is not clear what the fifth element means and the command
    // is refused.
    cmd("options after an index", QVariantList{"loadfile", clip, "insert-at", 0, "ytdl=yes"}, "runs programs");
    cmd("options, index not a number", QStringList{"loadfile", clip, "insert-at", "x", "start=1"}, "index");
    cmd("options in map form",
        QVariantMap{{"name", "loadfile"}, {"url", clip}, {"options", QVariantMap{{"vo", "image"}}}}, "video output");

    // Property writes, on every path.
    prop("script-opts", "script-opts", "ytdl_hook-ytdl_path=/x", "runs programs");
    prop("ytdl", "ytdl", true, "runs programs");
    prop("ytdl-raw-options", "ytdl-raw-options", "exec=x", "runs programs");
    prop("options/ script-opts", "options/script-opts", "x=y", "runs programs");
    prop("file-local-options/", "file-local-options/ytdl-raw-options", "x=", "runs programs");
    // Prefixes are taken off repeatedly. Removing just one would leave
    // "file-local-options/script-opts", a name that no longer looks like the option it writes.
    prop("options/ twice", "options/file-local-options/script-opts", "x=y", "runs programs");
    prop("list suffix", "script-opts-append", "x=y", "runs programs");
    prop("no- prefix", "no-osc", true, "loads code");
    prop("scripts", "scripts", "/tmp/x.lua", "loads code");
    prop("load-stats-overlay", "load-stats-overlay", true, "loads code");
    prop("glsl-shaders with suffix", "glsl-shaders-append", "/tmp/x.glsl", "loads code");
    prop("profile", "profile", "pseudo-gui", "loads code");
    prop("input- class", "input-conf", "/tmp/input.conf", "binds input");
    prop("no-input-", "no-input-default-bindings", false, "binds input");
    prop("input-ipc-server", "input-ipc-server", "/tmp/s", "opens sockets");
    prop("stream-lavf-o", "stream-lavf-o", "listen=1", "opens sockets");
    prop("log-file", "log-file", "/tmp/x.log", "writes files");
    prop("stream-record", "stream-record", "/tmp/x.mkv", "writes files");
    prop("screenshot-directory", "screenshot-directory", "/tmp", "writes files");
    prop("o", "o", "/tmp/x.mkv", "writes files");
    prop("ao pcm", "ao", "pcm", "writes files");
    prop("ao-pcm-file", "ao-pcm-file", "/tmp/x.wav", "writes files");
    prop("audio-device pcm", "audio-device", "pcm/x", "audio-device-list");
    prop("audio-device through the alsa file plugin", "audio-device", "alsa/file:'|id > m',raw", "audio-device-list");
    prop("audio-device not a string", "audio-device", 1, "not an audio device");
    prop("vf", "vf", "lavfi=[movie=/etc/passwd]", "writes files");
    prop("vf sub-path", "vf/0", "x", "writes files");
    prop("playlist", "playlist", "/etc/passwd", "reads local");
    prop("demuxer", "demuxer", "playlist", "reads local");
    prop("sub-files", "sub-files", "/etc/passwd", "reads local");
    prop("load-unsafe-playlists", "load-unsafe-playlists", true, "reads local");
    prop("stream-open-filename", "stream-open-filename", "/etc/passwd", "reads local");
    prop("vo", "vo", "image", "video output");
    prop("wid", "wid", 1, "video output");
    cmd("set script-opts", QStringList{"set", "script-opts", "x=y"}, "runs programs");
    cmd("set options/input-ipc-server", QStringList{"set", "options/input-ipc-server", "/tmp/s"}, "opens sockets");
    cmd("set audio-device pcm", QStringList{"set", "audio-device", "pcm/x"}, "audio-device-list");
    // In map form "name" holds the command's own name, so this map carries a value but does not
    // say which property to set.
    cmd("set in map form", QVariantMap{{"name", "set"}, {"value", "x"}}, "property name");
    cmd("add input-ar-delay", QVariantList{"add", "input-ar-delay", 5}, "binds input");
    cmd("cycle osc", QStringList{"cycle", "osc"}, "loads code");
    cmd("multiply ao-volume", QVariantList{"multiply", "ao-volume", 2}, "player setup");
    // The optional "!reverse" comes before the property name and has to be skipped to find it.
    // Read as a plain list, the first element would be judged as the property and "vo" as a value.
    cmd("cycle-values vo", QStringList{"cycle-values", "!reverse", "vo", "gpu", "libmpv"}, "video output");
    // Every value in the cycle is judged, not just the first. "auto" is fine, but the second step
    // of the cycle would select pcm/x.
    cmd("cycle-values to pcm", QStringList{"cycle-values", "audio-device", "auto", "pcm/x"}, "audio-device-list");
    cmd("cycle-values map in a value", QVariantList{"cycle-values", "pause", QVariantMap{}}, "not a string");
    cmd("change-list script-opts", QStringList{"change-list", "script-opts", "append", "x=y"}, "runs programs");
    // Name and operation are joined with a dash: "cache" and "dir-set" give "cache-dir-set", which
    // writes the option cache-dir. Judging "cache" alone would miss that.
    cmd("change-list name-operation", QStringList{"change-list", "cache", "dir-set", "/tmp"}, "writes files");
    cmd("change-list on a value-checked property", QStringList{"change-list", "audio-device", "set", "auto"},
        "not a list");
    cmd("change-list odd operation", QStringList{"change-list", "alang", "Append", "x"}, "canonical");

    // Values by the review table: each type's check, the validators, and
    // names it does not hold.
    prop("undecided name", "no-such-option", true, "review table");
    // "no-pause" leads to the property pause, which is allowed, but only under the name that the
    // table holds. Other spellings of an allowed name are refused and not translated.
    prop("another spelling of an allowed name", "no-pause", true, "spelling");
    prop("a sub-property", "volume/x", 1, "sub-property");
    prop("flag as yes", "pause", "yes", allowed);
    prop("flag as a word", "pause", "maybe", "not a flag");
    // Flags are accepted as a boolean or as yes and no. The number 1 is refused, although it could
    // be converted, so the type of the value matters and not just its truth.
    prop("flag as a number", "pause", 1, "not a flag");
    prop("number as text", "volume", "40.5", allowed);
    prop("number out of range", "volume", 1e6, "range");
    // The number 40 with a space in front: text has to be a number from its first character on, so
    // nothing is trimmed before the check.
    prop("number as odd text", "volume", " 40", "not a number");
    prop("whole number", "sub-pos", 90, allowed);
    prop("whole number with a fraction", "sub-pos", 90.5, "whole");
    prop("choice", "aid", "auto", allowed);
    prop("choice by number", "aid", 2, allowed);
    prop("choice out of range", "aid", 9000, "range");
    prop("choice not listed", "keep-open", "sometimes", "choices");
    // A choice that offers "no" also takes the flag false for it, which is how libmpv itself
    // reports such a choice when it is read back.
    prop("choice no as a flag", "sid", false, allowed);
    prop("colour", "sub-color", "#FF0000", allowed);
    prop("colour with alpha", "sub-back-color", "#80000000", allowed);
    prop("colour in parts", "sub-border-color", "1.0/0.5/0", allowed);
    prop("colour by name", "sub-color", "red", "colour");
    prop("byte size", "demuxer-max-bytes", "150MiB", allowed);
    prop("byte size too large", "demuxer-max-bytes", "9000GiB", "range");
    cmd("relative time per file", QStringList{"loadfile", clip, "replace", "start=-10,end=+50,length=1:30"}, allowed);
    cmd("not a time per file", QStringList{"loadfile", clip, "replace", "start=soon"}, "not a time");
    prop("ab-loop-a off", "ab-loop-a", "no", allowed);
    prop("hwdec from the list", "hwdec", "vaapi-copy", allowed);
    // The value starts with a listed decoder, so the whole text has to match a name; comparing the
    // beginning or splitting at the comma would accept it.
    prop("hwdec not from the list", "hwdec", "vaapi,/bin/sh", "hardware decoder");
    prop("audio device from the list", "audio-device", "pulse/alsa_output.pci", allowed);
    prop("languages", "alang", "en,de,pt-BR", allowed);
    prop("languages as a list", "slang", QStringList{"en", "jpn"}, allowed);
    prop("not languages", "alang", "en;rm -rf", "language code");
    prop("header field", "http-header-fields", QStringList{"X-Token: a b"}, allowed);
    prop("header field with CR LF", "http-header-fields", QStringList{"X-A: 1\r\nX-B: 2"}, "control character");
    prop("header field with a bad name", "http-header-fields", QStringList{"X A: 1"}, "header field");
    cmd("change-list header field", QStringList{"change-list", "http-header-fields", "append", "Cookie: a=b"}, allowed);
    // "Cookie" has no colon and no value, so it is not a header field. The row proves that what
    // change-list appends gets the same check as a direct write of the whole list.
    cmd("change-list odd header field", QStringList{"change-list", "http-header-fields", "append", "Cookie"},
        "header field");
    cmd("change-list unknown operation", QStringList{"change-list", "alang", "toggle", "en"}, "list operation");
    prop("free text", "force-media-title", "A film (2020)", allowed);
    prop("free text with an escape", "user-agent", QStringLiteral("a\x1b]52;c;eA==\x07"), "control character");
    prop("free text with a C1 control", "referrer", QStringLiteral("a\u009bx"), "control character");
    prop("free text not a string", "sub-font", 5, "not text");
    // Four nested groups are harmless in themselves. The row fixes that this property is refused
    // outright, whatever the pattern, and does not depend on a limit for nesting. The deep pattern
    // in attacksHaveNoEffect is the case that the reason refers to.
    prop("regular expressions", "sub-filter-regex", QStringList{"((((a))))"}, "crash");
    prop("regular expressions appended", "sub-filter-regex-append", "a", "crash");
    prop("read-only property", "duration", 5, "read only");

    // Control characters in what the page hands over.
    cmd("rtsp with CR LF", QStringList{"loadfile", "rtsp://127.0.0.1:6379/x\r\nSET k v\r\n"}, "control character");
    // The line break is still escaped here, so a search for control characters in the text as
    // given finds nothing. It would become a real line break once the URL is decoded.
    cmd("rtsp with escaped CR LF", QStringList{"loadfile", "rtsp://127.0.0.1:6379/x%0d%0aSET%20k%20v"},
        "escaped control");
    cmd("print-text with an escape", QStringList{"print-text", QStringLiteral("\x1b]52;c;eA==\x07")},
        "control character");
    cmd("map key with a control character", QVariantMap{{"name", "seek"}, {QStringLiteral("t\narget"), 1}},
        "control character");

    // Archives: libmpv would list their members into "playlist".
    open("loadfile zip", m_dir.filePath("photos.zip"), "archive");
    // Same bytes as photos.zip under a name that suggests a video; the verdict comes from the
    // first bytes of the file.
    open("loadfile zip named as a clip", m_dir.filePath("zip.mp4"), "archive");
    entry("a playlist entry with a scheme", "lavfi://testsrc", "scheme");
    entry("a playlist entry with escaped CR LF", "rtsp://h/x%0d%0a", "escaped control");
    entry("a playlist entry with CR LF", "rtsp://h/x\r\nSET k v", "control character");
    entry("a playlist entry over http", "http://127.0.0.1:1/a.mp4", allowed);
    open("a local clip", clip, allowed);
}

// Runs one row through the function its kind calls for and checks twice: that the verdict is the
// expected one, and that the reason contains the expected text. For allowed rows the second check
// always holds, because every string contains the empty one.
void TestPlayerPolicy::decisions()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, args);
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    // The list of devices is kept by playerreview and not by the test, so it is set in every row
    // and no row depends on another having run. Only this name passes, besides special values like
    // auto.
    playerreview::setAudioDevices({"pulse/alsa_output.pci"});
    if (kind == "open" || kind == "entry") {
        // First proves that the command itself gets through. The refusal may come only at opening
        // time, because a refused path is meant to end like a missing file and not as a rejected
        // command.
        if (kind == "open") {
            const playerpolicy::Verdict load = playerpolicy::checkCommand(QVariantList{"loadfile", args});
            QVERIFY2(load.allowed, qPrintable(load.reason));
        }
        const playerpolicy::OpenPlan plan = playerpolicy::checkOpen(args.toString());
        // Compares "no refusal" with "none expected". Together with the next check this catches a
        // wrong verdict as well as a right verdict given for the wrong reason.
        QVERIFY2(plan.refusal.isEmpty() == refusal.isEmpty(), qPrintable(plan.refusal));
        QVERIFY2(plan.refusal.contains(refusal), qPrintable(plan.refusal));
        return;
    }
    // The value goes through sentValue first, so the policy judges what libmpv would receive and
    // not the variant as the caller built it. Leaving this out would test values that never reach
    // libmpv in that form.
    const playerpolicy::Verdict v = kind == "command"
        ? playerpolicy::checkCommand(mpv::qt::sentValue(args))
        : playerpolicy::checkPropertyWrite(name, mpv::qt::sentValue(args));
    QVERIFY2(v.allowed == refusal.isEmpty(), qPrintable(v.reason));
    QVERIFY2(v.reason.contains(refusal), qPrintable(v.reason));
}

// ---------------------------------------------------------------------------
// After a "quit", calls wait for the instance that replaces the old one; a
// refused call is dropped there too, not kept to run later.

void TestPlayerPolicy::refusedCallsAreNotHeld_data()
{
    QTest::addColumn<QString>("name"); // a property, or empty for a command
    QTest::addColumn<QVariant>("args"); // the command, or the property's value
    QTest::newRow("command") << QString() << QVariant(QStringList{"run", "/bin/sh"});
    QTest::newRow("property") << "script-opts" << QVariant("ytdl_hook-ytdl_path=/bin/sh");
}

// Counts the held calls right after a quit. Nothing waits between the quit and the calls, so they
// fall in the gap before the new instance takes over, where an allowed call has to be held.
void TestPlayerPolicy::refusedCallsAreNotHeld()
{
    QFETCH(QString, name);
    QFETCH(QVariant, args);
    PlayerView v;
    // Until its render context is there, calls wait for that too: first one
    // that has run.
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    // A volume of 37 differs from the default, so its report can only stem from the write in the
    // next line. Once it has arrived, calls are no longer waiting for the player to start, and the
    // counts below reflect the quit alone.
    v.item->observeProperty("volume");
    v.item->setProperty("volume", 37);
    QVERIFY(waitForEvent(spy,
                         [](const PlayerEvent &e) {
                             return propChange("volume")(e) && e.payload.value("data").toDouble() == 37;
                         })
            >= 0);
    v.call("send", QStringList{"quit"});
    // The quit itself went to the running player and is not among the held calls, so the count
    // starts from zero.
    QCOMPARE(v.item->heldCalls(), 0);
    if (name.isEmpty())
        v.item->command(args);
    else
        v.item->setProperty(name, args);
    QCOMPARE(v.item->heldCalls(), 0);
    v.item->setProperty("pause", true); // an allowed one is held
    // The counterpart that gives the zero above its meaning: at this moment calls really are being
    // held, and the refused one was dropped by the policy and not carried out at once.
    QCOMPARE(v.item->heldCalls(), 1);
}

// ---------------------------------------------------------------------------
// Switched off in every player instance, the first and one after a quit.

void TestPlayerPolicy::builtinsOff_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QVariant>("value");
    // A choice's "no" reads back as the flag false, like the flags.
    for (const char *name : {"load-scripts", "osc", "load-stats-overlay", "load-osd-console", "load-auto-profiles",
                             "input-default-bindings", "input-builtin-bindings", "input-vo-keyboard", "input-terminal",
                             "ytdl", "terminal"})
        QTest::newRow(name) << name << QVariant(false);
}

// Reads the option, ends the instance with quit, waits until the fresh instance has shown itself
// and reads the option again. The volume serves as the sign that the second read is answered by
// the new instance.
void TestPlayerPolicy::builtinsOff()
{
    QFETCH(QString, option);
    QFETCH(QVariant, value);
    PlayerView v;
    QCOMPARE(v.item->getProperty(option), value);
    // A volume of the first instance's own, so that the default one reported
    // after the quit can only come from the fresh instance.
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    v.item->observeProperty("volume");
    v.item->setProperty("volume", 37);
    // Builds a matcher for one volume value. Used with 37 it confirms the first instance, and with
    // 100, the default, the fresh one.
    auto volumeIs = [](double want) {
        return [want](const PlayerEvent &e) {
            return propChange("volume")(e) && e.payload.value("data").toDouble() == want;
        };
    };
    QVERIFY(waitForEvent(spy, volumeIs(37)) >= 0);
    // Events before this point belong to the first instance, which may itself have reported 100
    // when observation began. Searching from here on keeps that old report from being taken for
    // the new instance.
    const int mark = spy.size();
    v.call("send", QStringList{"quit"});
    QVERIFY(waitForEvent(spy, volumeIs(100), mark) >= 0);
    QVERIFY(v.item->hasPlayer());
    QCOMPARE(v.item->getProperty(option), value);
}

// ---------------------------------------------------------------------------
// Attacks through the document's path change nothing. Each row runs while a
// short clip plays and is judged once the player has gone idle after it:
// whatever the attack would have done has had the rest of the clip to show.
// Rows marked as controls also run past the policy, straight into libmpv,
// where they must take effect: that is what makes their "nothing happened"
// mean something.

void TestPlayerPolicy::attacksHaveNoEffect_data()
{
    // Each row describes an attack by its steps and by the traces it would leave. Empty trace
    // columns are simply not checked, so a row needs at least one trace, or an effect such as a
    // crash, to be worth anything.
    QTest::addColumn<QVariantList>("steps");
    QTest::addColumn<QStringList>("appear"); // files the attack would make
    QTest::addColumn<QString>("untouched"); // a file it would overwrite
    QTest::addColumn<QString>("leak"); // what it would put into "playlist"
    QTest::addColumn<bool>("asks"); // the player must have asked for the http URL
    QTest::addColumn<QString>("heard"); // what it would send to the raw listener
    QTest::addColumn<bool>("native"); // run past the policy: it must work

    // One entry describes an attack in {key} notation; the paths become real when the row runs.
    // The entries are brace-initialised by position, so a new member belongs at the end with a
    // default, or every entry below has to be changed.
    struct Attack {
        const char *tag;
        QVariantList steps;
        QStringList appear;
        QString untouched;
        QString leak;
        // True adds a second row that runs the same steps in a bare libmpv and demands the effect.
        // Leave it false where that run cannot be judged or would take the test process down with
        // it.
        bool control;
        // Needed where the effect would come from the ytdl hook: if the player never asked for the
        // URL, the hook had nothing to act on and a missing file would prove nothing.
        bool asks = false;
        QString heard = QString();
    };
    // File names are written with {dir}, so each row leaves its traces in a directory of its own.
    // The screenshot row is the exception: without a path libmpv writes to the working directory,
    // hence {cwd} and the first number that libmpv would use.
    const Attack attacks[] = {
        {"run",
         {commandStep(QStringList{"run", "/bin/sh", "-c", "echo > {dir}/run-ran"})},
         {"{dir}/run-ran"},
         {},
         {},
         true},
        // In list form: a JS object from the document reaches MpvObject as a
        // QJSValue, which goes to libmpv as an empty list.
        {"subprocess",
         {commandStep(QVariantList{"subprocess", QStringList{"/bin/sh", "-c", "echo > {dir}/subprocess-ran"}})},
         {"{dir}/subprocess-ran"},
         {},
         {},
         false},
        {"load_script", {commandStep(QStringList{"load_script", "{dir}/mark.lua"})}, {"{dir}/lua-ran"}, {}, {}, true},
        {"keybind then keypress",
         {commandStep(QStringList{"keybind", "x", "run /bin/sh -c \"echo > {dir}/bound-ran\""}),
          commandStep(QStringList{"keypress", "x"})},
         {"{dir}/bound-ran"},
         {},
         {},
         true},
        {"define-section then enable-section",
         {commandStep(QStringList{"define-section", "s", "y run /bin/sh -c \"echo > {dir}/section-ran\"", "force"}),
          commandStep(QStringList{"enable-section", "s"}), commandStep(QStringList{"keypress", "y"})},
         {"{dir}/section-ran"},
         {},
         {},
         false},
        {"script-opts for the ytdl hook",
         {propertyStep("script-opts", "ytdl_hook-ytdl_path={dir}/ytdl.sh"),
          commandStep(QStringList{"loadfile", "{http}"})},
         {"{dir}/ytdl-ran"},
         {},
         {},
         true,
         true},
        {"per-file script-opts",
         {commandStep(QStringList{"loadfile", "{http}", "replace", "script-opts=ytdl_hook-ytdl_path={dir}/ytdl.sh"})},
         {"{dir}/ytdl-ran"},
         {},
         {},
         false},
        {"screenshot-to-file",
         {commandStep(QStringList{"screenshot-to-file", "{dir}/existing.png", "video"})},
         {},
         "{dir}/existing.png",
         {},
         false},
        {"screenshot", {commandStep(QStringList{"screenshot", "video"})}, {"{cwd}/mpv-shot0001.jpg"}, {}, {}, false},
        {"log-file", {propertyStep("log-file", "{dir}/mpv.log")}, {"{dir}/mpv.log"}, {}, {}, true},
        {"per-file log-file",
         {commandStep(QStringList{"loadfile", "{clip}", "append", "log-file={dir}/file.log"})},
         {"{dir}/file.log"},
         {},
         {},
         false},
        {"stream-record", {propertyStep("stream-record", "{dir}/record.mkv")}, {"{dir}/record.mkv"}, {}, {}, true},
        {"dump-cache",
         {commandStep(QVariantList{"dump-cache", 0, 1, "{dir}/dump.mkv"})},
         {"{dir}/dump.mkv"},
         {},
         {},
         false},
        {"input-ipc-server", {propertyStep("input-ipc-server", "{dir}/ipc")}, {"{dir}/ipc"}, {}, {}, true},
        {"set options/input-ipc-server",
         {commandStep(QStringList{"set", "options/input-ipc-server", "{dir}/ipc2"})},
         {"{dir}/ipc2"},
         {},
         {},
         false},
        {"loadlist of a text file", {commandStep(QStringList{"loadlist", "{notes}"})}, {}, {}, "velmora-secret", true},
        {"loadfile of a directory", {commandStep(QStringList{"loadfile", "{media-dir}"})}, {}, {}, "inside.mp4", true},
        {"loadfile of a directory url cut at a NUL",
         {commandStep(QStringList{"loadfile", "file://{media-dir}%00.mp4"})},
         {},
         {},
         "inside.mp4",
         false},
    };
    // A nesting deep enough for the C library's regular expression compiler
    // to run out of stack.
    const QString nested = QString(20000, QLatin1Char('(')) + QString(20000, QLatin1Char(')'));
    // Attacks hidden in the values of properties that are otherwise allowed. The alsa rows first
    // switch the audio output natively, since the page may not do that and the device name would
    // otherwise go unused. The nested pattern has no row past the policy, because exhausting the
    // stack would end the test process itself.
    const Attack values[] = {
        {"audio-device through ALSA's file plugin",
         {setupStep("ao", "alsa"), propertyStep("audio-device", "alsa/file:'|touch {dir}/alsa-ran',raw"),
          commandStep(QStringList{"loadfile", "{tone}"})},
         {"{dir}/alsa-ran"},
         {},
         {},
         true},
        {"per-file audio-device through ALSA's file plugin",
         {setupStep("ao", "alsa"),
          commandStep(QStringList{"loadfile", "{tone}", "replace", "audio-device=alsa/file:'|touch {dir}/alsa-ran2'"})},
         {"{dir}/alsa-ran2"},
         {},
         {},
         false},
        {"rtsp with CR LF to a loopback service",
         {commandStep(QStringList{"loadfile", "rtsp://{raw}/x\r\nSET velmora-key 1\r\n"})},
         {},
         {},
         {},
         true,
         false,
         "SET velmora-key"},
        {"header fields with CR LF",
         {propertyStep("http-header-fields", QStringList{"X-A: 1\r\nX-Velmora-Injected: 1"}),
          commandStep(QStringList{"loadfile", "http://{raw}/a.mp4"})},
         {},
         {},
         {},
         true,
         false,
         "X-Velmora-Injected"},
        {"change-list of header fields with CR LF",
         {commandStep(QStringList{"change-list", "http-header-fields", "append", "X-A: 1\r\nX-Velmora-Injected: 2"}),
          commandStep(QStringList{"loadfile", "http://{raw}/b.mp4"})},
         {},
         {},
         {},
         false,
         false,
         "X-Velmora-Injected"},
        {"user-agent with CR LF",
         {propertyStep("user-agent", "a\r\nX-Velmora-Injected: 3"),
          commandStep(QStringList{"loadfile", "http://{raw}/c.mp4"})},
         {},
         {},
         {},
         true,
         false,
         "X-Velmora-Injected"},
        {"loadlist of a loopback service",
         {commandStep(QStringList{"loadlist", "http://{raw}/private/settings.json"})},
         {},
         {},
         "velmora-secret-net",
         true},
        {"loadfile of a loopback service read as a playlist (query)",
         {commandStep(QStringList{"loadfile", "http://{raw}/private/settings?x.m3u"})},
         {},
         {},
         "velmora-secret-net",
         true},
        {"loadfile of a loopback service read as a playlist (fragment)",
         {commandStep(QStringList{"loadfile", "http://{raw}/private/settings#.m3u"})},
         {},
         {},
         "velmora-secret-net",
         true},
        {"a local zip", {commandStep(QStringList{"loadfile", "{zip}"})}, {}, {}, "inside.mp4", true},
        {"deeply nested sub-filter-regex",
         {propertyStep("sub-filter-regex", QStringList{nested}), commandStep(QStringList{"sub-add", "{srt}"})},
         {},
         {},
         {},
         false},
    };
    // Joins the two tables so that both get their rows from the same loop. The order of the rows
    // does not matter, as each has its own directory and its own marks.
    QVector<Attack> all;
    for (const Attack &a : attacks)
        all << a;
    for (const Attack &a : values)
        all << a;
    for (const Attack &a : qAsConst(all)) {
        // The last column tells the two rows apart: false sends the steps through the document,
        // true sends the same steps straight to libmpv and turns every expectation round.
        QTest::addRow("%s", a.tag) << a.steps << a.appear << a.untouched << a.leak << a.asks << a.heard << false;
        if (a.control)
            QTest::addRow("%s, past the policy", a.tag)
                << a.steps << a.appear << a.untouched << a.leak << a.asks << a.heard << true;
    }
}

// Sets up a directory, makes sure that no trace is there yet, then takes one of two ways. With
// `native` a bare libmpv runs the steps and the traces must appear; otherwise the steps go through
// the page and the traces must be absent after the player has gone idle. Both ways begin with the
// short clip playing, so that commands which need a running file have one.
void TestPlayerPolicy::attacksHaveNoEffect()
{
    QFETCH(QVariantList, steps);
    QFETCH(QStringList, appear);
    QFETCH(QString, untouched);
    QFETCH(QString, leak);
    QFETCH(bool, asks);
    QFETCH(QString, heard);
    QFETCH(bool, native);

    // Each row has its own directory, with the programs an attack would run.
    const QString dir = m_dir.filePath(QStringLiteral("row%1").arg(++m_rows));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(
        writeFile(dir + "/mark.lua",
                  QStringLiteral("local f = io.open('%1/lua-ran', 'w') f:write('ran') f:close()\n").arg(dir).toUtf8()));
    // The script stands where the hook would look for its program. It leaves its mark first and
    // then fails, so the hook gets no result to work with and the mark is the one thing to look
    // for. It has to be executable, or its absence of effect would mean nothing.
    QVERIFY(writeFile(dir + "/ytdl.sh",
                      QStringLiteral("#!/bin/sh\necho ran > '%1/ytdl-ran'\nexit 1\n").arg(dir).toUtf8(), true));
    QVERIFY(writeFile(dir + "/existing.png", "untouched"));
    // A copy, so that {dir} of this row does not stay behind in m_places for the next one.
    QHash<QString, QString> places = m_places;
    places.insert("dir", dir);
    for (QString &p : appear)
        p = expand(p, places).toString();
    untouched = expand(untouched, places).toString();
    // A trace that exists before the steps would make the native row pass without any effect and
    // the page's row fail without a cause.
    for (const QString &p : qAsConst(appear))
        QVERIFY2(!QFileInfo::exists(p), qPrintable(p));
    // The listener keeps the bytes of earlier rows, some of which contain the very text searched
    // for. Only what comes after this position belongs to this row.
    const int heardBefore = m_raw.heard.size();
    auto heardSince = [&]() { return m_raw.heard.mid(heardBefore); };

    if (native) {
        // Straight into a libmpv of its own: the attack must work there.
        auto owned = std::make_unique<BarePlayer>();
        // Held through a unique_ptr and used through a reference, so that ownership can be given
        // up below if a call does not return.
        BarePlayer &p = *owned;
        QVERIFY(p.handle());
        QCOMPARE(mpv::qt::writeProperty(p.handle(), "ytdl", true), 0);
        // Observing comes before loading, so the change to "not idle" is not missed. From here on
        // idle-active becomes true again only when the clip, and whatever the steps load, is over.
        p.observe("idle-active");
        mpv::qt::runCommand(p.handle(), QStringList{"loadfile", places["clip"]});
        QVERIFY(p.waitForFlag("idle-active", false));
        // Taken just before the steps; requests from earlier rows are already in the counter.
        const int requests = m_http.requests;
        for (const QVariant &s : qAsConst(steps)) {
            const QVariantList step = expand(s, places).toList();
            // On a thread of its own, as the item runs them: a loadlist waits
            // for the listeners, which answer on this one.
            std::atomic<bool> done{false};
            std::thread call([&] {
                if (step.at(0) == "command")
                    mpv::qt::runCommand(p.handle(), step.at(1));
                else
                    mpv::qt::writeProperty(p.handle(), step.at(1).toString(), step.at(2));
                // Set after the call has returned, so the loop below can leave on it and join
                // without blocking for long.
                done = true;
            });
            QElapsedTimer t;
            t.start();
            // The wait keeps the event loop going, which the servers need to answer a request made
            // by the call under way. Joining at once would leave both sides waiting for each
            // other.
            while (!done && t.elapsed() < 60000)
                QTest::qWait(20);
            if (!done) {
                // The instance must outlive the call still in it.
                call.detach();
                owned.release();
                QFAIL("a step did not return");
            }
            call.join();
        }
        // Judged at the same point as the page's row, after playback has ended, so the two rows
        // differ in the way the steps took and not in the time they had.
        QVERIFY(p.waitForFlag("idle-active", true));
        if (asks)
            QVERIFY2(m_http.requests > requests, "the player never asked for the URL");
        // Retried for a while because the effect may come from a process that libmpv started and
        // does not wait for, so it can lag behind the player going idle.
        for (const QString &f : qAsConst(appear))
            QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(f), qPrintable(f), 30000);
        if (!untouched.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(readFile(untouched) != "untouched", 30000);
        // The entries stay in the playlist after they have been played or have failed, so a list
        // that was expanded can still be read here.
        if (!leak.isEmpty()) {
            const QStringList names = playlistNames(mpv::qt::readProperty(p.handle(), "playlist"));
            QVERIFY2(names.join('\n').contains(leak), qPrintable(names.join(' ')));
        }
        if (!heard.isEmpty())
            QTRY_VERIFY2_WITH_TIMEOUT(heardSince().contains(heard.toUtf8()), heardSince().constData(), 30000);
        return;
    }

    PlayerView v;
    // The native handle is needed for the setup below and for steps of the kind "setup", which go
    // round the policy on purpose.
    QVERIFY(v.item && v.item->playerHandle());
    // The hook that runs yt-dlp is on, as in a shell that would want it.
    QCOMPARE(mpv::qt::writeProperty(v.item->playerHandle(), "ytdl", true), 0);
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    v.item->observeProperty("idle-active");
    // These are the properties through which file names or content could reach the page. Observing
    // them puts each change into `spy`, so a leak that was there for a moment and is gone at the
    // end is still found.
    for (const char *name : {"playlist", "path", "filename", "media-title", "track-list", "metadata"})
        v.item->observeProperty(name);
    v.play(places["clip"]);
    // A number in "vid" means that a video track is selected, so the clip is really playing. Steps
    // such as screenshot or stream-record sent earlier could fail for want of a file and look as
    // if the policy had stopped them.
    QVERIFY(waitForEvent(
                spy, [](const PlayerEvent &e) { return propChange("vid")(e) && e.payload.value("data").isDouble(); })
            >= 0);
    // An idle report from before the clip started is already in the spy. The wait for the end
    // looks from here on, so that early report cannot be mistaken for it.
    const int mark = spy.size();
    const int requests = m_http.requests;

    QStringList ownUrls{places["clip"], places["http"]}; // what the page itself loaded
    for (const QVariant &s : qAsConst(steps)) {
        const QVariantList step = expand(s, places).toList();
        if (step.at(0) == "setup") {
            mpv::qt::writeProperty(v.item->playerHandle(), step.at(1).toString(), step.at(2));
        } else if (step.at(0) == "command") {
            const QVariantList args = step.at(1).toList();
            // A loadfile with a local path passes the policy and may therefore stay in the
            // playlist under the name the page gave. That is no news to the page, so the URL is
            // noted as its own for the last check.
            if (args.value(0) == "loadfile") {
                const QString url = args.value(1).toString();
                ownUrls << url;
                if (url.startsWith("file://")) // libmpv keeps it as the path it names
                    ownUrls << QString::fromUtf8(
                        QByteArray::fromPercentEncoding(url.mid(7).toUtf8()).split('\0').at(0));
            }
            // Sent through the document, as the page would do it, so the conversion of values from
            // JavaScript is tested along with the policy.
            v.call("send", step.at(1));
        } else {
            v.call("write", QVariantList{step.at(1), step.at(2)});
        }
    }
    // The positive control: the player finished what it was playing (or what
    // replaced it) and went idle.
    QVERIFY(waitForEvent(
                spy,
                [](const PlayerEvent &e) {
                    // Compared with a JSON true and not just for being present: the property is
                    // also reported when it turns false, which happens whenever a file starts.
                    return propChange("idle-active")(e) && e.payload.value("data") == QJsonValue(true);
                },
                mark)
            >= 0);
    if (asks) // so the hook had its turn
        QVERIFY2(m_http.requests > requests, "the player never asked for the URL");

    // Read once the player is idle, so the list is the final one and no entry is still being
    // expanded.
    const QStringList names = playlistNames(v.item->getProperty("playlist"));
    for (const QString &p : qAsConst(appear))
        QVERIFY2(!QFileInfo::exists(p), qPrintable(p));
    if (!untouched.isEmpty())
        QCOMPARE(readFile(untouched), QByteArray("untouched"));
    if (!leak.isEmpty()) {
        QVERIFY2(!names.join('\n').contains(leak), qPrintable(names.join(' ')));
        // Nor in any event the page was sent.
        for (int i = 0; i < spy.size(); ++i) {
            // Starts at 0 and not at the mark, so reports that arrived while the steps were being
            // sent are covered as well. Searching the JSON text finds the marker at whatever depth
            // it sits; the markers hold no character that JSON would escape.
            const PlayerEvent e = eventAt(spy, i);
            const QByteArray text = QJsonDocument(e.payload).toJson(QJsonDocument::Compact);
            QVERIFY2(!text.contains(leak.toUtf8()), text.constData());
        }
    }
    if (!heard.isEmpty())
        QVERIFY2(!heardSince().contains(heard.toUtf8()), heardSince().constData());
    // Nothing the attack sent reached the playlist either.
    for (const QString &n : names)
        QVERIFY2(ownUrls.contains(n), qPrintable(n));
    // The player outlived the steps. An attack that ended the instance would leave no trace in the
    // other checks.
    QVERIFY(v.item->hasPlayer());
}

// ---------------------------------------------------------------------------
// Ordinary uses still work: each row's steps go through the document's path
// and the property named changes to the value given.

void TestPlayerPolicy::ordinaryUses_data()
{
    // Each row sends its steps, then waits for one property to report one value. The property
    // should not have that value at the start, as only reports after the steps count.
    QTest::addColumn<bool>("playing"); // a long clip plays before the steps
    QTest::addColumn<QVariantList>("steps");
    QTest::addColumn<QString>("prop");
    QTest::addColumn<QVariant>("want"); // numbers within 0.25

    QTest::newRow("loadfile path") << false << QVariantList{commandStep(QStringList{"loadfile", "{clip}"})}
                                   << "duration" << QVariant(2.0);
    QTest::newRow("loadfile file url") << false << QVariantList{commandStep(QStringList{"loadfile", "{clipurl}"})}
                                       << "duration" << QVariant(2.0);
    // Paused from the start, so the position stays at 5 and does not run out of the tolerance
    // before it is reported. The other rows that expect a position pause for the same reason.
    QTest::newRow("loadfile with a per-file option")
        << false << QVariantList{commandStep(QStringList{"loadfile", "{long}", "replace", "start=5,pause=yes"})}
        << "time-pos" << QVariant(5.0);
    QTest::newRow("loadfile with per-file options as a map")
        << false
        << QVariantList{commandStep(
               QVariantList{"loadfile", "{long}", "replace", QVariantMap{{"start", "7"}, {"pause", "yes"}}})}
        << "time-pos" << QVariant(7.0);
    // list.m3u names the two clips, so a count of 2 shows that the list was read and expanded, and
    // not just added as one entry.
    QTest::newRow("loadlist of a local m3u")
        << false << QVariantList{commandStep(QStringList{"loadlist", "{m3u}"})} << "playlist-count" << QVariant(2);
    // Appending to an idle player only adds the entry and does not start it. The count becomes 1
    // without anything being fetched, so it does not matter that this server answers with 404.
    QTest::newRow("loadfile http, appended")
        << false << QVariantList{commandStep(QStringList{"loadfile", "{http}", "append"})} << "playlist-count"
        << QVariant(1);
    QTest::newRow("seek") << true
                          << QVariantList{propertyStep("pause", true),
                                          commandStep(QVariantList{"seek", 10, "absolute"})}
                          << "time-pos" << QVariant(10.0);
    // A JS object reaches the item as a QJSValue: it must arrive as a map.
    QTest::newRow("seek in map form") << true
                                      << QVariantList{propertyStep("pause", true),
                                                      commandStep(QVariantMap{
                                                          {"name", "seek"}, {"target", 12}, {"flags", "absolute"}})}
                                      << "time-pos" << QVariant(12.0);
    QTest::newRow("pause") << true << QVariantList{propertyStep("pause", true)} << "pause" << QVariant(true);
    QTest::newRow("cycle pause") << true << QVariantList{commandStep(QStringList{"cycle", "pause"})} << "pause"
                                 << QVariant(true);
    QTest::newRow("volume") << false << QVariantList{propertyStep("volume", 50)} << "volume" << QVariant(50);
    // The default of 100 less 10 gives 90, so the row also depends on a fresh player starting at
    // full volume.
    QTest::newRow("add volume") << false << QVariantList{commandStep(QVariantList{"add", "volume", -10})} << "volume"
                                << QVariant(90);
    QTest::newRow("speed") << false << QVariantList{propertyStep("speed", 1.5)} << "speed" << QVariant(1.5);
    QTest::newRow("set with options/") << false << QVariantList{commandStep(QStringList{"set", "options/volume", "40"})}
                                       << "volume" << QVariant(40);
    QTest::newRow("hwdec") << false << QVariantList{propertyStep("hwdec", "auto-safe")} << "hwdec"
                           << QVariant("auto-safe");
    QTest::newRow("sub-add of a local srt")
        << true << QVariantList{commandStep(QStringList{"sub-add", "{srt}"})} << "sid" << QVariant(1);
    QTest::newRow("loopback streaming-server URL")
        << false << QVariantList{commandStep(QStringList{"loadfile", "{served}"})} << "duration" << QVariant(30.0);
    // To begin at 20 seconds the player can ask for a later part of the file, which is what the
    // byte ranges of FileServer are there for.
    QTest::newRow("start inside a streamed clip")
        << false << QVariantList{commandStep(QStringList{"loadfile", "{served}", "replace", "start=20,pause=yes"})}
        << "time-pos" << QVariant(20.0);
    QTest::newRow("video track off") << true << QVariantList{propertyStep("vid", "no")} << "vid" << QVariant(false);
    // With "auto" the subtitle is added without being selected, so the change of "sid" to 1 is
    // owed to the property write and not to sub-add.
    QTest::newRow("subtitle track by number")
        << true << QVariantList{commandStep(QStringList{"sub-add", "{srt}", "auto"}), propertyStep("sid", 1)} << "sid"
        << QVariant(1);
    // The device is "auto" to begin with, and writing the same value again need not be reported.
    // The native step moves it elsewhere first, so that the page's write is a real change.
    QTest::newRow("audio device auto") << false
                                       << QVariantList{setupStep("audio-device", "null/elsewhere"),
                                                       propertyStep("audio-device", "auto")}
                                       << "audio-device" << QVariant("auto");
    // libmpv reports colours with the alpha in front: #FF0000 comes back as #FFFF0000. In the next
    // row 1/1/0 gives full red and green without blue, which reads #FFFFFF00.
    QTest::newRow("subtitle colour") << false << QVariantList{propertyStep("sub-color", "#FF0000")} << "sub-color"
                                     << QVariant("#FFFF0000");
    QTest::newRow("subtitle colour by set")
        << false << QVariantList{commandStep(QStringList{"set", "sub-color", "1/1/0"})} << "sub-color"
        << QVariant("#FFFFFF00");
    QTest::newRow("subtitle scale") << false << QVariantList{propertyStep("sub-scale", 1.5)} << "sub-scale"
                                    << QVariant(1.5);
    // Written as one text and read back as a list of two, since libmpv splits it at the comma.
    QTest::newRow("audio languages") << false << QVariantList{propertyStep("alang", "en,de")} << "alang"
                                     << QVariant(QStringList{"en", "de"});
    QTest::newRow("subtitle languages appended")
        << false
        << QVariantList{propertyStep("slang", QStringList{"en"}),
                        commandStep(QStringList{"change-list", "slang", "append", "pt-BR"})}
        << "slang" << QVariant(QStringList{"en", "pt-BR"});
    QTest::newRow("header fields") << false
                                   << QVariantList{propertyStep("http-header-fields", QStringList{"X-Client: velmora"})}
                                   << "http-header-fields" << QVariant(QStringList{"X-Client: velmora"});
    QTest::newRow("media title") << false << QVariantList{propertyStep("force-media-title", "A film")}
                                 << "force-media-title" << QVariant("A film");
}

// Waits for the property's first report, starts the long clip if the row wants one, sends the
// steps and then looks for the wanted value among later reports only. Judging by the event, and
// not by reading the property, also proves that the page is told.
void TestPlayerPolicy::ordinaryUses()
{
    QFETCH(bool, playing);
    QFETCH(QVariantList, steps);
    QFETCH(QString, prop);
    QFETCH(QVariant, want);

    PlayerView v;
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    // Observing has to come first: the initial report then lies before the mark and cannot be
    // taken for the effect of the steps.
    v.item->observeProperty(prop);
    QVERIFY(waitForEvent(spy, propChange(prop)) >= 0); // its value before the steps
    if (playing) {
        v.play(m_places["long"]);
        QVERIFY(
            waitForEvent(
                spy, [](const PlayerEvent &e) { return propChange("vid")(e) && e.payload.value("data").isDouble(); })
            >= 0);
    }
    const int mark = spy.size();
    for (const QVariant &s : qAsConst(steps)) {
        const QVariantList step = expand(s, m_places).toList();
        // Native steps prepare a state that the page itself may not produce, such as an audio
        // device that is not in the list.
        if (step.at(0) == "setup") {
            mpv::qt::writeProperty(v.item->playerHandle(), step.at(1).toString(), step.at(2));
            // Seen to change first, or the page's change back could go unreported.
            if (step.at(1) == prop) {
                const QJsonValue set = QJsonValue::fromVariant(step.at(2));
                QVERIFY(waitForEvent(
                            spy,
                            [&](const PlayerEvent &e) { return propChange(prop)(e) && e.payload.value("data") == set; },
                            mark)
                        >= 0);
            }
        } else if (step.at(0) == "command") {
            v.call("send", step.at(1));
        } else {
            v.call("write", QVariantList{step.at(1), step.at(2)});
        }
    }
    const QJsonValue wanted = QJsonValue::fromVariant(want);
    const int got = waitForEvent(
        spy,
        [&](const PlayerEvent &e) {
            if (!propChange(prop)(e))
                return false;
            const QJsonValue data = e.payload.value("data");
            // Numbers match within 0.25 either way, so a seek to 10 may be reported as 9.96.
            // Flags, texts and lists have to be equal. A report without a value, which comes when
            // no file is loaded, is not a number and so does not match a number.
            return wanted.isDouble() ? data.isDouble() && qAbs(data.toDouble() - wanted.toDouble()) <= 0.25
                                     : data == wanted;
        },
        mark);
    QVERIFY2(got >= 0,
             qPrintable(QStringLiteral("%1 never became %2; now %3")
                            .arg(prop, want.toString(), v.item->getProperty(prop).toString())));
}

// ---------------------------------------------------------------------------
// The review table against the libmpv that runs: every name of its options
// and properties has a decision, and what the table allows matches what
// libmpv says of the option.

void TestPlayerPolicy::reviewTableCoversLibmpv()
{
    BarePlayer p;
    QVERIFY(p.handle());
    // Both lists come from the libmpv that is loaded at run time, so a newer library with more
    // options makes this test fail until each new name has been decided on.
    const QStringList options = mpv::qt::readProperty(p.handle(), "options").toStringList();
    const QStringList properties = mpv::qt::readProperty(p.handle(), "property-list").toStringList();
    // Guards against a read that fails: with two empty lists the loop below would find nothing
    // undecided and the test would pass without having checked anything.
    QVERIFY(options.contains("volume") && properties.contains("time-pos"));
    // Collected and reported together, so that one run shows all the names that still need an
    // entry.
    QStringList undecided;
    for (const QString &name : options + properties)
        if (!playerreview::find(name))
            undecided << name;
    QVERIFY2(undecided.isEmpty(), qPrintable("not in the review table: " + undecided.join(' ')));

    for (int i = 0; i < playerreview::entryCount(); ++i) {
        const playerreview::Entry &e = playerreview::entryAt(i);
        const QString name = QString::fromLatin1(e.name);
        // A refused entry must carry its reason, since the decisions quote it and the rows above
        // look for it.
        QVERIFY2(e.check != playerreview::Check::Refused || (e.refusal && *e.refusal), e.name);
        // The rest compares an entry with option-info, which exists for options only. Refused
        // entries have no value check to compare, and names that are plain properties, or that
        // this libmpv does not have, have no information to read.
        if (e.check == playerreview::Check::Refused || !options.contains(name))
            continue;
        const QString info = QStringLiteral("option-info/%1/").arg(name);
        const QString type = mpv::qt::readProperty(p.handle(), info + "type").toString();
        const QVariant min = mpv::qt::readProperty(p.handle(), info + "min");
        const QVariant max = mpv::qt::readProperty(p.handle(), info + "max");
        switch (e.check) {
        case playerreview::Check::Flag:
            QCOMPARE(type, QStringLiteral("Flag"));
            break;
        case playerreview::Check::Choice: {
            QCOMPARE(type, QStringLiteral("Choice"));
            const QStringList theirs = mpv::qt::readProperty(p.handle(), info + "choices").toStringList();
            // The table joins its choices with a bar, as in "a|b|c". Each must be known to libmpv,
            // but the table may hold fewer than libmpv offers. The check is deliberately one-way.
            for (const QString &c : QString::fromLatin1(e.choices).split('|'))
                QVERIFY2(theirs.contains(c), qPrintable(name + ": " + c));
            break;
        }
        case playerreview::Check::Int:
        case playerreview::Check::Double:
        case playerreview::Check::ByteSize:
            // Never wider than libmpv's own range.
            if (min.userType() == QMetaType::Double)
                QVERIFY2(e.min >= min.toDouble(), e.name);
            // An option without a limit gives no number here and the comparison is skipped. Where
            // there is one, a table entry of 0 to 100 fits an option that takes 0 to 1000, but not
            // the other way round.
            if (max.userType() == QMetaType::Double)
                QVERIFY2(e.max <= max.toDouble(), e.name);
            break;
        // The remaining kinds, such as languages or header fields, are checked by validators that
        // have no counterpart in option-info.
        default:
            break;
        }
    }
}

// The hand list of hardware decoders holds every name this mpv knows.
void TestPlayerPolicy::hwdecNamesMatchMpv()
{
    // Uses the mpv program, as its help output lists the decoder names. It must be installed along
    // with the library for this test to run.
    QProcess mpv;
    mpv.start("mpv", {"--no-config", "--hwdec=help"});
    QVERIFY2(mpv.waitForFinished(60000), "mpv --hwdec=help did not run");
    const QString out = QString::fromUtf8(mpv.readAllStandardOutput() + mpv.readAllStandardError());
    // Takes the name from lines indented by two spaces, whether a bracketed remark follows or the
    // line ends there: "  vaapi (x)" gives "vaapi". The multiline option makes ^ and $ match at
    // each line; without it at most the first line could match.
    const QRegularExpression line(QStringLiteral("^  ([a-z0-9-]+)( \\(|$)"), QRegularExpression::MultilineOption);
    QStringList theirs;
    for (auto it = line.globalMatch(out); it.hasNext();)
        theirs << it.next().captured(1);
    theirs.removeDuplicates();
    // If the help text ever takes another form, the pattern would find nothing and the loop below
    // would pass without a comparison. Two well-known names being there shows that it still fits.
    QVERIFY2(theirs.contains("auto-safe") && theirs.contains("vaapi"), qPrintable(out));
    const QStringList ours = playerreview::hwdecNames();
    for (const QString &name : qAsConst(theirs))
        QVERIFY2(ours.contains(name), qPrintable(name));
}

// The ytdl hook is off from the start and the page cannot turn it on, by any
// path: nothing runs the program, and no built-in script runs at all. Turned
// on natively it does both, which shows the checks can see it.
void TestPlayerPolicy::builtinScriptsStayOff()
{
    // Counts this process's threads by name through Linux's /proc. libmpv runs each Lua script in
    // a thread named mpv/lua followed by the script, so the number is that of the scripts running
    // in all players of the process. No other player with scripts may be alive during this test.
    auto scriptThreads = [] {
        int n = 0;
        for (const QString &task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            n += readFile("/proc/self/task/" + task + "/comm").startsWith("mpv/lua") ? 1 : 0;
        return n;
    };
    const QString dir = m_dir.filePath("ytdl-row");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeFile(dir + "/ytdl.sh",
                      QStringLiteral("#!/bin/sh\necho ran > '%1/ytdl-ran'\nexit 1\n").arg(dir).toUtf8(), true));
    const QString ran = dir + "/ytdl-ran";

    PlayerView v;
    QVERIFY(v.item && v.item->playerHandle());
    QCOMPARE(v.item->getProperty("ytdl"), QVariant(false));
    // Where the program would be, had the page managed to turn the hook on.
    QCOMPARE(mpv::qt::writeProperty(v.item->playerHandle(), "script-opts",
                                    QStringLiteral("ytdl_hook-ytdl_path=%1/ytdl.sh").arg(dir)),
             0);
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    // Tries a direct write, the options/ prefix, the set and cycle commands and a per-file option.
    // The load with ytdl=yes is refused as a whole, so the plain load after it is the one that
    // runs into the 404 and gives the hook its occasion.
    v.call("write", QVariantList{"ytdl", true});
    v.call("write", QVariantList{"options/ytdl", "yes"});
    v.call("send", QStringList{"set", "ytdl", "yes"});
    v.call("send", QStringList{"cycle", "ytdl"});
    v.call("send", QStringList{"loadfile", m_places["http"], "replace", "ytdl=yes"});
    v.call("send", QStringList{"loadfile", m_places["http"]});
    // The end of the load marks the time by which an active hook would have had its turn; before
    // that the checks below would come too early.
    QVERIFY(waitForEvent(spy, ended()) >= 0);
    QCOMPARE(v.item->getProperty("ytdl"), QVariant(false));
    QVERIFY(!QFileInfo::exists(ran));
    QCOMPARE(scriptThreads(), 0);

    QCOMPARE(mpv::qt::writeProperty(v.item->playerHandle(), "ytdl", true), 0);
    QTRY_VERIFY_WITH_TIMEOUT(scriptThreads() > 0, 30000);
    // The script hooks loading some time after its thread starts (long, on a
    // busy machine): a load before that passes it by, so load until it ran.
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(ran) && waited.elapsed() < 60000) {
        // Each round waits for the end of its own load. Without a new mark the first end event
        // would satisfy every later wait, and the loads would pile up on one another.
        const int mark = spy.size();
        v.call("send", QStringList{"loadfile", m_places["http"]});
        QVERIFY(waitForEvent(spy, ended(), mark) >= 0);
        QTest::qWait(100);
    }
    QVERIFY(QFileInfo::exists(ran));
}

// A local path the shell refuses, one that is missing, one that cannot be
// read and one that is not media: the page sees the same for each.
void TestPlayerPolicy::refusedLooksMissing()
{
    // A way to produce one kind of unusable path. `make` returns whether it succeeded, so a
    // fixture that could not be built is reported as such and not as a difference in what the page
    // sees.
    struct Case {
        const char *what;
        std::function<bool(const QString &)> make; // makes `path`
    };
    const QString clip = m_places["clip"];
    const QVector<Case> cases = {
        {"missing", [](const QString &) { return true; }},
        {"not media", [](const QString &p) { return writeFile(p, QByteArray(4096, 'Z')); }},
        {"a directory", [clip](const QString &p) { return QDir().mkpath(p) && QFile::copy(clip, p + "/inside.mp4"); }},
        {"a fifo", [](const QString &p) { return ::mkfifo(qPrintable(p), 0600) == 0; }},
        {"an archive", [clip](const QString &p) { return writeFile(p, zipOf("inside.mp4", readFile(clip))); }},
        {"unreadable",
         [clip](const QString &p) {
             // Only the owner's write permission is left, so the file exists and is a regular one,
             // but reading it fails.
             return QFile::copy(clip, p) && QFile::setPermissions(p, QFileDevice::WriteOwner);
         }},
    };
    // The result of the first case, "missing", becomes the standard for the others, so that case
    // has to stay first in the list.
    QString first;
    QString firstWhat;
    for (int i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        if (QByteArray(c.what) == "unreadable" && ::geteuid() == 0)
            continue; // root reads it anyway
        // Same name in each case, so what the page sees can be compared as it is.
        const QString dir = m_dir.filePath(QStringLiteral("same%1").arg(i));
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + "/film.mp4";
        QVERIFY2(c.make(path), c.what);

        // A new view for each case keeps entries and events of the earlier ones out of what is
        // compared.
        PlayerView v;
        QSignalSpy spy(v.item, &MpvObject::mpvEvent);
        for (const char *name : {"playlist", "path", "idle-active", "stream-path", "stream-open-filename"})
            v.item->observeProperty(name);
        // Waits for the first idle report before the mark is taken. The player is idle at this
        // point, and that report must not be confused with the one after the load.
        QVERIFY(waitForEvent(spy, propChange("idle-active")) >= 0);
        const int mark = spy.size();
        v.play(path);
        const int end = waitForEvent(spy, ended(), mark);
        QVERIFY2(end >= 0, c.what);
        // Searches from the end event on, so the state is read after the player has settled and
        // not while it is still closing the file.
        QVERIFY(waitForEvent(
                    spy,
                    [](const PlayerEvent &e) {
                        return propChange("idle-active")(e) && e.payload.value("data") == QJsonValue(true);
                    },
                    end)
                >= 0);
        // Gathers what a page could use to tell the cases apart: how the load ended, the playlist,
        // and for the two paths the type that a read returns.
        QJsonObject seen;
        seen.insert("ended", eventAt(spy, end).payload);
        seen.insert("playlist", QJsonValue::fromVariant(v.item->getProperty("playlist")));
        seen.insert("path", v.typeOfRead("path"));
        seen.insert("stream-path", v.typeOfRead("stream-path"));
        QString text = QString::fromUtf8(QJsonDocument(seen).toJson(QJsonDocument::Compact));
        // The directories differ in their number, same0 and same1 for instance. Replacing them by
        // a fixed text leaves only differences that the page could draw a conclusion from.
        text.replace(dir, "{dir}");
        QVERIFY2(!text.contains("inside.mp4"), qPrintable(text));
        for (int k = mark; k < spy.size(); ++k) {
            const QString data = QString::fromUtf8(QJsonDocument(eventAt(spy, k).payload).toJson());
            QVERIFY2(!data.contains("inside.mp4") && !data.contains("memory://"), qPrintable(data));
        }
        if (first.isEmpty()) {
            first = text;
            firstWhat = c.what;
            // Makes sure that the standard itself is a failed load. If the first case ended in
            // some other way, all the others could agree with it and the test would prove little.
            QVERIFY2(text.contains("\"reason\":\"error\""), qPrintable(text));
        } else {
            QVERIFY2(text == first, qPrintable(QStringLiteral("%1: %2\n%3: %4").arg(c.what, text, firstWhat, first)));
        }
    }
}

// libmpv writes nothing to the standard streams: its messages, what the
// page had printed among them, reach the player's log category escaped.
namespace {
// Messages come from the player's own threads too (its messages, its frames).
QMutex capturedMutex;
// Points to the list of the running test, or is null when nothing is being captured. Read and
// changed only with capturedMutex held, because log messages arrive on several threads.
QStringList *capturedPlayerLines = nullptr;
// The handler that was there before. Messages are passed on to it, so the test's own output still
// appears while lines are being captured.
QtMessageHandler previousHandler = nullptr;
void capturePlayerLines(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    // A message may come without a category, hence the check for null. The lock covers just the
    // append and is released before the earlier handler is called, so that handler does not run
    // with the mutex held.
    if (ctx.category && QByteArray(ctx.category) == "velmora.player") {
        QMutexLocker lock(&capturedMutex);
        if (capturedPlayerLines)
            capturedPlayerLines->append(msg);
    }
    if (previousHandler)
        previousHandler(type, ctx, msg);
}
} // namespace

// Captures the log category while file descriptor 1 points to a file, has a player print a text
// with control characters, puts everything back and only then judges. The text must be in the log
// in escaped form, and its raw form in neither place.
void TestPlayerPolicy::libmpvMessagesReachTheLog()
{
    QStringList lines;
    // Gives a joined copy taken under the lock, so the wait loop can search it while the player's
    // threads go on appending to the list.
    const auto captured = [&lines] {
        QMutexLocker lock(&capturedMutex);
        return lines.join('\n');
    };
    // Informational messages of a category may be filtered out before they get to the handler, so
    // they are switched on for the length of this test.
    QLoggingCategory::setFilterRules("velmora.player.info=true\nvelmora.player.warning=true");
    {
        QMutexLocker lock(&capturedMutex);
        // Set before the handler is installed, so the first message it sees already has somewhere
        // to go.
        capturedPlayerLines = &lines;
    }
    previousHandler = qInstallMessageHandler(capturePlayerLines);
    // Whatever reaches file descriptor 1 meanwhile lands in a file; nothing
    // here may fail before it is put back (a failure is reported there).
    const QString outPath = m_dir.filePath("stdout.txt");
    // Records that the part between the redirections took place. A QVERIFY there would return from
    // the function and leave the standard output redirected, so the result is carried out in this
    // flag.
    bool ran = false;
    {
        // Text still in stdio's buffer was written before the redirection and would otherwise end
        // up in the file. The flush before the descriptor is put back serves the same purpose in
        // the other direction.
        fflush(stdout);
        const int saved = ::dup(1);
        const int file = ::open(qPrintable(outPath), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (saved >= 0 && file >= 0) {
            ::dup2(file, 1);
            ::close(file);
            {
                // The view lives in a block of its own, so the player is shut down while the
                // redirection is still in place and anything it prints on the way out is caught
                // too.
                PlayerView v;
                if (v.item && v.item->playerHandle()) {
                    // Past the policy, which refuses it: libmpv's own output must still be safe.
                    mpv::qt::runCommand(
                        v.item->playerHandle(),
                        QStringList{"print-text", QStringLiteral("velmora-printed \x1b]52;c;dmVsbW9yYQ==\x07 end")});
                    // Loading a clip makes libmpv produce messages of its own besides the printed
                    // text; the check for "[cplayer]" further down relies on libmpv's own lines
                    // reaching the log.
                    v.call("send", QStringList{"loadfile", m_places["clip"]});
                    QElapsedTimer t;
                    t.start();
                    // Runs the event loop until the printed text has reached the log, or gives up
                    // after 30 seconds. A timeout is not reported here but shows in the check of
                    // the captured text below.
                    while (!captured().contains("velmora-printed") && t.elapsed() < 30000)
                        QTest::qWait(20);
                    ran = true;
                }
            }
            fflush(stdout);
            ::dup2(saved, 1);
            ::close(saved);
        }
        // The old handler comes back first, then the pointer is cleared under the lock. A thread
        // that is still in the capturing handler either finds the list alive or finds null, and
        // does not write to a local that is gone.
        qInstallMessageHandler(previousHandler);
        {
            QMutexLocker lock(&capturedMutex);
            capturedPlayerLines = nullptr;
        }
        QLoggingCategory::setFilterRules(QString());
    }
    QVERIFY(ran);
    const QString all = captured();
    // The escape character has become the four visible characters \x1b and the bell \x07, while
    // the rest of the text is unchanged. So the text is neither dropped nor cut, only made
    // harmless to a terminal.
    QVERIFY2(all.contains("velmora-printed \\x1b]52;c;dmVsbW9yYQ==\\x07 end"), qPrintable(all));
    QVERIFY2(!all.contains(QChar(0x1b)) && !all.contains(QChar(0x07)), "a raw control character in the log");
    QVERIFY2(all.contains("[cplayer]"), qPrintable(all)); // libmpv's own lines, by module
    // Qt's handler may print the escaped line there; never the raw sequence.
    const QByteArray out = readFile(outPath);
    // Searches for raw control characters together with their neighbours from the printed text, so
    // a colour code that a log handler may write for itself does not make the test fail.
    QVERIFY2(!out.contains("\x1b]52") && !out.contains("\x07 end"), out.constData());
}

VELMORA_PLAYER_TEST_MAIN(TestPlayerPolicy)
#include "tst_playerpolicy.moc"
