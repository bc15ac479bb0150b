#pragma once
#include <QObject>
#include <QSystemTrayIcon>

class QAction;

// The shell's tray icon and its context menu. Decides nothing about the
// window: it reports what the user does as signals, and the document tells it
// the window's state before the menu opens.
//
// The icon and the menu have no parent and live until the process ends; the
// quit sequence hides the icon with hideIconTray(). GUI thread only.
class SystemTray : public QObject {
    Q_OBJECT
public:
    explicit SystemTray(QObject *parent = nullptr);
    ~SystemTray() override;

    // Whether the desktop shows tray icons right now (an X11 tray or a
    // StatusNotifier host). Asked when the window is closed: without a tray
    // nothing could bring a hidden window back.
    Q_INVOKABLE bool isSystemTrayAvailable() const;

signals:
    void signalIconMenuAboutToShow();
    void signalIconActivated();
    void signalShow();
    void signalAlwaysOnTop();
    void signalQuit();

private slots:
    void iconActivated(QSystemTrayIcon::ActivationReason reason);

public slots:
    void hideIconTray();
    void updateVisibleAction(bool isVisible);
    void updateIsOnTop(bool isOnTop);
    void alwaysOnTopEnabled(bool enabled);

private:
    QSystemTrayIcon *trayIcon = nullptr;
    QAction *showAction = nullptr;
    QAction *onTopAction = nullptr;
};
