#include "singleapplication.h"

#include "guardplatform.h"
#include "singleapplication_p.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLocalSocket>

#include <cstdlib>

namespace {

void unlockOrSay(guard::InstanceStore *store, const char *text)
{
    if (!store->unlock()) {
        qDebug("%s", text);
        qDebug("%s", qUtf8Printable(store->errorString()));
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

    // The block, its lock and the local server live where only this user
    // can make them: nothing another user left anywhere is looked at.
    d->store = new guard::InstanceStore(d->guardKey);
    if (!d->store->prepare()) {
        qCritical("SingleApplication: Unable to create block.");
        abortGuard(d);
    }
    // Copies that are started together are spread by a random pause.
    if (!d->store->tryLock()) {
        jitterSleep();
        if (!d->store->lock()) {
            qCritical("SingleApplication: Unable to lock memory block after attach.");
            abortGuard(d);
        }
    }
    bool created = false;
    if (!d->store->open(&created)) {
        qCritical("SingleApplication: Unable to create block.");
        abortGuard(d);
    }
    if (created)
        guard::resetBlock(*d->block());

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
        unlockOrSay(d->store, "SingleApplication: Unable to unlock memory for random wait.");
        jitterSleep();
        if (!d->store->lock()) {
            qCritical("SingleApplication: Unable to lock memory after random wait.");
            abortGuard(d);
        }
    }

    // The claim decides, not the record: a primary that was killed leaves
    // its record behind (and its process id may be someone else's by now).
    // Free the block as its own teardown would have.
    guard::InstanceBlock *b = d->block();
    if (d->store->claimPrimary(*b)) {
        if (b->primaryRunning) {
            qCInfo(lcGuard) << "guard: the recorded primary" << b->primaryProcessId << "is gone; taking over";
            guard::markFree(*b);
        }
        // The lock stays held until the local server listens, so that no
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
        if (!options.testFlag(SingleApplication::NotifyOnSecondary))
            unlockOrSay(d->store, "SingleApplication: Unable to unlock memory after secondary start.");
        return argc;
    }

    d->role = Role::Leaving;
    unlockOrSay(d->store, "SingleApplication: Unable to unlock memory at end of execution.");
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
        unlockOrSay(store, "SingleApplication: Unable to unlock memory after primary start.");
        return;
    case Role::Secondary:
        if (options.testFlag(SingleApplication::NotifyOnSecondary)) {
            // The block stays locked meanwhile, as while deciding.
            openPrimaryConnection(timeoutMs, guard::ConnectionKind::AnnounceSecondary);
            unlockOrSay(store, "SingleApplication: Unable to unlock memory after secondary start.");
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
