// The primary's side of the local socket, in process: this test program is the
// primary, and raw sockets play well- and ill-behaved secondaries.
#include "guardkey.h"
#include "guardplatform.h"
#include "guardprotocol.h"
#include "singleapplication.h"

#include <QLocalSocket>
#include <QScopeGuard>
#include <QUuid>
#include <QtEndian>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace {

QByteArray be64(qint64 v)
{
    QByteArray b(8, 0);
    qToBigEndian(v, b.data());
    return b;
}

} // namespace

class TestGuardSockets : public QObject {
    Q_OBJECT
public:
    explicit TestGuardSockets(SingleApplication *app) : app(app)
    {
        connect(app, &SingleApplication::receivedMessage, this,
                [this](uint id, const QByteArray &m) { received[id] += m; });
        connect(app, &SingleApplication::instanceStarted, this, [this] { ++started; });
    }

private slots:
    void initTestCase();
    void connection_data();
    void connection();
    void stalledPeersDoNotHoldOthers();
    void onlyTheSameUserMayConnect();
    void primaryDoesNotSendToItself();
    void deliveriesKeepTheOrderOfConnections_data();
    void deliveriesKeepTheOrderOfConnections();

private:
    std::unique_ptr<QLocalSocket> connectPeer()
    {
        auto s = std::make_unique<QLocalSocket>();
        s->connectToServer(guard::localServerName(key));
        return s->waitForConnected(5000) ? std::move(s) : nullptr;
    }
    static void writeNow(QLocalSocket &s, const QByteArray &bytes)
    {
        s.write(bytes);
        s.flush();
        while (s.bytesToWrite() > 0 && s.waitForBytesWritten(1000)) {}
    }

    SingleApplication *app;
    QString key;
    QString server; // the local server's full name
    QHash<uint, QByteArray> received;
    int started = 0;
};

void TestGuardSockets::initTestCase()
{
    QVERIFY(!app->isSecondaryInstance());
    QCOMPARE(app->instanceId(), 0u);
    key = guardKeyOfThisProcess();
    auto peer = connectPeer();
    QVERIFY(peer);
    server = peer->fullServerName();
}

void TestGuardSockets::connection_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces"); // written with a pause between
    QTest::addColumn<uint>("id");
    QTest::addColumn<QByteArray>("delivered"); // empty: the primary must close
    QTest::addColumn<int>("announced");

    const QString k = guardKeyOfThisProcess();
    auto hs = [&k](guard::ConnectionKind kind, quint32 id) { return guard::encodeHandshake(k, kind, id); };
    const auto deliver = guard::ConnectionKind::Deliver;

    QTest::newRow("handshake and message in one write")
        << QList<QByteArray>{hs(deliver, 11) + "velmora://a"} << 11u << QByteArray("velmora://a") << 0;
    QTest::newRow("prefix, body, message apart")
        << QList<QByteArray>{hs(deliver, 12).left(8), hs(deliver, 12).mid(8), "magnet:?xt=1"} << 12u
        << QByteArray("magnet:?xt=1") << 0;
    QTest::newRow("announce new") << QList<QByteArray>{hs(guard::ConnectionKind::AnnounceNew, 13)} << 13u
                                  << QByteArray() << 1;
    // Without NotifyOnSecondary in this primary, an announcing secondary is not signalled.
    QTest::newRow("announce secondary, not wanted")
        << QList<QByteArray>{hs(guard::ConnectionKind::AnnounceSecondary, 14) + "x"} << 14u << QByteArray("x") << 0;

    // One key character changed, CRC made to match: only the key check can refuse it.
    QString otherKey = k;
    otherKey[3] = otherKey[3] == 'A' ? 'B' : 'A';
    QTest::newRow("changed key byte, valid CRC")
        << QList<QByteArray>{guard::encodeHandshake(otherKey, deliver, 15) + "SHOW"} << 15u << QByteArray() << 0;
    QByteArray badCrc = hs(deliver, 16);
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0x40);
    QTest::newRow("wrong CRC, message behind it") << QList<QByteArray>{badCrc, "SHOW"} << 16u << QByteArray() << 0;
    // Refused on the prefix alone: the primary neither allocates nor waits.
    QTest::newRow("oversized length") << QList<QByteArray>{be64(qint64(1) << 62)} << 0u << QByteArray() << 0;
    QTest::newRow("negative length") << QList<QByteArray>{be64(-55)} << 0u << QByteArray() << 0;
}

void TestGuardSockets::connection()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(uint, id);
    QFETCH(QByteArray, delivered);
    QFETCH(int, announced);

    received.clear();
    started = 0;
    auto peer = connectPeer();
    QVERIFY(peer);
    for (const QByteArray &piece : pieces) {
        writeNow(*peer, piece);
        QTest::qWait(30);
    }

    if (delivered.isEmpty() && announced == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QLocalSocket::UnconnectedState, 5000);
        QVERIFY(received.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(received.value(id), delivered, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(started, announced, 5000);
        QCOMPARE(received.size(), delivered.isEmpty() ? 0 : 1);
        // Data sent before hanging up still arrives.
        writeNow(*peer, "+tail");
        peer->disconnectFromServer();
        QTRY_COMPARE_WITH_TIMEOUT(received.value(id), delivered + "+tail", 5000);
    }
}

void TestGuardSockets::stalledPeersDoNotHoldOthers()
{
    received.clear();
    auto silent = connectPeer();
    auto halfway = connectPeer();
    QVERIFY(silent && halfway);
    writeNow(*halfway, guard::encodeHandshake(key, guard::ConnectionKind::Deliver, 21).left(20));

    auto good = connectPeer();
    QVERIFY(good);
    writeNow(*good, guard::encodeHandshake(key, guard::ConnectionKind::Deliver, 22) + "hello");
    QTRY_COMPARE_WITH_TIMEOUT(received.value(22), QByteArray("hello"), 5000);

    // The stalled ones are left waiting, deliver nothing, even when they hang up.
    QCOMPARE(silent->state(), QLocalSocket::ConnectedState);
    QCOMPARE(halfway->state(), QLocalSocket::ConnectedState);
    halfway->disconnectFromServer();
    silent->disconnectFromServer();
    QTest::qWait(100);
    QCOMPARE(received.keys(), QList<uint>{22});
}

void TestGuardSockets::onlyTheSameUserMayConnect()
{
    auto peer = connectPeer();
    QVERIFY(peer);
    const QByteArray path = QFile::encodeName(peer->fullServerName());
    struct stat st {};
    QCOMPARE(::stat(path.constData(), &st), 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    QCOMPARE(int(st.st_mode & 077), 0);

    if (::geteuid() != 0)
        return; // only root can try as somebody else
    // Root passes every permission check, so try from a child turned into "nobody".
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        const int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::_exit(rc == 0 ? 1 : (errno == EACCES ? 0 : 2));
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestGuardSockets::primaryDoesNotSendToItself()
{
    received.clear();
    QVERIFY(!app->sendToPrimary("SHOW", 100));
    QTest::qWait(50);
    QVERIFY(received.isEmpty());
}

// A secondary in miniature, with blocking calls and no event loop: the
// whole handshake and message are in the primary's socket, and the peer has
// hung up, before this returns.
static bool rawSend(const QString &server, const QByteArray &bytes)
{
    const QByteArray path = QFile::encodeName(server);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        ok = n > 0;
        done += n;
    }
    ::close(fd);
    return ok;
}

void TestGuardSockets::deliveriesKeepTheOrderOfConnections_data()
{
    QTest::addColumn<bool>("nestedLoop"); // the receiver runs an event loop of its own meanwhile
    QTest::newRow("busy primary") << false;
    QTest::newRow("receiver spins a nested loop") << true;
}

void TestGuardSockets::deliveriesKeepTheOrderOfConnections()
{
    QFETCH(bool, nestedLoop);
    // Starts that each ended before the next began, all while the primary
    // was busy and read nothing: links reach the receiver in that order, one
    // receiver call at a time.
    QList<uint> order;
    int depth = 0;
    bool overlapped = false;
    bool waited = false;
    const auto c = connect(app, &SingleApplication::receivedMessage, this, [&](uint id, const QByteArray &) {
        overlapped = overlapped || depth > 0;
        ++depth;
        if (nestedLoop && order.isEmpty() && !std::exchange(waited, true))
            QTest::qWait(300);
        order << id; // what the receiver does with a link, after the wait
        --depth;
    });
    const auto drop = qScopeGuard([c] { QObject::disconnect(c); });
    received.clear();
    const QList<uint> ids{31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
    for (uint id : ids)
        QVERIFY(rawSend(server,
                        guard::encodeHandshake(key, guard::ConnectionKind::Deliver, id) + "velmora://order/"
                            + QByteArray::number(id)));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), ids.size(), 30000);
    QVERIFY(!overlapped);
    // Boundaries are not kept: one link may come in pieces, never out of order.
    QList<uint> firsts;
    for (uint id : qAsConst(order))
        if (firsts.isEmpty() || firsts.last() != id)
            firsts << id;
    QCOMPARE(firsts, ids);
    for (uint id : ids)
        QCOMPARE(received.value(id), "velmora://order/" + QByteArray::number(id));
}

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("guard-sockets-") + QUuid::createUuid().toString(QUuid::Id128));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora guard tests"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("probe.example"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QString key;
    int rc;
    {
        SingleApplication app(argc, argv, true, SingleApplication::PerUser, 1000);
        key = guardKeyOfThisProcess();
        TestGuardSockets tc(&app);
        rc = QTest::qExec(&tc, argc, argv);
    }
    // The lock and block files stay by design; a test run removes its own.
    for (const char *suffix : {".lock", ".block"})
        QFile::remove(guard::privateDirectory() + QLatin1Char('/') + key + QLatin1String(suffix));
    return rc;
}

#include "tst_guardsockets.moc"
