#pragma once
#include <QApplication>

class SingleApplicationPrivate;

// The application object that makes the first running copy of the program the
// primary instance and every later copy a secondary one. All copies started by
// the same user from the same executable with the same version and identity
// meet in one shared block; the primary also listens on a local socket of the
// same name, through which secondaries send it messages. Block, lock and
// socket live where only this user can create them (see InstanceStore), and
// messages reach receivedMessage() one at a time, in the order the later
// starts connected.
//
// Set the application name, organization name and domain and version before
// constructing: they are part of the key. The decision is taken before the
// QApplication base exists; a secondary then has Qt::AA_ShareOpenGLContexts
// cleared, since it never renders and the shared context is the most costly
// part of its start.
//
// Threads: GUI thread only. The constructor blocks while it takes its decision
// (a few milliseconds; about 5 s when it finds a half-written block), and may
// end the process: exit code 0 when secondaries are not allowed and a primary
// runs, 1 when the shared block cannot be used.
class SingleApplication : public QApplication {
    Q_OBJECT
public:
    enum GuardOption { PerUser = 0x01, NotifyOnSecondary = 0x04, IgnoreVersion = 0x08, IgnorePath = 0x10 };
    Q_DECLARE_FLAGS(GuardOptions, GuardOption)

    SingleApplication(int &argc, char **argv, bool secondariesAllowed, GuardOptions options, int timeoutMs);
    ~SingleApplication() override;

    // Runs `prepare` in the start that becomes the primary, once the guard has
    // decided and before the QApplication base initialises its platform (the
    // place for environment only a rendering process needs). Set before
    // constructing.
    static void setPrimaryPreparation(void (*prepare)());

    // True when this process did not become the primary.
    bool isSecondaryInstance() const;
    // 0 for the primary; 1, 2, 3, ... for secondaries in the order they started.
    quint32 instanceId() const;

    // Secondary only: sends `message` to the primary, connecting (and writing
    // the handshake) on first use. Blocks for at most about twice `timeoutMs`.
    // Returns whether the message was written in time; false in the primary.
    bool sendToPrimary(const QByteArray &message, int timeoutMs);

signals:
    void instanceStarted();
    void receivedMessage(uint instanceId, QByteArray message);

private:
    friend class SingleApplicationPrivate;
    SingleApplicationPrivate *d_ptr;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(SingleApplication::GuardOptions)
