#include "guardplatform.h"

#include <QDir>
#include <QSharedMemory>

#include <windows.h>

namespace guard {

QString currentUserName()
{
    wchar_t name[257];
    DWORD size = 257;
    if (GetUserNameW(name, &size))
        return QString::fromWCharArray(name);
    return qEnvironmentVariable("USERNAME");
}

QString executablePath(const char *)
{
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return QDir::fromNativeSeparators(QString::fromWCharArray(path, int(n)));
}

namespace {

bool processRunning(qint64 processId)
{
    if (processId <= 0 || processId == qint64(GetCurrentProcessId()))
        return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(processId));
    if (!h)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
}

} // namespace

qint64 unreadBytes(qintptr) { return 0; }

// Named objects live in the session's own namespace; nothing to move.
QString privateDirectory(QString *) { return QString(); }

QString localServerName(const QString &key) { return key; }

InstanceStore::InstanceStore(const QString &key) : key(key), server(key) {}

InstanceStore::~InstanceStore()
{
    unlock();
    delete memory; // detaches; the last one out removes the block
}

bool InstanceStore::fail(const QString &what, int code)
{
    errorText = what;
    errorCode = code;
    return false;
}

bool InstanceStore::prepare()
{
    memory = new QSharedMemory(key);
    return true;
}

// QSharedMemory takes its own semaphore while it creates or attaches, and
// would release ours with it: until the block is open, the lock is only noted.
bool InstanceStore::lock()
{
    if (!data) {
        lockWanted = true;
        return true;
    }
    if (!memory->lock())
        return fail(memory->errorString(), int(memory->error()));
    return true;
}

// Windows' named semaphores are created atomically; a start just waits.
bool InstanceStore::tryLock() { return false; }

bool InstanceStore::unlock()
{
    bool ok = true;
    if (data && !lockWanted && !memory->unlock())
        ok = fail(memory->errorString(), int(memory->error()));
    lockWanted = false;
    return ok;
}

bool InstanceStore::open(bool *created)
{
    *created = false;
    if (data)
        return true;
    const int size = int(sizeof(InstanceBlock));
    if (memory->create(size)) {
        *created = true;
    } else if (memory->error() != QSharedMemory::AlreadyExists || !memory->attach() || memory->size() < size) {
        return fail(memory->errorString(), int(memory->error()));
    }
    data = static_cast<InstanceBlock *>(memory->data());
    if (lockWanted) {
        lockWanted = false;
        return lock();
    }
    return true;
}

bool InstanceStore::claimPrimary(const InstanceBlock &recorded)
{
    return !recorded.primaryRunning || !processRunning(recorded.primaryProcessId);
}

void InstanceStore::releasePrimary() {}

bool InstanceStore::serverTrusted() const { return true; }

} // namespace guard
