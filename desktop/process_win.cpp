// Windows platform layer of Process: a job object ends the child with the
// shell. Not built on other systems.
#include "desktoplog.h"
#include "process.h"

#include <QDebug>

#include <windows.h>

namespace {
// Never closed: the system closes it when the shell ends, which kills every
// process in the job.
HANDLE jobHandle = nullptr;
} // namespace

void Process::platformBeforeStart()
{
    if (jobHandle)
        return;
    jobHandle = CreateJobObjectW(nullptr, nullptr);
    if (!jobHandle) {
        qCDebug(lcDesktop, "[WIN32] Could not create WIN32 Job. Node.exe will leak");
        return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
    ZeroMemory(&info, sizeof(info));
    info.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(jobHandle, JobObjectExtendedLimitInformation, &info, sizeof(info)))
        qCDebug(lcDesktop, "[WIN32] Failed to SetInformationJobObject");
}

void Process::onStarted()
{
    BOOL ok = FALSE;
    if (jobHandle) {
        const Q_PID info = processId() ? pid() : nullptr;
        if (info)
            ok = AssignProcessToJobObject(jobHandle, info->hProcess);
    }
    if (!ok)
        qCDebug(lcDesktop).nospace().noquote() << "[WIN32] AssignProcessToJobObject failed with code: " << int(ok);
}
