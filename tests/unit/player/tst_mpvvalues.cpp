// Value conversion between QVariant and mpv_node, and the node-based calls
// against a real libmpv instance.

#include "mpvlib.h"
#include "mpvqt.h"
#include "nodetext.h"

#include <QDate>
#include <QJSEngine>
#include <QStringList>
#include <QUrl>
#include <QtTest>

#include <clocale>
#include <limits>

using mpv::qt::ErrorReturn;

// Checks the conversions in both directions against text renderings of the result, then runs
// reads, writes and commands on a live player. Most tests are a table of rows and a body that Qt
// Test runs once per row. The conversion tests need no player, while the call tests share the one
// handle created in initTestCase(), so a property set by one row is still set for those after it.
// The declaration here lets the convert() table carry raw node pointers in a column.
Q_DECLARE_METATYPE(mpv_node *)

class TestMpvValues : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    // Qt Test pairs a slot with its table by the _data suffix and runs the slots in the order
    // declared here. Renaming one of a pair without the other leaves the body without its rows.
    void build_data();
    void build();
    void convert_data();
    void convert();
    void roundTrip_data();
    void roundTrip();

    void errorReturnSeenFromScript_data();
    void errorReturnSeenFromScript();

    void calls_data();
    void calls();
    void writeReturnsLibraryCode();
    void callsWithoutHandle();

private:
    // Stays null until create() succeeds, which is what cleanupTestCase() goes by.
    mpv_handle *m_mpv = nullptr;
};

// Builds the shared player in the order libmpv needs: locale, handle, options, then initialize.
void TestMpvValues::initTestCase()
{
    // libmpv refuses to create a player unless LC_NUMERIC is "C", and on Unix the Qt application
    // object has already switched to the user's locale by now.
    std::setlocale(LC_NUMERIC, "C");
    const mpvlib::Api *lib = mpvlib::api();
    QVERIFY2(lib, "libmpv could not be loaded");
    m_mpv = lib->create();
    QVERIFY(m_mpv);
    // With null outputs the player opens no window or sound device.
    lib->set_option_string(m_mpv, "vo", "null");
    lib->set_option_string(m_mpv, "ao", "null");
    // Idle mode keeps the player running with no file loaded. The rows that read "idle-active" as
    // true and "path" as unavailable depend on that.
    lib->set_option_string(m_mpv, "idle", "yes");
    QCOMPARE(lib->initialize(m_mpv), 0);
}

void TestMpvValues::cleanupTestCase()
{
    // Qt Test calls this even when initTestCase() failed. If the library did not load, the handle
    // is null too, so this check also keeps api() from being used then.
    if (m_mpv)
        mpvlib::api()->terminate_destroy(m_mpv);
}

void TestMpvValues::build_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("tree");

    QVariantMap ba{{"b", 1}, {"a", QStringLiteral("x")}};
    // A QVariantHash has no defined iteration order, so the expected "m" before "z" holds only if
    // the conversion sorts the keys itself.
    QVariantHash hash{{"z", true}, {"m", 2.5}};
    QVariantMap inner{{"k", QVariantList{1, false}}};

    QTest::newRow("invalid") << QVariant() << "none";
    QTest::newRow("true") << QVariant(true) << "flag:1";
    QTest::newRow("false") << QVariant(false) << "flag:0";
    QTest::newRow("int") << QVariant(5) << "int64:5";
    QTest::newRow("negative int") << QVariant(-3) << "int64:-3";
    QTest::newRow("qlonglong max") << QVariant(std::numeric_limits<qlonglong>::max()) << "int64:9223372036854775807";
    // 4294967295 needs more than 32 signed bits; a detour through int would turn it into -1.
    QTest::newRow("uint max") << QVariant(std::numeric_limits<uint>::max()) << "int64:4294967295";
    QTest::newRow("qulonglong 5") << QVariant(qulonglong(5)) << "int64:5";
    // 2^64 - 1 does not fit a signed 64-bit integer. Its bit pattern is kept, and that reads as
    // -1.
    QTest::newRow("qulonglong max wraps") << QVariant(std::numeric_limits<qulonglong>::max()) << "int64:-1";
    QTest::newRow("string stays string") << QVariant(QStringLiteral("5")) << "str:\"5\"";
    QTest::newRow("utf-8 string") << QVariant(QString::fromUtf8("é€ü")) << QString::fromUtf8("str:\"é€ü\"");
    QTest::newRow("empty string") << QVariant(QString()) << "str:\"\"";
    QTest::newRow("double") << QVariant(0.5) << "double:0.5";
    // Only double has a counterpart here: 0.5f would fit one exactly, yet it becomes "none" just
    // like the other unsupported types below.
    QTest::newRow("float is not sent") << QVariant(0.5f) << "none";
    QTest::newRow("byte array is not sent") << QVariant(QByteArray("abc")) << "none";
    QTest::newRow("url is not sent") << QVariant(QUrl("file:///a")) << "none";
    QTest::newRow("date is not sent") << QVariant(QDate(2020, 1, 1)) << "none";
    QTest::newRow("string list") << QVariant(QStringList{"loadfile", "a b"}) << "array[str:\"loadfile\",str:\"a b\"]";
    QTest::newRow("empty list") << QVariant(QVariantList{}) << "array[]";
    // Elements that cannot be converted stay as "none" and are not dropped, so four values in give
    // four nodes out and later arguments keep their positions.
    QTest::newRow("mixed list") << QVariant(QVariantList{1, "s", QVariant(), 0.5f})
                                << "array[int64:1,str:\"s\",none,none]";
    QTest::newRow("map in key order") << QVariant(ba) << "map{a=str:\"x\",b=int64:1}";
    QTest::newRow("empty map") << QVariant(QVariantMap{}) << "map{}";
    QTest::newRow("hash in key order") << QVariant(hash) << "map{m=double:2.5,z=flag:1}";
    QTest::newRow("list-map-list") << QVariant(QVariantList{inner, "t"})
                                   << "array[map{k=array[int64:1,flag:0]},str:\"t\"]";
}

void TestMpvValues::build()
{
    QFETCH(QVariant, value);
    QFETCH(QString, tree);
    // The wrapper is a named local because the node it hands out is read in the next statement.
    mpv::qt::OwnedNode node(value);
    QCOMPARE(nodeText(*node.node()), tree);
}

void TestMpvValues::convert_data()
{
    QTest::addColumn<mpv_node *>("node");
    QTest::addColumn<QString>("value");

    // Library-style trees, laid out by hand; static so the pointers outlive the rows.
    static char s_utf8[] = "\xc3\xa9t\xc3\xa9";
    static char s_a[] = "a", s_b[] = "b", s_x[] = "x";
    // The rows below pick these by index, so a new entry belongs at the end. The last four have
    // formats that must give an invalid QVariant whatever the union holds, even the OSD string
    // with its valid pointer.
    static mpv_node scalars[] = {
        {{.string = s_utf8}, MPV_FORMAT_STRING}, {{.flag = 2}, MPV_FORMAT_FLAG},
        {{.flag = 0}, MPV_FORMAT_FLAG},          {{.int64 = -7}, MPV_FORMAT_INT64},
        {{.double_ = 1.5}, MPV_FORMAT_DOUBLE},   {{.string = s_a}, MPV_FORMAT_OSD_STRING},
        {{.int64 = 0}, MPV_FORMAT_BYTE_ARRAY},   {{.int64 = 0}, MPV_FORMAT_NONE},
        {{.int64 = 0}, MPV_FORMAT_NODE},
    };
    static mpv_node arrValues[] = {
        {{.int64 = 1}, MPV_FORMAT_INT64}, {{.string = s_a}, MPV_FORMAT_STRING}, {{.int64 = 0}, MPV_FORMAT_BYTE_ARRAY}};
    // Arrays carry no keys, so the key pointer is null and must not be read.
    static mpv_node_list arrList{3, arrValues, nullptr};
    // Both values sit under "x": 1 is stored first, then 2 replaces it, leaving a single entry.
    static mpv_node dupValues[] = {{{.int64 = 1}, MPV_FORMAT_INT64}, {{.int64 = 2}, MPV_FORMAT_INT64}};
    static char *dupKeys[] = {s_x, s_x};
    static mpv_node_list dupList{2, dupValues, dupKeys};
    // The keys are laid out as "b", "a"; the result lists "a" first because a QVariantMap orders
    // its keys.
    static mpv_node ordValues[] = {{{.string = s_b}, MPV_FORMAT_STRING}, {{.flag = 1}, MPV_FORMAT_FLAG}};
    static char *ordKeys[] = {s_b, s_a};
    static mpv_node_list ordList{2, ordValues, ordKeys};
    // With a count of 0 both pointers may be null, and the result is still an empty list, not an
    // invalid value.
    static mpv_node_list emptyList{0, nullptr, nullptr};
    static mpv_node lists[] = {
        {{.list = &arrList}, MPV_FORMAT_NODE_ARRAY},
        {{.list = &dupList}, MPV_FORMAT_NODE_MAP},
        {{.list = &ordList}, MPV_FORMAT_NODE_MAP},
        {{.list = &emptyList}, MPV_FORMAT_NODE_ARRAY},
    };

    QTest::newRow("utf-8 string") << &scalars[0] << QString::fromUtf8("QString:\"été\"");
    QTest::newRow("flag 2 is true") << &scalars[1] << "bool:true";
    QTest::newRow("flag 0 is false") << &scalars[2] << "bool:false";
    QTest::newRow("int64") << &scalars[3] << "qlonglong:-7";
    QTest::newRow("double") << &scalars[4] << "double:1.5";
    QTest::newRow("osd string") << &scalars[5] << "invalid";
    QTest::newRow("byte array") << &scalars[6] << "invalid";
    QTest::newRow("none") << &scalars[7] << "invalid";
    QTest::newRow("node") << &scalars[8] << "invalid";
    QTest::newRow("array in order") << &lists[0] << "list[qlonglong:1,QString:\"a\",invalid]";
    QTest::newRow("duplicate key keeps later") << &lists[1] << "map{x=qlonglong:2}";
    QTest::newRow("map keys sorted") << &lists[2] << "map{a=bool:true,b=QString:\"b\"}";
    QTest::newRow("empty array") << &lists[3] << "list[]";
}

void TestMpvValues::convert()
{
    QFETCH(mpv_node *, node);
    QFETCH(QString, value);
    QCOMPARE(variantText(mpv::qt::variantFromNode(node)), value);
}

// Types may widen on the way: an int returns as qlonglong, and a QStringList as a plain list of
// QString values.
void TestMpvValues::roundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("back");

    QVariantMap m{{"list", QVariantList{1, 2.5, "x", true}}, {"empty", QVariantMap{}}};
    QTest::newRow("list-map-list") << QVariant(QVariantList{m, QStringList{"a"}})
                                   << "list[map{empty=map{},list=list[qlonglong:1,double:2.5,QString:\"x\",bool:true]},"
                                      "list[QString:\"a\"]]";
    // The key survives with an invalid value, so a map keeps its size even when a value cannot be
    // sent.
    QTest::newRow("unsupported inside") << QVariant(QVariantMap{{"u", QUrl("x:y")}}) << "map{u=invalid}";
}

void TestMpvValues::roundTrip()
{
    QFETCH(QVariant, value);
    QFETCH(QString, back);
    mpv::qt::OwnedNode node(value);
    QCOMPARE(variantText(mpv::qt::variantFromNode(node.node())), back);
}

// A script tells a failed read from a real value by typeof alone: a path is a "string", an error
// an "object".
void TestMpvValues::errorReturnSeenFromScript_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("type");
    QTest::newRow("error") << mpv::qt::makeError(MPV_ERROR_PROPERTY_UNAVAILABLE) << "object";
    QTest::newRow("string") << QVariant(QStringLiteral("/a/path")) << "string";
}

void TestMpvValues::errorReturnSeenFromScript()
{
    QFETCH(QVariant, value);
    QFETCH(QString, type);
    QJSEngine engine;
    // toScriptValue() does the conversion under test; the global "v" only makes its result
    // reachable for the typeof expression.
    engine.globalObject().setProperty("v", engine.toScriptValue(value));
    QCOMPARE(engine.evaluate("typeof v").toString(), type);
}

void TestMpvValues::calls_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QVariant>("arg");
    QTest::addColumn<int>("error"); // expected ErrorReturn code, 0 for a value
    QTest::addColumn<QString>("value"); // expected value when error is 0

    // "path" is a known property without a value while no file is loaded, which has a different
    // code from a name the player does not know.
    QTest::newRow("unavailable property") << "read" << QVariant("path") << int(MPV_ERROR_PROPERTY_UNAVAILABLE) << "";
    QTest::newRow("unknown property") << "read" << QVariant("no-such-thing") << int(MPV_ERROR_PROPERTY_NOT_FOUND) << "";
    QTest::newRow("readable property") << "read" << QVariant("idle-active") << 0 << "bool:true";
    // "${=name}" expands to the raw property value, so with idle-active true the text becomes "a"
    // + "yes" + "b".
    QTest::newRow("command result") << "command" << QVariant(QStringList{"expand-text", "a${=idle-active}b"}) << 0
                                    << "QString:\"ayesb\"";
    QTest::newRow("named-argument command")
        << "command" << QVariant(QVariantMap{{"name", "expand-text"}, {"text", "z"}}) << 0 << "QString:\"z\"";
    // Success without a result is an invalid QVariant with error code 0, so an invalid value alone
    // does not mean failure.
    QTest::newRow("command without result")
        << "command" << QVariant(QStringList{"set", "volume", "40"}) << 0 << "invalid";
    QTest::newRow("unknown command") << "command" << QVariant(QStringList{"no-such-command"})
                                     << int(MPV_ERROR_INVALID_PARAMETER) << "";
    // build_data() shows a QUrl turning into "none", so no usable command is left and the call
    // must report an error.
    QTest::newRow("unsupported argument")
        << "command" << QVariant(QUrl("x:y")) << int(MPV_ERROR_INVALID_PARAMETER) << "";
}

void TestMpvValues::calls()
{
    QFETCH(QString, op);
    QFETCH(QVariant, arg);
    QFETCH(int, error);
    QFETCH(QString, value);
    // Any op other than "read" runs as a command, so a misspelt one in the table would not be
    // noticed here.
    const QVariant got = op == "read" ? mpv::qt::readProperty(m_mpv, arg.toString()) : mpv::qt::runCommand(m_mpv, arg);
    // isError() and errorCode() must agree: an ordinary value, even an invalid one, has code 0.
    QCOMPARE(mpv::qt::isError(got), error != 0);
    QCOMPARE(mpv::qt::errorCode(got), error);
    if (!error)
        QCOMPARE(variantText(got), value);
}

void TestMpvValues::writeReturnsLibraryCode()
{
    // The volume is written as an int but reads back as a double, since the player holds it as a
    // floating-point property.
    QCOMPARE(mpv::qt::writeProperty(m_mpv, "volume", 50), 0);
    QCOMPARE(variantText(mpv::qt::readProperty(m_mpv, "volume")), QStringLiteral("double:50"));
    QCOMPARE(mpv::qt::writeProperty(m_mpv, "pause", true), 0);
    QCOMPARE(variantText(mpv::qt::readProperty(m_mpv, "pause")), QStringLiteral("bool:true"));
    // Writing false after true shows that both flag values get through, whatever the property
    // started as.
    QCOMPARE(mpv::qt::writeProperty(m_mpv, "pause", false), 0);
    QCOMPARE(variantText(mpv::qt::readProperty(m_mpv, "pause")), QStringLiteral("bool:false"));
    // Refusals come back as the library's code, not as an ErrorReturn, and change nothing.
    QVERIFY(mpv::qt::writeProperty(m_mpv, "volume", QStringLiteral("loud")) < 0);
    QVERIFY(mpv::qt::writeProperty(m_mpv, "no-such-thing", 1) < 0);
    QCOMPARE(variantText(mpv::qt::readProperty(m_mpv, "volume")), QStringLiteral("double:50"));
}

// A null handle gives the "uninitialized" code instead of a crash. Reads and commands wrap it in
// an ErrorReturn, while a write returns the bare number.
void TestMpvValues::callsWithoutHandle()
{
    QCOMPARE(mpv::qt::errorCode(mpv::qt::readProperty(nullptr, "path")), int(MPV_ERROR_UNINITIALIZED));
    QCOMPARE(mpv::qt::errorCode(mpv::qt::runCommand(nullptr, QStringList{"stop"})), int(MPV_ERROR_UNINITIALIZED));
    QCOMPARE(mpv::qt::writeProperty(nullptr, "pause", true), int(MPV_ERROR_UNINITIALIZED));
}

// The guiless main creates only a QCoreApplication, which is enough for QJSEngine and needs no
// display.
QTEST_GUILESS_MAIN(TestMpvValues)
#include "tst_mpvvalues.moc"
