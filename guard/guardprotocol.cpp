/*
 * Derives the key that copies of the program meet under, and writes and reads the handshake
 * carrying it. encodeHandshake() builds the frame a start sends; readHandshake() takes it apart
 * over as many calls as the bytes need, keeping its place in PeerState. Both sides must use the
 * same stream version, field order and CRC range.
 */
#include "guardprotocol.h"

#include "guardblock.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>

namespace guard {

QString deriveGuardKey(const KeyInputs &in)
{
    // The inputs run into one hash in this order. Copies that differ in the order or in an ignore
    // flag get different keys and do not find each other.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("SingleApplication", 17);
    hash.addData(in.applicationName.toUtf8());
    hash.addData(in.organizationName.toUtf8());
    hash.addData(in.organizationDomain.toUtf8());
    if (!in.ignoreVersion)
        hash.addData(in.applicationVersion.toUtf8());
    if (!in.ignorePath)
        hash.addData(in.executablePath.toLower().toUtf8());
    if (in.perUser)
        hash.addData(in.userName.toUtf8());
    // 32 hash bytes give 44 Base64 characters. A slash would split the file and socket paths built
    // from the key.
    return QString::fromLatin1(hash.result().toBase64()).replace(QLatin1Char('/'), QLatin1Char('_'));
}

QByteArray encodeHandshake(const QString &key, ConnectionKind kind, quint32 instanceId)
{
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        // The byte array is written with a 4-byte length before it, so a 44-character key gives 4
        // + 44 + 1 + 4 = 53 bytes.
        out << key.toLatin1() << qint8(kind) << instanceId;
    }
    const quint16 crc = crc16(body.constData(), body.size());
    QByteArray frame;
    {
        QDataStream out(&frame, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        // The prefix counts the CRC but not itself: 53 + 2 = 55, in a frame of 63 bytes.
        out << qint64(body.size() + 2);
        out.writeRawData(body.constData(), body.size());
        out << crc;
    }
    return frame;
}

namespace {

bool validBody(const QByteArray &body, const QString &key, quint32 *instanceId, qint8 *kind)
{
    // The key's own length must account for the whole body, so a forged
    // length can neither make the decoder allocate nor leave bytes unchecked.
    QDataStream peek(body);
    peek.setVersion(kStreamVersion);
    // QDataStream writes a null byte array as length 0xffffffff, which is no key. For a body of 55
    // bytes only 44 passes.
    quint32 keyLength = 0;
    peek >> keyLength;
    if (peek.status() != QDataStream::Ok || keyLength == 0xffffffffu
        || qint64(keyLength) + kMinBodyLength != body.size())
        return false;

    QDataStream in(body);
    in.setVersion(kStreamVersion);
    QByteArray keyBytes;
    qint8 k = 0;
    quint32 id = 0;
    quint16 crc = 0;
    in >> keyBytes >> k >> id >> crc;
    if (in.status() != QDataStream::Ok)
        return false;
    // The last two bytes are the CRC itself and stay out of the sum.
    if (crc != crc16(body.constData(), body.size() - 2))
        return false;
    // Up to the first NUL, as the key was always compared.
    if (QString::fromLatin1(keyBytes.constData()) != key)
        return false;
    *instanceId = id;
    *kind = k;
    return true;
}

} // namespace

PeerStep readHandshake(PeerState &state, QIODevice &device, const QString &key, qint8 *kind)
{
    // The stages follow each other without returning, so one call can finish a handshake that has
    // fully arrived.
    if (state.stage == AwaitLength) {
        if (device.bytesAvailable() < 8)
            return PeerStep::Waiting;
        QDataStream in(device.read(8));
        in.setVersion(kStreamVersion);
        qint64 length = 0;
        in >> length;
        if (length < kMinBodyLength || length > kMaxBodyLength)
            return PeerStep::Rejected;
        // The prefix is now consumed, so its value has to survive in the state until the body is
        // there.
        state.bodyLength = length;
        state.stage = AwaitBody;
    }
    if (state.stage == AwaitBody) {
        if (device.bytesAvailable() < state.bodyLength)
            return PeerStep::Waiting;
        const QByteArray body = device.read(state.bodyLength);
        quint32 id = 0;
        qint8 k = 0;
        if (body.size() != state.bodyLength || !validBody(body, key, &id, &k))
            return PeerStep::Rejected;
        state.instanceId = id;
        state.stage = Established;
        if (kind)
            *kind = k;
        return PeerStep::Accepted;
    }
    return PeerStep::Waiting;
}

} // namespace guard
