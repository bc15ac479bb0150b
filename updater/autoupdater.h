#pragma once
#include <QObject>

// Placeholder until the updater lands.
class AutoUpdater : public QObject {
    Q_OBJECT
public:
    AutoUpdater() = default;
public slots:
    bool isInstalled() { return false; }
};
