#pragma once
// The few operating-system questions the guard asks, and where it keeps the
// block, the lock and the local server of a key.
#include "guardblock.h"

#include <QString>
#include <QtGlobal>

#ifdef Q_OS_WIN
class QSharedMemory;
#endif

namespace guard {

// The login name of the current user (part of the key and of the block).
QString currentUserName();

// The absolute path of this program's executable, as the application object
// would report it, but available before that object exists.
QString executablePath(const char *argv0);

// Bytes the system holds for this connected socket that have not been read
// yet; 0 where that cannot be told.
qint64 unreadBytes(qintptr socketDescriptor);

// Unix: the directory where only this user can create the instance files:
// $XDG_RUNTIME_DIR, else ~/.velmora-instances (made 0700). Either is used only
// when it is a real directory (not a link) of this user that nobody else may
// enter. Empty, with `error` set, when neither is. Elsewhere: empty.
QString privateDirectory(QString *error = nullptr);

// The name the primary listens on and later starts connect to. Unix: a path
// in the private directory, the key itself when it fits a socket address,
// else a shorter name made from it; empty when the directory is unusable.
QString localServerName(const QString &key);

// The block, its lock and the primary's claim of one key.
//
// Unix: files in the private directory: "KEY.lock", whose flock() is the
// lock every start holds around all its work on the block, and "KEY.block",
// 152 bytes mapped shared, whose own flock() the primary holds for as long as
// it runs. The kernel drops both with their process, however it ends, so a
// crashed primary never keeps its claim. Files this user does not own, or
// that others may write, are refused. Windows: QSharedMemory under the key,
// its semaphore as the lock.
//
// Threads: one thread at a time; the guard uses it on the GUI thread only.
class InstanceStore {
public:
    explicit InstanceStore(const QString &key);
    ~InstanceStore();
    InstanceStore(const InstanceStore &) = delete;
    InstanceStore &operator=(const InstanceStore &) = delete;

    // Finds the place and opens the lock; false with errorString() set.
    bool prepare();
    bool lock();
    // Takes the lock only if nobody holds it; false also where that cannot be told.
    bool tryLock();
    bool unlock();

    // Under the lock: opens or creates the block. `created`: it is new (or
    // too short to be one) and must be reset.
    bool open(bool *created);
    InstanceBlock *block() const { return data; }

    // Under the lock, never blocking: makes this process the one primary
    // unless a running one holds the claim. Kept until releasePrimary() or
    // the end of the process. `recorded` is what the block says.
    bool claimPrimary(const InstanceBlock &recorded);
    void releasePrimary();

    QString serverName() const { return server; }
    // Whether the server that serverName() names belongs to this user, so a
    // start may hand it what it has to say.
    bool serverTrusted() const;

    int error() const { return errorCode; }
    QString errorString() const { return errorText; }

private:
    bool fail(const QString &what, int code);

    QString key;
    QString server;
    InstanceBlock *data = nullptr;
    int errorCode = 0;
    QString errorText;
#ifdef Q_OS_WIN
    QSharedMemory *memory = nullptr;
    bool lockWanted = false;
#else
    QString lockPath;
    QString blockPath;
    int lockFd = -1;
    int blockFd = -1;
    bool locked = false;
    bool claimed = false;
#endif
};

} // namespace guard
