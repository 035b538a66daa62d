#pragma once
// Small static utilities shared by the box's tools.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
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
};
