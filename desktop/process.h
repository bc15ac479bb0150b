#pragma once
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QVariantList>

// The streaming server's child process.
//
// GUI thread only: QProcess delivers its signals there and every handler runs
// there. Output is drained completely on every notification and split into
// lines by this class, so a child that never writes a newline cannot make the
// shell's memory grow: a partial line longer than kMaxLineBytes is handed on as
// a line of its own.
//
// Platform layer: on Linux the child asks the kernel to SIGKILL it when the
// shell dies (process_posix.cpp); on Windows a job object does the same
// (process_win.cpp).
class Process : public QProcess
{
    Q_OBJECT
public:
    // Longest piece kept as one line on either channel.
    static constexpr int kMaxLineBytes = 1 << 20;
    // Most lines kept from standard error.
    static constexpr int kMaxErrLines = 200;
    // Most bytes kept from standard error; the newest line is always kept.
    static constexpr qsizetype kMaxErrBytes = 4 << 20;

    explicit Process(QObject *parent = nullptr);
    ~Process() override;

    // Converts every argument with QVariant::toString. A non-empty mPattern
    // arms the search for the start line; an empty one leaves it as it was.
    Q_INVOKABLE void start(QString program, QVariantList arguments, QString mPattern);

signals:
    void addressReady(QString address);
    void errorThrown(int error);

public slots:
    bool waitForFinished(int msecs);
    bool waitForFinished();
    QByteArray getErrBuff();

private slots:
    void onError(QProcess::ProcessError error);
    void onOutput();
    void onStdErr();
    void onStarted();
    void onFinished();

protected:
#ifndef Q_OS_WIN
    // Runs in the child between fork and exec.
    void setupChildProcess() override;
#endif

private:
    void platformBeforeStart();
    void handleOutLine(const QByteArray &line, bool atLineStart);
    void handleErrLine(const QByteArray &line);

    QByteArray pattern;
    QList<QByteArray> errBuff;
    bool patternFound = true;

    bool signalsConnected = false;
    qsizetype errBuffBytes = 0;
    QByteArray outPartial;
    QByteArray errPartial;
    // False while outPartial continues a line that was already cut.
    bool outAtLineStart = true;
#ifndef Q_OS_WIN
    qint64 parentPid = 0;
#endif
};
