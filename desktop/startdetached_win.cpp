// Windows layer of startdetached.h: no fork there, so QProcess's detached start is safe;
// a detached process leaves nothing to collect.
#include "startdetached.h"

#include <QProcess>

#include <cerrno>

namespace spawn {

Started startDetached(const QString &program, const QStringList &arguments)
{
    Started result;
    qint64 pid = -1;
    if (QProcess::startDetached(program, arguments, QString(), &pid))
        result.pid = pid;
    else
        result.error = ENOENT;
    return result;
}

void reap(qint64, std::function<void(int)>) {}

void setProcessDescriptorsForTests(bool) {}

} // namespace spawn
