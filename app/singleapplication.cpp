#include "singleapplication.h"

#include "guardplatform.h"
#include "singleapplication_p.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSharedMemory>

#include <cstdlib>

namespace {
void unlockOrSay(QSharedMemory *memory, const char *text)
{
    if (!memory->unlock()) {
        qDebug("%s", text);
        qDebug("%s", qUtf8Printable(memory->errorString()));
    }
}
} // namespace

SingleApplication::SingleApplication(int &argc, char **argv, bool secondariesAllowed, GuardOptions options,
                                     int timeoutMs)
    : QApplication(argc, argv), d_ptr(new SingleApplicationPrivate(this))
{
    SingleApplicationPrivate *d = d_ptr;
    d->options = options;
    d->guardKey = d->deriveGuardKey();

    // Spreads copies that are started together.
    SingleApplicationPrivate::jitterSleep();

    // Even opening the block touches its semaphore: hold the start lock first.
    d->takeStartLock();
    d->memory = new QSharedMemory(d->guardKey);
    if (d->memory->create(int(sizeof(guard::InstanceBlock)))) {
        if (!d->memory->lock()) {
            qCritical("SingleApplication: Unable to lock memory block after create.");
            SingleApplicationPrivate::abortGuard(d);
        }
        guard::resetBlock(*d->block());
    } else if (d->memory->error() == QSharedMemory::AlreadyExists) {
        // A block of another size was not made by this program: never read
        // or write past its end.
        if (!d->memory->attach() || d->memory->size() < int(sizeof(guard::InstanceBlock))) {
            qCritical("SingleApplication: Unable to attach to shared memory block.");
            SingleApplicationPrivate::abortGuard(d);
        }
        if (!d->memory->lock()) {
            qCritical("SingleApplication: Unable to lock memory block after attach.");
            SingleApplicationPrivate::abortGuard(d);
        }
    } else {
        qCritical("SingleApplication: Unable to create block.");
        SingleApplicationPrivate::abortGuard(d);
    }

    // A starter killed between a write and its checksum leaves the block
    // inconsistent; wait a while for it to be repaired, then reset it.
    QElapsedTimer timer;
    timer.start();
    while (!guard::isConsistent(*d->block())) {
        if (timer.elapsed() > 5000) {
            qWarning("SingleApplication: Shared memory block has been in an inconsistent state from more than 5s. "
                     "Assuming primary instance failure.");
            guard::resetBlock(*d->block());
        }
        unlockOrSay(d->memory, "SingleApplication: Unable to unlock memory for random wait.");
        d->releaseStartLock();
        SingleApplicationPrivate::jitterSleep();
        d->takeStartLock();
        if (!d->memory->lock()) {
            qCritical("SingleApplication: Unable to lock memory after random wait.");
            SingleApplicationPrivate::abortGuard(d);
        }
    }

    // Here the block outlives its processes: a primary that was killed leaves
    // its record behind. Free the block as its own teardown would have.
    guard::InstanceBlock *b = d->block();
    if (b->primaryRunning && !guard::processRunning(b->primaryProcessId)) {
        qCInfo(lcGuard) << "guard: the recorded primary" << b->primaryProcessId << "is gone; taking over";
        guard::markFree(*b);
    }

    if (!b->primaryRunning) {
        d->becomePrimary();
        unlockOrSay(d->memory, "SingleApplication: Unable to unlock memory after primary start.");
        d->releaseStartLock();
        return;
    }

    if (secondariesAllowed) {
        d->becomeSecondary();
        if (options.testFlag(NotifyOnSecondary))
            d->openPrimaryConnection(timeoutMs, guard::ConnectionKind::AnnounceSecondary);
        unlockOrSay(d->memory, "SingleApplication: Unable to unlock memory after secondary start.");
        d->releaseStartLock();
        return;
    }

    unlockOrSay(d->memory, "SingleApplication: Unable to unlock memory at end of execution.");
    d->releaseStartLock();
    d->openPrimaryConnection(timeoutMs, guard::ConnectionKind::AnnounceNew);
    d_ptr = nullptr;
    delete d;
    std::exit(0);
}

SingleApplication::~SingleApplication()
{
    delete d_ptr;
}

bool SingleApplication::isSecondaryInstance() const
{
    return d_ptr->server == nullptr;
}

quint32 SingleApplication::instanceId() const
{
    return d_ptr->instanceId;
}

bool SingleApplication::sendToPrimary(const QByteArray &message, int timeoutMs)
{
    SingleApplicationPrivate *d = d_ptr;
    if (d->server)
        return false;
    if (!d->openPrimaryConnection(timeoutMs, guard::ConnectionKind::Deliver))
        return false;

    const bool written = SingleApplicationPrivate::writeAll(d->socket, message, timeoutMs);
    d->socket->flush();
    return written;
}
