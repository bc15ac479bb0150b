// The primary's per-connection reader: arbitrary bytes arrive in chunks (sizes
// chosen by the input) and go through guard::readHandshake, then message
// delivery, as the primary's socket handlers do. Checked against a decoder of
// the handshake written here from the byte layout:
// - Accepted exactly when the bytes begin with a valid handshake for the key;
// - nothing is delivered before Accepted, or after a rejection;
// - what is delivered is exactly the bytes behind the handshake, in order.
#include "guardprotocol.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString &fuzzKey()
{
    static const QString key = [] {
        guard::KeyInputs in;
        in.applicationName = QStringLiteral("Velmora");
        in.organizationName = QStringLiteral("Nimbrel ltd");
        in.organizationDomain = QStringLiteral("velmora.example");
        in.applicationVersion = QStringLiteral("4.4.181");
        in.executablePath = QStringLiteral("/opt/velmora/velmora");
        in.userName = QStringLiteral("fuzz");
        return guard::deriveGuardKey(in);
    }();
    return key;
}

void fail(const char *what)
{
    std::fprintf(stderr, "handshake invariant broken: %s\n", what);
    std::abort();
}

quint64 be(const QByteArray &b, int at, int n)
{
    quint64 v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}

// Length of the valid handshake at the start of `s` for `key`, or -1.
int validHandshakeLength(const QByteArray &s, const QString &key, qint8 *kind, quint32 *id)
{
    if (s.size() < 8)
        return -1;
    const qint64 len = qint64(be(s, 0, 8));
    if (len < guard::kMinBodyLength || len > guard::kMaxBodyLength || s.size() < 8 + len)
        return -1;
    const QByteArray body = s.mid(8, int(len));
    const quint32 n = quint32(be(body, 0, 4));
    if (qint64(n) + 11 != len)
        return -1;
    const QByteArray keyBytes = body.mid(4, int(n));
    const int nul = keyBytes.indexOf('\0');
    if (QString::fromLatin1(nul < 0 ? keyBytes : keyBytes.left(nul)) != key)
        return -1;
    const quint16 crc = quint16(be(body, int(len) - 2, 2));
    if (crc != qChecksum(body.constData(), uint(len - 2)))
        return -1;
    *kind = qint8(body.at(4 + int(n)));
    *id = quint32(be(body, 5 + int(n), 4));
    return int(8 + len);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    const QString &key = fuzzKey();
    // First byte: chunking. 0 = everything at once; otherwise chunk sizes from
    // a small generator seeded by it, between 1 and the byte's value.
    const quint8 chunking = data[0];
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), int(size - 1));

    qint8 wantKind = 0;
    quint32 wantId = 0;
    const int hsLength = validHandshakeLength(stream, key, &wantKind, &wantId);

    QByteArray wire;
    QBuffer device(&wire);
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    guard::PeerState state;
    QByteArray delivered;
    bool accepted = false, rejected = false;
    int fed = 0;
    quint32 seed = chunking;
    while (fed < stream.size() && !rejected) {
        int n = stream.size() - fed;
        if (chunking != 0) {
            seed = seed * 1103515245u + 12345u;
            n = qMin(n, 1 + int((seed >> 16) % chunking));
        }
        wire.append(stream.constData() + fed, n);
        fed += n;

        // One ready-read notification of the primary.
        if (state.stage == guard::Established) {
            delivered += device.readAll();
            continue;
        }
        qint8 kind = -1;
        const guard::PeerStep step = guard::readHandshake(state, device, key, &kind);
        if (step == guard::PeerStep::Rejected) {
            rejected = true;
        } else if (step == guard::PeerStep::Accepted) {
            if (accepted)
                fail("accepted twice");
            accepted = true;
            if (hsLength < 0)
                fail("accepted bytes that hold no valid handshake");
            if (fed < hsLength)
                fail("accepted before the handshake was complete");
            if (device.pos() != hsLength)
                fail("accepting consumed other than the handshake's bytes");
            if (kind != wantKind || state.instanceId != wantId || state.stage != guard::Established)
                fail("accepted with the wrong kind, id or stage");
            delivered += device.readAll();
        } else {
            if (state.stage == guard::Established)
                fail("waiting in the established stage after a single call");
            if (!delivered.isEmpty())
                fail("delivered before accepting");
        }
    }
    // Closing: an established connection delivers what is left, others nothing.
    if (accepted && !rejected)
        delivered += device.readAll();

    if (hsLength >= 0) {
        if (!accepted || rejected)
            fail("a valid handshake was not accepted");
        if (delivered != stream.mid(hsLength))
            fail("delivered bytes differ from those behind the handshake");
    } else {
        if (accepted)
            fail("accepted without a valid handshake");
        if (!delivered.isEmpty())
            fail("delivered without a valid handshake");
    }
    // A well-formed handshake for this key is what the encoder makes.
    if (hsLength == 55 + 8) {
        if (guard::encodeHandshake(key, guard::ConnectionKind(wantKind), wantId) != stream.left(hsLength))
            fail("encoder disagrees with an accepted handshake");
    }
    return 0;
}
