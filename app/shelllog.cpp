/*
 * Takes in every Qt message, stamps it with UTC time and a severity letter, and sends it to a
 * size-bounded file and, if severe enough, to the terminal. install() comes first; until choose()
 * has run, lines collect in memory, and choose() then opens the file, after rotating the older
 * ones for the primary, and writes the held lines ahead of newer ones. If no file can be opened,
 * the held lines are discarded and the terminal is all that is left. All threads share one State,
 * whose mutex covers the file and the held lines.
 */
#include "shelllog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <cstdio>
#include <cstring>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace shelllog {
namespace {

// Lines logged before the file is chosen; a start that never chooses one
// (it ended in the guard) keeps at most this much.
constexpr int kMaxHeldBytes = 1024 * 1024;

struct State {
    QMutex mutex;
    QFile file;
    bool chosen = false; // a file was opened, or opening failed: nothing more is held
    // Size of the file including what it held when opened, so appending starts share one bound
    // with the primary.
    qint64 written = 0;
    // Once set it stays set: later lines are dropped even if they are short enough to fit.
    bool full = false;
    QByteArray held;
    // Read without the mutex, so it is set before the handler is installed.
    int threshold = 2;
};

State &state()
{
    static State *s = new State; // never destroyed: threads may log during exit
    return *s;
}

// One flag per thread: it marks a message raised while this same thread is logging, which would
// otherwise wait for a mutex the thread may already hold.
thread_local bool inHandler = false;

// Qt's own enum values are not in order of severity (QtInfoMsg comes after QtFatalMsg), so they
// cannot be compared directly.
int rank(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 4;
    }
    return 2;
}

const char *letter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "D";
    case QtInfoMsg:
        return "I";
    case QtWarningMsg:
        return "W";
    case QtCriticalMsg:
        return "C";
    case QtFatalMsg:
        return "F";
    }
    return "?";
}

// Run 0 is velmora.log itself, and run 2 is velmora.log.2.
QString logPath(int run)
{
    const QString base = directory() + QStringLiteral("/velmora.log");
    return run == 0 ? base : base + QLatin1Char('.') + QString::number(run);
}

// Appends to the file as long as the run's bound allows. Called with the mutex held.
void writeLocked(State &s, const QByteArray &line)
{
    if (s.full || !s.file.isOpen())
        return;
    // With 100 bytes left, a line of 101 bytes is replaced by the note, which is written past the
    // count and only once.
    if (s.written + line.size() > kMaxFileBytes) {
        s.full = true;
        const QByteArray note = "log: this run reached its size bound; later messages go to the terminal only\n";
        s.file.write(note);
        return;
    }
    if (s.file.write(line) == line.size())
        s.written += line.size();
}

// Both texts are built before the mutex is taken, so threads wait for each other only while
// writing. The terminal gets Qt's message pattern, the file a fixed layout with URL queries
// replaced.
void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    State &s = state();
    if (inHandler) { // a message about logging itself: straight to the terminal
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    inHandler = true;
    const bool toTerminal = rank(type) >= s.threshold;
    const QString terminalText = toTerminal ? qFormatLogMessage(type, context, message) : QString();

    // Qt names the category of plain qDebug() and the like "default"; it would say nothing in the
    // file.
    const QString category = context.category && std::strcmp(context.category, "default") != 0
        ? QString::fromUtf8(context.category) + QStringLiteral(": ")
        : QString();
    QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    line += ' ';
    line += letter(type);
    line += ' ';
    line += redactUrlQueries(category + message).toUtf8();
    line += '\n';
    {
        // While lines are still held, one that would pass the limit is dropped and the earlier
        // ones are kept.
        QMutexLocker lock(&s.mutex);
        if (s.chosen)
            writeLocked(s, line);
        else if (s.held.size() + line.size() <= kMaxHeldBytes)
            s.held += line;
        if (toTerminal) {
            std::fprintf(stderr, "%s\n", terminalText.toLocal8Bit().constData());
            std::fflush(stderr);
        }
        // Qt ends the process after a fatal message, so nothing may be left for later.
        if (type == QtFatalMsg)
            s.file.flush();
    }
    inHandler = false;
}

// Opens `path` for appending, creating it readable by this user alone. The
// directory is the user's own; a link in place of the file is not followed.
bool openFile(State &s, const QString &path)
{
#ifdef Q_OS_UNIX
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    // Asked of the open descriptor, not the path, so the answer is about the very file that will
    // be written. A directory, a pipe or another user's file is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    ::fchmod(fd, 0600);
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!s.file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    s.written = st.st_size;
#else
    s.file.setFileName(path);
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    s.written = s.file.size();
#endif
    return true;
}

// Only the first call has an effect. The mutex is held throughout, so no line from another thread
// slips in between the held ones and the new file.
void choose(bool rotate)
{
    State &s = state();
    const QString dir = directory();
    QMutexLocker lock(&s.mutex);
    if (s.chosen)
        return;
    // Set before anything can fail, so that a failure also ends the holding of lines.
    s.chosen = true;
    bool ok = !dir.isEmpty();
#ifdef Q_OS_UNIX
    if (ok) {
        // Parents as mkdir -p makes them; the log's own directory for this user alone.
        QDir().mkpath(QFileInfo(dir).path());
        // A directory that is already there is the usual case and keeps its permissions.
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
            ok = false;
    }
#else
    ok = ok && QDir().mkpath(dir);
#endif
    if (ok && rotate) {
        // QFile::rename does not replace an existing file, so the oldest goes first and the rest
        // move up from the top: with five runs, .4 is removed, then .3 becomes .4, and so on until
        // velmora.log becomes .1.
        QFile::remove(logPath(kKeptRuns - 1));
        for (int run = kKeptRuns - 2; run >= 0; --run)
            QFile::rename(logPath(run), logPath(run + 1));
    }
    if (ok)
        ok = openFile(s, logPath(0));
    if (!ok) {
        // Written directly, because a Qt message here would enter the handler and wait for the
        // mutex this thread holds.
        std::fprintf(stderr, "log: cannot write %s; messages go to the terminal only\n",
                     QFile::encodeName(logPath(0)).constData());
    } else {
        // A later start may find the file already at its bound and then writes nothing. The held
        // lines count as one piece: they go in together or the note takes their place.
        s.full = s.written >= kMaxFileBytes;
        writeLocked(s, s.held);
    }
    s.held.clear();
    s.held.squeeze();
}

} // namespace

void install()
{
    state().threshold = rank(terminalThreshold(qgetenv("VELMORA_TERMINAL_LOG")));
    qInstallMessageHandler(handler);
}

void openForPrimary() { choose(true); }
void openForSecondary() { choose(false); }

QString directory()
{
#ifdef Q_OS_WIN
    const QString base = qEnvironmentVariable("LOCALAPPDATA");
    return base.isEmpty() ? QString() : QDir::fromNativeSeparators(base) + QStringLiteral("/Velmora/logs");
#else
    // Only an absolute XDG_STATE_HOME counts, as the base directory rules say.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset variable reads as empty and takes this branch too. Without an absolute HOME the
    // result is empty, which choose() treats as a failure to open.
    if (!base.startsWith(QLatin1Char('/'))) {
        const QString home = qEnvironmentVariable("HOME");
        if (!home.startsWith(QLatin1Char('/')))
            return QString();
        base = home + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/velmora");
#endif
}

QtMsgType terminalThreshold(const QByteArray &setting)
{
    const QByteArray s = setting.trimmed().toLower();
    if (s == "debug")
        return QtDebugMsg;
    if (s == "info")
        return QtInfoMsg;
    if (s == "critical")
        return QtCriticalMsg;
    return QtWarningMsg;
}

QString redactUrlQueries(const QString &text)
{
    // Spares messages without a URL the two pattern searches.
    if (!text.contains(QLatin1String("://")))
        return text;
    // A URL ends at white space, a quote or an angle bracket, so the text around it is kept.
    static const QRegularExpression url(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s\"'<>]+"));
    static const QRegularExpression query(QStringLiteral("\\?[^#]*"));
    QString out;
    int from = 0;
    auto it = url.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.midRef(from, m.capturedStart() - from);
        QString u = m.captured();
        // The match stops before '#': in "page?key=1#top" only "key=1" is replaced, and the
        // fragment stays.
        u.replace(query, QStringLiteral("?<redacted>"));
        out += u;
        from = m.capturedEnd();
    }
    // The text after the last URL, or the whole text if nothing matched.
    out += text.midRef(from);
    return out;
}

} // namespace shelllog
