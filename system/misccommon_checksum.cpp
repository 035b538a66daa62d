#include "system/misccommon.h"
#include "system/systemspecifics_p.h"

#include "vqbuildsettings.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMiscCommon)

namespace {

// The salt every tool mixes into salted checksums; fixed at build time.
const QByteArray &checksumSalt()
{
    static const QByteArray salt(VQ_BUILD_CHECKSUM_SALT);
    return salt;
}

// Files that change in normal use and are left out when data files are skipped.
const QStringList &dataTypes()
{
    static const QStringList types{QStringLiteral("qmlc"), QStringLiteral("jsc"), QStringLiteral("xml"),
                                   QStringLiteral("json"), QStringLiteral("txt"), QStringLiteral("log"),
                                   QStringLiteral("md5")};
    return types;
}

// The text after the last dot of a file name (empty when there is none).
QString lastSuffix(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

} // namespace

QByteArray MiscCommon::getChecksumForFile(const QString &path, bool salted)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Reads the device block by block: files of any size stay out of memory.
    hash.addData(&file);
    if (salted)
        hash.addData(checksumSalt());
    file.close();
    return hash.result();
}

QMap<QString, QByteArray> MiscCommon::getChecksumsForDirectory(const QString &path, bool salted,
                                                               bool skipDataFiles)
{
    QMap<QString, QByteArray> result;
    const QFileInfo info(path);
    if (!info.isDir() || !info.isReadable())
        return result;

    const QDir dir(path);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsLast);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            const QMap<QString, QByteArray> sub =
                getChecksumsForDirectory(entry.absoluteFilePath(), salted, skipDataFiles);
            const QString prefix = entry.fileName() + QLatin1Char('/');
            for (auto it = sub.constBegin(); it != sub.constEnd(); ++it)
                result.insert(prefix + it.key(), it.value());
            continue;
        }
        if (skipDataFiles && dataTypes().contains(lastSuffix(entry.fileName())))
            continue;
        result.insert(entry.fileName(), getChecksumForFile(entry.absoluteFilePath(), salted));
    }
    return result;
}

bool MiscCommon::writeChecksumFileForDirectory(const QDir &dir, const QString &fileName, bool salted,
                                               bool skipDataFiles)
{
    // The map comes first: an older checksum file inside the tree is part of it
    // unless it is skipped as a data file.
    const QMap<QString, QByteArray> checksums =
        getChecksumsForDirectory(dir.absolutePath(), salted, skipDataFiles);

    QByteArray content;
    for (auto it = checksums.constBegin(); it != checksums.constEnd(); ++it)
        content += it.value().toHex() + ' ' + it.key().toUtf8() + '\n';
    // Written to a new file beside it and renamed over it once every byte is on
    // disk: a failed write (a full disk) leaves the old checksum file as it was,
    // and a link in its place is replaced, never written through.
    if (!SystemSpecificsPrivate::replaceFile(dir.filePath(fileName), content, 0644)) {
        qCCritical(lcMiscCommon) << "Could not write checksum file";
        return false;
    }
    return true;
}
