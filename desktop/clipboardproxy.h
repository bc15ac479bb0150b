#pragma once
#include <QObject>

// Placeholder until the desktop integration lands.
class ClipboardProxy : public QObject {
    Q_OBJECT
public:
    explicit ClipboardProxy(QObject *parent = nullptr) : QObject(parent) {}
};
