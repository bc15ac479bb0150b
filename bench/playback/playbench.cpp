// Plays one clip in an MpvObject under a transparent, layered overlay (the
// stand-in for the web view) for a fixed time, then prints the player's
// dropped-frame counters and quits.
//
//   velmora_playback_bench CLIP SECONDS WIDTH HEIGHT
// prints: DROPS <frame-drop-count> <vo-drop-frame-count>

#include "mpvobject.h"
#include "mpvqt.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include <clocale>
#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName("Velmora");
    std::setlocale(LC_NUMERIC, "C");
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s CLIP SECONDS WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const QString clip = QString::fromLocal8Bit(argv[1]);
    const int seconds = atoi(argv[2]);
    qmlRegisterType<MpvObject>("com.velmora.libmpv", 1, 0, "MpvObject");

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(Qt::black);
    view.resize(atoi(argv[3]), atoi(argv[4]));
    // For finding where the time goes: "nooverlay" leaves the overlay out,
    // "hidden" keeps the video from being composited (mpv still draws).
    view.engine()->rootContext()->setContextProperty("variant", qEnvironmentVariable("BENCH_VARIANT"));
    QQmlComponent c(view.engine());
    c.setData(R"(
        import QtQuick 2.7
        import com.velmora.libmpv 1.0
        Item {
            MpvObject { id: mpv; objectName: "mpv"; anchors.fill: parent; opacity: variant === "hidden" ? 0 : 1 }
            // Like the web view: a window-sized texture with a transparent
            // background, blended over the video on every frame.
            Rectangle {
                anchors.fill: parent; color: "transparent"; layer.enabled: true
                visible: variant !== "nooverlay"
                Text { x: 20; y: 20; text: "Velmora"; color: "white"; font.pixelSize: 24 }
            }
        }
    )",
              QUrl());
    auto *root = qobject_cast<QQuickItem *>(c.create());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(c.errorString()));
        return 2;
    }
    view.setContent(QUrl(), nullptr, root);
    auto *mpv = root->findChild<MpvObject *>("mpv");
    mpv->setProperty("ao", "null");
    view.show();

    // Load once the first frame is out, so the render context exists.
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, mpv,
        [mpv, clip]() {
            static bool loaded = false;
            if (!loaded) {
                loaded = true;
                mpv->command(QStringList{"loadfile", clip});
            }
        },
        Qt::QueuedConnection);
    static int swaps = 0; // frames the window presented, to spot redraws without a new frame
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, mpv, []() { ++swaps; }, Qt::DirectConnection);
    QTimer::singleShot(seconds * 1000, mpv, [mpv, seconds]() {
        std::fprintf(stderr, "window frames per second: %.1f\n", double(swaps) / seconds);
        const QVariant fd = mpv->getProperty("frame-drop-count");
        const QVariant vo = mpv->getProperty("vo-drop-frame-count");
        std::printf("DROPS %lld %lld\n", mpv::qt::isError(fd) ? -1LL : fd.toLongLong(),
                    mpv::qt::isError(vo) ? -1LL : vo.toLongLong());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}
