/*
 * Runs a child process, copies its output to the shell's own streams and watches standard output
 * for a start line. start() readies the platform layer and the line splitter before launching.
 * From then on each pipe notification feeds `lines`, whose callbacks echo the pieces and emit
 * addressReady().
 */
#include "process.h"

#include <QFileInfo>

#include <iostream>

namespace {

void echo(std::ostream &out, const QByteArray &bytes) { out.write(bytes.constData(), bytes.size()); }

} // namespace

Process::Process(QObject *parent) : QProcess(parent)
{
    lines.echoOut = [](const QByteArray &b) { echo(std::cout, b); };
    lines.echoErr = [](const QByteArray &b) { echo(std::cerr, b); };
    lines.addressFound = [this](const QString &address) { emit addressReady(address); };
    // Connected here rather than at the first start so that it runs before any
    // handler the document attaches to finished(): they then see the complete
    // error buffer.
    connect(this, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &Process::onFinished);
}

Process::~Process() = default;

void Process::start(QString program, QVariantList arguments, QString mPattern)
{
    // Must precede the launch: on Unix the forked child compares its parent's id with the one
    // recorded here and exits with 127 if they differ.
    platformBeforeStart();

    QStringList args;
    args.reserve(arguments.size());
    for (const QVariant &value : qAsConst(arguments))
        args << value.toString();

    lines.arm(mPattern.toLatin1());

    // start() may run again on the same object; connecting twice would emit errorThrown() twice
    // for one error.
    if (!signalsConnected) {
        signalsConnected = true;
        connect(this, &QProcess::errorOccurred, this, &Process::onError);
        connect(this, &QProcess::readyReadStandardOutput, this, &Process::onOutput);
        connect(this, &QProcess::readyReadStandardError, this, &Process::onStdErr);
        connect(this, &QProcess::started, this, &Process::onStarted);
    }

    lines.restart();

    QProcess::start(program, args, QIODevice::ReadWrite);
}

bool Process::waitForFinished(int msecs) { return QProcess::waitForFinished(msecs); }

bool Process::waitForFinished() { return QProcess::waitForFinished(30000); }

QByteArray Process::getErrBuff() { return lines.errBuffJoined(); }

bool Process::isFile(const QString &path) const { return QFileInfo(path).isFile(); }

void Process::onError(QProcess::ProcessError error) { emit errorThrown(int(error)); }

void Process::onOutput()
{
    // readAll() reads only the current channel, so each handler selects its own first.
    setReadChannel(QProcess::StandardOutput);
    lines.feedOut(readAll());
    std::cout.flush();
}

void Process::onStdErr()
{
    setReadChannel(QProcess::StandardError);
    lines.feedErr(readAll());
    std::cerr.flush();
}

void Process::onFinished()
{
    // Anything still in the pipes; a last line without its terminator ends here.
    onOutput();
    onStdErr();
    // Comes after both drains, which can leave a remainder: of "ab\ncd", "ab" has been echoed and
    // "cd" is dropped here.
    lines.finish();
    std::cout.flush();
    std::cerr.flush();
}
