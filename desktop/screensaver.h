#pragma once
#include <QObject>

// Placeholder until the desktop integration lands.
class ScreenSaver : public QObject {
    Q_OBJECT
public:
    explicit ScreenSaver(QObject *parent = nullptr) : QObject(parent) {}
};
