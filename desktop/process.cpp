#include "process.h"

#include <iostream>

namespace {

// Moves every complete line of `data` (appended to `partial`) to `take`, and
// cuts a partial line that has reached Process::kMaxLineBytes. What is left in
// `partial` is shorter than the cap and holds no newline. `atLineStart` tells
// `take` whether a piece begins a line (false for the continuation of a cut).
template <typename Take>
void splitLines(QByteArray &partial, const QByteArray &data, bool &atLineStart, Take take)
{
    if (data.isEmpty())
        return;
    // The old remainder holds no newline, so the search starts in the new data.
    int scanFrom = partial.size();
    partial.append(data);
    int pos = 0;
    const int cap = Process::kMaxLineBytes;
    for (;;) {
        const int nl = partial.indexOf('\n', qMax(pos, scanFrom));
        if (nl >= 0 && nl + 1 - pos <= cap) {
            take(partial.mid(pos, nl + 1 - pos), atLineStart);
            atLineStart = true;
            pos = nl + 1;
            continue;
        }
        if (partial.size() - pos >= cap) {
            take(partial.mid(pos, cap), atLineStart);
            atLineStart = false;
            pos += cap;
            continue;
        }
        break;
    }
    if (pos > 0)
        partial.remove(0, pos);
}

void echo(std::ostream &out, const QByteArray &bytes)
{
    out.write(bytes.constData(), bytes.size());
}

} // namespace

Process::Process(QObject *parent)
    : QProcess(parent)
{
    // Connected here rather than at the first start so that it runs before any
    // handler the document attaches to finished(): they then see the complete
    // error buffer.
    connect(this, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &Process::onFinished);
}

Process::~Process() = default;

void Process::start(QString program, QVariantList arguments, QString mPattern)
{
    platformBeforeStart();

    QStringList args;
    args.reserve(arguments.size());
    for (const QVariant &value : qAsConst(arguments))
        args << value.toString();

    if (!mPattern.isEmpty()) {
        pattern = mPattern.toLatin1();
        patternFound = false;
    }

    if (!signalsConnected) {
        signalsConnected = true;
        connect(this, &QProcess::errorOccurred, this, &Process::onError);
        connect(this, &QProcess::readyReadStandardOutput, this, &Process::onOutput);
        connect(this, &QProcess::readyReadStandardError, this, &Process::onStdErr);
        connect(this, &QProcess::started, this, &Process::onStarted);
    }

    outPartial.clear();
    errPartial.clear();
    outAtLineStart = true;

    QProcess::start(program, args, QIODevice::ReadWrite);
}

bool Process::waitForFinished(int msecs)
{
    return QProcess::waitForFinished(msecs);
}

bool Process::waitForFinished()
{
    return QProcess::waitForFinished(30000);
}

QByteArray Process::getErrBuff()
{
    QByteArray joined;
    joined.reserve(int(errBuffBytes));
    for (const QByteArray &line : qAsConst(errBuff))
        joined.append(line);
    return joined;
}

void Process::onError(QProcess::ProcessError error)
{
    emit errorThrown(int(error));
}

void Process::onOutput()
{
    setReadChannel(QProcess::StandardOutput);
    const QByteArray data = readAll();
    splitLines(outPartial, data, outAtLineStart,
               [this](const QByteArray &line, bool atStart) { handleOutLine(line, atStart); });
    std::cout.flush();
}

void Process::onStdErr()
{
    setReadChannel(QProcess::StandardError);
    const QByteArray data = readAll();
    bool atStart = true; // unused: standard error is never scanned
    splitLines(errPartial, data, atStart,
               [this](const QByteArray &line, bool) { handleErrLine(line); });
    std::cerr.flush();
}

void Process::handleOutLine(const QByteArray &line, bool atLineStart)
{
    echo(std::cout, line);
    if (!patternFound && atLineStart && line.startsWith(pattern)) {
        patternFound = true;
        emit addressReady(QString::fromUtf8(line.mid(pattern.size())));
    }
}

void Process::handleErrLine(const QByteArray &line)
{
    errBuff.append(line);
    errBuffBytes += line.size();
    while (errBuff.size() > kMaxErrLines || (errBuff.size() > 1 && errBuffBytes > kMaxErrBytes))
        errBuffBytes -= errBuff.takeFirst().size();
    echo(std::cerr, line);
}

void Process::onFinished()
{
    // Anything still in the pipes, then the last line if the child ended it
    // without a terminator: a dying server's final words matter most. It is
    // echoed and kept, but never taken for the start line.
    onOutput();
    onStdErr();
    if (!outPartial.isEmpty()) {
        echo(std::cout, outPartial);
        std::cout.flush();
        outPartial.clear();
    }
    if (!errPartial.isEmpty()) {
        handleErrLine(errPartial);
        std::cerr.flush();
        errPartial.clear();
    }
    outAtLineStart = true;
}
