/*
 * Builds the tray icon and its menu, turning clicks into signals and slot calls into menu state.
 * Menu entries signal through their actions, the icon through iconActivated(). The update slots
 * write to the actions the constructor made.
 */
#include "systemtray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QOperatingSystemVersion>

namespace {

const char kWindowImage[] = ":/images/velmora_window.png";

QIcon trayImage()
{
#ifdef Q_OS_WIN
    // Windows 7 and older cannot recolour a mask: the plain window image.
    const auto os = QOperatingSystemVersion::current();
    if (os.type() == QOperatingSystemVersion::Windows7.type() && os <= QOperatingSystemVersion::Windows7)
        return QIcon(QString::fromLatin1(kWindowImage));
#endif
    // The window image stands in when the icon theme lacks this name; either one is then marked as
    // a mask.
    QIcon icon = QIcon::fromTheme(QStringLiteral("nimbrel-velmora-tray"), QIcon(QString::fromLatin1(kWindowImage)));
    icon.setIsMask(true);
    return icon;
}

} // namespace

SystemTray::SystemTray(QObject *parent) : QObject(parent)
{
    // Deliberately without parent: lives until the process ends.
    auto *menu = new QMenu();

    // The actions belong to this object, unlike the menu, so destroying it empties the menu.
    showAction = new QAction(tr("Show window"), this);
    showAction->setCheckable(true);
    onTopAction = new QAction(tr("Always on top"), this);
    onTopAction->setCheckable(true);
    auto *quitAction = new QAction(tr("Quit"), this);

    connect(menu, &QMenu::aboutToShow, this, &SystemTray::signalIconMenuAboutToShow);
    connect(showAction, &QAction::triggered, this, [this] { emit signalShow(); });
    connect(onTopAction, &QAction::triggered, this, [this] { emit signalAlwaysOnTop(); });
    connect(quitAction, &QAction::triggered, this, [this] { emit signalQuit(); });

    menu->addAction(showAction);
    menu->addAction(onTopAction);
    menu->addAction(quitAction);

    trayIcon = new QSystemTrayIcon();
    trayIcon->setContextMenu(menu);
    trayIcon->setIcon(trayImage());
    trayIcon->setVisible(true);

    connect(trayIcon, &QSystemTrayIcon::activated, this, &SystemTray::iconActivated);
}

SystemTray::~SystemTray() = default;

void SystemTray::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Double, middle and context clicks are dropped here.
    if (reason == QSystemTrayIcon::Trigger)
        emit signalIconActivated();
}

bool SystemTray::isSystemTrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void SystemTray::hideIconTray() { trayIcon->hide(); }

// A click has already flipped the check mark by itself, so this sets it to the real state.
// setChecked() does not emit triggered, so no signalShow() comes back.
void SystemTray::updateVisibleAction(bool isVisible) { showAction->setChecked(isVisible); }

void SystemTray::updateIsOnTop(bool isOnTop) { onTopAction->setChecked(isOnTop); }

// Greys the entry out without changing its check mark.
void SystemTray::alwaysOnTopEnabled(bool enabled) { onTopAction->setEnabled(enabled); }
