#pragma once
// Shared pieces of the player tests that run a real libmpv: clips made with
// ffmpeg at test time, and waiting on the item's mpvEvent signal.

#include "mpvobject.h"

#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

struct PlayerEvent {
    QString name;
    QJsonObject payload;
};

inline PlayerEvent eventAt(const QSignalSpy &spy, int i)
{
    return {spy.at(i).at(0).toString(), spy.at(i).at(1).toJsonObject()};
}

// Waits until an event from index `from` on matches; returns its index or -1.
inline int waitForEvent(QSignalSpy &spy, const std::function<bool(const PlayerEvent &)> &match, int from = 0,
                        int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        for (int i = from; i < spy.size(); ++i)
            if (match(eventAt(spy, i)))
                return i;
        if (t.elapsed() > timeoutMs)
            return -1;
        QTest::qWait(20);
    }
}

inline std::function<bool(const PlayerEvent &)> propChange(const QString &prop)
{
    return [prop](const PlayerEvent &e) {
        return e.name == QLatin1String("mpv-prop-change") && e.payload.value("name").toString() == prop;
    };
}

inline std::function<bool(const PlayerEvent &)> ended()
{
    return [](const PlayerEvent &e) { return e.name == QLatin1String("mpv-event-ended"); };
}

inline int countEvents(const QSignalSpy &spy, const std::function<bool(const PlayerEvent &)> &match, int from = 0)
{
    int n = 0;
    for (int i = from; i < spy.size(); ++i)
        n += match(eventAt(spy, i)) ? 1 : 0;
    return n;
}

// Makes a solid-colour H.264 clip; returns its path or an empty string.
inline QString makeClip(const QTemporaryDir &dir, const QString &colour, double seconds,
                        const QString &size = QStringLiteral("320x240"))
{
    const QString path = dir.filePath(QStringLiteral("%1-%2-%3.mp4").arg(colour, size).arg(seconds));
    if (QFile::exists(path))
        return path;
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"),
             {"-v", "error", "-y", "-f", "lavfi", "-i",
              QStringLiteral("color=c=%1:s=%2:d=%3:r=25").arg(colour, size).arg(seconds), "-c:v", "libx264", "-pix_fmt",
              "yuv420p", path});
    if (!ff.waitForFinished(60000) || ff.exitCode() != 0)
        return QString();
    return path;
}

// A clip whose top half is one colour and bottom half another, to see which
// way up frames reach the window.
inline QString makeStackedClip(const QTemporaryDir &dir, const QString &top, const QString &bottom, double seconds)
{
    const QString path = dir.filePath(QStringLiteral("%1-over-%2.mp4").arg(top, bottom));
    const QString src =
        QStringLiteral("color=c=%1:s=320x120:d=%3:r=25[a];color=c=%2:s=320x120:d=%3:r=25[b];[a][b]vstack")
            .arg(top, bottom)
            .arg(seconds);
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"),
             {"-v", "error", "-y", "-filter_complex", src, "-c:v", "libx264", "-pix_fmt", "yuv420p", path});
    if (!ff.waitForFinished(60000) || ff.exitCode() != 0)
        return QString();
    return path;
}

// A file libmpv cannot open as media.
inline QString makeGarbage(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("garbage.mp4"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray(4096, '\x5a'));
    return path;
}
