#pragma once
// The few operating-system questions the guard asks.
#include <QString>
#include <QtGlobal>

namespace guard {

// The login name of the current user (part of the key and of the block).
QString currentUserName();

// The absolute path of this program's executable, as the application object
// would report it, but available before that object exists.
QString executablePath(const char *argv0);

// Whether a process with this id is still running. A block whose recorded
// primary no longer runs was left by a crash and may be taken over.
bool processRunning(qint64 processId);

// Bytes the system holds for this connected socket that have not been read
// yet; 0 where that cannot be told.
qint64 unreadBytes(qintptr socketDescriptor);

// Removes the shared-memory segment behind `nativeKey` (QSharedMemory's key
// file) if no process has it attached, and says whether it did. Such a
// segment was left by processes that are gone: our own crashed starts, or,
// since Unix keys are made from the key file's inode and inodes are reused,
// some other program. Call under the start lock.
bool dropUnusedSegment(const QString &nativeKey);

// A lock that every start holds around all its work on the block, creation,
// attachment and detachment included. Qt's own lock of a block cannot serve
// alone on Unix: its semaphore is re-initialised to "free" by every create()
// and removed by whichever process created it first when that one detaches,
// so simultaneous starts could both hold it or fail to open it at all. The
// kernel drops this lock when its process ends, however it ends.
class StartLock {
public:
    explicit StartLock(const QString &key);
    ~StartLock();
    StartLock(const StartLock &) = delete;
    StartLock &operator=(const StartLock &) = delete;

    bool lock();
    // Takes the lock only if nobody holds it; false also where that cannot be told.
    bool tryLock();
    void unlock();
    QString errorString() const { return error; }

private:
    bool take(int operation);

    QString path;
    QString error;
    int fd = -1;
    bool held = false;
};

} // namespace guard
