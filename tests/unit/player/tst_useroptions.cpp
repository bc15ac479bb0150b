// The user's own mpv.conf: what it sets takes effect on every player
// instance, the page cannot change what it pins nor observe its text, the
// page still writes everything else, and lines it may not or cannot apply are
// reported with their numbers while the rest applies.

#include "playerfixture.h"
#include "playerview.h"
#include "useroptions.h"

#include "mpvlib.h"

#include <QDir>
#include <QFile>
#include <QMutex>

namespace {
// Written from the player's own threads too; read once those are quiet.
QMutex g_warningsMutex;
// fileApplies and missingFileIsSilent clear this before they create a PlayerView, so what they
// read afterwards was reported for their own view.
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;
// Copies warnings that mention mpv.conf into g_warnings and passes each message on to the earlier
// handler, so the test log loses nothing.
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("mpv.conf"))) {
        // The lock covers only the append and is released before g_previous runs, so the earlier
        // handler is not called with the mutex held.
        QMutexLocker lock(&g_warningsMutex);
        g_warnings << message;
    }
    g_previous(type, context, message);
}
} // namespace

// The slots run in declaration order and share one mpv.conf below m_dir. Three of them write it
// afresh; missingFileIsSilent removes it, and so needs a slot before it that left one.
class TestUserOptions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fileApplies();
    void pageCannotOverride();
    void commandDecisions_data();
    void commandDecisions();
    void missingFileIsSilent();

private:
    void writeConf(const QByteArray &text);
    QTemporaryDir m_dir;
    QString m_socket;
};

void TestUserOptions::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    // Checked before writeConf() first truncates this path: should the redirect through
    // XDG_CONFIG_HOME not work, the run stops here instead of overwriting the mpv.conf of whoever
    // runs the test.
    QCOMPARE(useroptions::filePath(), m_dir.filePath("velmora/mpv.conf"));
    QVERIFY(QDir(m_dir.path()).mkpath("velmora"));
    m_socket = m_dir.filePath("ipc.sock");
    g_previous = qInstallMessageHandler(recordWarnings);
}

// Replaces the whole file; it is flushed when f goes out of scope. Call it before the PlayerView
// or the apply() that is to read it.
void TestUserOptions::writeConf(const QByteArray &text)
{
    QFile f(useroptions::filePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

void TestUserOptions::fileApplies()
{
    writeConf("# the user's own\n"
              "hwdec=vaapi-copy\n"
              "--scale = ewa_lanczossharp   # sharper\n"
              "volume=37\n"
              "sub-font=\"DejaVu Serif\"\n"
              "cache-secs=lots\n"
              "input-ipc-server="
              + QFile::encodeName(m_socket)
              + "\n"
                "[fancy]\n"
                "deband=yes\n"
                "[default]\n"
                "sub-border-size=4.5\n"
                "no-sub-bold\n");
    g_warnings.clear();
    PlayerView v;
    MpvObject *item = v.item;
    QVERIFY(item && item->hasPlayer());

    // The first round looks at the player the view came with, the second at the one that follows
    // the quit; both must show the same values.
    for (int fresh = 0; fresh < 2; ++fresh) {
        QCOMPARE(item->getProperty("hwdec").toString(), QStringLiteral("vaapi-copy"));
        QCOMPARE(item->getProperty("scale").toString(), QStringLiteral("ewa_lanczossharp"));
        QCOMPARE(item->getProperty("volume").toDouble(), 37.0);
        QCOMPARE(item->getProperty("sub-font").toString(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(item->getProperty("sub-border-size").toDouble(), 4.5);
        QCOMPARE(item->getProperty("sub-bold").toBool(), false);
        // The refused line leaves the shell's default; the skipped ones take no effect.
        QCOMPARE(item->getProperty("cache-secs").toDouble(), 10.0);
        QCOMPARE(item->getProperty("deband").toBool(), false);
        QCOMPARE(item->getProperty("input-ipc-server").toString(), QString());
        QVERIFY(!QFile::exists(m_socket));
        // Every instance gets the file: again after a shutdown.
        if (fresh == 0) {
            // The spy exists before the quit, so the vid change cannot slip past it; waiting for
            // that change keeps the second round from reading too early.
            QSignalSpy spy(item, &MpvObject::mpvEvent);
            v.call("send", QStringList{"quit"});
            QVERIFY(waitForEvent(spy, propChange("vid")) >= 0);
        }
    }

    // Searches each recorded warning for a regular expression, which is why the brackets of
    // [fancy] are escaped in the pattern below.
    const auto reported = [](const QString &pattern) {
        const QRegularExpression re(pattern);
        return std::any_of(g_warnings.cbegin(), g_warnings.cend(),
                           [&](const QString &w) { return re.match(w).hasMatch(); });
    };
    QVERIFY2(reported("mpv.conf:6: libmpv refused cache-secs=lots"), qPrintable(g_warnings.join('\n')));
    QVERIFY2(reported("mpv.conf:7: input-ipc-server stays the shell's"), qPrintable(g_warnings.join('\n')));
    QVERIFY2(reported("mpv.conf:8: profile \\[fancy\\] skipped"), qPrintable(g_warnings.join('\n')));
}

// Changes are attempted through the page's calls, but the results are read from the item directly,
// so the comparisons see the player's own values.
void TestUserOptions::pageCannotOverride()
{
    writeConf("hwdec=vaapi-copy\nscale=ewa_lanczossharp\nsub-font=DejaVu Serif\nvolume=37\n"
              "sub-ass-force-style=FontName=Serif\n");
    PlayerView v;
    MpvObject *item = v.item;
    QVERIFY(item && item->hasPlayer());
    QSignalSpy spy(item, &MpvObject::mpvEvent);

    // Every way the page has of changing a pinned option.
    v.call("write", QVariantList{"hwdec", "no"});
    // The options/ and file-local-options/ prefixes reach the same option as the bare name, so the
    // pin has to hold for them too.
    v.call("write", QVariantList{"options/scale", "bilinear"});
    v.call("write", QVariantList{"file-local-options/hwdec", "no"});
    v.call("write", QVariantList{"options/ass-force-style", "FontName=Mono"}); // libmpv's other name
    v.call("send", QStringList{"set", "scale", "bilinear"});
    v.call("send", QStringList{"no-osd", "cycle-values", "hwdec", "no", "auto"});
    v.call("send", QStringList{"change-list", "sub-font", "set", "Mono"});
    QCOMPARE(item->getProperty("hwdec").toString(), QStringLiteral("vaapi-copy"));
    QCOMPARE(item->getProperty("scale").toString(), QStringLiteral("ewa_lanczossharp"));
    QCOMPARE(item->getProperty("sub-font").toString(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(item->getProperty("sub-ass-force-style").toStringList(), QStringList{"FontName=Serif"});

    // State the file set, and configuration it did not, stay the page's.
    v.call("write", QVariantList{"volume", 80});
    v.call("write", QVariantList{"cscale", "bilinear"});
    v.call("send", QStringList{"set", "sub-font-size", "61"});
    // The file sets volume to 37, yet 80 gets through: standing in the file does not by itself pin
    // a property.
    QCOMPARE(item->getProperty("volume").toDouble(), 80.0);
    QCOMPARE(item->getProperty("cscale").toString(), QStringLiteral("bilinear"));
    QCOMPARE(item->getProperty("sub-font-size").toDouble(), 61.0);

    // The page sees none of the text the file set; other observations work.
    item->observeProperty("sub-font");
    item->observeProperty("options/hwdec");
    item->observeProperty("sub-font-size");
    // sub-font-size is observed last and waited for, so the zero counts below are taken once
    // events are flowing.
    QVERIFY(waitForEvent(spy, propChange("sub-font-size")) >= 0);
    QCOMPARE(countEvents(spy, propChange("sub-font")), 0);
    QCOMPARE(countEvents(spy, propChange("options/hwdec")), 0);
    QVERIFY(!item->observedPropertyNames().contains("sub-font"));
}

void TestUserOptions::commandDecisions_data()
{
    QTest::addColumn<QVariant>("command");
    QTest::addColumn<bool>("refused");
    // Wraps a braced list as one QVariant, so that a row can mix strings, numbers and maps as
    // command arguments.
    const auto list = [](std::initializer_list<QVariant> l) { return QVariant(QVariantList(l)); };
    QTest::newRow("set") << list({"set", "hwdec", "no"}) << true;
    QTest::newRow("set, prefixed") << list({"no-osd", "raw", "set", "hwdec", "no"}) << true;
    QTest::newRow("set, options/") << list({"set", "options/scale", "bilinear"}) << true;
    QTest::newRow("add") << list({"add", "scale-param1", 1}) << true;
    QTest::newRow("cycle") << list({"cycle", "hwdec"}) << true;
    QTest::newRow("cycle-values !reverse") << list({"cycle-values", "!reverse", "hwdec", "no", "auto"}) << true;
    // The file only has glsl-shaders-append, so an appending line must pin the option it appends
    // to.
    QTest::newRow("change-list") << list({"change-list", "glsl-shaders", "append", "x.glsl"}) << true;
    // The vf command changes the option of that name without listing it as an argument. The file
    // sets vf but not af, hence the opposite result for af below.
    QTest::newRow("vf") << list({"vf", "add", "hflip"}) << true;
    // Only the second entry, hwdec, is pinned, so a check that stopped after speed=2 would let
    // this through.
    QTest::newRow("loadfile options") << list({"loadfile", "a.mkv", "replace", "-1", "speed=2,hwdec=no"}) << true;
    QTest::newRow("loadfile option map") << list({"loadfile", "a.mkv", "replace", "-1", QVariantMap{{"hwdec", "no"}}})
                                         << true;
    QTest::newRow("set, by another name") << list({"set", "ass-force-style", "FontName=Mono"}) << true;
    // The map has no argument positions: the command and its property must be found by their keys.
    QTest::newRow("map form") << QVariant(QVariantMap{{"name", "set"}, {"value", "no"}, {"property", "hwdec"}}) << true;
    // What the file leaves to the page.
    QTest::newRow("set, not in the file") << list({"set", "cscale", "bilinear"}) << false;
    QTest::newRow("set, state") << list({"set", "volume", 10}) << false;
    QTest::newRow("a value naming a pinned option") << list({"set", "sub-font", "hwdec"}) << false;
    QTest::newRow("loadfile, free options") << list({"loadfile", "a.mkv", "replace", "-1", "speed=2"}) << false;
    QTest::newRow("af, not in the file") << list({"af", "add", "volume=2"}) << false;
    QTest::newRow("seek") << list({"seek", 10}) << false;
}

void TestUserOptions::commandDecisions()
{
    QFETCH(QVariant, command);
    QFETCH(bool, refused);
    writeConf("hwdec=vaapi-copy\nscale=ewa_lanczossharp\nscale-param1=0.5\nglsl-shaders-append=/u/s.glsl\n"
              "vf=hflip\nvolume=37\nsub-ass-force-style=FontName=Serif\n");
    const mpvlib::Api *lib = mpvlib::api();
    QVERIFY(lib);
    mpv_handle *h = lib->create();
    QVERIFY(h);
    QCOMPARE(lib->initialize(h), 0);
    useroptions::UserOptions options;
    // One for each of the seven lines written above, volume included, although the page may still
    // change that one.
    QCOMPARE(options.apply(h), 7);
    // An empty refusal text means that the command may pass.
    QCOMPARE(!options.commandRefusal(command).isEmpty(), refused);
    lib->terminate_destroy(h);
}

void TestUserOptions::missingFileIsSilent()
{
    QVERIFY(QFile::remove(useroptions::filePath()));
    g_warnings.clear();
    PlayerView v;
    QVERIFY(v.item && v.item->hasPlayer());
    // Nothing pinned: the page writes what it likes.
    v.call("write", QVariantList{"hwdec", "no"});
    QCOMPARE(v.item->getProperty("hwdec").toString(), QStringLiteral("no"));
    QCOMPARE(g_warnings, QStringList());
}

VELMORA_PLAYER_TEST_MAIN(TestUserOptions)
#include "tst_useroptions.moc"
