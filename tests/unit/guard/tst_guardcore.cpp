// The guard's pure pieces: key, shared block, CRC, handshake codec and the
// primary's per-connection reader.
#include "guardblock.h"
#include "guardplatform.h"
#include "guardprotocol.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace guard;

namespace {

// SHA-256 + Base64 by openssl, outside our code.
QByteArray externalBase64Sha256(const QByteArray &input)
{
    // The shell pipeline makes the expected value independent of the guard's own hashing. If
    // either tool is absent the output is not a 44-character digest, which the callers notice as a
    // failed size check or as a search that finds no slash.
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("openssl dgst -sha256 -binary | base64")});
    if (!p.waitForStarted())
        return {};
    p.write(input);
    // openssl prints its digest only at end of input, so the write channel has to be closed before
    // waiting; otherwise waitForFinished() would sit until its timeout.
    p.closeWriteChannel();
    p.waitForFinished();
    // base64 ends its line with a newline, which is not part of the key and is trimmed here.
    return p.readAllStandardOutput().trimmed();
}

// Bitwise CRC-16/X-25 (ISO 3309), independent of qChecksum.
quint16 referenceCrc(const QByteArray &data)
{
    // Bits are taken lowest first, so the polynomial 0x1021 appears reversed as 0x8408. The
    // register starts at all ones and is complemented at the end.
    quint16 crc = 0xffff;
    for (char c : data) {
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise be
        // sign-extended to 0xFFC3 and disturb the upper half of the register.
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0x8408) : quint16(crc >> 1);
    }
    return quint16(~crc);
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, 0);
    qToBigEndian(v, b.data());
    return b;
}
// Signed, because the length prefix is tested with a negative value too: be64(-1) gives eight 0xFF
// bytes.
QByteArray be64(qint64 v)
{
    QByteArray b(8, 0);
    qToBigEndian(v, b.data());
    return b;
}
QByteArray be16(quint16 v)
{
    QByteArray b(2, 0);
    qToBigEndian(v, b.data());
    return b;
}

// The handshake assembled field by field from the wire layout.
QByteArray tableHandshake(const QByteArray &keyBytes, qint8 kind, quint32 id, int crcDelta = 0)
{
    // Key length, key, kind and id. With the 44-byte kKey that is 4 + 44 + 1 + 4 = 53 bytes.
    QByteArray body = be32(quint32(keyBytes.size())) + keyBytes + QByteArray(1, char(kind)) + be32(id);
    // The right-hand side is computed before the append, so the CRC covers the 53 bytes and not
    // itself. A nonzero crcDelta yields a frame that is correct except for its checksum.
    body += be16(quint16(referenceCrc(body) + crcDelta));
    // The prefix counts the two CRC bytes but not itself, and the CRC does not cover it: body 53 +
    // 2 = 55, whole frame 8 + 55 = 63.
    return be64(body.size()) + body;
}

// 44 characters, the length of a real derived key, so the sizes and offsets worked out in the
// tests below depend on it.
const QByteArray kKey = "q0Kx+3bT9r_Zy1mWc7aP4uLd8sVnE2hJ6fGiOoRtYk==";

// A sequential device that hands out exactly what was appended so far, so
// chunk boundaries are those of the test, not of a socket.
class FeedDevice : public QIODevice {
public:
    // The device is opened here because QIODevice refuses reads on a closed device. It is
    // buffered, so QIODevice may take more out of readData() than its caller asked for.
    FeedDevice() { open(QIODevice::ReadOnly); }
    void append(const QByteArray &bytes) { pending += bytes; }
    bool isSequential() const override { return true; }
    // Bytes may already have moved from pending into QIODevice's own buffer. Counting only pending
    // would hide them from a reader that checks how much has arrived.
    qint64 bytesAvailable() const override { return pending.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        // With nothing pending this is 0, which means "no data yet" on a sequential device; -1
        // would signal an error or the end of the stream, and a partly fed handshake must look
        // merely incomplete.
        const qint64 n = qMin<qint64>(max, pending.size());
        if (n > 0)
            std::memcpy(data, pending.constData(), size_t(n));
        // Bytes handed out are dropped at once, after the copy, so whatever the reader does not
        // consume is exactly what a later readAll() returns.
        pending.remove(0, int(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray pending;
};

} // namespace

// Qt Test runs each function once per row of its _data partner, and QFETCH picks the columns by
// name. Expected values are built without the guard's code: digests by openssl, checksums by
// referenceCrc() and frames by tableHandshake().
class TestGuardCore : public QObject {
    Q_OBJECT
private slots:
    void keyMatchesExternalDigest_data();
    void keyMatchesExternalDigest();
    void keyReplacesSlash();

    void crcCheckValue();
    void blockResetAndConsistency();
    void blockRecordsPrimaryAndSecondaries();

    void handshakeBytes_data();
    void handshakeBytes();

    void reader_data();
    void reader();

    void privateDirectory_data();
    void privateDirectory();
};

// Each row spells out the digest input: the literal SingleApplication, then application,
// organisation, domain, version, path and user, joined without separators. The later rows change
// or drop one part of the first, so a failing row points at the input that was handled wrongly.
void TestGuardCore::keyMatchesExternalDigest_data()
{
    QTest::addColumn<QString>("app");
    QTest::addColumn<QString>("org");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("perUser");
    QTest::addColumn<bool>("ignoreVersion");
    QTest::addColumn<bool>("ignorePath");
    // What the digest must be fed, written out by hand.
    QTest::addColumn<QByteArray>("fed");

    const QString app = "Velmora", org = "Nimbrel ltd", dom = "velmora.example", ver = "4.4.181";
    const QString path = "/Opt/Velmora/Velmora";
    QTest::newRow("all inputs, path lower-cased")
        << app << org << dom << ver << path << "alice" << true << false << false
        << QByteArray("SingleApplicationVelmoraNimbrel ltdvelmora.example4.4.181/opt/velmora/velmoraalice");
    QTest::newRow("other user")
        << app << org << dom << ver << path << "bob" << true << false << false
        << QByteArray("SingleApplicationVelmoraNimbrel ltdvelmora.example4.4.181/opt/velmora/velmorabob");
    QTest::newRow("not per user: name left out")
        << app << org << dom << ver << path << "alice" << false << false << false
        << QByteArray("SingleApplicationVelmoraNimbrel ltdvelmora.example4.4.181/opt/velmora/velmora");
    QTest::newRow("ignore version")
        << app << org << dom << ver << path << "alice" << true << true << false
        << QByteArray("SingleApplicationVelmoraNimbrel ltdvelmora.example/opt/velmora/velmoraalice");
    QTest::newRow("ignore path") << app << org << dom << ver << path << "alice" << true << false << true
                                 << QByteArray("SingleApplicationVelmoraNimbrel ltdvelmora.example4.4.181alice");
    // Lower-casing must work on characters, not ASCII bytes: Ü (C3 9C) in the path becomes ü (C3
    // BC), while the capital V of the application name stays. When editing the literal, mind that
    // a hex escape swallows following hex digits; it works here because l and r are not hex
    // digits.
    QTest::newRow("non-ASCII, UTF-8")
        << QString::fromUtf8("Vélmora") << org << dom << ver << QString::fromUtf8("/home/JÜRGEN/v")
        << QString::fromUtf8("jürgen") << true << false << false
        << QByteArray(
               "SingleApplicationV\xc3\xa9lmoraNimbrel ltdvelmora.example4.4.181/home/j\xc3\xbcrgen/vj\xc3\xbcrgen");
}

void TestGuardCore::keyMatchesExternalDigest()
{
    QFETCH(QString, app);
    QFETCH(QString, org);
    QFETCH(QString, domain);
    QFETCH(QString, version);
    QFETCH(QString, path);
    QFETCH(QString, user);
    QFETCH(bool, perUser);
    QFETCH(bool, ignoreVersion);
    QFETCH(bool, ignorePath);
    QFETCH(QByteArray, fed);

    const QByteArray external = externalBase64Sha256(fed);
    // A SHA-256 digest has 32 bytes, which Base64 turns into 11 groups of 4 characters, 44 in all.
    // Checking this first tells a failing external tool apart from a wrong key.
    QCOMPARE(external.size(), 44);
    const QString expected = QString::fromLatin1(external).replace('/', '_');

    KeyInputs in{app, org, domain, version, path, user, perUser, ignoreVersion, ignorePath};
    const QString key = deriveGuardKey(in);
    QCOMPARE(key, expected);
    QCOMPARE(key.size(), 44);
    // The key becomes the last part of a socket path (see privateDirectory()), where a slash would
    // name a subdirectory.
    QVERIFY(!key.contains('/'));
}

void TestGuardCore::keyReplacesSlash()
{
    // Find a user name whose digest has a "/" in its Base64 form (about every
    // second one does) and check it is replaced, "+" and "=" kept.
    for (int i = 0; i < 64; ++i) {
        const QString user = QStringLiteral("user%1").arg(i);
        // The path is fed as /p although the inputs below say /P, since the derivation lower-cases
        // it.
        const QByteArray raw = externalBase64Sha256("SingleApplicationAOD1/p" + user.toUtf8());
        if (!raw.contains('/'))
            continue;
        KeyInputs in{"A", "O", "D", "1", "/P", user, true, false, false};
        QByteArray expected = raw;
        expected.replace('/', '_');
        QCOMPARE(deriveGuardKey(in).toLatin1(), expected);
        return;
    }
    // Reached also when the external tool gives no output, as an empty digest contains no slash.
    QFAIL("no digest with a slash among 64 names");
}

void TestGuardCore::crcCheckValue()
{
    QCOMPARE(crc16("123456789", 9), quint16(0x906E));
    // The reference is checked against the same published value, because the block and handshake
    // tests take their expected checksums from it.
    QCOMPARE(referenceCrc("123456789"), quint16(0x906E));
}

void TestGuardCore::blockResetAndConsistency()
{
    InstanceBlock b;
    // Garbage rather than zeros, so that a field resetBlock() forgets to set shows up as 0xAB
    // bytes.
    std::memset(&b, 0xAB, sizeof b);
    QVERIFY(!isConsistent(b));
    resetBlock(b);
    QCOMPARE(b.primaryRunning, quint8(0));
    QCOMPARE(b.secondaryCount, 0u);
    QCOMPARE(b.primaryProcessId, qint64(-1));
    QCOMPARE(b.primaryUserName[0], '\0');
    QCOMPARE(quint8(b.primaryUserName[1]), quint8(0xAB)); // the rest of the name is left
    QVERIFY(isConsistent(b));
    // The checksum sits at offset 144 and covers bytes 0 to 143. This pins the layout, which
    // separate processes sharing the block must agree on.
    QCOMPARE(b.checksum, referenceCrc(QByteArray(reinterpret_cast<const char *>(&b), 144)));

    // Every byte before the checksum is covered; the padding after it is not.
    auto *bytes = reinterpret_cast<unsigned char *>(&b);
    // One bit is flipped in each byte and flipped back, so each byte is judged alone. Bytes 0 to
    // 143 must break consistency and those from 146 on must not; 144 and 145 are the checksum
    // itself and are skipped.
    for (int i = 0; i < int(sizeof b); ++i) {
        if (i == 144 || i == 145)
            continue;
        bytes[i] ^= 0x01;
        QVERIFY2(isConsistent(b) == (i >= 146), qPrintable(QString("byte %1").arg(i)));
        bytes[i] ^= 0x01;
    }
}

void TestGuardCore::blockRecordsPrimaryAndSecondaries()
{
    InstanceBlock b;
    std::memset(&b, 0, sizeof b);
    resetBlock(b);

    const QByteArray longName(200, 'n');
    markPrimary(b, 4242, longName);
    QVERIFY(isConsistent(b));
    QCOMPARE(b.primaryRunning, quint8(1));
    QCOMPARE(b.primaryProcessId, qint64(4242));
    // The 200-byte name is cut to 127 so that a terminating zero still fits; without that zero
    // this conversion would read on past the field.
    QCOMPARE(QByteArray(b.primaryUserName), longName.left(127));

    QCOMPARE(addSecondary(b), 1u);
    QCOMPARE(addSecondary(b), 2u);
    QVERIFY(isConsistent(b));

    // Freeing clears the primary's fields but leaves secondaryCount at 2, which is why the next
    // secondary gets 3 below.
    markFree(b);
    QVERIFY(isConsistent(b));
    QCOMPARE(b.primaryRunning, quint8(0));
    QCOMPARE(b.primaryProcessId, qint64(-1));
    QCOMPARE(b.primaryUserName[0], '\0');
    QCOMPARE(addSecondary(b), 3u); // numbers are never reused while the block lives
}

void TestGuardCore::handshakeBytes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint32>("id");
    QTest::newRow("deliver from 1") << 3 << 1u;
    QTest::newRow("announce new, id 0") << 1 << 0u;
    // An id with its top bit set, and four different bytes, shows up both a signed conversion and
    // a wrong byte order: it must go out as DE AD BE EF.
    QTest::newRow("announce secondary, high id") << 2 << 0xDEADBEEFu;
}

void TestGuardCore::handshakeBytes()
{
    QFETCH(int, kind);
    QFETCH(quint32, id);
    const QByteArray frame = encodeHandshake(QString::fromLatin1(kKey), ConnectionKind(kind), id);
    QCOMPARE(frame.size(), 63);
    QCOMPARE(frame, tableHandshake(kKey, qint8(kind), id));
}

// The frames come from tableHandshake(), so the reader is tested apart from encodeHandshake(). A
// row with neither rejected nor accepted set expects the reader to be still waiting.
void TestGuardCore::reader_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("left"); // message bytes left on the device

    const QByteArray hs = tableHandshake(kKey, 3, 7);
    const QByteArray msg = "velmora://open?x=1";

    QTest::newRow("whole") << QList<QByteArray>{hs} << false << true << 7u << 3 << QByteArray();
    QTest::newRow("with message in the same write") << QList<QByteArray>{hs + msg} << false << true << 7u << 3 << msg;
    // The first call sees only the 8-byte length and must neither accept nor reject; the second
    // finds the whole body with the message right behind it.
    QTest::newRow("prefix, then body and message")
        << QList<QByteArray>{hs.left(8), hs.mid(8) + msg} << false << true << 7u << 3 << msg;
    QList<QByteArray> bytes;
    for (char c : hs + msg)
        bytes << QByteArray(1, c);
    // 63 handshake bytes and 18 message bytes make 81 calls. Acceptance is due on the 63rd, and
    // the other 18 must neither accept again nor take message bytes.
    QTest::newRow("one byte at a time") << bytes << false << true << 7u << 3 << msg;
    QTest::newRow("announce new") << QList<QByteArray>{tableHandshake(kKey, 1, 0)} << false << true << 0u << 1
                                  << QByteArray();

    QByteArray changedKey = hs + msg;
    // Skips the 8-byte prefix and the 4-byte key length to reach key byte 20, turning '4' (0x34)
    // into 0x14. The stored CRC is left as it was, so it no longer fits the body.
    changedKey[8 + 4 + 20] = changedKey[8 + 4 + 20] ^ 0x20;
    QTest::newRow("one key byte changed") << QList<QByteArray>{changedKey} << true << false << 0u << 0 << QByteArray();
    QByteArray other = kKey;
    other[0] = 'Z';
    // The CRC is computed over the altered key and fits, so only the comparison with the reader's
    // own key can reject this frame.
    QTest::newRow("another instance's key, valid CRC")
        << QList<QByteArray>{tableHandshake(other, 3, 7) + msg} << true << false << 0u << 0 << QByteArray();
    QTest::newRow("wrong CRC") << QList<QByteArray>{tableHandshake(kKey, 3, 7, 1) + msg} << true << false << 0u << 0
                               << QByteArray();
    // Only the prefix is sent in this row and the next two, so the rejection has to come from the
    // length itself, without waiting for a body or reserving room for it.
    QTest::newRow("negative length, prefix alone")
        << QList<QByteArray>{be64(-1)} << true << false << 0u << 0 << QByteArray();
    QTest::newRow("huge length, prefix alone")
        << QList<QByteArray>{be64(qint64(1) << 40)} << true << false << 0u << 0 << QByteArray();
    QTest::newRow("just over the cap") << QList<QByteArray>{be64(4097)} << true << false << 0u << 0 << QByteArray();
    // Even with an empty key the fixed fields need 4 + 1 + 4 + 2 = 11 bytes, so a body of 10
    // cannot be valid.
    QTest::newRow("shorter than any body")
        << QList<QByteArray>{be64(10) + QByteArray(10, 0)} << true << false << 0u << 0 << QByteArray();
    // Length claims 55 bytes but the key length field runs past them.
    QByteArray truncated = hs;
    // Offset 8 is the key length field. 60 exceeds the whole 55-byte body, and a reader that
    // followed it would run into the message behind.
    qToBigEndian(quint32(60), truncated.data() + 8);
    QTest::newRow("key length past the body")
        << QList<QByteArray>{truncated + msg} << true << false << 0u << 0 << QByteArray();
    QTest::newRow("nothing sent") << QList<QByteArray>{} << false << false << 0u << 0 << QByteArray();
    // 40 bytes are the prefix and 32 of the 55 body bytes: the reader must keep waiting, not
    // reject.
    QTest::newRow("incomplete body") << QList<QByteArray>{hs.left(40)} << false << false << 0u << 0 << QByteArray();
}

void TestGuardCore::reader()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, rejected);
    QFETCH(bool, accepted);
    QFETCH(quint32, id);
    QFETCH(int, kind);
    QFETCH(QByteArray, left);

    FeedDevice dev;
    PeerState state;
    bool sawReject = false, sawAccept = false;
    qint8 gotKind = 0;
    for (const QByteArray &chunk : chunks) {
        dev.append(chunk);
        // One call per chunk on the same state, the way a connection is read as data arrives. The
        // loop goes on after acceptance, so the calls for later chunks are tested too.
        const PeerStep step = readHandshake(state, dev, QString::fromLatin1(kKey), &gotKind);
        if (step == PeerStep::Rejected) {
            sawReject = true;
            break;
        }
        if (step == PeerStep::Accepted) {
            QVERIFY2(!sawAccept, "accepted twice");
            sawAccept = true;
        }
    }
    QCOMPARE(sawReject, rejected);
    QCOMPARE(sawAccept, accepted);
    QCOMPARE(state.stage == Established, accepted);
    if (accepted) {
        QCOMPARE(state.instanceId, id);
        QCOMPARE(int(gotKind), kind);
        // The message must still be on the device, untouched, for whoever reads it after the
        // handshake.
        QCOMPARE(dev.readAll(), left);
    } else {
        // A peer that was not accepted must not leave an id behind, even if its frame carried one,
        // such as the 7 in the wrong-CRC row.
        QCOMPARE(state.instanceId, 0u);
    }
}

// The rows describe an order of preference: an unsuitable runtime directory leads to the one in
// home, but an unsuitable one in home leads to no directory at all. It is refused, not repaired.
void TestGuardCore::privateDirectory_data()
{
    QTest::addColumn<QString>("runtime"); // what XDG_RUNTIME_DIR names
    QTest::addColumn<QString>("home"); // what is at ~/.velmora-instances beforehand
    QTest::addColumn<QString>("used"); // "runtime", "home" or "" (none)
    QTest::newRow("private runtime directory") << "private"
                                               << "absent"
                                               << "runtime";
    QTest::newRow("runtime directory others may enter") << "open"
                                                        << "absent"
                                                        << "home";
    QTest::newRow("runtime directory behind a link") << "link"
                                                     << "absent"
                                                     << "home";
    QTest::newRow("runtime directory of another user") << "other"
                                                       << "absent"
                                                       << "home";
    QTest::newRow("no runtime directory: made in home") << "unset"
                                                        << "absent"
                                                        << "home";
    QTest::newRow("home directory left private") << "unset"
                                                 << "private"
                                                 << "home";
    QTest::newRow("home directory others may enter") << "unset"
                                                     << "open"
                                                     << "";
    QTest::newRow("home directory behind a link") << "unset"
                                                  << "link"
                                                  << "";
    QTest::newRow("a long runtime path: a shorter socket name") << "long"
                                                                << "absent"
                                                                << "runtime";
}

void TestGuardCore::privateDirectory()
{
    QFETCH(QString, runtime);
    QFETCH(QString, home);
    QFETCH(QString, used);
    // Only root may chown a directory to another user, so elsewhere this row is skipped instead of
    // failing.
    if (runtime == "other" && ::geteuid() != 0)
        QSKIP("giving a directory to another user needs root");

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString homeDir = root.path() + "/home", privateDir = root.path() + "/private";
    QVERIFY(QDir().mkpath(homeDir) && QDir().mkpath(privateDir));
    // The link rows point at this directory. Its own mode and owner are acceptable, so being
    // reached through a link is the only reason to refuse it.
    QCOMPARE(::chmod(QFile::encodeName(privateDir).constData(), 0700), 0);
    // mkpath() creates directories subject to the umask; setting the mode explicitly makes the
    // rows independent of the environment.
    auto chmodTo = [](const QString &path, int mode) { return ::chmod(QFile::encodeName(path).constData(), mode); };

    QString runtimeDir;
    if (runtime == "private" || runtime == "other") {
        runtimeDir = root.path() + "/run";
        QVERIFY(QDir().mkpath(runtimeDir));
        QCOMPARE(chmodTo(runtimeDir, 0700), 0);
        if (runtime == "other")
            QCOMPARE(::chown(QFile::encodeName(runtimeDir).constData(), 65534, 65534), 0);
    } else if (runtime == "open") {
        runtimeDir = root.path() + "/run";
        QVERIFY(QDir().mkpath(runtimeDir));
        QCOMPARE(chmodTo(runtimeDir, 0755), 0);
    } else if (runtime == "link") {
        runtimeDir = root.path() + "/run";
        QVERIFY(QFile::link(privateDir, runtimeDir));
    } else if (runtime == "long") {
        // Root, slash and filler add up to 75: a root of 30 characters gets 44 letters. With the
        // full key the socket path would be 75 + 1 + 44 = 120 bytes, over Linux's 108-byte limit;
        // with 24 key characters it is 100. The root must stay shorter than 74 characters for this
        // to work.
        runtimeDir = root.path() + "/" + QString(74 - root.path().size(), QLatin1Char('r')); // 75 bytes
        QVERIFY(QDir().mkpath(runtimeDir));
        QCOMPARE(chmodTo(runtimeDir, 0700), 0);
    }
    const QString homePlace = homeDir + "/.velmora-instances";
    if (home == "private" || home == "open") {
        QVERIFY(QDir().mkpath(homePlace));
        QCOMPARE(chmodTo(homePlace, home == "private" ? 0700 : 0755), 0);
    } else if (home == "link") {
        QVERIFY(QFile::link(privateDir, homePlace));
    }

    const QByteArray oldHome = qgetenv("HOME"), oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    // qgetenv() returns an empty array both for an unset and for an empty variable, so the
    // difference is recorded separately for the restore.
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    // A failing QCOMPARE returns from the function at once; the scope guard still puts the
    // environment back, so the next rows do not inherit this one's directories.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        if (hadRuntime)
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    });
    qputenv("HOME", QFile::encodeName(homeDir));
    if (runtimeDir.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));

    QString error;
    const QString dir = guard::privateDirectory(&error);
    const QString expected = used == "runtime" ? runtimeDir : used == "home" ? homePlace : QString();
    QCOMPARE(dir, expected);
    // An error is reported exactly when no directory was found. Passing over the runtime directory
    // and settling on home counts as success and leaves the text empty.
    QCOMPARE(error.isEmpty(), !dir.isEmpty());
    if (used == "home") {
        struct stat st {};
        // lstat() looks at the entry itself, so a link in its place would not pass on its target's
        // mode. The mask 07777 includes the set-id and sticky bits, which must be clear as well.
        QCOMPARE(::lstat(QFile::encodeName(homePlace).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0700);
    }

    // The local server's name is a path there that fits a socket address.
    const QString key = QStringLiteral("q0Kx+3bT9r_Zy1mWc7aP4uLd8sVnE2hJ6fGiOoRtYk==");
    const QString name = guard::localServerName(key);
    // Without a private directory there must be no name either, so that no caller ends up
    // listening somewhere else.
    if (dir.isEmpty()) {
        QVERIFY(name.isEmpty());
        return;
    }
    QVERIFY(name.startsWith(dir + "/"));
    // Strictly smaller, which leaves room for the terminating zero. The size is taken from the
    // encoded name, as the limit is in bytes, not characters.
    QVERIFY(size_t(QFile::encodeName(name).size()) < sizeof(sockaddr_un::sun_path));
    QCOMPARE(name.mid(dir.size() + 1), runtime == "long" ? key.left(24) : key);
}

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestGuardCore)
#include "tst_guardcore.moc"
