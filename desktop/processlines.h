#pragma once
// The line handling of the streaming server's output, apart from QProcess:
// fed with whatever chunks the pipes deliver, it cuts lines (at most
// kMaxLineBytes each), echoes every piece byte for byte, finds the start line
// once per armed start and keeps the most recent standard-error lines. A last
// line that the child never terminated ends with the child, unread.
// No I/O of its own: the owner supplies the echo and address callbacks.
// One thread at a time (the owner's).
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class ProcessLines {
public:
    // Longest piece kept as one line on either channel.
    static constexpr int kMaxLineBytes = 1 << 20;
    // Most lines kept from standard error.
    static constexpr int kMaxErrLines = 200;
    // Most bytes kept from standard error; the newest line is always kept.
    static constexpr qsizetype kMaxErrBytes = 4 << 20;

    // The caps may be lowered (tests use small ones to reach them quickly).
    explicit ProcessLines(int maxLineBytes = kMaxLineBytes, qsizetype maxErrBytes = kMaxErrBytes)
        : lineCap(qMax(1, maxLineBytes)), errByteCap(maxErrBytes)
    {
    }

    int maxLineBytes() const { return lineCap; }
    qsizetype maxErrBytes() const { return errByteCap; }

    std::function<void(const QByteArray &)> echoOut;
    std::function<void(const QByteArray &)> echoErr;
    std::function<void(const QString &)> addressFound;

    // A non-empty pattern arms the search for the start line; an empty one
    // leaves the search as it was.
    void arm(const QByteArray &startPattern)
    {
        if (!startPattern.isEmpty()) {
            pattern = startPattern;
            patternFound = false;
        }
    }

    // A new child: partial lines of the old one are dropped. The error
    // buffer spans restarts.
    void restart()
    {
        outPartial.clear();
        errPartial.clear();
        outAtLineStart = true;
    }

    void feedOut(const QByteArray &data)
    {
        split(outPartial, data, outAtLineStart,
              [this](const QByteArray &line, bool atStart) { outLine(line, atStart); });
    }

    void feedErr(const QByteArray &data)
    {
        bool atStart = true; // standard error is never scanned
        split(errPartial, data, atStart, [this](const QByteArray &line, bool) { errLine(line); });
    }

    // The child has ended: a last line it never terminated belongs to it and
    // goes with it, neither echoed, scanned nor buffered, so that it cannot be
    // glued to the next run's first line. The error buffer spans restarts.
    void finish() { restart(); }

    QByteArray errBuffJoined() const
    {
        QByteArray joined;
        joined.reserve(int(errBuffBytes));
        for (const QByteArray &line : errBuff)
            joined.append(line);
        return joined;
    }

    const QList<QByteArray> &errLines() const { return errBuff; }
    bool searching() const { return !patternFound; }
    // Bytes held back until their line completes (always < maxLineBytes()).
    int pendingOut() const { return outPartial.size(); }
    int pendingErr() const { return errPartial.size(); }

private:
    // Moves every complete line of `data` (appended to `partial`) to `take`,
    // and cuts a partial line that has reached the line cap. What is left in
    // `partial` is shorter than the cap and holds no newline. `atLineStart`
    // tells `take` whether a piece begins a line (false for the continuation
    // of a cut).
    template <typename Take> void split(QByteArray &partial, const QByteArray &data, bool &atLineStart, Take take)
    {
        if (data.isEmpty())
            return;
        // The old remainder holds no newline, so the search starts in the new data.
        const int scanFrom = partial.size();
        partial.append(data);
        int pos = 0;
        for (;;) {
            const int nl = partial.indexOf('\n', qMax(pos, scanFrom));
            if (nl >= 0 && nl + 1 - pos <= lineCap) {
                take(partial.mid(pos, nl + 1 - pos), atLineStart);
                atLineStart = true;
                pos = nl + 1;
                continue;
            }
            if (partial.size() - pos >= lineCap) {
                take(partial.mid(pos, lineCap), atLineStart);
                atLineStart = false;
                pos += lineCap;
                continue;
            }
            break;
        }
        // Most chunks end with a line: dropping them whole spares the copy
        // remove() would make of a buffer still shared with the chunk.
        if (pos == partial.size())
            partial.clear();
        else if (pos > 0)
            partial.remove(0, pos);
    }

    void emitOut(const QByteArray &bytes)
    {
        if (echoOut)
            echoOut(bytes);
    }

    void outLine(const QByteArray &line, bool atLineStart)
    {
        emitOut(line);
        if (!patternFound && atLineStart && line.startsWith(pattern)) {
            patternFound = true;
            if (addressFound)
                addressFound(QString::fromUtf8(line.mid(pattern.size())));
        }
    }

    void errLine(const QByteArray &line)
    {
        errBuff.append(line);
        errBuffBytes += line.size();
        while (errBuff.size() > kMaxErrLines || (errBuff.size() > 1 && errBuffBytes > errByteCap))
            errBuffBytes -= errBuff.takeFirst().size();
        if (echoErr)
            echoErr(line);
    }

    const int lineCap;
    const qsizetype errByteCap;
    QByteArray pattern;
    QList<QByteArray> errBuff;
    bool patternFound = true;
    qsizetype errBuffBytes = 0;
    QByteArray outPartial;
    QByteArray errPartial;
    // False while outPartial continues a line that was already cut.
    bool outAtLineStart = true;
};
