#pragma once
#include <cstddef>

// The PEM text (SubjectPublicKeyInfo) of the key that verifies update
// descriptors, NUL-terminated, and its length without the NUL (0: no key).
// Defined in a generated object made by velmora_add_update_key() (see
// CMakeLists.txt), so that a test program can link a key of its own.
namespace velmora::updater {
extern const char kUpdatePublicKeyPem[];
extern const std::size_t kUpdatePublicKeyPemLength;
} // namespace velmora::updater
