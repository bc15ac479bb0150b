#pragma once
#include <QObject>

// Placeholder until the desktop integration lands.
class SystemTray : public QObject {
    Q_OBJECT
public:
    explicit SystemTray(QObject *parent = nullptr) : QObject(parent) {}
};
