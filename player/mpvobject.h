#pragma once
#include <QQuickItem>

// Placeholder until the player lands.
class MpvObject : public QQuickItem {
    Q_OBJECT
public:
    explicit MpvObject(QQuickItem *parent = nullptr) : QQuickItem(parent) {}
};
