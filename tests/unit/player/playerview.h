#pragma once
// A window with one MpvObject filling it, created from QML the way the
// document creates it, so calls go through the same meta-object paths.

#include "mpvobject.h"
#include "mpvqt.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QtTest>

#include <clocale>
#include <memory>

inline void registerPlayerType() { qmlRegisterType<MpvObject>("com.velmora.libmpv", 1, 0, "MpvObject"); }

// main() of a test that plays for real: shared OpenGL contexts as the
// program has them, the application name the player reads, C numbers as
// libmpv needs them, and the QML type.
#define VELMORA_PLAYER_TEST_MAIN(TestClass)                                                                            \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                                                    \
        QGuiApplication app(argc, argv);                                                                               \
        QCoreApplication::setApplicationName("Velmora");                                                               \
        std::setlocale(LC_NUMERIC, "C");                                                                               \
        registerPlayerType();                                                                                          \
        TestClass t;                                                                                                   \
        return QTest::qExec(&t, argc, argv);                                                                           \
    }

class PlayerView {
public:
    explicit PlayerView(QSize size = QSize(320, 240), bool shown = true)
    {
        view.setColor(Qt::black);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(size);
        QQmlComponent c(view.engine());
        c.setData(R"(
            import QtQuick 2.7
            import com.velmora.libmpv 1.0
            Item {
                function play(path) { mpv.command(["loadfile", path]) }
                function send(args) { mpv.command(args) }
                function write(pair) { mpv.setProperty(pair[0], pair[1]) }
                function typeOfRead(name) { return typeof mpv.getProperty(name) }
                MpvObject { id: mpv; objectName: "mpv"; anchors.fill: parent }
            }
        )",
                  QUrl());
        root = qobject_cast<QQuickItem *>(c.create());
        if (!root)
            qWarning() << c.errors();
        view.setContent(QUrl(), nullptr, root);
        item = root ? root->findChild<MpvObject *>("mpv") : nullptr;
        // No sound device in tests. Natively: the page may not choose the
        // audio output.
        if (item && item->playerHandle())
            mpv::qt::writeProperty(item->playerHandle(), QStringLiteral("ao"), QStringLiteral("null"));
        if (shown)
            show();
    }

    // Shows the window and waits for its first frame, by which time the
    // renderer has made the render context.
    void show()
    {
        QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(swapped.count() > 0 || swapped.wait(10000));
    }

    void call(const char *fn, const QVariant &arg) { QMetaObject::invokeMethod(root, fn, Q_ARG(QVariant, arg)); }
    QString typeOfRead(const QString &name)
    {
        QVariant r;
        QMetaObject::invokeMethod(root, "typeOfRead", Q_RETURN_ARG(QVariant, r), Q_ARG(QVariant, name));
        return r.toString();
    }
    void play(const QString &path) { call("play", path); }

    // The colour at a point given as fractions of the window's width and
    // height, or an invalid colour if the grab failed.
    QColor at(double fx, double fy)
    {
        const QImage img = view.grabWindow();
        if (img.isNull())
            return QColor();
        return img.pixelColor(int(img.width() * fx), int(img.height() * fy));
    }
    QColor centre() { return at(0.5, 0.5); }

    QQuickView view;
    QQuickItem *root = nullptr;
    MpvObject *item = nullptr;
};

// Within what YUV 4:2:0 and scaling do to a solid colour.
inline bool near(const QColor &c, const QColor &want)
{
    return c.isValid() && qAbs(c.red() - want.red()) < 40 && qAbs(c.green() - want.green()) < 40
        && qAbs(c.blue() - want.blue()) < 40;
}
