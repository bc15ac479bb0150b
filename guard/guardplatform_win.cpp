#include "guardplatform.h"

#include <QDir>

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

qint64 unreadBytes(qintptr) { return 0; }

// Windows removes a block with its last user.
bool dropUnusedSegment(const QString &) { return false; }

// Windows' named semaphores are created atomically; the block's own lock is enough.
StartLock::StartLock(const QString &) {}
StartLock::~StartLock() = default;
bool StartLock::lock() { return true; }
bool StartLock::tryLock() { return false; }
bool StartLock::take(int) { return true; }
void StartLock::unlock() {}

} // namespace guard
