// Times AutoUpdater::fileSha256 on one file: best of N runs. Prints
// "fileSha256 <seconds> <hex>" and, for reference, the same for Qt's own hash
// in the same block size: "qcryptographichash <seconds> <hex>".
#include "autoupdater.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>

static QByteArray qtSha256(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QCryptographicHash h(QCryptographicHash::Sha256);
    while (!f.atEnd())
        h.addData(f.read(8192));
    return h.result();
}

template <typename Fn> static double best(int runs, QByteArray &digest, Fn fn)
{
    double bestSeconds = 1e9;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        digest = fn();
        bestSeconds = std::min(bestSeconds, t.nsecsElapsed() / 1e9);
    }
    return bestSeconds;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_sha256 FILE RUNS [--qt]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int runs = std::atoi(argv[2]);
    QByteArray d;
    const double ours = best(runs, d, [&] { return AutoUpdater::fileSha256(path); });
    std::printf("fileSha256 %.6f %s\n", ours, d.toHex().constData());
    if (argc > 3) {
        const double qt = best(runs, d, [&] { return qtSha256(path); });
        std::printf("qcryptographichash %.6f %s\n", qt, d.toHex().constData());
    }
    return 0;
}
