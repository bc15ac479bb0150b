/*
 * Turns QVariant trees into malloc-backed mpv_node trees and back, and wraps libmpv's command,
 * property read and property write calls around that conversion. An outgoing value goes through
 * build() into an OwnedNode, which frees it once the call is over; an incoming node is copied by
 * variantFromNode() and then given back to the library to free. A failed command or read comes out
 * as an ErrorReturn inside the QVariant, while a write returns the plain code.
 */
#include "mpvqt.h"
#include "mpvlib.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdlib>
#include <cstring>

namespace mpv {
namespace qt {

int errorReturnTypeId()
{
    static const int id = qRegisterMetaType<ErrorReturn>("mpv::qt::ErrorReturn");
    return id;
}

QVariant makeError(int error)
{
    errorReturnTypeId(); // registers the name before the first QVariant holds one
    return QVariant::fromValue(ErrorReturn(error));
}

bool isError(const QVariant &v) { return v.userType() == errorReturnTypeId(); }

int errorCode(const QVariant &v) { return isError(v) ? v.value<ErrorReturn>().error : 0; }

namespace {

// Allocates with malloc because freeNode() releases strings and keys with free(). An empty string
// still takes one byte for its NUL, so null means only that memory ran out.
char *copyUtf8(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    auto *out = static_cast<char *>(std::malloc(size_t(utf8.size()) + 1));
    if (out)
        std::memcpy(out, utf8.constData(), size_t(utf8.size()) + 1); // with the NUL
    return out;
}

// Frees children before the arrays that hold them. Half-built trees are fine: entries not yet
// filled are zero from calloc, so their keys are null and their format is MPV_FORMAT_NONE, which
// frees nothing.
void freeNode(mpv_node *node)
{
    switch (node->format) {
    case MPV_FORMAT_STRING:
        std::free(node->u.string);
        break;
    case MPV_FORMAT_NODE_ARRAY:
    case MPV_FORMAT_NODE_MAP:
        if (mpv_node_list *list = node->u.list) {
            for (int i = 0; i < list->num; ++i) {
                if (list->keys)
                    std::free(list->keys[i]);
                if (list->values)
                    freeNode(&list->values[i]);
            }
            std::free(list->keys);
            std::free(list->values);
            std::free(list);
        }
        break;
    default:
        break;
    }
    // With the format reset, a second freeNode() on this node does nothing; ~OwnedNode() needs
    // that after build() has given up on a map.
    node->format = MPV_FORMAT_NONE;
    node->u.int64 = 0;
}

// Makes the list record and its arrays for `count` entries, or frees the node.
mpv_node_list *makeList(mpv_node *node, mpv_format format, int count, bool withKeys)
{
    node->format = format;
    auto *list = static_cast<mpv_node_list *>(std::calloc(1, sizeof(mpv_node_list)));
    node->u.list = list;
    if (!list) {
        node->format = MPV_FORMAT_NONE;
        return nullptr;
    }
    // calloc(0) may answer null; one spare element keeps "no memory" unambiguous.
    list->values = static_cast<mpv_node *>(std::calloc(size_t(count) + 1, sizeof(mpv_node)));
    if (withKeys)
        list->keys = static_cast<char **>(std::calloc(size_t(count) + 1, sizeof(char *)));
    // list->num is still 0 here, so freeNode() releases whichever array was allocated without
    // looking into it.
    if (!list->values || (withKeys && !list->keys)) {
        freeNode(node);
        return nullptr;
    }
    list->num = count;
    return list;
}

// Starts from MPV_FORMAT_NONE, so a return on failed memory leaves a node that freeNode() accepts.
// Lists and maps recurse: a list of 1 and "a" becomes an array node holding an INT64 and a STRING.
void build(mpv_node *node, const QVariant &v)
{
    node->format = MPV_FORMAT_NONE;
    node->u.int64 = 0;
    switch (static_cast<int>(v.type())) {
    case QMetaType::QString:
        if ((node->u.string = copyUtf8(v.toString())))
            node->format = MPV_FORMAT_STRING;
        return;
    case QMetaType::Bool:
        node->format = MPV_FORMAT_FLAG;
        node->u.flag = v.toBool() ? 1 : 0;
        return;
    // These integer types share one signed 64-bit format, so an int 5 comes back from
    // variantFromNode() as a qlonglong 5.
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        node->format = MPV_FORMAT_INT64;
        node->u.int64 = v.toLongLong();
        return;
    case QMetaType::Double:
        node->format = MPV_FORMAT_DOUBLE;
        node->u.double_ = v.toDouble();
        return;
    default:
        break;
    }
    // Asks for convertibility, not the exact type, so a QStringList is sent as an array too.
    if (v.canConvert<QVariantList>()) {
        const QVariantList items = v.toList();
        mpv_node_list *list = makeList(node, MPV_FORMAT_NODE_ARRAY, items.size(), false);
        if (!list)
            return;
        for (int i = 0; i < items.size(); ++i)
            build(&list->values[i], items.at(i));
        return;
    }
    if (v.canConvert<QVariantMap>()) {
        const QVariantMap entries = v.toMap();
        mpv_node_list *list = makeList(node, MPV_FORMAT_NODE_MAP, entries.size(), true);
        if (!list)
            return;
        int i = 0;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it, ++i) {
            list->keys[i] = copyUtf8(it.key());
            if (!list->keys[i]) {
                // A key that cannot be copied drops the whole map instead of sending part of it;
                // num already covers all entries, so the values built so far are freed as well.
                freeNode(node);
                return;
            }
            build(&list->values[i], it.value());
        }
        return;
    }
    // Anything else is sent as an absent value; the library decides what that means.
}

} // namespace

OwnedNode::OwnedNode(const QVariant &value) { build(&m_root, value); }

OwnedNode::~OwnedNode() { freeNode(&m_root); }

// Copies strings and containers, so the result outlives the node. A null node or a format not
// handled here gives an invalid QVariant, and a missing list gives an empty container.
QVariant variantFromNode(const mpv_node *node)
{
    if (!node)
        return QVariant();
    switch (node->format) {
    case MPV_FORMAT_STRING:
        return QString::fromUtf8(node->u.string);
    case MPV_FORMAT_FLAG:
        return bool(node->u.flag != 0);
    case MPV_FORMAT_INT64:
        return qlonglong(node->u.int64);
    case MPV_FORMAT_DOUBLE:
        return node->u.double_;
    case MPV_FORMAT_NODE_ARRAY: {
        QVariantList out;
        if (const mpv_node_list *list = node->u.list) {
            out.reserve(list->num);
            for (int i = 0; i < list->num; ++i)
                out.append(variantFromNode(&list->values[i]));
        }
        return out;
    }
    case MPV_FORMAT_NODE_MAP: {
        QVariantMap out;
        if (const mpv_node_list *list = node->u.list) {
            for (int i = 0; i < list->num; ++i)
                out.insert(QString::fromUtf8(list->keys[i]), variantFromNode(&list->values[i]));
        }
        return out;
    }
    default:
        return QVariant();
    }
}

QVariant sentValue(const QVariant &value)
{
    const OwnedNode node(value);
    return variantFromNode(node.node());
}

QVariant runCommand(mpv_handle *handle, const QVariant &args)
{
    const mpvlib::Api *lib = handle ? mpvlib::api() : nullptr;
    if (!lib)
        return makeError(MPV_ERROR_UNINITIALIZED);
    OwnedNode request(args);
    mpv_node result;
    const int code = lib->command_node(handle, request.node(), &result);
    if (code < 0)
        return makeError(code);
    QVariant out = variantFromNode(&result);
    // The library allocated this tree, so its own function must free it, not freeNode(); `out`
    // already holds copies.
    lib->free_node_contents(&result);
    return out;
}

QVariant readProperty(mpv_handle *handle, const QString &name)
{
    const mpvlib::Api *lib = handle ? mpvlib::api() : nullptr;
    if (!lib)
        return makeError(MPV_ERROR_UNINITIALIZED);
    mpv_node value;
    const int code = lib->get_property(handle, name.toUtf8().constData(), MPV_FORMAT_NODE, &value);
    if (code < 0)
        return makeError(code);
    QVariant out = variantFromNode(&value);
    lib->free_node_contents(&value);
    return out;
}

int writeProperty(mpv_handle *handle, const QString &name, const QVariant &value)
{
    const mpvlib::Api *lib = handle ? mpvlib::api() : nullptr;
    if (!lib)
        return MPV_ERROR_UNINITIALIZED;
    OwnedNode node(value);
    // The temporary UTF-8 name lives until this full expression ends and the node until the
    // function returns, so both outlast the call.
    return lib->set_property(handle, name.toUtf8().constData(), MPV_FORMAT_NODE, node.node());
}

} // namespace qt
} // namespace mpv
