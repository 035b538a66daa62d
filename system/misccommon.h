#pragma once
// Small static utilities shared by the box's tools.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QMap>
#include <QNetworkProxy>
#include <QString>
#include <QStringList>

#include <utility>

class Config;

class MiscCommon
{
public:
    // Application proxy and network facts.
    static bool setGlobalProxyFromConfig(Config *config, bool webProxy);
    static QNetworkProxy createProxyFromParams(const QString &proxy, const QString &user,
                                               const QString &password);
    static bool isLocalIpAddress(QString address);
    static QString getFirstMacAddress();

    // Text, number and time utilities.
    static QString Utf8FromUtf8OrLatin1(const QByteArray &bytes);
    static QByteArray integerToByteArray(quint64 value);
    static QByteArray integerToBase64(quint64 value);
    static QByteArray integerToHex(quint64 value);
    static bool isNumeric(const char *text);
    static QString safeHostnameString(const QString &text);
    static quint32 getSpotFileIdFromFileName(const QString &fileName);
    static QHash<QString, QStringList> getAvailableTimezones();
    // The grouping of getAvailableTimezones for a given list of zone ids.
    static QHash<QString, QStringList> groupTimezones(const QList<QByteArray> &ids);
    static QString getSystemTimezone();
    static QDateTime getOffsetFromUtcTime(QDateTime time);
    static int getHeartbeatEventType();

    // Directory checksum files: the MD5 digest of every file of a tree, optionally
    // mixed with the checksum salt that all tools share.
    static QByteArray getChecksumForFile(const QString &path, bool salted);
    static QMap<QString, QByteArray> getChecksumsForDirectory(const QString &path, bool salted,
                                                              bool skipDataFiles);
    static bool writeChecksumFileForDirectory(const QDir &dir, const QString &fileName, bool salted,
                                              bool skipDataFiles);

    // The password of the given day, the same in every tool of the box.
    static QString getDailyPassword(QDate day);

    // Tool control: through the riduvovu when it is on the bus, else through
    // the host's service manager.
    static bool safeToolRestart(const QString &tool);
    static bool safeToolStop(const QString &tool);
    // True when no instance of the tool is left on the bus.
    static bool killExistingToolInstance(const QString &tool);
    static QString getVersion(const QString &tool);
    static bool isPlayerInSecureSpotMode();
    // Reboots unless the reboot delay file names a time still to come.
    static void doReboot();
    // Runs a short outside program (at most 30 s to start and 30 s to finish).
    static void execute(const QString &program, const QStringList &arguments);
    // first: standard output, second: standard error; both empty when the
    // program did not start or finish in time.
    static std::pair<QString, QString> runCommand(const QString &program, const QStringList &arguments);

    // Directories, copying and storage figures.
    static bool checkOrCreateDir(const QString &path, bool forUser);
    static bool checkAndCreateDirectories(const QString &tool);
    static void setQSettingsPaths();
    static QString getDataMountpoint();
    static qint64 getFreeDiskSizeMb();
    static qint64 getUsedDiskSizeMb();
    static qint64 getTotalDiskSizeMb();
    static quint64 getFreeRamMb();
    static quint64 getUsedRamMb();
    static quint64 getTotalRamMb();
    static quint64 getFreeVirtualMemoryMb();
    static quint64 getUsedVirtualMemoryMb();
    static quint64 getTotalVirtualMemoryMb();
    static bool cleanDir(QDir &dir);
    // Copies a file, a symbolic link or a directory tree (a link to a
    // directory is copied as a real directory). Refuses a target inside the
    // source and stops at a directory reached again through links.
    static bool copyRecursively(const QString &source, const QString &target, bool overwrite);
};
