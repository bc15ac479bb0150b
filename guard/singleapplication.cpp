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

// Between decideEarly() and the constructor body; GUI thread only.
SingleApplicationPrivate *earlyDecision = nullptr;
void (*primaryPreparation)() = nullptr;

} // namespace

int &SingleApplicationPrivate::decideEarly(int &argc, char **argv, bool secondariesAllowed,
                                           SingleApplication::GuardOptions options, int timeoutMs)
{
    auto *d = new SingleApplicationPrivate(nullptr);
    earlyDecision = d;
    d->options = options;
    d->timeoutMs = timeoutMs;
    d->guardKey = d->deriveGuardKey(guard::executablePath(argc > 0 ? argv[0] : nullptr));

    // Even opening the block touches its semaphore: hold the start lock
    // first. Copies that are started together are spread by a random pause.
    d->takeStartLockSpread();
    d->memory = new QSharedMemory(d->guardKey);
    const int size = int(sizeof(guard::InstanceBlock));
    bool created = d->memory->create(size);
    // A block that nobody has attached holds nothing but the record of
    // processes that are gone (and may not even be ours): start afresh.
    if (!created && d->memory->error() == QSharedMemory::AlreadyExists
        && guard::dropUnusedSegment(d->memory->nativeKey())) {
        qCInfo(lcGuard) << "guard: removed a shared block that no process was using";
        created = d->memory->create(size);
    }
    if (created) {
        if (!d->memory->lock()) {
            qCritical("SingleApplication: Unable to lock memory block after create.");
            abortGuard(d);
        }
        guard::resetBlock(*d->block());
    } else if (d->memory->error() == QSharedMemory::AlreadyExists) {
        // A block of another size was not made by this program: never read
        // or write past its end.
        if (!d->memory->attach() || d->memory->size() < size) {
            qCritical("SingleApplication: Unable to attach to shared memory block.");
            abortGuard(d);
        }
        if (!d->memory->lock()) {
            qCritical("SingleApplication: Unable to lock memory block after attach.");
            abortGuard(d);
        }
    } else {
        qCritical("SingleApplication: Unable to create block.");
        abortGuard(d);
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
        jitterSleep();
        d->takeStartLock();
        if (!d->memory->lock()) {
            qCritical("SingleApplication: Unable to lock memory after random wait.");
            abortGuard(d);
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
        // Both locks stay held until the local server listens, so that no
        // later start finds a primary it cannot reach yet.
        d->role = Role::Primary;
        d->becomePrimary();
        if (primaryPreparation)
            primaryPreparation();
        return argc;
    }

    // A secondary never renders: sparing it the global OpenGL context that
    // context sharing creates with the application object halves its start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, false);
    if (secondariesAllowed) {
        d->role = Role::Secondary;
        d->becomeSecondary();
        if (!options.testFlag(SingleApplication::NotifyOnSecondary)) {
            unlockOrSay(d->memory, "SingleApplication: Unable to unlock memory after secondary start.");
            d->releaseStartLock();
        }
        return argc;
    }

    d->role = Role::Leaving;
    unlockOrSay(d->memory, "SingleApplication: Unable to unlock memory at end of execution.");
    d->releaseStartLock();
    return argc;
}

SingleApplicationPrivate *SingleApplicationPrivate::takeEarly()
{
    SingleApplicationPrivate *d = earlyDecision;
    earlyDecision = nullptr;
    return d;
}

void SingleApplicationPrivate::finishStart(SingleApplication *q)
{
    q_ptr = q;
    switch (role) {
    case Role::Primary:
        startServer();
        unlockOrSay(memory, "SingleApplication: Unable to unlock memory after primary start.");
        releaseStartLock();
        return;
    case Role::Secondary:
        if (options.testFlag(SingleApplication::NotifyOnSecondary)) {
            // The block stays locked meanwhile, as while deciding.
            openPrimaryConnection(timeoutMs, guard::ConnectionKind::AnnounceSecondary);
            unlockOrSay(memory, "SingleApplication: Unable to unlock memory after secondary start.");
            releaseStartLock();
        }
        return;
    case Role::Leaving:
        openPrimaryConnection(timeoutMs, guard::ConnectionKind::AnnounceNew);
        q->d_ptr = nullptr;
        delete this;
        std::exit(0);
    }
}

SingleApplication::SingleApplication(int &argc, char **argv, bool secondariesAllowed, GuardOptions options,
                                     int timeoutMs)
    : QApplication(SingleApplicationPrivate::decideEarly(argc, argv, secondariesAllowed, options, timeoutMs), argv),
      d_ptr(SingleApplicationPrivate::takeEarly())
{
    d_ptr->finishStart(this);
}

SingleApplication::~SingleApplication() { delete d_ptr; }

void SingleApplication::setPrimaryPreparation(void (*prepare)()) { primaryPreparation = prepare; }

bool SingleApplication::isSecondaryInstance() const { return d_ptr->server == nullptr; }

quint32 SingleApplication::instanceId() const { return d_ptr->instanceId; }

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
