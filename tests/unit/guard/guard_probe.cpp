// One guarded start, driven by the process tests.
//   env GUARD_PROBE_APP   application name (each test uses its own block)
//   --send TEXT           (secondary) send TEXT to the primary; repeatable
//   --timeout MS          limit for each send (default 1000)
//   --hold                stay until standard input closes (a primary always does)
//   --notify              start with NotifyOnSecondary
//   --single              start with secondaries not allowed
// Prints "role primary 0 KEY" or "role secondary ID KEY", then "sent 1|0 MS"
// per send; the primary prints "msg ID HEX" for every delivery and "started"
// for every announced start.
#include "guardkey.h"
#include "singleapplication.h"

#include <cstring>

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

#include "guardplatform.h"
#include "guardprotocol.h"

namespace {
void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(qEnvironmentVariable("GUARD_PROBE_APP", QStringLiteral("guard-probe")));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora guard tests"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("probe.example"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    SingleApplication::GuardOptions options = SingleApplication::PerUser;
    bool secondariesAllowed = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--notify"))
            options |= SingleApplication::NotifyOnSecondary;
        else if (!std::strcmp(argv[i], "--single"))
            secondariesAllowed = false;
    }
    SingleApplication app(argc, argv, secondariesAllowed, options, 1000);

    QList<QByteArray> sends;
    int timeoutMs = 1000;
    bool hold = false;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--send") && i + 1 < args.size())
            sends << args[++i].toUtf8();
        else if (args[i] == QLatin1String("--timeout") && i + 1 < args.size())
            timeoutMs = args[++i].toInt();
        else if (args[i] == QLatin1String("--hold"))
            hold = true;
    }

    // The key is printed so that tests can reach the same block.
    const QByteArray key = guardKeyOfThisProcess().toLatin1();

    if (!app.isSecondaryInstance()) {
        QObject::connect(&app, &SingleApplication::receivedMessage, [](uint id, const QByteArray &message) {
            say("msg " + QByteArray::number(id) + ' ' + message.toHex());
        });
        QObject::connect(&app, &SingleApplication::instanceStarted, [] { say("started"); });
        hold = true;
    }
    say("role " + QByteArray(app.isSecondaryInstance() ? "secondary " : "primary ")
        + QByteArray::number(app.instanceId()) + ' ' + key);

    for (const QByteArray &message : sends) {
        QElapsedTimer t;
        t.start();
        const bool ok = app.sendToPrimary(message, timeoutMs);
        say("sent " + QByteArray(ok ? "1 " : "0 ") + QByteArray::number(t.elapsed()));
    }
    if (!hold)
        return 0;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return app.exec();
}
