#pragma once
// Sends the test's own standard output and standard error to files while a
// child's output is echoed, so that the echo can be compared byte for byte and
// floods stay out of the test log. Restore before any QCOMPARE: QtTest writes
// its failures to standard output.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

class StdCapture {
public:
    StdCapture(const QString &outPath, const QString &errPath)
    {
        flushAll();
        savedOut = ::dup(1);
        savedErr = ::dup(2);
        redirect(1, outPath);
        redirect(2, errPath);
    }
    ~StdCapture() { restore(); }

    void restore()
    {
        if (savedOut < 0)
            return;
        flushAll();
        ::dup2(savedOut, 1);
        ::dup2(savedErr, 2);
        ::close(savedOut);
        ::close(savedErr);
        savedOut = savedErr = -1;
    }

    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

private:
    static void flushAll()
    {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }
    static void redirect(int fd, const QString &path)
    {
        const int target = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (target >= 0) {
            ::dup2(target, fd);
            ::close(target);
        }
    }
    int savedOut = -1;
    int savedErr = -1;
};
