// Value conversion both ways, on trees decoded from the input.
// First byte, low bit 0: a node tree as libmpv hands it out (strings, flags,
// integers, doubles, arrays, maps with duplicate keys, formats that carry no
// value) -> variantFromNode, checked against the value the decoder expects;
// then OwnedNode from that value, checked node by node, and converted again.
// Low bit 1: a QVariant of assorted Qt types -> OwnedNode, checked against
// the node the rules give, and back.
// Allocation balance is left to the address sanitizer's leak check.
#include "mpvlib.h"
#include "mpvqt.h"

#include <QMap>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "value conversion invariant broken: %s\n", what);
    std::abort();
}

struct Reader {
    const uint8_t *p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t byte()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    quint64 bytes(int k)
    {
        quint64 v = 0;
        for (int i = 0; i < k; ++i)
            v = (v << 8) | byte();
        return v;
    }
    // Up to 31 raw bytes; a NUL inside ends the C string early.
    QByteArray text()
    {
        const int len = byte() % 32;
        QByteArray out;
        for (int i = 0; i < len && n; ++i)
            out.append(char(byte()));
        return out;
    }
    // Text for Qt-side strings: node strings end at a NUL, so none inside.
    QString qtext() { return QString::fromUtf8(text().replace('\0', "")); }
};

// Exact comparison: same types all the way down, doubles bit for bit.
bool same(const QVariant &a, const QVariant &b)
{
    if (a.userType() != b.userType() || a.isValid() != b.isValid())
        return false;
    switch (a.userType()) {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QVariantList: {
        const QVariantList l = a.toList(), r = b.toList();
        if (l.size() != r.size())
            return false;
        for (int i = 0; i < l.size(); ++i)
            if (!same(l.at(i), r.at(i)))
                return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap l = a.toMap(), r = b.toMap();
        if (l.keys() != r.keys())
            return false;
        for (auto it = l.cbegin(); it != l.cend(); ++it)
            if (!same(it.value(), r.value(it.key())))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}

// ---- library-style trees (owned by this file) ----

char *dupBytes(const QByteArray &b)
{
    char *s = static_cast<char *>(std::malloc(size_t(b.size()) + 1));
    std::memcpy(s, b.constData(), size_t(b.size()));
    s[b.size()] = '\0';
    return s;
}

void freeTree(mpv_node *node)
{
    if (node->format == MPV_FORMAT_STRING || node->format == MPV_FORMAT_OSD_STRING) {
        std::free(node->u.string);
    } else if (node->format == MPV_FORMAT_NODE_ARRAY || node->format == MPV_FORMAT_NODE_MAP) {
        mpv_node_list *list = node->u.list;
        for (int i = 0; i < list->num; ++i) {
            if (list->keys)
                std::free(list->keys[i]);
            freeTree(&list->values[i]);
        }
        std::free(list->keys);
        std::free(list->values);
        std::free(list);
    } else if (node->format == MPV_FORMAT_BYTE_ARRAY) {
        std::free(node->u.ba->data);
        std::free(node->u.ba);
    }
    node->format = MPV_FORMAT_NONE;
}

// Builds `node` from the input and returns the value it must convert to.
QVariant decodeTree(Reader &in, mpv_node *node, int depth)
{
    node->format = MPV_FORMAT_NONE;
    node->u.int64 = 0;
    const uint8_t op = in.byte();
    switch (depth >= 6 ? op % 6 : op % 9) {
    case 0:
        return QVariant();
    case 1: {
        const QByteArray s = in.text();
        node->format = MPV_FORMAT_STRING;
        node->u.string = dupBytes(s);
        return QString::fromUtf8(s.constData()); // up to the first NUL
    }
    case 2:
        node->format = MPV_FORMAT_FLAG;
        node->u.flag = int(qint32(in.bytes(4)));
        return bool(node->u.flag != 0);
    case 3:
        node->format = MPV_FORMAT_INT64;
        node->u.int64 = qint64(in.bytes(8));
        return qlonglong(node->u.int64);
    case 4: {
        const quint64 bits = in.bytes(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        node->format = MPV_FORMAT_DOUBLE;
        node->u.double_ = d;
        return d;
    }
    case 5: {
        // Formats that carry no convertible value.
        const uint8_t which = in.byte() % 3;
        if (which == 0) {
            node->format = MPV_FORMAT_OSD_STRING;
            node->u.string = dupBytes(in.text());
        } else if (which == 1) {
            node->format = MPV_FORMAT_BYTE_ARRAY;
            auto *ba = static_cast<mpv_byte_array *>(std::malloc(sizeof(mpv_byte_array)));
            const QByteArray b = in.text();
            ba->data = dupBytes(b);
            ba->size = size_t(b.size());
            node->u.ba = ba;
        } else {
            // A format this program does not convert: MPV_FORMAT_NODE, or a
            // value a later library might add (kept inside the enum's range).
            static const int kinds[] = {MPV_FORMAT_NODE, 10, 11, 12, 13, 14, 15};
            node->format = mpv_format(kinds[in.byte() % 7]);
        }
        return QVariant();
    }
    default: {
        const bool isMap = (op % 9) == 8;
        const int count = in.byte() % 9;
        auto *list = static_cast<mpv_node_list *>(std::calloc(1, sizeof(mpv_node_list)));
        list->values = static_cast<mpv_node *>(std::calloc(size_t(count) + 1, sizeof(mpv_node)));
        if (isMap)
            list->keys = static_cast<char **>(std::calloc(size_t(count) + 1, sizeof(char *)));
        list->num = count;
        node->format = isMap ? MPV_FORMAT_NODE_MAP : MPV_FORMAT_NODE_ARRAY;
        node->u.list = list;
        QVariantList items;
        QVariantMap entries;
        QStringList seen;
        for (int i = 0; i < count; ++i) {
            QString key;
            if (isMap) {
                // Low bit set: reuse an earlier key, so duplicates are common.
                const uint8_t k = in.byte();
                key = (k & 1) && !seen.isEmpty() ? seen.at((k >> 1) % seen.size())
                                                 : QString::fromUtf8(in.text().constData());
                seen << key;
                list->keys[i] = dupBytes(key.toUtf8());
            }
            const QVariant v = decodeTree(in, &list->values[i], depth + 1);
            if (isMap)
                entries.insert(key, v); // a repeated key keeps the later value
            else
                items << v;
        }
        return isMap ? QVariant(entries) : QVariant(items);
    }
    }
}

// ---- Qt-side values ----

// Returns a value of an assorted type; `expected` receives what converting
// the built node back must give (integers widen, unsupported types vanish).
QVariant decodeVariant(Reader &in, QVariant *expected, int depth)
{
    const uint8_t op = in.byte();
    switch (depth >= 5 ? op % 12 : op % 16) {
    case 0:
        *expected = QVariant();
        return QVariant();
    case 1: {
        const QString s = in.qtext();
        *expected = s;
        return s;
    }
    case 2: {
        const bool b = in.byte() & 1;
        *expected = b;
        return b;
    }
    case 3: {
        const int v = int(qint32(in.bytes(4)));
        *expected = qlonglong(v);
        return v;
    }
    case 4: {
        const uint v = uint(in.bytes(4));
        *expected = qlonglong(v);
        return v;
    }
    case 5: {
        const qlonglong v = qint64(in.bytes(8));
        *expected = v;
        return v;
    }
    case 6: {
        const qulonglong v = in.bytes(8);
        *expected = qlonglong(qint64(v)); // above 2^63 - 1 it arrives negative
        return v;
    }
    case 7: {
        const quint64 bits = in.bytes(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        *expected = d;
        return d;
    }
    case 8:
        *expected = QVariant();
        return QVariant(float(in.byte()) / 4.0f);
    case 9:
        *expected = QVariant();
        return QVariant(in.text()); // QByteArray
    case 10:
        *expected = QVariant();
        return QVariant(QUrl(QString::fromUtf8(in.text())));
    case 11: {
        QStringList l;
        QVariantList e;
        for (int i = in.byte() % 5; i > 0; --i) {
            l << in.qtext();
            e << l.last();
        }
        *expected = e;
        return l;
    }
    case 12:
    case 13:
    case 14: {
        QVariantList l, e;
        for (int i = in.byte() % 7; i > 0; --i) {
            QVariant x;
            l << decodeVariant(in, &x, depth + 1);
            e << x;
        }
        *expected = e;
        return l;
    }
    default: {
        QVariantMap m, e;
        for (int i = in.byte() % 7; i > 0; --i) {
            const QString k = in.qtext();
            QVariant x;
            const QVariant v = decodeVariant(in, &x, depth + 1);
            m.insert(k, v);
            e.insert(k, x);
        }
        *expected = e;
        return m;
    }
    }
}

// Checks a node built by OwnedNode against the value it came from, which
// must already be in converted form (qlonglong, QString, lists, maps).
void checkBuilt(const mpv_node *node, const QVariant &v)
{
    switch (v.userType()) {
    case QMetaType::UnknownType:
        if (node->format != MPV_FORMAT_NONE)
            fail("absent value built as something");
        return;
    case QMetaType::QString: {
        if (node->format != MPV_FORMAT_STRING)
            fail("string not built as a string");
        const QByteArray utf8 = v.toString().toUtf8();
        if (std::memcmp(node->u.string, utf8.constData(), size_t(utf8.size()) + 1) != 0)
            fail("string bytes differ");
        return;
    }
    case QMetaType::Bool:
        if (node->format != MPV_FORMAT_FLAG || node->u.flag != (v.toBool() ? 1 : 0))
            fail("flag wrong");
        return;
    case QMetaType::LongLong:
        if (node->format != MPV_FORMAT_INT64 || node->u.int64 != v.toLongLong())
            fail("integer wrong");
        return;
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (node->format != MPV_FORMAT_DOUBLE || std::memcmp(&node->u.double_, &d, sizeof d) != 0)
            fail("double wrong");
        return;
    }
    case QMetaType::QVariantList: {
        const QVariantList l = v.toList();
        if (node->format != MPV_FORMAT_NODE_ARRAY || !node->u.list || node->u.list->num != l.size()
            || node->u.list->keys)
            fail("array shape wrong");
        for (int i = 0; i < l.size(); ++i)
            checkBuilt(&node->u.list->values[i], l.at(i));
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        if (node->format != MPV_FORMAT_NODE_MAP || !node->u.list || node->u.list->num != m.size()
            || !node->u.list->keys)
            fail("map shape wrong");
        int i = 0;
        for (auto it = m.cbegin(); it != m.cend(); ++it, ++i) {
            if (QString::fromUtf8(node->u.list->keys[i]) != it.key())
                fail("map keys not in ascending order");
            checkBuilt(&node->u.list->values[i], it.value());
        }
        return;
    }
    default:
        fail("unexpected type in a converted value");
    }
}

} // namespace

// The conversions never reach libmpv; the three calls that do are not driven
// here, so the library table is simply absent (as before libmpv has loaded).
const mpvlib::Api *mpvlib::api() { return nullptr; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    Reader in{data + 1, size - 1};
    if ((data[0] & 1) == 0) {
        mpv_node tree;
        const QVariant expected = decodeTree(in, &tree, 0);
        const QVariant v = mpv::qt::variantFromNode(&tree);
        freeTree(&tree);
        if (!same(v, expected))
            fail("node tree converted to the wrong value");
        mpv::qt::OwnedNode built(v);
        checkBuilt(built.node(), v);
        if (!same(mpv::qt::variantFromNode(built.node()), v))
            fail("value changed over a round trip");
    } else {
        QVariant expected;
        const QVariant v = decodeVariant(in, &expected, 0);
        mpv::qt::OwnedNode built(v);
        checkBuilt(built.node(), expected);
        if (!same(mpv::qt::variantFromNode(built.node()), expected))
            fail("value changed over a round trip");
    }
    return 0;
}
