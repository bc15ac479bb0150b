#pragma once
#include <QObject>

// Holds off the screen saver, display power-off and sleep while `disable()` is
// in force. The state is process-wide, shared by every instance, and the calls
// are meant to alternate beginning with `disable()` (the document keeps that
// order).
//
// GUI thread only. Nothing here waits for the desktop: on Linux the session
// bus calls are asynchronous and each outcome is logged, with its reason when
// it failed, when its reply arrives; a hold in force when the screen-saver
// service restarts or changes hands is taken again from the new owner
// (screensaver_dbus.cpp); while no service holds it, the window system's own
// hold does (windowhold.h). On Windows the thread execution state is set
// directly (screensaver_win.cpp).
class ScreenSaver : public QObject {
    Q_OBJECT
public:
    explicit ScreenSaver(QObject *parent = nullptr);
    ~ScreenSaver() override;

public slots:
    void enable();
    void disable();
};
