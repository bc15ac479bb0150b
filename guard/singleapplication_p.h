#pragma once
#include "guardblock.h"
#include "guardplatform.h"
#include "guardprotocol.h"
#include "singleapplication.h"

#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QString>

#include <vector>

class QLocalServer;
class QLocalSocket;

Q_DECLARE_LOGGING_CATEGORY(lcGuard)

// The guard's state and its local-socket handling. GUI thread only.
class SingleApplicationPrivate : public QObject {
    Q_OBJECT
public:
    explicit SingleApplicationPrivate(SingleApplication *q);
    // Teardown: a primary marks the block free under the block's lock.
    ~SingleApplicationPrivate() override;

    SingleApplication *q_ptr;
    // The block, its lock and the primary's claim; see InstanceStore.
    guard::InstanceStore *store = nullptr;
    QLocalSocket *socket = nullptr; // to the primary; created on first use
    QLocalServer *server = nullptr; // only in the primary
    quint32 instanceId = 0;
    QString guardKey; // also names the block, its lock and the local server
    SingleApplication::GuardOptions options;
    QMap<QLocalSocket *, guard::PeerState> peers;
    // Accepted connections in the order they came, with what each has sent
    // and not yet been delivered; kept past a disconnection until delivered.
    struct Arrival {
        QLocalSocket *socket; // null once gone
        quint32 instanceId = 0;
        QByteArray pending;
    };
    std::vector<Arrival> arrivals;
    bool delivering = false;
    bool deliverAgain = false;

    enum class Role { Primary, Secondary, Leaving };
    Role role = Role::Secondary;
    int timeoutMs = 1000;

    // The start-up decision runs before the application object exists, so
    // that a secondary can drop what only a primary needs (see .cpp). It is
    // evaluated in the base-class argument list and handed over by takeEarly().
    static int &decideEarly(int &argc, char **argv, bool secondariesAllowed, SingleApplication::GuardOptions options,
                            int timeoutMs);
    static SingleApplicationPrivate *takeEarly();
    // The rest, once the application object exists: listening, announcing.
    void finishStart(SingleApplication *q);

    QString deriveGuardKey(const QString &executablePath) const;
    static void jitterSleep();
    guard::InstanceBlock *block() const;

    // The block's record; the local server follows in startServer().
    void becomePrimary();
    void startServer();
    void becomeSecondary();
    // Connects to the primary (retrying for up to `timeoutMs`) and writes the
    // handshake once per connection.
    bool openPrimaryConnection(int timeoutMs, guard::ConnectionKind kind);
    // Logs the block's error, tears down and exits with code 1.
    [[noreturn]] static void abortGuard(SingleApplicationPrivate *d);
    // Waits until everything queued on `socket` is written or the time is up.
    static bool writeAll(QLocalSocket *socket, const QByteArray &data, int timeoutMs);

public slots:
    void slotConnectionEstablished();
    void slotDataAvailable(QLocalSocket *peer, uint instanceId);
    void slotClientConnectionClosed(QLocalSocket *peer, uint instanceId);

private:
    void readPeer(QLocalSocket *peer);
    void peerClosing(QLocalSocket *peer);
    void dropPeer(QLocalSocket *peer);
    Arrival *arrivalOf(QLocalSocket *peer);
    void deliverInOrder();
};
