// Helper process for the desktop tests.
//   spawn <program> [args...]  runs <program> through a Process; prints
//                              "CHILD <pid>" once the child announces "PID <pid>"
//   clip-set <mode> <text>     owns the clipboard ("clipboard") or the
//                              selection ("selection") with <text>, prints
//                              "SET", stays until killed
//   clip-read <mode>           prints that clipboard's text and exits
#include "process.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

static int spawn(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    Process p;
    QObject::connect(&p, &Process::addressReady, [](const QString &address) {
        std::printf("CHILD %s\n", address.trimmed().toLocal8Bit().constData());
        std::fflush(stdout);
    });
    QObject::connect(&p, &Process::errorThrown, [](int e) { std::fprintf(stderr, "ERROR %d\n", e); });
    QVariantList childArgs;
    for (const QString &a : args.mid(3))
        childArgs << a;
    p.start(args.at(2), childArgs, QStringLiteral("PID "));
    return app.exec();
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (std::strcmp(argv[1], "spawn") == 0)
        return spawn(argc, argv);

    QGuiApplication app(argc, argv);
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QClipboard::Mode mode =
        argc >= 3 && std::strcmp(argv[2], "selection") == 0 ? QClipboard::Selection : QClipboard::Clipboard;
    if (std::strcmp(argv[1], "clip-set") == 0 && argc >= 4) {
        clipboard->setText(QString::fromUtf8(argv[3]), mode);
        std::printf("SET\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (std::strcmp(argv[1], "clip-read") == 0) {
        const QByteArray text = clipboard->text(mode).toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }
    return 2;
}
