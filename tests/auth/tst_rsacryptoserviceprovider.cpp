#include "vqtest.h"
#include "logcapture.h"
#include "signaturecheck.h"

#include "rsacryptoserviceprovider.h"

#include <QProcess>
#include <QRegularExpression>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace {

const QStringList kCategories { QStringLiteral("crypto.rsaProvider") };

// A private PEM key; null when it does not read. The caller frees it.
EVP_PKEY *privateKeyFromPem(const QString &privatePem)
{
    const QByteArray bytes = privatePem.toUtf8();
    BIO *bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

using KeyInit = int (*)(EVP_PKEY_CTX *);
using KeyOperation = int (*)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t);

// One key operation (encryption or signing) of a private PEM key with the given padding.
QByteArray withPrivateKey(const QString &privatePem, const QByteArray &plain, int padding, KeyInit init,
                          KeyOperation operation)
{
    EVP_PKEY *key = privateKeyFromPem(privatePem);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t len = size_t(EVP_PKEY_get_size(key));
    QByteArray out(int(len), '\0');
    bool ok = init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) > 0
        && operation(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                     reinterpret_cast<const unsigned char *>(plain.constData()), size_t(plain.size())) > 0;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok ? out.left(int(len)) : QByteArray();
}

// Encrypts with the public half of a private PEM key.
QByteArray encryptFor(const QString &privatePem, const QByteArray &plain, int padding)
{
    return withPrivateKey(privatePem, plain, padding, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt);
}

// Raw private-key operation with PKCS#1 type 1 padding (what a public decryption recovers).
QByteArray privateTransform(const QString &privatePem, const QByteArray &plain)
{
    return withPrivateKey(privatePem, plain, RSA_PKCS1_PADDING, EVP_PKEY_sign_init, EVP_PKEY_sign);
}

} // namespace

class TestRsaCryptoServiceProvider : public QObject
{
    Q_OBJECT

private:
    // One generated key shared by the tests; key generation is slow under sanitizers.
    QString m_privatePem;

private slots:
    void initTestCase()
    {
        RSACryptoServiceProvider rsa(2048);
        QVERIFY(rsa.hasKey());
        QCOMPARE(rsa.keyBits(), 2048);
        m_privatePem = rsa.getPrivatePem();
        QVERIFY(!m_privatePem.isEmpty());
    }

    void withoutKeyEverythingIsEmptyAndSilent()
    {
        LogCapture log(kCategories);
        RSACryptoServiceProvider rsa;
        QVERIFY(!rsa.hasKey());
        QVERIFY(rsa.sign("data", RSACryptoServiceProvider::Sha512).isEmpty());
        QVERIFY(rsa.decrypt("data", true, RSACryptoServiceProvider::Oaep).isEmpty());
        QVERIFY(rsa.getPEM(false).isNull());
        QVERIFY(rsa.getPEM(true).isNull());
        QVERIFY(rsa.toW3cXml(true).isNull());
        const auto params = rsa.getParameters();
        QVERIFY(params.modulus.isEmpty() && params.d.isEmpty() && params.inverseQ.isEmpty());
        QVERIFY(RSACryptoServiceProvider::fromPemFile(QStringLiteral("/nonexistent/key.pem")).hasKey() == false);
        QVERIFY2(log.texts().isEmpty(), qPrintable(log.all()));
    }

    void pemForms()
    {
        RSACryptoServiceProvider rsa(m_privatePem);
        QVERIFY(rsa.hasKey());
        QVERIFY(m_privatePem.startsWith(QLatin1String("-----BEGIN RSA PRIVATE KEY-----")));
        QVERIFY(rsa.getPublicPem().startsWith(QLatin1String("-----BEGIN RSA PUBLIC KEY-----")));

        // The private form reads back to the same key.
        RSACryptoServiceProvider again;
        QVERIFY(again.readKeyFromPem(rsa.getPrivatePem()));
        QCOMPARE(again.getParameters().modulus, rsa.getParameters().modulus);
        QCOMPARE(again.getParameters().d, rsa.getParameters().d);

        // A public key is no private key: refused, the held key stays.
        QVERIFY(!again.readKeyFromPem(rsa.getPublicPem()));
        QVERIFY(again.hasKey());
        QCOMPARE(again.getParameters().modulus, rsa.getParameters().modulus);

        // Garbage through the text constructor: logged, no key.
        LogCapture log(kCategories);
        RSACryptoServiceProvider broken(QStringLiteral("not a key"));
        QVERIFY(!broken.hasKey());
        QVERIFY(log.containsText(QStringLiteral("Unable to read private keyfile")));
    }

    // The same text reads the same whatever failed before on this thread, and a
    // refused text leaves nothing behind for the next reader.
    void sameTextReadsTheSameEveryTime_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("key alone") << QString();
        QTest::newRow("broken encrypted block first")
            << QStringLiteral("-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n");
        QTest::newRow("broken key block first")
            << QStringLiteral("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    }

    void sameTextReadsTheSameEveryTime()
    {
        QFETCH(QString, before);
        const QString pem = before + m_privatePem;
        ERR_clear_error();
        RSACryptoServiceProvider clean;
        QVERIFY(clean.readKeyFromPem(pem));

        ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
        RSACryptoServiceProvider afterFailure;
        QVERIFY(afterFailure.readKeyFromPem(pem));
        QCOMPARE(afterFailure.getParameters().modulus, clean.getParameters().modulus);

        QVERIFY(!afterFailure.readKeyFromPem(QStringLiteral("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")));
        QCOMPARE(ERR_peek_error(), 0ul);
    }

    void readsKeysOfOtherTools_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("pkcs8") << QStringList { "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024" };
        QTest::newRow("pkcs1") << QStringList { "genrsa", "-traditional", "1024" };
    }

    void readsKeysOfOtherTools()
    {
        QFETCH(QStringList, args);
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), args);
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);
        // A comment line with non-ASCII characters before the key does not stop the reader.
        const QString pem = QStringLiteral("# Schlüssel für die Box ✓\n") + QString::fromUtf8(openssl.readAllStandardOutput());
        RSACryptoServiceProvider rsa(pem);
        QVERIFY(rsa.hasKey());
        QCOMPARE(rsa.keyBits(), 1024);
        QCOMPARE(rsa.sign("x", RSACryptoServiceProvider::Sha512).size(), 128);
    }

    void fromPemFile()
    {
        const QString path = vqtest::TempRoots::instance()->root() + QStringLiteral("/key.pem");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_privatePem.toUtf8());
        file.close();
        RSACryptoServiceProvider rsa = RSACryptoServiceProvider::fromPemFile(path);
        QVERIFY(rsa.hasKey());
        QCOMPARE(rsa.getPrivatePem(), m_privatePem);
    }

    void signVerifiesWithPublicKey_data()
    {
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("sha512 timestamp") << int(RSACryptoServiceProvider::Sha512) << QByteArray("2026-12-17T14:03:59.123+02:00");
        QTest::newRow("sha256") << int(RSACryptoServiceProvider::Sha256) << QByteArray("hello");
        QTest::newRow("sha512 empty data") << int(RSACryptoServiceProvider::Sha512) << QByteArray();
    }

    void signVerifiesWithPublicKey()
    {
        QFETCH(int, algorithm);
        QFETCH(QByteArray, data);
        RSACryptoServiceProvider rsa(m_privatePem);
        const auto alg = RSACryptoServiceProvider::DigestAlgorithm(algorithm);
        const QByteArray sig = rsa.sign(data, alg);
        QCOMPARE(sig.size(), 256);
        // PKCS#1 v1.5 signatures are deterministic.
        QCOMPARE(rsa.sign(data, alg), sig);
        const EVP_MD *md = alg == RSACryptoServiceProvider::Sha512 ? EVP_sha512() : EVP_sha256();
        QVERIFY(verifyWithPublicPem(rsa.getPublicPem(), data, sig, md));
        QVERIFY(!verifyWithPublicPem(rsa.getPublicPem(), data + "x", sig, md));
        // The other digest does not verify.
        QVERIFY(!verifyWithPublicPem(rsa.getPublicPem(), data, sig, md == EVP_sha512() ? EVP_sha256() : EVP_sha512()));
    }

    void unknownDigestAndPadding()
    {
        RSACryptoServiceProvider rsa(m_privatePem);
        LogCapture log(kCategories);
        QVERIFY(rsa.sign("x", RSACryptoServiceProvider::DigestAlgorithm(7)).isEmpty());
        QVERIFY(rsa.decrypt("x", true, RSACryptoServiceProvider::Padding(9)).isEmpty());
        QVERIFY(log.containsText(QStringLiteral("Unknown digest algorithm")));
        QVERIFY(log.containsText(QStringLiteral("Unknown padding algorithm")));
    }

    void decrypt_data()
    {
        QTest::addColumn<bool>("usePrivate");
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("private oaep") << true << int(RSACryptoServiceProvider::Oaep) << true;
        QTest::newRow("private pkcs1") << true << int(RSACryptoServiceProvider::Pkcs1) << true;
        QTest::newRow("public pkcs1") << false << int(RSACryptoServiceProvider::Pkcs1) << true;
        QTest::newRow("public oaep fails") << false << int(RSACryptoServiceProvider::Oaep) << false;
    }

    void decrypt()
    {
        QFETCH(bool, usePrivate);
        QFETCH(int, padding);
        QFETCH(bool, succeeds);
        RSACryptoServiceProvider rsa(m_privatePem);
        const QByteArray plain("secret for the box");
        QByteArray cipher;
        if (usePrivate)
            cipher = encryptFor(m_privatePem, plain,
                                padding == RSACryptoServiceProvider::Oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING);
        else
            cipher = privateTransform(m_privatePem, plain);
        QVERIFY(!cipher.isEmpty());
        LogCapture log(kCategories);
        const QByteArray out = rsa.decrypt(cipher, usePrivate, RSACryptoServiceProvider::Padding(padding));
        if (succeeds) {
            QCOMPARE(out, plain);
            QVERIFY(log.texts().isEmpty());
        } else {
            QVERIFY(out.isEmpty());
            QVERIFY(log.containsText(QStringLiteral("Decrypting data failed")));
        }
        // Garbage never decrypts.
        QVERIFY(rsa.decrypt(QByteArray(256, 'x'), true, RSACryptoServiceProvider::Oaep).isEmpty());
    }

    void parametersAndXml()
    {
        RSACryptoServiceProvider rsa(m_privatePem);
        const auto params = rsa.getParameters();
        QCOMPARE(params.modulus.size(), 256);
        QCOMPARE(params.exponent, QByteArray::fromHex("010001"));
        QCOMPARE(params.p.size(), 128);
        QCOMPARE(params.q.size(), 128);
        QVERIFY(!params.d.isEmpty() && !params.dp.isEmpty() && !params.dq.isEmpty() && !params.inverseQ.isEmpty());
        QVERIFY(params.modulus.at(0) != '\0'); // minimal length

        const QString pub = rsa.toW3cXml(false);
        QCOMPARE(pub, QStringLiteral("<RSAKeyValue><Modulus>%1</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>")
                          .arg(QString::fromLatin1(params.modulus.toBase64())));

        const QString full = rsa.toW3cXml(true);
        const QRegularExpression shape(QStringLiteral(
            "^<RSAKeyValue><Modulus>[A-Za-z0-9+/=]+</Modulus><Exponent>AQAB</Exponent>"
            "<P>([A-Za-z0-9+/=]+)</P><Q>[A-Za-z0-9+/=]+</Q><DP>[A-Za-z0-9+/=]+</DP><DQ>[A-Za-z0-9+/=]+</DQ>"
            "<InverseQ>[A-Za-z0-9+/=]+</InverseQ><D>([A-Za-z0-9+/=]+)</D></RSAKeyValue>$"));
        const auto match = shape.match(full);
        QVERIFY2(match.hasMatch(), qPrintable(full));
        QCOMPARE(QByteArray::fromBase64(match.captured(1).toLatin1()), params.p);
        QCOMPARE(QByteArray::fromBase64(match.captured(2).toLatin1()), params.d);
    }

    void generateReplacesKeyAndMoves()
    {
        RSACryptoServiceProvider rsa(m_privatePem);
        const QByteArray before = rsa.getParameters().modulus;
        QVERIFY(rsa.generateNewKey(1024));
        QCOMPARE(rsa.keyBits(), 1024);
        QVERIFY(rsa.getParameters().modulus != before);

        RSACryptoServiceProvider moved(std::move(rsa));
        QVERIFY(moved.hasKey());
        QVERIFY(!rsa.hasKey()); // NOLINT: moved-from state is defined as "no key"

        // A key size OpenSSL refuses leaves no key.
        LogCapture log(kCategories);
        QVERIFY(!moved.generateNewKey(16));
        QVERIFY(!moved.hasKey());
        QVERIFY(log.containsText(QStringLiteral("Failed to generate rsa key")));
    }
};

VQ_TEST_MAIN(TestRsaCryptoServiceProvider)
#include "tst_rsacryptoserviceprovider.moc"
