#pragma once
// The bridge between Qt values and libmpv's mpv_node trees, and the three
// node-based calls the player item makes. Stateless apart from the cached
// meta-type id; called on the player item's thread.

#include <mpv/client.h>

#include <QMetaType>
#include <QVariant>

namespace mpv {
namespace qt {

// A refused command or property read, carried inside a QVariant so that a
// caller can tell it from a value (QVariant::userType() == ErrorReturn's id).
struct ErrorReturn {
    int error = 0; // the library's negative error code

    ErrorReturn() = default;
    explicit ErrorReturn(int err) : error(err) {}
};

// Id of the "mpv::qt::ErrorReturn" meta-type; registers it on first use.
int errorReturnTypeId();
QVariant makeError(int error);
bool isError(const QVariant &v);
int errorCode(const QVariant &v); // 0 when `v` is not an ErrorReturn

// Owns a node tree built from a QVariant and every allocation under it.
class OwnedNode {
public:
    explicit OwnedNode(const QVariant &value);
    ~OwnedNode();
    OwnedNode(const OwnedNode &) = delete;
    OwnedNode &operator=(const OwnedNode &) = delete;

    mpv_node *node() { return &m_root; }
    const mpv_node *node() const { return &m_root; }

private:
    mpv_node m_root;
};

// Converts a node the caller keeps owning.
QVariant variantFromNode(const mpv_node *node);

// What libmpv receives for `value`: the node OwnedNode builds, read back.
// Strings end at a NUL as libmpv reads them, lists and maps come back as
// QVariantList and QVariantMap, and what OwnedNode cannot send is an invalid
// QVariant. Sending the result gives libmpv the same node again, so a value
// checked in this form is the value that runs.
QVariant sentValue(const QVariant &value);

// These need libmpv loaded (mpvlib::api()); a null handle or a missing library
// answers MPV_ERROR_UNINITIALIZED without calling into the library.
QVariant runCommand(mpv_handle *handle, const QVariant &args);
QVariant readProperty(mpv_handle *handle, const QString &name);
int writeProperty(mpv_handle *handle, const QString &name, const QVariant &value);

} // namespace qt
} // namespace mpv

Q_DECLARE_METATYPE(mpv::qt::ErrorReturn)
