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
};
