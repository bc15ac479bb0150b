#pragma once
// The updater's cryptography, apart from the transfer cycle: the built-in
// public key, RSASSA-PKCS1-v1_5 / SHA-256 signature checks against it, and
// file digests. OpenSSL only; AutoUpdater's static routines forward here.
//
// Threads: loadUpdateKey() from any thread, any number of times (it loads the
// key once; AutoUpdater's constructor calls it); verifySignature() from any
// thread once loadUpdateKey() has returned, the key being read-only from then
// on; fileSha256() from any thread.
#include <QByteArray>
#include <QString>

#include <cstddef>

namespace updatecrypto {

// Reads the built-in PEM key; a key that is built in but unreadable is
// warned about and leaves no key.
void loadUpdateKey();

// 0: `signature` is valid for exactly `data` under the loaded key;
// 1: invalid, or OpenSSL failed (the failing call is printed to stdout);
// -1: an input is missing or empty, or there is no key.
int verifySignature(const unsigned char *data, std::size_t dataLength, const unsigned char *signature,
                    std::size_t signatureLength);

// SHA-256 of the file's content, read in 8192-byte blocks. A file that cannot
// be opened yields the digest of empty input; a digest that cannot be made
// yields an empty array, which matches no expected digest.
QByteArray fileSha256(const QString &path);

} // namespace updatecrypto
