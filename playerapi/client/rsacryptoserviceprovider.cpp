/*
 * Wraps one OpenSSL EVP RSA key held in m_key, which each constructor, move or loader either fills
 * or leaves null, and which freeKey releases before a replacement and in the destructor.
 * Short-lived OpenSSL objects sit in unique_ptr aliases with matching free functions, so every
 * early return releases them. The key operations return an empty string, empty bytes or 0 bits
 * when there is no key or a step fails, and log the failure. The numeric key parts leave through
 * bigNumParam and toByteArray as big-endian bytes, which toW3cXml Base64-encodes into the XML
 * templates.
 */
#include "rsacryptoserviceprovider.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

Q_LOGGING_CATEGORY(lcRsaProvider, "crypto.rsaProvider")

namespace {

// Filled with QString::arg in toW3cXml; the public part takes modulus then exponent, and the
// private part's six placeholders follow the order P, Q, DP, DQ, InverseQ, D that the arg call
// passes them in.
const char W3CXMLBASE[] = "<RSAKeyValue>%1</RSAKeyValue>";
const char W3CXMLPUBLIC[] = "<Modulus>%1</Modulus><Exponent>%2</Exponent>";
const char W3CXMLPRIVATE[] = "<P>%1</P><Q>%2</Q><DP>%3</DP><DQ>%4</DQ><InverseQ>%5</InverseQ><D>%6</D>";

// Each deleter lets a unique_ptr free its OpenSSL object on every return path, so the early
// returns below need no manual cleanup.
struct BioFree { void operator()(BIO *b) const { BIO_free(b); } };
struct BnFree { void operator()(BIGNUM *b) const { BN_free(b); } };
struct PkeyCtxFree { void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); } };
struct EncoderCtxFree { void operator()(OSSL_ENCODER_CTX *c) const { OSSL_ENCODER_CTX_free(c); } };

using BioPtr = std::unique_ptr<BIO, BioFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using EncoderCtxPtr = std::unique_ptr<OSSL_ENCODER_CTX, EncoderCtxFree>;

// Refuses to ask for a pass phrase: the box key is never encrypted, and a
// service must not block on a terminal prompt.
int noPassword(char *, int, int, void *)
{
    // Reporting a pass phrase of length 0 makes an encrypted PEM fail to load instead of
    // prompting.
    return 0;
}

} // namespace

// Leaves m_key null, so hasKey is false and every operation returns its empty result.
RSACryptoServiceProvider::RSACryptoServiceProvider() = default;

RSACryptoServiceProvider::RSACryptoServiceProvider(int bits)
{
    // The success flag is dropped; a failed generation leaves the object keyless, which callers
    // see through hasKey.
    generateNewKey(bits);
}

RSACryptoServiceProvider::RSACryptoServiceProvider(const QString &pem)
{
    // readKeyFromPem only replaces m_key after a successful read, so here a failure leaves the
    // object keyless.
    if (!readKeyFromPem(pem))
        qCCritical(lcRsaProvider, "Unable to read private keyfile");
}

RSACryptoServiceProvider::~RSACryptoServiceProvider()
{
    freeKey();
}

RSACryptoServiceProvider::RSACryptoServiceProvider(RSACryptoServiceProvider &&other) noexcept
    : m_key(other.m_key)
{
    // The source gives up ownership, so its destructor's freeKey releases nothing and the key is
    // freed exactly once.
    other.m_key = nullptr;
}

RSACryptoServiceProvider &RSACryptoServiceProvider::operator=(RSACryptoServiceProvider &&other) noexcept
{
    // Without the self-move guard, freeKey would release the key and then copy the now-null
    // pointer back, leaving the object empty.
    if (this != &other) {
        freeKey();
        m_key = other.m_key;
        other.m_key = nullptr;
    }
    return *this;
}

RSACryptoServiceProvider RSACryptoServiceProvider::fromPemFile(const QString &path)
{
    QFile file(path);
    // An unreadable file yields a keyless object without a log line; a readable one goes through
    // the PEM constructor, which logs a failed parse.
    if (!file.open(QIODevice::ReadOnly))
        return RSACryptoServiceProvider();
    return RSACryptoServiceProvider(QString::fromUtf8(file.readAll()));
}

void RSACryptoServiceProvider::freeKey()
{
    // EVP_PKEY_free accepts null, so this is harmless on an empty object; resetting the pointer
    // prevents a second free.
    EVP_PKEY_free(m_key);
    m_key = nullptr;
}

int RSACryptoServiceProvider::keyBits() const
{
    // For example 2048 for a 2048-bit key; 0 means there is no key.
    return m_key ? EVP_PKEY_get_bits(m_key) : 0;
}

bool RSACryptoServiceProvider::generateNewKey(int bits)
{
    // The old key is dropped first, so a failed generation leaves the object without a key rather
    // than with the previous one.
    freeKey();

    BnPtr exponent(BN_new());
    // RSA_F4 is the public exponent 65537.
    if (!exponent || !BN_set_word(exponent.get(), RSA_F4)) {
        qCCritical(lcRsaProvider, "Failed to generate rsa key: BN_set_word");
        return false;
    }

    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    // The chain stops at the first failing step; key stays null unless EVP_PKEY_generate
    // succeeded, so freeing it below is harmless.
    const bool ok = ctx && EVP_PKEY_keygen_init(ctx.get()) > 0
        && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) > 0
        && EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) > 0
        && EVP_PKEY_generate(ctx.get(), &key) > 0;
    if (!ok) {
        EVP_PKEY_free(key);
        qCCritical(lcRsaProvider, "Failed to generate rsa key: RSA_generate_key_ex");
        return false;
    }
    m_key = key;
    return true;
}

bool RSACryptoServiceProvider::readKeyFromPem(const QString &pem)
{
    const QByteArray bytes = pem.toUtf8();
    // The memory BIO reads straight from bytes, which is declared first and so outlives bio.
    BioPtr bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    if (!bio)
        return false;
    // The reader steps over blocks it cannot decode, but how it ends depends on
    // the thread's error queue: an error left there by anything earlier makes it
    // refuse a text it would otherwise read. It starts, and leaves, with an empty queue.
    ERR_clear_error();
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr);
    ERR_clear_error();
    if (!key)
        return false;
    // A PEM holding another key type is refused, and the current key is kept.
    if (!EVP_PKEY_is_a(key, "RSA")) {
        EVP_PKEY_free(key);
        return false;
    }
    // The previous key is released only after the new one has been read and checked, so a failed
    // read keeps it.
    freeKey();
    m_key = key;
    return m_key != nullptr;
}

QString RSACryptoServiceProvider::getPEM(bool publicKey) const
{
    if (!m_key)
        return QString();

    // The memory BIO collects the encoder's output so it can be read back into a string.
    BioPtr bio(BIO_new(BIO_s_mem()));
    // "type-specific" gives the PKCS#1 forms: RSAPublicKey and an unencrypted RSAPrivateKey.
    EncoderCtxPtr ctx(OSSL_ENCODER_CTX_new_for_pkey(
        m_key, publicKey ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr));
    if (!bio || !ctx || OSSL_ENCODER_to_bio(ctx.get(), bio.get()) != 1) {
        qCWarning(lcRsaProvider, "Could not read PEM from key: PEM_write_bio");
        return QString();
    }

    // Everything the encoder wrote is read in one go; an empty BIO is treated as failure.
    const long pending = BIO_ctrl_pending(bio.get());
    QByteArray buffer(int(qMax(0L, pending)), Qt::Uninitialized);
    const int read = pending > 0 ? BIO_read(bio.get(), buffer.data(), int(buffer.size())) : 0;
    if (read < 1) {
        qCWarning(lcRsaProvider, "Could not read PEM from key: BIO_read");
        return QString();
    }
    // Trims the buffer to the bytes actually read.
    buffer.truncate(read);
    return QString::fromUtf8(buffer);
}

QByteArray RSACryptoServiceProvider::sign(const QByteArray &data, DigestAlgorithm algorithm) const
{
    if (!m_key)
        return QByteArray();

    const EVP_MD *md = nullptr;
    switch (algorithm) {
    case Sha256: md = EVP_sha256(); break;
    case Sha512: md = EVP_sha512(); break;
    }
    // Catches a DigestAlgorithm value outside the two cases, for example one cast from an int.
    if (!md) {
        qCCritical(lcRsaProvider, "Unknown digest algorithm");
        return QByteArray();
    }

    // The data is hashed here and the digest signed as a prehashed value; setting the signature
    // digest lets PKCS#1 padding wrap it with the digest identifier.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &digestLength, md, nullptr) != 1
        || digestLength == 0) {
        qCCritical(lcRsaProvider, "Digest algorithm failed");
        return QByteArray();
    }

    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr));
    // The largest signature the key can produce, 256 bytes for a 2048-bit key; EVP_PKEY_sign
    // replaces length with the bytes it wrote.
    size_t length = size_t(EVP_PKEY_get_size(m_key));
    QByteArray signature(int(length), Qt::Uninitialized);
    const bool ok = ctx && EVP_PKEY_sign_init(ctx.get()) > 0
        && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0
        && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) > 0
        && EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                         digest, digestLength) > 0;
    if (!ok) {
        qCCritical(lcRsaProvider, "Signing data failed");
        return QByteArray();
    }
    // Trims to the real signature length reported by EVP_PKEY_sign.
    signature.truncate(int(length));
    return signature;
}

QByteArray RSACryptoServiceProvider::decrypt(const QByteArray &data, bool usePrivateKey, Padding padding) const
{
    if (!m_key)
        return QByteArray();

    int mode = 0;
    switch (padding) {
    case Pkcs1: mode = RSA_PKCS1_PADDING; break;
    case Oaep: mode = RSA_PKCS1_OAEP_PADDING; break;
    }
    // A Padding value outside the two cases leaves mode at 0 and is refused.
    if (mode == 0) {
        qCCritical(lcRsaProvider, "Unknown padding algorithm");
        return QByteArray();
    }

    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr));
    // The output buffer is the modulus size, for example 256 bytes at 2048 bits; the call writes
    // the real plaintext length back into length.
    size_t length = size_t(EVP_PKEY_get_size(m_key));
    QByteArray out(int(length), Qt::Uninitialized);
    auto *outData = reinterpret_cast<unsigned char *>(out.data());
    const auto *inData = reinterpret_cast<const unsigned char *>(data.constData());
    bool ok = false;
    // With the private key this is an ordinary decryption; otherwise the public key undoes a
    // private-key operation through verify-recover.
    if (ctx && usePrivateKey) {
        ok = EVP_PKEY_decrypt_init(ctx.get()) > 0
            && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), mode) > 0
            && EVP_PKEY_decrypt(ctx.get(), outData, &length, inData, size_t(data.size())) > 0;
    } else if (ctx) {
        // Recovering data made with the private key, as a raw public decryption does.
        ok = EVP_PKEY_verify_recover_init(ctx.get()) > 0
            && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), mode) > 0
            && EVP_PKEY_verify_recover(ctx.get(), outData, &length, inData, size_t(data.size())) > 0;
    }
    if (!ok) {
        qCCritical(lcRsaProvider, "Decrypting data failed");
        return QByteArray();
    }
    // Trims to the recovered plaintext length.
    out.truncate(int(length));
    return out;
}

QByteArray RSACryptoServiceProvider::toByteArray(const BIGNUM *number) const
{
    if (!number)
        return QByteArray();
    // Bits are rounded up to whole bytes: 17 bits give 3 bytes, and zero gives an empty array.
    const int bytes = (BN_num_bits(number) + 7) / 8;
    QByteArray out(bytes, Qt::Uninitialized);
    if (bytes > 0)
        BN_bn2bin(number, reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

QByteArray RSACryptoServiceProvider::bigNumParam(const char *name) const
{
    BIGNUM *raw = nullptr;
    // A parameter the key lacks or cannot export gives an empty array.
    if (!m_key || EVP_PKEY_get_bn_param(m_key, name, &raw) != 1)
        return QByteArray();
    // The returned BIGNUM is a copy owned here, so BnPtr frees it after conversion.
    BnPtr number(raw);
    return toByteArray(number.get());
}

RSACryptoServiceProvider::Parameters RSACryptoServiceProvider::getParameters() const
{
    Parameters params;
    if (!m_key)
        return params;
    params.modulus = bigNumParam(OSSL_PKEY_PARAM_RSA_N);
    params.exponent = bigNumParam(OSSL_PKEY_PARAM_RSA_E);
    params.d = bigNumParam(OSSL_PKEY_PARAM_RSA_D);
    // OpenSSL names the CRT parts by index: factor1 and factor2 are p and q, exponent1 and
    // exponent2 are dp and dq, coefficient1 is inverseQ.
    params.p = bigNumParam(OSSL_PKEY_PARAM_RSA_FACTOR1);
    params.q = bigNumParam(OSSL_PKEY_PARAM_RSA_FACTOR2);
    params.dp = bigNumParam(OSSL_PKEY_PARAM_RSA_EXPONENT1);
    params.dq = bigNumParam(OSSL_PKEY_PARAM_RSA_EXPONENT2);
    params.inverseQ = bigNumParam(OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    return params;
}

QString RSACryptoServiceProvider::toW3cXml(bool includePrivate) const
{
    if (!m_key)
        return QString();
    const Parameters params = getParameters();
    auto b64 = [](const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); };

    // The public modulus and exponent are always included; the private numbers only on request.
    QString body = QString::fromLatin1(W3CXMLPUBLIC).arg(b64(params.modulus), b64(params.exponent));
    if (includePrivate) {
        body += QString::fromLatin1(W3CXMLPRIVATE)
                    .arg(b64(params.p), b64(params.q), b64(params.dp), b64(params.dq),
                         b64(params.inverseQ), b64(params.d));
    }
    // The body goes inside the single RSAKeyValue element.
    return QString::fromLatin1(W3CXMLBASE).arg(body);
}
