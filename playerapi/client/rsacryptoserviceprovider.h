#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct bignum_st BIGNUM;

Q_DECLARE_LOGGING_CATEGORY(lcRsaProvider)

// One RSA key pair with the few operations the box needs on it: generate,
// read and write PEM, sign, decrypt, hand out the numbers and the XML key form.
// The key is held as an OpenSSL EVP key. Not thread-safe: callers serialise.
class RSACryptoServiceProvider
{
public:
    enum DigestAlgorithm { Sha256 = 0, Sha512 = 1 };
    enum Padding { Pkcs1 = 0, Oaep = 1 };

    struct Parameters
    {
        QByteArray modulus;
        QByteArray exponent;
        QByteArray d;
        QByteArray p;
        QByteArray q;
        QByteArray dp;
        QByteArray dq;
        QByteArray inverseQ;
    };

    RSACryptoServiceProvider();
    explicit RSACryptoServiceProvider(int bits);
    explicit RSACryptoServiceProvider(const QString &pem);
    ~RSACryptoServiceProvider();

    RSACryptoServiceProvider(RSACryptoServiceProvider &&other) noexcept;
    RSACryptoServiceProvider &operator=(RSACryptoServiceProvider &&other) noexcept;
    RSACryptoServiceProvider(const RSACryptoServiceProvider &) = delete;
    RSACryptoServiceProvider &operator=(const RSACryptoServiceProvider &) = delete;

    static RSACryptoServiceProvider fromPemFile(const QString &path);

    bool hasKey() const { return m_key != nullptr; }
    int keyBits() const;

    bool generateNewKey(int bits);
    bool readKeyFromPem(const QString &pem);

    QString getPEM(bool publicKey) const;
    QString getPublicPem() const { return getPEM(true); }
    QString getPrivatePem() const { return getPEM(false); }

    QByteArray sign(const QByteArray &data, DigestAlgorithm algorithm) const;
    QByteArray decrypt(const QByteArray &data, bool usePrivateKey, Padding padding) const;

    QByteArray toByteArray(const BIGNUM *number) const;
    Parameters getParameters() const;
    QString toW3cXml(bool includePrivate) const;

private:
    void freeKey();
    QByteArray bigNumParam(const char *name) const;

    EVP_PKEY *m_key = nullptr;
};
