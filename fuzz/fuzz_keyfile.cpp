// The box key file: any bytes as the PEM text of the key, read as the
// service reads it at start. Whatever is not an RSA private key is refused
// cleanly; a key that is read can sign, give its public half and its numbers.

#include "fuzzsupport.h"

#include "clientverificationprovider.h"
#include "rsacryptoserviceprovider.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {
QString g_keyFile;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vqfuzz::quietMessages();
    const QString data = vqfuzz::useTemporaryRoots();
    QDir().mkpath(data + QStringLiteral("/keys"));
    g_keyFile = data + QStringLiteral("/keys/id_rsa.pem");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = vqfuzz::bytes(data, size);

    RSACryptoServiceProvider provider;
    if (!provider.readKeyFromPem(QString::fromUtf8(bytes))) {
        vqfuzz::check(!provider.hasKey(), "refused key kept");
        return 0;
    }
    vqfuzz::check(provider.hasKey(), "read without a key");
    (void)provider.keyBits();
    (void)provider.getPublicPem();
    (void)provider.getParameters();
    (void)provider.sign(QByteArrayLiteral("2026-12-17T06:00:00.000+00:00"), RSACryptoServiceProvider::Sha512);

    // A key that reads is also read as the verified key file of the box.
    // (Reading is slow with OpenSSL 3, so refused bytes are read only once.)
    QFile file(g_keyFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return 0;
    file.close();
    ClientVerificationProvider keeper(g_keyFile);
    vqfuzz::check(keeper.init() && keeper.hasValidKey(), "key read directly but not from the key file");
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC);
    (void)keeper.getVerificationTimestamp(when);
    (void)keeper.getVerificationSignature(when);
    (void)keeper.getPublicKeyXml();
    return 0;
}
