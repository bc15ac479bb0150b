// Logs as the shell does, for tst_shelllog: probe <primary|secondary> <tag>
// <threads> <lines per thread> [pad bytes]. Each line is "<tag> <thread> <n>"
// plus padding, at every level, half of them before the file is chosen.
#include "shelllog.h"

#include <QLoggingCategory>
#include <QThread>
#include <vector>

Q_LOGGING_CATEGORY(lcProbe, "velmora.app")

int main(int argc, char **argv)
{
    if (argc < 5)
        return 2;
    shelllog::install();
    const bool primary = qstrcmp(argv[1], "primary") == 0;
    const QByteArray tag = argv[2];
    const int threads = atoi(argv[3]);
    const int lines = atoi(argv[4]);
    const QByteArray pad(argc > 5 ? atoi(argv[5]) : 0, 'x');
    qCDebug(lcProbe, "%s held before the file https://host.example/p?token=held-secret#frag", tag.constData());
    if (primary)
        shelllog::openForPrimary();
    else
        shelllog::openForSecondary();
    std::vector<QThread *> running;
    for (int t = 0; t < threads; ++t) {
        running.push_back(QThread::create([=] {
            for (int n = 0; n < lines; ++n) {
                switch (n % 4) {
                case 0:
                    qCDebug(lcProbe, "%s %d %d %s", tag.constData(), t, n, pad.constData());
                    break;
                case 1:
                    qCInfo(lcProbe, "%s %d %d %s", tag.constData(), t, n, pad.constData());
                    break;
                case 2:
                    qCWarning(lcProbe, "%s %d %d %s", tag.constData(), t, n, pad.constData());
                    break;
                default:
                    qCCritical(lcProbe, "%s %d %d %s", tag.constData(), t, n, pad.constData());
                    break;
                }
            }
        }));
        running.back()->start();
    }
    for (QThread *t : running) {
        t->wait();
        delete t;
    }
    return 0;
}
