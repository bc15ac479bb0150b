// The child process's line handling under arbitrary chunking. The input is a
// script of operations: feed standard output or standard error a chunk (its
// length from the script, its bytes from the script, optionally stretched to
// cross the 1 MiB line cap), re-arm the start-line search, restart, finish.
// Checked after every step against a simple model:
// - echo is byte exact: what was echoed plus what is held back equals what
//   was fed, per channel; finish, like restart, drops what is held back
//   and echoes nothing;
// - no echoed piece exceeds the line cap, and only the last piece of a feed
//   may lack its newline unless it is exactly the cap;
// - at most one address per armed start, and an address only from a piece
//   that begins a line with the pattern;
// - the error buffer holds at most 200 lines and is the tail of what
//   standard error echoed.
#include "processlines.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "line handling invariant broken: %s\n", what);
    std::abort();
}

const QByteArray kPattern = "Harbel server started at ";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    // First byte: odd runs the product's caps (1 MiB lines, 4 MiB of errors),
    // even a small line cap and error-byte cap that plain inputs reach.
    const bool real = data[0] & 1;
    ProcessLines lines = real ? ProcessLines() : ProcessLines(1 + data[0] % 61, 200 + 8 * (data[0] % 32));
    const int cap = lines.maxLineBytes();
    QByteArray fedOut, fedErr, echoedOut, echoedErr;
    QList<QByteArray> errPieces;
    bool armed = false; // the model's search state
    bool atLineStart = true; // does the next stdout piece begin a line?
    bool finishing = false; // finish() must echo nothing
    bool addressDue = false; // a scanned piece matched: its address must follow
    QByteArray lastPiece;
    bool lastPieceStartedLine = false;

    lines.echoOut = [&](const QByteArray &b) {
        if (finishing)
            fail("finish echoed an unterminated stdout line");
        if (b.isEmpty() || b.size() > cap)
            fail("stdout piece empty or over the line cap");
        if (!b.endsWith('\n') && b.size() != cap)
            fail("stdout piece cut before the cap without a newline");
        if (addressDue)
            fail("a matching start line gave no address");
        echoedOut += b;
        lastPiece = b;
        lastPieceStartedLine = atLineStart;
        if (armed && atLineStart && b.startsWith(kPattern))
            addressDue = true;
        atLineStart = b.endsWith('\n');
    };
    lines.echoErr = [&](const QByteArray &b) {
        if (finishing)
            fail("finish echoed or kept an unterminated stderr line");
        if (b.isEmpty() || b.size() > cap)
            fail("stderr piece empty or over the line cap");
        if (!b.endsWith('\n') && b.size() != cap)
            fail("stderr piece cut before the cap without a newline");
        echoedErr += b;
        errPieces << b;
    };
    lines.addressFound = [&](const QString &address) {
        if (!armed)
            fail("a second address for one armed start");
        if (!lastPieceStartedLine || !lastPiece.startsWith(kPattern)
            || address != QString::fromUtf8(lastPiece.mid(kPattern.size())))
            fail("address from a piece that does not begin a line with the pattern");
        armed = false;
        addressDue = false;
    };

    int fillers = 0; // each is 1 MiB: a few are enough to cross the cap
    size_t i = 1;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const uint8_t op = next();
        switch (op & 7) {
        case 0:
        case 1:
        case 2:
        case 3: { // feed a chunk
            const bool err = op & 1;
            const int len = next() % 64;
            QByteArray chunk;
            for (int k = 0; k < len && i < size; ++k) {
                const uint8_t c = next();
                // 0xfe: a run of filler just short of the cap; 0xfd: the pattern.
                if (c == 0xfe && fillers++ < 2)
                    chunk += QByteArray(qMax(0, cap - 1 - (next() % 4)), 'x');
                else if (c == 0xfd)
                    chunk += kPattern;
                else
                    chunk += char(c);
            }
            if (err) {
                fedErr += chunk;
                lines.feedErr(chunk);
            } else {
                fedOut += chunk;
                lines.feedOut(chunk);
            }
            break;
        }
        case 4:
            lines.arm(kPattern);
            armed = true;
            break;
        case 5:
            lines.arm(QByteArray()); // leaves the search as it was
            break;
        case 6:
            // A new child: held-back bytes of the old one are dropped.
            fedOut.chop(lines.pendingOut());
            fedErr.chop(lines.pendingErr());
            lines.restart();
            atLineStart = true;
            break;
        default:
            // The child ended: its unterminated lines go with it.
            fedOut.chop(lines.pendingOut());
            fedErr.chop(lines.pendingErr());
            finishing = true;
            lines.finish();
            finishing = false;
            atLineStart = true;
            if (lines.pendingOut() || lines.pendingErr())
                fail("bytes held back after finish");
            break;
        }
        if (addressDue)
            fail("a matching start line gave no address");
        if (armed != lines.searching())
            fail("search state differs from the model");
        if (lines.pendingOut() >= cap || lines.pendingErr() >= cap)
            fail("held back a whole line's worth");
        // Byte-exact echo: lengths after every step, the bytes themselves at
        // the end (comparing megabytes per step would starve the fuzzer).
        if (echoedOut.size() + lines.pendingOut() != fedOut.size()
            || echoedErr.size() + lines.pendingErr() != fedErr.size())
            fail("echo lost or invented bytes");
        const QList<QByteArray> &kept = lines.errLines();
        if (kept.size() > ProcessLines::kMaxErrLines)
            fail("error buffer over 200 lines");
        if (kept != errPieces.mid(errPieces.size() - kept.size()))
            fail("error buffer is not the tail of standard error");
        if (!errPieces.isEmpty() && kept.isEmpty())
            fail("error buffer lost the newest line");
        if (kept.size() < qMin(errPieces.size(), ProcessLines::kMaxErrLines)) {
            qsizetype bytes = 0;
            for (const QByteArray &l : kept)
                bytes += l.size();
            if (bytes + errPieces.at(errPieces.size() - kept.size() - 1).size() <= lines.maxErrBytes())
                fail("error buffer dropped a line it had room for");
        }
        if (op & 0x80) { // now and then: the joined buffer is the echoed tail
            if (!echoedErr.endsWith(lines.errBuffJoined()))
                fail("joined error buffer differs from the echoed tail");
        }
        // Keep the model's memory bounded on long scripts.
        if (errPieces.size() > 4 * ProcessLines::kMaxErrLines)
            errPieces = errPieces.mid(errPieces.size() - 2 * ProcessLines::kMaxErrLines);
    }
    if (echoedOut + fedOut.right(lines.pendingOut()) != fedOut)
        fail("stdout echo not byte exact");
    if (echoedErr + fedErr.right(lines.pendingErr()) != fedErr)
        fail("stderr echo not byte exact");
    return 0;
}
