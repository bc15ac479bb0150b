// Linux/Unix layer of UrlOpener: xdg-open, started with posix_spawn.
#include "urlopener.h"

#include "desktoplog.h"
#include "startdetached.h"

#include <QStandardPaths>

#include <cstring>
#include <sys/wait.h>

// A true result means only that xdg-open was started. What it then makes of the URL reaches the
// handler below, which can log it but no longer change the result.
bool UrlOpener::platformOpen(const QByteArray &encodedUrl)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        qCWarning(lcDesktop, "open-external: no xdg-open on PATH; cannot open %s", encodedUrl.constData());
        return false;
    }
    // The URL is one element of the argument list, and Latin-1 turns each byte into one character,
    // so none is lost.
    const spawn::Started started = spawn::startDetached(opener, {QString::fromLatin1(encodedUrl)});
    if (started.pid < 0) {
        qCWarning(lcDesktop, "open-external: cannot start %s: %s", qUtf8Printable(opener),
                  std::strerror(started.error));
        return false;
    }
    // The handler keeps its own copy of the path, so it does not depend on this call's locals.
    // Exit code 0 logs nothing.
    spawn::reap(started.pid, [opener](int status) {
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            qCWarning(lcDesktop, "open-external: %s ended with exit code %d", qUtf8Printable(opener),
                      WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            qCWarning(lcDesktop, "open-external: %s ended by signal %d", qUtf8Printable(opener), WTERMSIG(status));
    });
    return true;
}
