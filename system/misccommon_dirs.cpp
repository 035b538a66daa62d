/*
 * Creates and checks the tool directories, reports disk and memory figures in mebibytes, empties
 * directories and copies directory trees. Directory creation runs through checkOrCreateDir, which
 * hands new or unwritable directories to the box user, or new ones to the system. The disk figures
 * all describe the file system that holds the data root, read fresh on each call. copyRecursively
 * starts one copyEntry walk whose CopyState is shared by every level of the recursion: it carries
 * the overwrite choice, the copy's top target and the chain of source directories open at that
 * moment.
 */
#include "system/misccommon.h"

#include "config/pathbuilder.h"
#include "config/vqsettings.h"
#include "logging/logger.h"
#include "system/systemspecifics.h"
#include "system/systemspecifics_p.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QStorageInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

Q_DECLARE_LOGGING_CATEGORY(lcMiscCommon)

namespace {

// Converts a path that PathBuilder returns as UTF-8 bytes.
QString fromPath(const std::string &path)
{
    return QString::fromUtf8(path.c_str());
}

// The storage of the data root; refresh re-reads the volume, so each caller gets current figures
// rather than those of an earlier reading.
QStorageInfo dataStorage()
{
    QStorageInfo storage(fromPath(PathBuilder::getDataRoot()));
    storage.refresh();
    return storage;
}

bool infoLogging()
{
    // Info messages need both a logger level above 2 and the info level of this category; either
    // one alone keeps them quiet.
    return Logger::maxLogLevel() > 2 && lcMiscCommon().isInfoEnabled();
}

// True when path is dir itself or lies below it (both canonical).
bool isSameOrBelow(const QString &path, const QString &dir)
{
    if (path.isEmpty() || dir.isEmpty())
        return false;
    if (path == dir)
        return true;
    // The trailing slash keeps a sibling with a longer name out. With dir "/data/a", the path
    // "/data/ab" does not start with "/data/a/" and counts as outside, while "/data/a/b" counts as
    // below.
    const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    return path.startsWith(prefix);
}

// Carried through every level of one copy. copyEntry appends to ancestors before walking a
// directory and removes that entry afterwards, so the list holds just the chain of directories
// from the top down to the current one.
struct CopyState
{
    bool overwrite = false;
    QString targetRoot;     // canonical path of the top target directory, once made
    QStringList ancestors;  // canonical source directories being copied, outermost first
};

// Copies one entry to target and returns false at the first failure, leaving what was already
// copied in place. isDir follows links, so a link to a directory is copied as a directory with its
// contents, while a link to a file is recreated as a link.
bool copyEntry(const QString &source, const QString &target, CopyState &state)
{
    const QFileInfo sourceInfo(source);
    if (sourceInfo.isDir()) {
        const QString canonicalSource = sourceInfo.canonicalFilePath();
        // A link that leads back into a directory being copied would copy without end.
        if (state.ancestors.contains(canonicalSource)) {
            qCWarning(lcMiscCommon) << "Not copying" << source << ": its directory is reached again through links";
            return false;
        }
        // cdUp fails when the parent of target does not exist, so that parent must already be
        // there; only the last level is created here.
        QDir targetDir(target);
        if (!targetDir.cdUp())
            return false;
        const QString targetName = QFileInfo(target).fileName();
        // The copy must not grow inside what it copies.
        const QString plannedTarget = QFileInfo(targetDir.canonicalPath() + QLatin1Char('/') + targetName)
                                          .absoluteFilePath();
        // The target may not exist yet, so its canonical form is built from the canonical parent
        // plus the name. The second test catches a source, reached through a link, that lies above
        // the top target, which the planned path alone would not show.
        if (isSameOrBelow(plannedTarget, canonicalSource)
            || (!state.targetRoot.isEmpty() && isSameOrBelow(state.targetRoot, canonicalSource))) {
            qCWarning(lcMiscCommon) << "Not copying" << source << "into" << target << ": the target lies inside the source";
            return false;
        }
        if (!targetDir.mkpath(targetName))
            return false;
        // Set once, by the outermost directory, right after it has been made, so that
        // canonicalFilePath can resolve it.
        if (state.targetRoot.isEmpty())
            state.targetRoot = QFileInfo(target).canonicalFilePath();

        state.ancestors.append(canonicalSource);
        // Hidden and system entries are included. The order is unspecified, so after a failure the
        // set of entries already copied can vary.
        const QFileInfoList entries = QDir(source).entryInfoList(
            QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        bool ok = true;
        for (const QFileInfo &entry : entries) {
            if (!copyEntry(entry.absoluteFilePath(), target + QLatin1Char('/') + entry.fileName(), state)) {
                ok = false;
                break;
            }
        }
        // Restored on success and failure alike, so a later directory that is not part of this
        // chain is not refused.
        state.ancestors.removeLast();
        return ok;
    }

    const QFileInfo targetInfo(target);
    // isSymLink catches a dangling link, for which exists is false. Without overwrite, QFile::copy
    // and QFile::link fail on a target that already exists.
    if (state.overwrite && (targetInfo.exists() || targetInfo.isSymLink()))
        QFile::remove(target);

    if (sourceInfo.isSymLink()) {
        // The link is made with a path relative to the source's directory rather than the absolute
        // target, so a link within the copied tree resolves to its counterpart in the copy.
        const QString linkTarget = sourceInfo.dir().relativeFilePath(sourceInfo.symLinkTarget());
        if (infoLogging())
            qCInfo(lcMiscCommon, "Symlink '%s' to '%s'", qUtf8Printable(target), qUtf8Printable(linkTarget));
        return QFile::link(linkTarget, target);
    }
    return QFile::copy(source, target);
}

} // namespace

// Returns true when path is a directory usable as asked. With forUser it must be writable and not
// owned by uid 0 after the hand-over; without it, existing is enough. A file of the same name
// counts as failure.
bool MiscCommon::checkOrCreateDir(const QString &path, bool forUser)
{
    const QByteArray bytes = path.toUtf8();
    QFileInfo info(path);
    if (!info.exists()) {
        if (QDir().mkpath(path)) {
            // Only the directory itself changes hands, not the parents made with it.
            // An owner the box user was refused (a link on the way it could have
            // placed) or that could not be set is no success.
            if (forUser)
                return SystemSpecificsPrivate::giveToBoxUser(path);
            SystemSpecifics::chownToSystem(path);
            return true;
        }
        // errno is read right after mkpath fails, before logging can change it.
        const int error = errno;
        // Only a process with root rights reports this as critical; without them the failure is
        // expected and left to a tool with higher rights.
        if (SystemSpecifics::hasRootPriviliges())
            qCCritical(lcMiscCommon) << "Cannot create directory '" << bytes.constData() << "': " << std::strerror(error);
        else
            qCWarning(lcMiscCommon) << "Cannot create directory '" << bytes.constData()
                                    << "'. Exiting and hoping for elevated tool to do that.";
        return false;
    }
    if (!info.isDir()) {
        qCCritical(lcMiscCommon, "Cannot create directory '%s'. There is a file with this name.", bytes.constData());
        return false;
    }
    if (!forUser)
        return true;
    // Owner id 0 is root, so even a writable directory is handed over in that case.
    if (info.isWritable() && info.ownerId() != 0)
        return true;

    if (!SystemSpecificsPrivate::giveToBoxUser(path))
        return false;
    // Refreshed because QFileInfo keeps the values it read before the owner changed.
    info.refresh();
    if (info.isWritable())
        return true;
    const int error = errno;
    if (SystemSpecifics::hasRootPriviliges()) {
        qCCritical(lcMiscCommon) << "Cannot make directory '" << bytes.constData() << "' writable: "
                                 << std::strerror(error);
    } else {
        qCWarning(lcMiscCommon, "Cannot make directory '%s' writable. Exiting and hoping for elevated tool to do that.",
                  bytes.constData());
        // Also printed on standard output and flushed at once, so a caller reading the process
        // output sees it before the process exits.
        std::printf("Cannot make directory '%s' writable. Exiting and hoping for elevated tool to do that.",
                    bytes.constData());
        std::fflush(stdout);
    }
    return false;
}

// Stops at the first directory that cannot be made or handed to the box user, so the later entries
// of the list are then not checked. Each entry goes through mkpath, so missing parents are created
// too; the log directory is the one for the given tool.
bool MiscCommon::checkAndCreateDirectories(const QString &tool)
{
    qCDebug(lcMiscCommon) << "Checking and creating directories";
    const std::string toolName = tool.toStdString();
    const std::string directories[] = {
        PathBuilder::getDataRoot(),
        PathBuilder::getCacheRoot(),
        PathBuilder::getMediaDirectory(),
        PathBuilder::getThumbnailDirectory(),
        PathBuilder::getComposerContentDirectory(),
        PathBuilder::getZUBMediaDirectory(),
        PathBuilder::getPlaytimesDirectory(),
        PathBuilder::getPlaylistDirectory(),
        PathBuilder::getLogRoot(),
        PathBuilder::getLogDirectory(toolName),
        PathBuilder::getDatabaseDirectory(),
        PathBuilder::getUpdatesDirectory(),
        PathBuilder::getTmpDirectory(),
        PathBuilder::getIniRoot(),
        PathBuilder::getPresetsRoot(),
        PathBuilder::getScreenControllerPresetsPath(),
        PathBuilder::getKeysDirectory(),
        PathBuilder::getScreenConfigDirectory(),
        PathBuilder::getQmlAddonRoot(),
        PathBuilder::getAddonDataRoot(),
        PathBuilder::getAddonConfigRoot(),
    };
    for (const std::string &directory : directories) {
        if (!checkOrCreateDir(fromPath(directory), true))
            return false;
    }
    return true;
}

void MiscCommon::setQSettingsPaths()
{
    vq::VqSettings::init();
}

QString MiscCommon::getDataMountpoint()
{
    return dataStorage().rootPath();
}

qint64 MiscCommon::getFreeDiskSizeMb()
{
    // 1048576 bytes is one mebibyte, and the division truncates: 1572864 bytes available reads as
    // 1.
    return dataStorage().bytesAvailable() / 1048576;
}

qint64 MiscCommon::getUsedDiskSizeMb()
{
    const QStorageInfo storage = dataStorage();
    // bytesAvailable can be less than the free bytes when some space is reserved, so the reserved
    // part counts as used here.
    return (storage.bytesTotal() - storage.bytesAvailable()) / 1048576;
}

qint64 MiscCommon::getTotalDiskSizeMb()
{
    return dataStorage().bytesTotal() / 1048576;
}

quint64 MiscCommon::getFreeRamMb()
{
    return SystemSpecifics::getFreeRamKb() / 1024;
}

quint64 MiscCommon::getUsedRamMb()
{
    const quint64 total = SystemSpecifics::getTotalRamKb();
    const quint64 free = SystemSpecifics::getFreeRamKb();
    // A reading without its total line must not wrap around.
    return (total > free ? total - free : 0) / 1024;
}

quint64 MiscCommon::getTotalRamMb()
{
    return SystemSpecifics::getTotalRamKb() / 1024;
}

quint64 MiscCommon::getFreeVirtualMemoryMb()
{
    return SystemSpecifics::getFreeSwapKb() / 1024;
}

quint64 MiscCommon::getUsedVirtualMemoryMb()
{
    const quint64 total = SystemSpecifics::getTotalSwapKb();
    const quint64 free = SystemSpecifics::getFreeSwapKb();
    // Clamped like the RAM figure: a free value at or above the total gives 0.
    return (total > free ? total - free : 0) / 1024;
}

quint64 MiscCommon::getTotalVirtualMemoryMb()
{
    return SystemSpecifics::getTotalSwapKb() / 1024;
}

// Removes the files first, then the visible subdirectories with their contents. It stops at the
// first removal that fails and leaves the rest; the directory itself stays.
bool MiscCommon::cleanDir(QDir &dir)
{
    if (infoLogging())
        qCInfo(lcMiscCommon, "Cleaning directory '%s'", qUtf8Printable(dir.absolutePath()));
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString &file : files) {
        if (!dir.remove(file))
            return false;
    }
    // Hidden subdirectories and links to directories are not listed and stay.
    const QStringList subdirectories = dir.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &subdirectory : subdirectories) {
        if (!QDir(dir.filePath(subdirectory)).removeRecursively())
            return false;
    }
    return true;
}

bool MiscCommon::copyRecursively(const QString &source, const QString &target, bool overwrite)
{
    // Each call gets a new CopyState, so ancestors and the top target never carry over from one
    // copy to the next.
    CopyState state;
    state.overwrite = overwrite;
    return copyEntry(source, target, state);
}
