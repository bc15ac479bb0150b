// The floor of a secondary start: only the steps the guard must take, with
// nothing of the shell around them. A QApplication, the 8 to 17 ms pause,
// the primary's block attached and locked once, the pause again, the
// connection to the primary, the handshake and one message, then exit.
//   bench_floor_secondary KEY MESSAGE
#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSharedMemory>
#include <QThread>

namespace {

void pause() { QThread::msleep(8 + QRandomGenerator::global()->bounded(10)); }

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString key = QString::fromLatin1(argv[1]);

    pause();
    QSharedMemory block(key);
    if (!block.attach() || !block.lock())
        return 3;
    block.unlock();

    QLocalSocket socket;
    pause();
    socket.connectToServer(key);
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
    socket.write(QByteArray(argv[2]));
    if (!socket.waitForBytesWritten(100))
        return 5;
    socket.flush();
    return 0;
}
