// The floor of a secondary start: only the steps the guard must take, with
// nothing of the shell around them. A QApplication, the 8 to 17 ms pause,
// the primary's block (a file in the private directory) locked and read
// once, the pause again, the connection to the primary, the handshake and
// one message, then exit.
//   bench_floor_secondary DIR KEY MESSAGE
#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void jitter() { QThread::msleep(8 + QRandomGenerator::global()->bounded(10)); }

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QString dir = QFile::decodeName(argv[1]);
    const QString key = QString::fromLatin1(argv[2]);

    jitter();
    const int lock = ::open(QFile::encodeName(dir + '/' + key + ".lock").constData(), O_RDWR | O_CLOEXEC);
    const int block = ::open(QFile::encodeName(dir + '/' + key + ".block").constData(), O_RDONLY | O_CLOEXEC);
    char record[152];
    if (lock < 0 || block < 0 || ::flock(lock, LOCK_EX) != 0 || ::read(block, record, sizeof record) != sizeof record)
        return 3;
    ::flock(lock, LOCK_UN);

    QLocalSocket socket;
    jitter();
    socket.connectToServer(dir + '/' + key);
    if (!socket.waitForConnected(100))
        return 4;

    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);
    out << key.toLatin1() << qint8(3) << quint32(1);
    out << quint16(qChecksum(body.constData(), static_cast<uint>(body.size())));
    QByteArray prefix;
    QDataStream len(&prefix, QIODevice::WriteOnly);
    len.setVersion(QDataStream::Qt_5_6);
    len << qint64(body.size());
    socket.write(prefix);
    socket.write(body);
    socket.write(QByteArray(argv[3]));
    if (!socket.waitForBytesWritten(100))
        return 5;
    socket.flush();
    return 0;
}
