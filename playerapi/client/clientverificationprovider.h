#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QReadWriteLock>
#include <QString>

#include <memory>

class RSACryptoServiceProvider;

Q_DECLARE_LOGGING_CATEGORY(lcClientVerification)

// Process-wide keeper of the box's RSA key pair.
//
// A key made on the box, or found only under the unverified file name
// ("id_rsa.pem.tmp"), is held but signs nothing. A key read from the verified
// file ("id_rsa.pem"), or promoted by setKeyConfimed(), is valid and gives the
// verification timestamps and their signatures. Every member is thread-safe.
class ClientVerificationProvider : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultKeyBits = 2048;

    // The process-wide instance; null once it has been destroyed at exit.
    static ClientVerificationProvider *Instance();

    // keyFile: path of the verified key file; empty means the box's key file in
    // the keys directory. Production code uses Instance().
    explicit ClientVerificationProvider(const QString &keyFile = QString(), QObject *parent = nullptr);
    ~ClientVerificationProvider() override;

    // Size of keys made by init(); tests use small keys to stay fast.
    void setKeyBits(int bits);

    bool init();
    bool hasValidKey() const;
    bool hasConfimedKey() const;

    QString getVerificationTimestamp(const QDateTime &time) const;
    QByteArray getVerificationSignature(const QDateTime &time) const;
    QString getPublicKeyXml() const;
    QByteArray decrypt(const QByteArray &data, bool usePrivateKey) const;

    void setKeyConfimed();
    void setHasVerifiedKey(bool value);

    bool keyFileExists(bool unverified) const;
    bool readKeyFile(bool unverified);
    bool writeUnverifiedKeyFile() const;
    bool discardUnverifiedKey();

    QString keyFilePath() const;

signals:
    void keyConfirmedChanged(bool keyVerified);

private:
    QString resolvedKeyFile() const;
    QString unverifiedFile() const { return keyFile + QStringLiteral(".tmp"); }
    QString discardFile() const { return keyFile + QStringLiteral(".tmp.bak"); }
    bool discardUnverifiedKeyLocked();
    bool readKeyFileLocked(bool unverified);
    bool writeUnverifiedKeyFileLocked() const;
    void setHasVerifiedKeyLocked(bool value);

    mutable QReadWriteLock lock { QReadWriteLock::Recursive };
    std::unique_ptr<RSACryptoServiceProvider> rsaProvider;
    QString configuredKeyFile;
    QString keyFile;
    bool validKey = false;
    bool confirmedKey = false;
    bool unverifiedKey = false;
    int keyBits = DefaultKeyBits;
};
