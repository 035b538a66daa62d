#pragma once
// Checks a box signature (PKCS#1 v1.5) with OpenSSL directly, so the tests do
// not trust the code under test to verify its own output.

#include <QByteArray>
#include <QString>

#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

// The RSA public key of a PEM text; null when it does not read. The caller frees it.
inline EVP_PKEY *publicKeyFromPem(const QString &publicPem)
{
    const QByteArray pub = publicPem.toUtf8();
    EVP_PKEY *key = nullptr;
    OSSL_DECODER_CTX *dctx = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY,
                                                           nullptr, nullptr);
    const auto *p = reinterpret_cast<const unsigned char *>(pub.constData());
    size_t len = size_t(pub.size());
    const bool decoded = dctx && OSSL_DECODER_from_data(dctx, &p, &len) == 1;
    OSSL_DECODER_CTX_free(dctx);
    return decoded ? key : nullptr;
}

// Verifies an RSASSA-PKCS1-v1_5 signature of data with the given digest.
inline bool verifyWithPublicPem(const QString &publicPem, const QByteArray &data, const QByteArray &sig,
                                const EVP_MD *md)
{
    EVP_PKEY *key = publicKeyFromPem(publicPem);
    if (!key)
        return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    const bool ok = EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key) == 1
        && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0
        && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(sig.constData()), size_t(sig.size()),
                            reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size())) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// The box's signatures: SHA-512.
inline bool verifySha512WithPublicPem(const QString &publicPem, const QByteArray &data, const QByteArray &sig)
{
    return verifyWithPublicPem(publicPem, data, sig, EVP_sha512());
}
