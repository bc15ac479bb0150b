#include "singleapplication_p.h"

#include "guardplatform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <utility>

Q_LOGGING_CATEGORY(lcGuard, "velmora.guard")

bool SingleApplicationPrivate::writeAll(QLocalSocket *socket, const QByteArray &data, int timeoutMs)
{
    if (!data.isEmpty() && socket->write(data) != data.size())
        return false;
    QDeadlineTimer deadline(qMax(0, timeoutMs));
    while (socket->bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket->waitForBytesWritten(int(deadline.remainingTime())))
            return socket->bytesToWrite() == 0;
    }
    return true;
}

SingleApplicationPrivate::SingleApplicationPrivate(SingleApplication *q) : q_ptr(q) {}

SingleApplicationPrivate::~SingleApplicationPrivate()
{
    if (socket) {
        socket->close();
        delete socket;
        socket = nullptr;
    }
    if (store) {
        store->lock();
        if (server) {
            // Nothing reaches the application object any more: the derived
            // class is already gone when this runs.
            for (QLocalSocket *peer : peers.keys())
                peer->disconnect(this);
            server->disconnect(this);
            server->close();
            delete server;
            server = nullptr;
            // Only our own record: after a forced reset another process may
            // hold the block by now.
            guard::InstanceBlock *b = block();
            if (b && b->primaryRunning && b->primaryProcessId == QCoreApplication::applicationPid())
                guard::markFree(*b);
            store->releasePrimary();
        }
        store->unlock();
        delete store;
        store = nullptr;
    }
    peers.clear();
    guardKey.clear();
}

QString SingleApplicationPrivate::deriveGuardKey(const QString &executablePath) const
{
    guard::KeyInputs in;
    in.applicationName = QCoreApplication::applicationName();
    in.organizationName = QCoreApplication::organizationName();
    in.organizationDomain = QCoreApplication::organizationDomain();
    in.applicationVersion = QCoreApplication::applicationVersion();
    in.executablePath = executablePath;
    in.perUser = options.testFlag(SingleApplication::PerUser);
    in.ignoreVersion = options.testFlag(SingleApplication::IgnoreVersion);
    in.ignorePath = options.testFlag(SingleApplication::IgnorePath);
    if (in.perUser)
        in.userName = guard::currentUserName();
    return guard::deriveGuardKey(in);
}

void SingleApplicationPrivate::jitterSleep() { QThread::msleep(8 + QRandomGenerator::global()->bounded(10)); }

guard::InstanceBlock *SingleApplicationPrivate::block() const { return store->block(); }

void SingleApplicationPrivate::becomePrimary()
{
    guard::markPrimary(*block(), QCoreApplication::applicationPid(), guard::currentUserName().toUtf8());
    instanceId = 0;
}

void SingleApplicationPrivate::startServer()
{
    // Only ever a leftover of this user's own: nobody else can make it there.
    const QString name = store->serverName();
    QLocalServer::removeServer(name);
    server = new QLocalServer();
    server->setSocketOptions(options.testFlag(SingleApplication::PerUser) ? QLocalServer::UserAccessOption
                                                                          : QLocalServer::WorldAccessOption);
    if (!server->listen(name))
        qCCritical(lcGuard).noquote() << "guard: cannot listen for later instances at" << name << "("
                                      << server->errorString() << "); their links will not arrive";
    connect(server, &QLocalServer::newConnection, this, &SingleApplicationPrivate::slotConnectionEstablished);
}

void SingleApplicationPrivate::becomeSecondary() { instanceId = guard::addSecondary(*block()); }

bool SingleApplicationPrivate::openPrimaryConnection(int timeoutMs, guard::ConnectionKind kind)
{
    QElapsedTimer timer;
    timer.start();
    if (!socket)
        socket = new QLocalSocket();
    if (socket->state() == QLocalSocket::ConnectedState)
        return true;
    const QString name = store->serverName();

    // The first attempt goes at once; the pauses spread the retries of
    // starts that meet a busy or not yet listening primary.
    for (bool first = true;; first = false) {
        if (!first)
            jitterSleep();
        // A primary that has not listened yet leaves nothing there; what
        // is there and not ours gets nothing.
        if (socket->state() != QLocalSocket::ConnectingState && store->serverTrusted())
            socket->connectToServer(name, QIODevice::ReadWrite);
        if (socket->state() == QLocalSocket::ConnectingState)
            socket->waitForConnected(int(qMax<qint64>(0, timeoutMs - timer.elapsed())));
        if (socket->state() == QLocalSocket::ConnectedState)
            break;
        if (timer.elapsed() >= timeoutMs)
            return false;
    }

    const bool written = writeAll(socket, guard::encodeHandshake(guardKey, kind, instanceId),
                                  int(qMax<qint64>(0, timeoutMs - timer.elapsed())));
    socket->flush();
    return written;
}

void SingleApplicationPrivate::abortGuard(SingleApplicationPrivate *d)
{
    qCritical("SingleApplication: %d %s", d->store->error(), qUtf8Printable(d->store->errorString()));
    if (d->q_ptr)
        d->q_ptr->d_ptr = nullptr;
    delete d;
    std::exit(1);
}

void SingleApplicationPrivate::slotConnectionEstablished()
{
    QLocalSocket *peer = server->nextPendingConnection();
    if (!peer)
        return;
    peers.insert(peer, guard::PeerState{});
    arrivals.push_back(Arrival{peer, 0, QByteArray()});
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        readPeer(peer);
        deliverInOrder();
    });
    connect(peer, &QLocalSocket::aboutToClose, this, [this, peer] {
        peerClosing(peer);
        deliverInOrder();
    });
    connect(peer, &QLocalSocket::disconnected, this, [this, peer] {
        peerClosing(peer);
        peers.remove(peer);
        if (Arrival *a = arrivalOf(peer))
            a->socket = nullptr; // what it sent is still delivered, in its turn
        peer->deleteLater();
        deliverInOrder();
    });
    // Bytes that came with the connection itself.
    if (peer->bytesAvailable() > 0) {
        readPeer(peer);
        deliverInOrder();
    }
}

SingleApplicationPrivate::Arrival *SingleApplicationPrivate::arrivalOf(QLocalSocket *peer)
{
    for (Arrival &a : arrivals)
        if (a.socket == peer)
            return &a;
    return nullptr;
}

void SingleApplicationPrivate::readPeer(QLocalSocket *peer)
{
    auto it = peers.find(peer);
    if (it == peers.end())
        return;
    if (it->stage == guard::Established) {
        slotDataAvailable(peer, it->instanceId);
        return;
    }
    qint8 kind = 0;
    switch (guard::readHandshake(*it, *peer, guardKey, &kind)) {
    case guard::PeerStep::Waiting:
        return;
    case guard::PeerStep::Rejected:
        dropPeer(peer);
        return;
    case guard::PeerStep::Accepted:
        break;
    }
    const uint id = it->instanceId;
    if (Arrival *a = arrivalOf(peer))
        a->instanceId = id;
    if (kind == qint8(guard::ConnectionKind::AnnounceNew)
        || (kind == qint8(guard::ConnectionKind::AnnounceSecondary)
            && options.testFlag(SingleApplication::NotifyOnSecondary)))
        emit q_ptr->instanceStarted();
    if (peers.contains(peer) && peer->bytesAvailable() > 0)
        slotDataAvailable(peer, id);
}

void SingleApplicationPrivate::peerClosing(QLocalSocket *peer)
{
    auto it = peers.find(peer);
    if (it == peers.end())
        return;
    // A handshake completed by the last bytes before the peer hung up.
    if (it->stage != guard::Established && peer->bytesAvailable() > 0) {
        readPeer(peer);
        it = peers.find(peer);
        if (it == peers.end())
            return;
    }
    if (it->stage == guard::Established)
        slotClientConnectionClosed(peer, it->instanceId);
}

void SingleApplicationPrivate::dropPeer(QLocalSocket *peer)
{
    // Out of the map first: closing re-enters through the socket's signals.
    peers.remove(peer);
    if (Arrival *a = arrivalOf(peer)) {
        a->socket = nullptr;
        a->pending.clear();
    }
    peer->disconnect(this);
    peer->abort();
    peer->deleteLater();
}

// Takes what the peer has sent; deliverInOrder() hands it on.
void SingleApplicationPrivate::slotDataAvailable(QLocalSocket *peer, uint)
{
    Arrival *a = arrivalOf(peer);
    const QByteArray data = peer->readAll();
    if (a)
        a->pending += data;
}

void SingleApplicationPrivate::slotClientConnectionClosed(QLocalSocket *peer, uint id)
{
    if (peer->bytesAvailable() > 0)
        slotDataAvailable(peer, id);
}

// Later starts reach the primary in the order their connections were made
// (one that has ended was accepted before the next one connected), but
// their bytes are read whenever each socket's notification comes, and a
// receiver that runs an event loop of its own would see the next link
// before it has finished with this one. So deliveries go out one at a time,
// never from inside another, in the order of the connections; bytes an
// earlier connection has in the system but not read yet hold the later ones
// back until its own notification takes them (they are there: nothing waits
// for a start that may never send).
void SingleApplicationPrivate::deliverInOrder()
{
    if (delivering) {
        deliverAgain = true;
        return;
    }
    delivering = true;
    do {
        deliverAgain = false;
        for (size_t i = 0; i < arrivals.size(); ++i) {
            if (arrivals[i].socket && guard::unreadBytes(arrivals[i].socket->socketDescriptor()) > 0)
                break;
            if (arrivals[i].pending.isEmpty())
                continue;
            const QByteArray data = std::exchange(arrivals[i].pending, QByteArray());
            // May re-enter: new connections and bytes are only collected meanwhile.
            emit q_ptr->receivedMessage(arrivals[i].instanceId, data);
        }
        arrivals.erase(std::remove_if(arrivals.begin(), arrivals.end(),
                                      [](const Arrival &a) { return !a.socket && a.pending.isEmpty(); }),
                       arrivals.end());
    } while (deliverAgain);
    delivering = false;
}
