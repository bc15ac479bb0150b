/*
 * Two recursive functions turn a value into one line of text, nodeText for an mpv_node and
 * variantText for a QVariant. Scalars carry a type prefix, and containers join the texts of their
 * children with commas. The prefixes differ between the two, int64 against qlonglong, so their
 * outputs are not interchangeable.
 */
#pragma once
// Compact, type-exact texts of node trees and QVariants, so table rows can
// state the whole expected structure (formats, order, counts) in one string.

#include <mpv/client.h>

#include <QString>
#include <QStringList>
#include <QVariant>

inline QString nodeText(const mpv_node &n)
{
    switch (n.format) {
    case MPV_FORMAT_NONE:
        return QStringLiteral("none");
    case MPV_FORMAT_STRING:
        return QStringLiteral("str:\"%1\"").arg(QString::fromUtf8(n.u.string));
    case MPV_FORMAT_FLAG:
        return QStringLiteral("flag:%1").arg(n.u.flag);
    case MPV_FORMAT_INT64:
        return QStringLiteral("int64:%1").arg(n.u.int64);
    case MPV_FORMAT_DOUBLE:
        // Six significant digits are kept, the default of arg: 1.0 gives double:1 and 0.1234567
        // gives double:0.123457.
        return QStringLiteral("double:%1").arg(n.u.double_);
    case MPV_FORMAT_NODE_ARRAY:
    case MPV_FORMAT_NODE_MAP: {
        const bool map = n.format == MPV_FORMAT_NODE_MAP;
        const mpv_node_list *l = n.u.list;
        // An empty list needs a non-null values pointer too, or it reads as broken-list even with
        // num 0.
        if (!l || !l->values || (map && !l->keys))
            return QStringLiteral("broken-list");
        if (!map && l->keys)
            return QStringLiteral("array-with-keys");
        QStringList parts;
        for (int i = 0; i < l->num; ++i)
            parts << (map ? QString::fromUtf8(l->keys[i]) + '=' : QString()) + nodeText(l->values[i]);
        return (map ? QStringLiteral("map{%1}") : QStringLiteral("array[%1]")).arg(parts.join(','));
    }
    default:
        return QStringLiteral("format%1").arg(int(n.format));
    }
}

inline QString variantText(const QVariant &v)
{
    // The cast lets QMetaType ids label the cases; a plain int has no case and ends as type:int.
    switch (int(v.type())) {
    case QMetaType::UnknownType:
        return QStringLiteral("invalid");
    case QMetaType::QString:
        return QStringLiteral("QString:\"%1\"").arg(v.toString());
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("bool:true") : QStringLiteral("bool:false");
    case QMetaType::LongLong:
        return QStringLiteral("qlonglong:%1").arg(v.toLongLong());
    case QMetaType::Double:
        return QStringLiteral("double:%1").arg(v.toDouble());
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant &e : v.toList())
            parts << variantText(e);
        return QStringLiteral("list[%1]").arg(parts.join(','));
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap m = v.toMap();
        // QVariantMap iterates in key order, so b inserted before a still comes out after it;
        // nodeText keeps the list's own order.
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            parts << it.key() + '=' + variantText(it.value());
        return QStringLiteral("map{%1}").arg(parts.join(','));
    }
    default:
        return QStringLiteral("type:%1").arg(QString::fromLatin1(v.typeName()));
    }
}
