#pragma once
#include <QObject>

// Holds off the screen saver, display power-off and sleep while `disable()` is
// in force. The state is process-wide, shared by every instance, and the calls
// are meant to alternate beginning with `disable()` (the document keeps that
// order).
//
// GUI thread only. Nothing here waits for the desktop: on Linux the session
// bus calls are asynchronous and each outcome is logged when its reply
// arrives (screensaver_dbus.cpp); on Windows the thread execution state is
// set directly (screensaver_win.cpp).
class ScreenSaver : public QObject {
    Q_OBJECT
public:
    explicit ScreenSaver(QObject *parent = nullptr);
    ~ScreenSaver() override;

public slots:
    void enable();
    void disable();
};
