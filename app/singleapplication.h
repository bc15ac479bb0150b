/*
 * An application object that makes no instance check: the constructor passes argc and argv to
 * QApplication and drops its other arguments, and both queries answer false for every process.
 */
#pragma once
#include <QApplication>

// Placeholder interface until the guard lands.
class SingleApplication : public QApplication {
    Q_OBJECT
public:
    // Each value is one bit, so options combine: PerUser | NotifyOnSecondary is 0x05.
    enum GuardOption { PerUser = 0x01, NotifyOnSecondary = 0x04, IgnoreVersion = 0x08, IgnorePath = 0x10 };
    Q_DECLARE_FLAGS(GuardOptions, GuardOption)

    SingleApplication(int &argc, char **argv, bool secondariesAllowed, GuardOptions options, int timeoutMs)
        : QApplication(argc, argv) { Q_UNUSED(secondariesAllowed) Q_UNUSED(options) Q_UNUSED(timeoutMs) }
    bool isSecondaryInstance() const { return false; }
    bool sendToPrimary(const QByteArray &, int) { return false; }

signals:
    void instanceStarted();
    void receivedMessage(uint instanceId, QByteArray message);
};
Q_DECLARE_OPERATORS_FOR_FLAGS(SingleApplication::GuardOptions)
