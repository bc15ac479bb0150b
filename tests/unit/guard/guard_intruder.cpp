// Another local user's attempt on a victim's single-instance names, for the
// process tests. Run as that other user; everything goes where the names
// used to be, the shared temporary directory, under the victim's key
// (computed from public inputs by the test).
//   guard_intruder KEY VICTIM_PID WHAT...   WHAT: socket, block, lock
//   socket  listen on TMP/KEY, open to everyone; print "heard HEX" for
//           every byte that arrives, "connection" for every connection
//   block   a world-writable shared block and semaphore under KEY whose
//           record claims a live primary (VICTIM_PID, or this process)
//   lock    TMP/KEY.lock, world-writable, held locked
// Prints "planted" when all is in place; stays until standard input closes.
#include "guardblock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>
#include <QSocketNotifier>
#include <QSystemSemaphore>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The key file Qt 5 makes for a shared block or semaphore of `key`.
QString qtKeyFile(const QString &key, const char *prefix)
{
    QString name = QLatin1String(prefix);
    for (QChar c : key)
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            name += c;
    name += QLatin1String(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    return QDir::tempPath() + QLatin1Char('/') + name;
}

// Everyone may read and write the IPC object behind `keyFile`.
void openToAll(const QString &keyFile, bool semaphore)
{
    const QByteArray f = QFile::encodeName(keyFile);
    ::chmod(f.constData(), 0666);
    const key_t k = ::ftok(f.constData(), 'Q');
    if (semaphore) {
        const int id = ::semget(k, 1, 0);
        semid_ds ds{};
        union {
            int val;
            semid_ds *buf;
        } arg;
        arg.buf = &ds;
        if (id != -1 && ::semctl(id, 0, IPC_STAT, arg) == 0) {
            ds.sem_perm.mode = 0666;
            ::semctl(id, 0, IPC_SET, arg);
        }
    } else {
        const int id = ::shmget(k, 0, 0);
        shmid_ds ds{};
        if (id != -1 && ::shmctl(id, IPC_STAT, &ds) == 0) {
            ds.shm_perm.mode = 0666;
            ::shmctl(id, IPC_SET, &ds);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString key = args[1];
    const qint64 claimedPid = args[2].toLongLong() > 0 ? args[2].toLongLong() : app.applicationPid();
    const QStringList what = args.mid(3);

    QLocalServer server;
    QSharedMemory memory(key);
    if (what.contains(QLatin1String("socket"))) {
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        if (!server.listen(QDir::tempPath() + QLatin1Char('/') + key))
            return 3;
        QObject::connect(&server, &QLocalServer::newConnection, [&server] {
            while (QLocalSocket *s = server.nextPendingConnection()) {
                say("connection");
                QObject::connect(s, &QLocalSocket::readyRead, [s] { say("heard " + s->readAll().toHex()); });
            }
        });
    }
    if (what.contains(QLatin1String("block"))) {
        if (!memory.create(int(sizeof(guard::InstanceBlock))) || !memory.lock())
            return 4;
        auto *b = static_cast<guard::InstanceBlock *>(memory.data());
        guard::resetBlock(*b);
        guard::markPrimary(*b, claimedPid, "victim");
        memory.unlock();
        openToAll(memory.nativeKey(), false);
        openToAll(qtKeyFile(key, "qipc_systemsem_"), true);
    }
    int lockFd = -1;
    if (what.contains(QLatin1String("lock"))) {
        const QByteArray path = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + key + ".lock");
        lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lockFd < 0 || ::fchmod(lockFd, 0666) != 0 || ::flock(lockFd, LOCK_EX) != 0)
            return 5;
    }
    say("planted");

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return app.exec();
}
