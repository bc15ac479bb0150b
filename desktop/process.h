#pragma once
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QVariantList>

#include "processlines.h"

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
class Process : public QProcess {
    Q_OBJECT
public:
    static constexpr int kMaxLineBytes = ProcessLines::kMaxLineBytes;
    static constexpr int kMaxErrLines = ProcessLines::kMaxErrLines;
    static constexpr qsizetype kMaxErrBytes = ProcessLines::kMaxErrBytes;

    explicit Process(QObject *parent = nullptr);
    ~Process() override;

    // Converts every argument with QVariant::toString. A non-empty mPattern
    // arms the search for the start line; an empty one leaves it as it was.
    Q_INVOKABLE void start(QString program, QVariantList arguments, QString mPattern);
    // Whether `path` names a regular file (links followed): the supervision
    // looks for the server's script before it starts anything.
    Q_INVOKABLE bool isFile(const QString &path) const;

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

    // Start-line pattern, error buffer and partial lines of both channels.
    ProcessLines lines;
    bool signalsConnected = false;
#ifndef Q_OS_WIN
    qint64 parentPid = 0;
#endif
};
