#pragma once
// Shared fixture of the updater tests: the local update service as a child
// process, an updater on its own thread as in the shell, and a recorder of the
// updater's signals on the test thread.
#include "autoupdater.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QVariant>

#include <memory>

class UpdateService {
public:
    ~UpdateService() { stop(); }

    // Starts the service on a free port; false (with the reason in `failure`)
    // when it does not come up.
    bool start(const QString &filesDir, const QStringList &extra)
    {
        QStringList args{QStringLiteral(VELMORA_TEST_SERVICE),
                         QStringLiteral("--port"),
                         QStringLiteral("0"),
                         QStringLiteral("--key"),
                         QStringLiteral(VELMORA_TEST_PRIVATE_KEY),
                         QStringLiteral("--files"),
                         filesDir};
        args += extra;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(VELMORA_TEST_NODE), args);
        QElapsedTimer t;
        t.start();
        static const QRegularExpression ready(QStringLiteral("^update-service listening on (http://\\S+)$"));
        while (t.elapsed() < 20000) {
            process.waitForReadyRead(200);
            collect();
            for (const QString &l : lines) {
                const auto m = ready.match(l);
                if (m.hasMatch()) {
                    base = m.captured(1);
                    return true;
                }
            }
            if (process.state() == QProcess::NotRunning)
                break;
        }
        failure = QString::fromUtf8(process.readAllStandardError());
        return false;
    }

    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }

    // Every output line so far.
    QStringList output()
    {
        process.waitForReadyRead(50);
        collect();
        return lines;
    }
    // The requests received so far whose path begins with `prefix`.
    QStringList requests(const QString &prefix = QString())
    {
        QStringList out;
        const QString head = QStringLiteral("request GET ") + prefix;
        for (const QString &l : output()) {
            if (l.startsWith(head))
                out << l;
        }
        return out;
    }

    QString base;
    QString failure;

private:
    void collect()
    {
        pending += process.readAllStandardOutput();
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
        }
    }
    QProcess process;
    QByteArray pending;
    QStringList lines;
};

// Records the updater's signals as they arrive, queued, on the test thread.
class Recorder : public QObject {
public:
    explicit Recorder(AutoUpdater *u)
    {
        connect(u, &AutoUpdater::error, this, [this](const QString &m, const QVariant &d) {
            events << QStringLiteral("error");
            message = m;
            detail = d;
        });
        connect(u, &AutoUpdater::checkFinished, this, [this](const QVariant &c) {
            events << QStringLiteral("checkFinished");
            check = c;
        });
        connect(u, &AutoUpdater::prepared, this, [this](const QVariantList &f, const QVariant &v) {
            events << QStringLiteral("prepared");
            files = f;
            version = v;
        });
    }
    // An error or `prepared` ends every cycle but an up-to-date one.
    bool ended() const
    {
        return events.contains(QStringLiteral("error")) || events.contains(QStringLiteral("prepared"));
    }
    void clear()
    {
        events.clear();
        message.clear();
        detail = check = version = QVariant();
        files.clear();
    }

    QStringList events;
    QString message;
    QVariant detail;
    QVariant check;
    QVariantList files;
    QVariant version;
};

// The updater on its own thread, torn down as the shell does: thread first.
class UpdaterOnThread {
public:
    UpdaterOnThread() : updater(std::make_unique<AutoUpdater>())
    {
        updater->moveToThread(&thread);
        thread.start();
        recorder = std::make_unique<Recorder>(updater.get());
    }
    ~UpdaterOnThread()
    {
        thread.quit();
        thread.wait();
        updater.reset();
    }
    AutoUpdater *operator->() { return updater.get(); }

    QThread thread;
    std::unique_ptr<AutoUpdater> updater;
    std::unique_ptr<Recorder> recorder;
};

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}
