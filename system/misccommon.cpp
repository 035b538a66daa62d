/*
 * Collects stateless helpers for the tools. They set the application proxy from a Config and
 * report local network facts. They also decode bytes to text, encode integers compactly, sanitise
 * hostnames, parse spot file names and group time zone ids. groupTimezones is kept apart from
 * getAvailableTimezones so the grouping can run on any list of ids.
 */
#include "system/misccommon.h"

#include "config/config.h"

#include <QDataStream>
#include <QDebug>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QTimeZone>

Q_LOGGING_CATEGORY(lcMiscCommon, "misccommon")

bool MiscCommon::setGlobalProxyFromConfig(Config *config, bool webProxy)
{
    if (!config)
        return false;
    // The system proxy setting wins and leaves the application proxy as it was.
    if (config->getBool(CONFIG_USE_SYSTEMPROXY)) {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }
    // A web proxy request uses the server proxy entries when the config says the server proxy also
    // serves the web.
    const bool serverProxy = !webProxy || config->getBool(CONFIG_USE_CMSPROXY_AS_WEBPROXY);
    const QString text = config->getString(serverProxy ? CONFIG_PROXY : CONFIG_WEBPROXY);
    const QString user = config->getString(serverProxy ? CONFIG_PROXY_USER : CONFIG_WEBPROXY_USER);
    const QString pass = config->getString(serverProxy ? CONFIG_PROXY_PASS : CONFIG_WEBPROXY_PASS);
    QNetworkProxy proxy;
    // An empty proxy text installs a default-constructed QNetworkProxy, replacing any earlier
    // application proxy.
    if (!text.isEmpty())
        proxy = createProxyFromParams(text, user, pass);
    QNetworkProxy::setApplicationProxy(proxy);
    return true;
}

QNetworkProxy MiscCommon::createProxyFromParams(const QString &proxy, const QString &user,
                                                const QString &password)
{
    QString host = proxy;
    quint16 port = 0;
    // Example: "proxy.lan:3128" gives host "proxy.lan" and port 3128; "proxy.lan" keeps port 0;
    // text with two or more colons stays whole as the host, with port 0.
    const QStringList parts = proxy.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() == 2) {
        host = parts.at(0);
        bool ok = false;
        const int number = parts.at(1).toInt(&ok);
        // A port outside the 16-bit range is as invalid as one that is no number.
        if (!ok || number < 0 || number > 65535) {
            qCCritical(lcMiscCommon) << "Invalid proxy specified '" << proxy.toUtf8().constData() << "'";
            return QNetworkProxy();
        }
        port = quint16(number);
    }
    if (host.isEmpty())
        return QNetworkProxy();
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, port, user, password);
}

bool MiscCommon::isLocalIpAddress(QString address)
{
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &local : addresses) {
        if (local.toString() == address)
            return true;
    }
    return false;
}

QString MiscCommon::getFirstMacAddress()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        // Takes the first non-loopback interface in Qt's order, whatever its state; the zero
        // address comes back only when there is none.
        if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            return interface.hardwareAddress();
    }
    return QStringLiteral("00:00:00:00:00:00");
}

QString MiscCommon::Utf8FromUtf8OrLatin1(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    bool wellFormed = true;
    for (qsizetype i = 0; i < size && wellFormed;) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int follow;
        quint32 value;
        quint32 minimum;
        // The lead byte fixes the count of continuation bytes and the smallest code point that
        // length may encode, which rejects overlong forms.
        if ((lead & 0xE0) == 0xC0) {
            follow = 1;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            follow = 2;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            follow = 3;
            value = lead & 0x07;
            minimum = 0x10000;
        } else {
            wellFormed = false;
            break;
        }
        // Example: a lone 0xC3 as the last byte has i + 1 == size, so the sequence is cut short
        // and the whole input is read as Latin-1.
        if (i + follow >= size) {
            wellFormed = false;
            break;
        }
        for (int k = 1; k <= follow; ++k) {
            const unsigned char next = data[i + k];
            if ((next & 0xC0) != 0x80) {
                wellFormed = false;
                break;
            }
            value = (value << 6) | (next & 0x3F);
        }
        if (!wellFormed)
            break;
        // Example: C3 A9 builds 0xE9, which is at least 0x80 and is accepted; C0 80 builds 0,
        // below the minimum, and sends the input to Latin-1.
        if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            wellFormed = false;
            break;
        }
        i += follow + 1;
    }
    // One bad sequence anywhere makes the whole array Latin-1, so mixed input is never decoded
    // half one way and half the other.
    return wellFormed ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

QByteArray MiscCommon::integerToByteArray(quint64 value)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setByteOrder(QDataStream::BigEndian);
        stream << value;
    }
    // Leading zero bytes of the 8-byte big-endian form are dropped: 258 gives 01 02 (hex "0102"),
    // and 0 gives an empty array.
    qsizetype start = 0;
    while (start < bytes.size() && bytes.at(start) == '\0')
        ++start;
    return bytes.mid(start);
}

QByteArray MiscCommon::integerToBase64(quint64 value)
{
    return integerToByteArray(value).toBase64();
}

QByteArray MiscCommon::integerToHex(quint64 value)
{
    return integerToByteArray(value).toHex();
}

bool MiscCommon::isNumeric(const char *text)
{
    // A null pointer and an empty string both count as numeric; a sign, space or decimal point
    // does not.
    if (!text)
        return true;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

QString MiscCommon::safeHostnameString(const QString &text)
{
    // Example: "My_Box 1" gives "mybox1"; bytes outside ASCII never fall in the kept ranges and
    // are dropped.
    QByteArray bytes = text.toLower().toLocal8Bit();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    // The cut to 127 bytes happens before filtering, so the result can be shorter still.
    bytes.truncate(127);
    QString result;
    for (const char c : std::as_const(bytes)) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-')
            result += QLatin1Char(c);
    }
    return result;
}

quint32 MiscCommon::getSpotFileIdFromFileName(const QString &fileName)
{
    // Accepted starts include "_123_v.4", "_123_" and "123_4"; the id is the first digit group
    // found.
    static const QRegularExpression pattern(QStringLiteral(
        "^((_(?<sfid0>\\d+)_(v\\.(?<fv0>\\d+))?)|((?<sfid1>\\d+)_(?<fv1>\\d+))|(_(?<sfid2>\\d+)_))"));
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return 0;
    QString digits;
    for (const char *group : {"sfid0", "sfid1", "sfid2"}) {
        const QString captured = match.captured(QLatin1String(group));
        if (!captured.isEmpty()) {
            digits = captured;
            break;
        }
    }
    if (digits.isEmpty())
        return 0;
    bool ok = false;
    const qulonglong number = digits.toULongLong(&ok, 10);
    // Ids past the 32-bit range, including ones too long for toULongLong, clamp to the largest
    // quint32 instead of wrapping.
    if (!ok || number > 4294967295ULL)
        return 4294967295U;
    return quint32(number);
}

QHash<QString, QStringList> MiscCommon::groupTimezones(const QList<QByteArray> &ids)
{
    QHash<QString, QStringList> groups;
    QString currentArea;
    QStringList currentList;
    for (const QByteArray &rawId : ids) {
        const QString id = QString::fromUtf8(rawId);
        // Ids without a slash, such as "UTC", are skipped.
        if (!id.contains(QLatin1Char('/')))
            continue;
        qCDebug(lcMiscCommon) << "TZ: " << id;
        QStringList parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        // Example: "America/Argentina/Salta" files "Argentina/Salta" under "America".
        const QString area = parts.takeFirst();
        const QString rest = parts.join(QLatin1Char('/'));
        // Lists are collected per run of equal areas, so this relies on the ids arriving grouped
        // by area; a later run of an area already seen replaces the earlier list.
        if (area != currentArea) {
            if (!currentArea.isEmpty() && !currentList.isEmpty()) {
                groups.insert(currentArea, currentList);
                currentList.clear();
            }
            currentArea = area;
        }
        currentList.append(rest);
    }
    groups.insert(currentArea, currentList);
    return groups;
}

QHash<QString, QStringList> MiscCommon::getAvailableTimezones()
{
    return groupTimezones(QTimeZone::availableTimeZoneIds());
}

QString MiscCommon::getSystemTimezone()
{
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

QDateTime MiscCommon::getOffsetFromUtcTime(QDateTime time)
{
    // Keeps the same instant but fixes it to the offset in force at that instant, so later
    // arithmetic ignores daylight saving changes.
    return time.toOffsetFromUtc(time.offsetFromUtc());
}

int MiscCommon::getHeartbeatEventType()
{
    return 1100;
}
