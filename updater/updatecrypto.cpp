/*
 * Checks update signatures against one built-in public key and computes file digests, both through
 * OpenSSL. The key sits in a process-wide pointer that loadUpdateKey() fills at most once;
 * verifySignature() reads it without a lock, so loading has to be finished first. While that
 * pointer is null, every verification gives -1. fileSha256() does not use the key and works before
 * loading as well.
 */
#include "updatecrypto.h"

#include "updatekey.h"
#include "updaterlog.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <mutex>

namespace updatecrypto {

namespace {

// Written once by the first loadUpdateKey(); read-only afterwards. Never released.
EVP_PKEY *updatePublicKey = nullptr;
std::once_flag keyLoaded;

void readBuiltInKey()
{
    // verifySignature() looks up its digest by name, and this registers the names.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    if (velmora::updater::kUpdatePublicKeyPemLength == 0)
        return;
    // The length covers the terminating NUL as well.
    BIO *bio =
        BIO_new_mem_buf(velmora::updater::kUpdatePublicKeyPem, int(velmora::updater::kUpdatePublicKeyPemLength + 1));
    if (!bio)
        return;
    updatePublicKey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!updatePublicKey)
        qCWarning(lcUpdater) << "the built-in update key could not be read; updates cannot be verified";
}

} // namespace

void loadUpdateKey() { std::call_once(keyLoaded, readBuiltInKey); }

int verifySignature(const unsigned char *data, std::size_t dataLength, const unsigned char *signature,
                    std::size_t signatureLength)
{
    if (!data || dataLength == 0 || !signature || signatureLength == 0 || !updatePublicKey)
        return -1;

    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx) {
        std::printf("EVP_MD_CTX_create failed, error 0x%lx\n", ERR_get_error());
        std::fflush(stdout);
        return 1;
    }
    // Stays 1 unless the final call returns exactly 1, so a 0 or negative result from OpenSSL also
    // counts as invalid.
    int result = 1;
    const char *failed = nullptr;
    const EVP_MD *md = EVP_get_digestbyname("sha256");
    if (!md) {
        failed = "EVP_get_digestbyname";
    } else if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
        failed = "EVP_DigestInit_ex";
    } else if (EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, updatePublicKey) != 1) {
        failed = "EVP_DigestVerifyInit";
    } else if (EVP_DigestVerifyUpdate(ctx, data, dataLength) != 1) {
        failed = "EVP_DigestVerifyUpdate";
    } else {
        // ERR_get_error() below hands out the oldest queued error of this thread; without
        // clearing, a leftover from earlier calls could be printed for a failed verification.
        ERR_clear_error();
        if (EVP_DigestVerifyFinal(ctx, signature, signatureLength) == 1)
            result = 0;
        else
            failed = "EVP_DigestVerifyFinal";
    }
    if (failed) {
        std::printf("%s failed, error 0x%lx\n", failed, ERR_get_error());
        std::fflush(stdout);
    }
    EVP_MD_CTX_free(ctx);
    return result;
}

QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    // Unbuffered: the blocks go straight from the file into the digest.
    file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return QByteArray(); // matches no expected digest
    }
    char block[8192];
    // A file of 20000 bytes goes in as 8192, 8192 and 3616 bytes; one that did not open skips the
    // loop.
    while (file.isOpen() && !file.atEnd()) {
        const qint64 n = file.read(block, sizeof block);
        if (n <= 0)
            break; // a read error must not spin forever
        EVP_DigestUpdate(ctx, block, std::size_t(n));
    }
    // Room for the longest digest OpenSSL makes; the final call reports 32 bytes for SHA-256 and
    // the array is cut to that.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char *>(digest.data()), &len);
    EVP_MD_CTX_free(ctx);
    digest.resize(int(len));
    return digest;
}

} // namespace updatecrypto
