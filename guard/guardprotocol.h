#pragma once
// The guard key and the handshake that opens every connection to the primary.
// Pure functions: the primary's socket handling and the unit tests share them.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QIODevice;

namespace guard {

enum class ConnectionKind : qint8 {
    AnnounceNew = 1, // a start that may not stay
    AnnounceSecondary = 2, // a new secondary, when it is asked to announce itself
    Deliver = 3, // sendToPrimary
};

// What the key is derived from; `userName` only counts with `perUser`.
struct KeyInputs {
    QString applicationName;
    QString organizationName;
    QString organizationDomain;
    QString applicationVersion;
    QString executablePath;
    QString userName;
    bool perUser = true;
    bool ignoreVersion = false;
    bool ignorePath = false;
};

// Base64 of a SHA-256 over the inputs, "/" replaced by "_": 44 characters,
// usable both as a shared-memory key and as a local-socket name.
QString deriveGuardKey(const KeyInputs &inputs);

// Data stream version of every integer in the handshake (big-endian).
constexpr int kStreamVersion = 17; // QDataStream::Qt_5_6

// The body is N + 11 bytes for an N-byte key; anything outside these bounds
// cannot be a handshake and is refused before a byte of it is awaited.
constexpr qint64 kMinBodyLength = 11;
constexpr qint64 kMaxBodyLength = 4096;

// 8-byte length prefix, then key, kind, instance id and CRC.
QByteArray encodeHandshake(const QString &key, ConnectionKind kind, quint32 instanceId);

enum PeerStage : quint8 { AwaitLength = 0, AwaitBody = 1, Established = 2 };

// The primary's view of one accepted connection.
struct PeerState {
    qint64 bodyLength = 0;
    quint32 instanceId = 0;
    quint8 stage = AwaitLength;
};

enum class PeerStep {
    Waiting, // not enough bytes yet (or already established: nothing read)
    Rejected, // not a handshake for this key: close the connection
    Accepted, // handshake complete; what follows on the device is message data
};

// Reads as much of the handshake as `device` has ready. Bytes are taken from
// the device only once a whole prefix or a whole body is there, so a partial
// handshake stays on the device; after Accepted the message bytes are left
// unread. `kind` receives the announced connection kind on Accepted.
PeerStep readHandshake(PeerState &state, QIODevice &device, const QString &key, qint8 *kind);

} // namespace guard
