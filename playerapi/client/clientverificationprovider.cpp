/*
 * Keeps one RSA key pair on disk and in memory and moves it from the unverified state to the valid
 * state under a single recursive read-write lock. init() loads the verified file, or else the
 * unverified one, or else generates a key and writes it under the unverified name.
 * setKeyConfimed() later renames that file to the verified name. Each public member takes the lock
 * and calls a private "Locked" twin, so the twins can call one another while the lock is held.
 * Changes of confirmation are announced through the event loop of the instance's thread.
 */
#include "clientverificationprovider.h"

#include "rsacryptoserviceprovider.h"
#include "config/pathbuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGlobalStatic>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcClientVerification, "crypto.clientVerification")

namespace {

// The instance is created on the first call of Instance() and destroyed at program exit.
Q_GLOBAL_STATIC(ClientVerificationProvider, g_provider)

bool renameFile(const QString &from, const QString &to)
{
    // rename(2) replaces the target atomically: there is never a moment
    // without a key file under the target name.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Writes the whole buffer, resuming after partial writes and after writes interrupted by a signal.
// A write of zero bytes, or any other error, gives false. An empty buffer also gives false, since
// nothing was written.
bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return done > 0;
}

} // namespace

ClientVerificationProvider *ClientVerificationProvider::Instance()
{
    return g_provider();
}

ClientVerificationProvider::ClientVerificationProvider(const QString &keyFile, QObject *parent)
    : QObject(parent)
    , configuredKeyFile(keyFile)
{
}

ClientVerificationProvider::~ClientVerificationProvider() = default;

void ClientVerificationProvider::setKeyBits(int bits)
{
    QWriteLocker locker(&lock);
    keyBits = bits;
}

// An explicit path from the constructor wins; otherwise the file name is resolved in the keys
// directory at each call.
QString ClientVerificationProvider::resolvedKeyFile() const
{
    if (!configuredKeyFile.isEmpty())
        return configuredKeyFile;
    return QString::fromUtf8(PathBuilder::getKeyFile("id_rsa.pem").c_str());
}

QString ClientVerificationProvider::keyFilePath() const
{
    QReadLocker locker(&lock);
    return keyFile;
}

// Returns true at once when a key is already held, so repeated calls keep the first key. A
// verified file that exists but cannot be read makes init() fail without any fallback, and then no
// new key is generated.
bool ClientVerificationProvider::init()
{
    QWriteLocker locker(&lock);
    if (validKey || unverifiedKey)
        return true;

    // A fresh provider is made on the first initialization. keyFile is fixed here, and every later
    // file operation reads it.
    rsaProvider = std::make_unique<RSACryptoServiceProvider>();
    keyFile = resolvedKeyFile();

    if (QFileInfo::exists(keyFile)) {
        if (!readKeyFileLocked(false))
            return false;
        validKey = true;
        return true;
    }

    // An unreadable unverified file is moved aside to the discard name before a new key is
    // generated.
    if (QFileInfo::exists(unverifiedFile())) {
        if (readKeyFileLocked(true)) {
            qCInfo(lcClientVerification, "Importing unverified private key");
            unverifiedKey = true;
            return true;
        }
        if (!discardUnverifiedKeyLocked())
            qCCritical(lcClientVerification, "Unable to discard private key file");
    }

    qCInfo(lcClientVerification, "Generating new private key");
    if (!rsaProvider->generateNewKey(keyBits)) {
        qCWarning(lcClientVerification, "Unable to generate private key");
        return false;
    }

    // When the new key cannot be stored, it stays in memory as unverified for this process only.
    // An unverified file from before, if any, is moved aside.
    if (!writeUnverifiedKeyFileLocked()) {
        qCWarning(lcClientVerification, "Unable to write private key file");
        if (!discardUnverifiedKeyLocked())
            qCCritical(lcClientVerification, "Unable to discard private key file");
    }

    // Set after the discard, which clears the flag.
    unverifiedKey = true;
    return true;
}

bool ClientVerificationProvider::hasValidKey() const
{
    QReadLocker locker(&lock);
    return validKey;
}

bool ClientVerificationProvider::hasConfimedKey() const
{
    QReadLocker locker(&lock);
    return confirmedKey;
}

// Empty while no valid key is held; otherwise the text is ISO 8601 with milliseconds and keeps the
// time's own offset.
QString ClientVerificationProvider::getVerificationTimestamp(const QDateTime &time) const
{
    if (!hasValidKey())
        return QString();
    return time.toString(Qt::ISODateWithMs);
}

// Signs, with SHA-512, the UTF-8 bytes of the same timestamp text that the request carries. The
// hasValidKey() call inside takes the read lock a second time, which the recursive lock allows.
QByteArray ClientVerificationProvider::getVerificationSignature(const QDateTime &time) const
{
    QReadLocker locker(&lock);
    if (!validKey || !rsaProvider)
        return QByteArray();
    return rsaProvider->sign(getVerificationTimestamp(time).toUtf8(), RSACryptoServiceProvider::Sha512);
}

QString ClientVerificationProvider::getPublicKeyXml() const
{
    QReadLocker locker(&lock);
    if (!rsaProvider)
        return QString();
    return rsaProvider->toW3cXml(false);
}

// Works with any held key, verified or not.
QByteArray ClientVerificationProvider::decrypt(const QByteArray &data, bool usePrivateKey) const
{
    QReadLocker locker(&lock);
    if (!rsaProvider)
        return QByteArray();
    return rsaProvider->decrypt(data, usePrivateKey, RSACryptoServiceProvider::Oaep);
}

// With a held unverified key, renames the unverified file over the verified name and marks the key
// valid; a key that is already valid is only marked confirmed. If the rename fails nothing
// changes, so a later call can try again.
void ClientVerificationProvider::setKeyConfimed()
{
    QWriteLocker locker(&lock);
    if (confirmedKey)
        return;
    if (!validKey) {
        // Only a key this process holds can be promoted.
        if (!unverifiedKey)
            return;
        if (!renameFile(unverifiedFile(), keyFile)) {
            qCCritical(lcClientVerification, "Unable to rename verified key");
            return;
        }
        validKey = true;
    }
    unverifiedKey = false;
    setHasVerifiedKeyLocked(true);
}

void ClientVerificationProvider::setHasVerifiedKey(bool value)
{
    QWriteLocker locker(&lock);
    setHasVerifiedKeyLocked(value);
}

// Callers hold the write lock. Only a real change is announced, and the signal is queued to the
// event loop of the instance's thread, so it is emitted after the lock is released.
void ClientVerificationProvider::setHasVerifiedKeyLocked(bool value)
{
    if (confirmedKey == value)
        return;
    confirmedKey = value;
    // Announced from the event loop, never while the lock is held.
    QTimer::singleShot(0, this, [this, value]() { emit keyConfirmedChanged(value); });
}

bool ClientVerificationProvider::keyFileExists(bool unverified) const
{
    QReadLocker locker(&lock);
    return QFileInfo::exists(unverified ? unverifiedFile() : keyFile);
}

bool ClientVerificationProvider::readKeyFile(bool unverified)
{
    QWriteLocker locker(&lock);
    return readKeyFileLocked(unverified);
}

// The PEM is parsed into a separate provider and moved in only on success, so a failed read leaves
// the held key untouched.
bool ClientVerificationProvider::readKeyFileLocked(bool unverified)
{
    if (!rsaProvider)
        rsaProvider = std::make_unique<RSACryptoServiceProvider>();
    QFile file(unverified ? unverifiedFile() : keyFile);
    bool ok = file.open(QIODevice::ReadOnly);
    if (ok) {
        RSACryptoServiceProvider candidate;
        ok = candidate.readKeyFromPem(QString::fromUtf8(file.readAll()));
        if (ok)
            *rsaProvider = std::move(candidate);
    }
    if (!ok) {
        qCCritical(lcClientVerification, "Unable to read private key from %s",
                   unverified ? "unverified keyfile" : "verified keyfile");
    }
    return ok;
}

bool ClientVerificationProvider::writeUnverifiedKeyFile() const
{
    QWriteLocker locker(&lock);
    return writeUnverifiedKeyFileLocked();
}

// Callers hold the lock. The result of mkdir is not checked; a missing directory shows up later as
// a failure of mkstemp.
bool ClientVerificationProvider::writeUnverifiedKeyFileLocked() const
{
    if (!rsaProvider)
        return false;

    // The keys directory is private to the box's user.
    const QString dir = QFileInfo(keyFile).absolutePath();
    if (!QFileInfo(dir).isDir())
        ::mkdir(QFile::encodeName(dir).constData(), 0700);

    // mkstemp creates the file with mode 0600, so no key byte is ever readable
    // by others; the finished file then takes the unverified name at once.
    QByteArray tmpName = QFile::encodeName(unverifiedFile()) + ".XXXXXX";
    // The temporary name sits beside the target in the same directory, so the final rename stays
    // within one file system.
    const int fd = ::mkstemp(tmpName.data());
    if (fd < 0) {
        qCWarning(lcClientVerification, "Unable to open keyfile for writing");
        return false;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);

    const QString pem = rsaProvider->getPrivatePem();
    // The data is flushed to disk before the rename, so the unverified name never points at a
    // partly written key. close() is always called, and a failed close also fails the write.
    bool ok = !pem.isEmpty() && writeAll(fd, pem.toUtf8()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(tmpName.constData(), QFile::encodeName(unverifiedFile()).constData()) == 0;
    // On any failure the temporary file is removed, and an earlier unverified file, if any, stays
    // as it was.
    if (!ok) {
        ::unlink(tmpName.constData());
        qCWarning(lcClientVerification, "Unable to write keyfile");
        return false;
    }
    return true;
}

bool ClientVerificationProvider::discardUnverifiedKey()
{
    QWriteLocker locker(&lock);
    return discardUnverifiedKeyLocked();
}

// Callers hold the write lock. The flag is cleared even when the rename fails, and the key in
// memory stays loaded.
bool ClientVerificationProvider::discardUnverifiedKeyLocked()
{
    qCWarning(lcClientVerification, "Discarding current unverified key!");
    unverifiedKey = false;
    // The rename replaces an earlier discard file in one step.
    return renameFile(unverifiedFile(), discardFile());
}
