#pragma once
#include <QProcess>

// Placeholder until the desktop integration lands.
class Process : public QProcess {
    Q_OBJECT
public:
    explicit Process(QObject *parent = nullptr) : QProcess(parent) {}
};
