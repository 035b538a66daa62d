// Host settings: host name with the box's block in the hosts table, the
// clock, time synchronisation and the time zone.

#include "system/systemspecifics.h"
#include "system/systemspecifics_p.h"

#include "system/hostpaths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

using namespace SystemSpecificsPrivate;

namespace {

// Bus names, object paths, interfaces and methods of the hostname1 and timedate1 services that the
// calls below use.
const char HOSTNAMED_SERVICE[] = "org.freedesktop.hostname1";
const char HOSTNAMED_PATH[] = "/org/freedesktop/hostname1";
const char HOSTNAMED_IFACE[] = "org.freedesktop.hostname1";
const char HOSTNAMED_METHOD_SETHOSTNAME[] = "SetHostname";
const char HOSTNAMED_METHOD_SETSTATICHOSTNAME[] = "SetStaticHostname";
const char HOSTNAMED_METHOD_SETPRETTYHOSTNAME[] = "SetPrettyHostname";
const char TIMEDATED_SERVICE[] = "org.freedesktop.timedate1";
const char TIMEDATED_PATH[] = "/org/freedesktop/timedate1";
const char TIMEDATED_IFACE[] = "org.freedesktop.timedate1";
const char TIMEDATED_METHOD_SETTIME[] = "SetTime";
const char TIMEDATED_METHOD_SETNTP[] = "SetNTP";
const char TIMEDATED_METHOD_SETTIMEZONE[] = "SetTimezone";

// These marker lines bound the part of the hosts table this code owns; a line counts as a marker
// only when it equals the text exactly.
const char HostsBlockStart[] = "### Varquille START ###";
const char HostsBlockEnd[] = "### Varquille END ###";

const QString &NTP_CONFIG_FILENAME()
{
    // This is built once, on the first call; callers pass it through HostPaths::path before use.
    static const QString path = QStringLiteral("/etc/systemd/timesyncd.conf.d/20-varquille.conf");
    return path;
}

QDBusMessage callHostnamed(const char *method, const QVariantList &arguments)
{
    return callSystemService(QString::fromLatin1(HOSTNAMED_SERVICE), QString::fromLatin1(HOSTNAMED_PATH),
                             QString::fromLatin1(HOSTNAMED_IFACE), QString::fromLatin1(method), arguments);
}

QDBusMessage callTimedated(const char *method, const QVariantList &arguments)
{
    return callSystemService(QString::fromLatin1(TIMEDATED_SERVICE), QString::fromLatin1(TIMEDATED_PATH),
                             QString::fromLatin1(TIMEDATED_IFACE), QString::fromLatin1(method), arguments);
}

void _p_setHostname(const QString &name, const char *method)
{
    // The second argument is the interactive flag, left false. A failure is only logged, so the
    // caller goes on with the next call.
    if (!callSucceeded(callHostnamed(method, {name, false})))
        qCWarning(lcSystemSpecifics, "Unable to change hostname using hostname1 DBus interface %s", method);
}

bool _p_setTime_systemd(qint64 msecs)
{
    // SetTime takes microseconds since the epoch, then the relative and interactive flags, both
    // false. For example, 1500 ms becomes 1500000 µs.
    if (callSucceeded(callTimedated(TIMEDATED_METHOD_SETTIME, {qint64(msecs * 1000), false, false})))
        return true;
    qCWarning(lcSystemSpecifics, "Unable to change time using timedate1 DBus interface");
    return false;
}

void _p_systemdSetNtpEnabled(bool enable)
{
    const QDBusMessage reply = callTimedated(TIMEDATED_METHOD_SETNTP, {enable, false});
    if (!callSucceeded(reply))
        qCWarning(lcSystemSpecifics, "Failed to set NTP use to %d, %s", enable ? 1 : 0,
                  qUtf8Printable(reply.errorMessage()));
}

// Puts the box's block with entry into the hosts table.
void updateHostsTable(const QString &name)
{
    const QString hostsPath = HostPaths::path(QStringLiteral("/etc/hosts"));
    const QString entry = QStringLiteral("127.0.0.1\t") + name;
    QFile file(hostsPath);
    // When the table is missing or cannot be read, nothing is written, so this never creates a
    // hosts table.
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCCritical(lcSystemSpecifics, "Could not read from the hosts table.");
        return;
    }
    QString text;
    bool inBlock = false;
    bool found = false;
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    // The table is rebuilt line by line. Lines outside the block are copied unchanged. The start
    // marker is copied and followed at once by the new entry, and the old lines inside the block
    // are dropped.
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line == QLatin1String(HostsBlockStart)) {
            text += line + QLatin1Char('\n') + entry + QLatin1Char('\n');
            found = true;
            inBlock = true;
        } else if (inBlock && line != QLatin1String(HostsBlockEnd)) {
            // When an identical entry is already in the block, the function returns before
            // anything is written, so the whole file stays as it was.
            if (line == entry)
                return; // the table already names this host
            // any older entry of the block goes
        } else {
            // The end marker reaches this branch because the block branch excludes it; it is
            // copied and closes the block.
            if (line == QLatin1String(HostsBlockEnd))
                inBlock = false;
            text += line + QLatin1Char('\n');
        }
    }
    file.close();
    // When there is no block yet, one is appended at the end of the table after an empty line.
    if (!found) {
        text += QLatin1Char('\n') + QLatin1String(HostsBlockStart) + QLatin1Char('\n') + entry
                + QLatin1Char('\n') + QLatin1String(HostsBlockEnd) + QLatin1Char('\n');
    }
    // This check runs again after the read, so a table removed in between is not created anew.
    if (!QFileInfo::exists(hostsPath)) {
        qCCritical(lcSystemSpecifics, "Could not write to the hosts table.");
        return;
    }
    qCInfo(lcSystemSpecifics, "Updating hostname information in the hosts table.");
    // Through FollowInPlace, a link at the hosts path that lies in a root-only directory stays,
    // and the file it leads to is rewritten. The 0644 mode would apply only to a new file.
    if (!replaceFile(hostsPath, text.toUtf8(), 0644, LinkAtPath::FollowInPlace))
        qCCritical(lcSystemSpecifics, "Could not write to the hosts table.");
}

// Points the system's zone file at the zone's file: a new link is made beside
// it and renamed over it, so the old file or link is never written through.
bool linkLocaltime(const QString &source)
{
    const QByteArray target = QFile::encodeName(HostPaths::path(QStringLiteral("/etc/localtime")));
    const QByteArray link = QFile::encodeName(source);
    // The temporary name carries the process id. A leftover from an earlier run with the same id
    // is unlinked first so that symlink does not fail with EEXIST.
    const QByteArray temporary = target + ".vqnew." + QByteArray::number(qint64(::getpid()));
    ::unlink(temporary.constData());
    if (::symlink(link.constData(), temporary.constData()) != 0)
        return false;
    // The rename replaces the target in one step. When it fails, the temporary link is removed and
    // the target stays untouched.
    if (::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

} // namespace

void SystemSpecifics::setHostName(const QString &name, bool updateHosts)
{
    if (!isValidHostName(name)) {
        qCWarning(lcSystemSpecifics) << "Refusing the host name" << name;
        return;
    }
    // The three names are set one after another, and a failure of one does not stop the rest or
    // the hosts update.
    _p_setHostname(name, HOSTNAMED_METHOD_SETHOSTNAME);
    _p_setHostname(name, HOSTNAMED_METHOD_SETSTATICHOSTNAME);
    _p_setHostname(name, HOSTNAMED_METHOD_SETPRETTYHOSTNAME);
    if (updateHosts)
        updateHostsTable(name);
}

bool SystemSpecifics::setTime(const QDateTime &time)
{
    // An invalid date-time has no moment: it must never set the clock to the epoch.
    if (!time.isValid()) {
        qCWarning(lcSystemSpecifics, "Refusing to set the clock to an invalid time");
        return false;
    }
    const qint64 msecs = time.toMSecsSinceEpoch();
    if (_p_setTime_systemd(msecs))
        return true;
    // This fallback runs only when timedated refuses. The remainder of a negative time is
    // negative, so it is carried into the seconds: -1500 ms gives -1 s and -500000000 ns, which
    // becomes -2 s and 500000000 ns.
    struct timespec value;
    value.tv_sec = time_t(msecs / 1000);
    value.tv_nsec = long((msecs % 1000) * 1000000);
    if (value.tv_nsec < 0) {
        value.tv_sec -= 1;
        value.tv_nsec += 1000000000L;
    }
    return ::clock_settime(CLOCK_REALTIME, &value) == 0;
}

void SystemSpecifics::setSystemTimesync(bool enable, const QString &ntpServer)
{
    if (!isValidNtpServer(ntpServer)) {
        qCWarning(lcSystemSpecifics) << "Refusing the NTP server" << ntpServer;
        return;
    }
    const QString configPath = HostPaths::path(NTP_CONFIG_FILENAME());
    const QString configDir = QFileInfo(configPath).absolutePath();
    // mkpath creates any missing parent directories too and succeeds when the directory already
    // exists.
    if (!QDir().mkpath(configDir)) {
        qCCritical(lcSystemSpecifics, "Unable to create config dir for controlling ntp");
        return;
    }
    QByteArray oldContent;
    QFile file(configPath);
    // A missing or unreadable file leaves oldContent empty, so it differs from the new content and
    // gets written.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        oldContent = file.readAll();
        file.close();
    }
    // The content has no trailing newline and is compared byte for byte with what was read. An
    // empty server list gives the line "NTP=".
    const QByteArray newContent = QByteArray("[Time]\nNTP=") + ntpServer.toUtf8();
    // With the configuration unchanged, only the on or off state is applied and the service is not
    // switched off and on again.
    if (oldContent == newContent) {
        _p_systemdSetNtpEnabled(enable);
        return;
    }
    qCInfo(lcSystemSpecifics, "Writing new ntp configuration");
    if (!replaceFile(configPath, newContent, 0644, LinkAtPath::FollowInPlace)) {
        qCWarning(lcSystemSpecifics, "Unable to write ntp configuration");
        return;
    }
    // Switching off and on again makes the service read the new server.
    _p_systemdSetNtpEnabled(false);
    // When enable is false, the service stays off after the switch-off above.
    if (enable)
        _p_systemdSetNtpEnabled(true);
}

void SystemSpecifics::setSystemTimezone(QString zone)
{
    if (!isValidZoneName(zone)) {
        qCWarning(lcSystemSpecifics) << "Refusing the time zone" << zone;
        return;
    }
    // The zoneinfo link is used only when the timedate1 call fails.
    if (callSucceeded(callTimedated(TIMEDATED_METHOD_SETTIMEZONE, {zone, false})))
        return;
    qCDebug(lcSystemSpecifics) << "Activating time zone";
    // isValidZoneName allows only a relative name, so the zone stays under the zoneinfo directory.
    const QString source = HostPaths::path(QStringLiteral("/usr/share/zoneinfo/%1").arg(zone));
    qCDebug(lcSystemSpecifics, "%s", qUtf8Printable(source));
    // A zone without a zoneinfo file is refused before /etc/localtime is touched.
    if (!QFileInfo(source).isFile()) {
        qCWarning(lcSystemSpecifics) << "Unknown time zone" << zone;
        return;
    }
    if (!linkLocaltime(source)) {
        qCWarning(lcSystemSpecifics) << "Could not activate the time zone" << zone;
        return;
    }
    qCInfo(lcSystemSpecifics, "Time zone %s set.", qUtf8Printable(zone));
}

void SystemSpecifics::setSystemTimezone(QString region, QString city)
{
    // The parts are joined with "/", for example "Europe" and "Paris" becoming "Europe/Paris", and
    // the joined name is checked by the one-argument overload.
    setSystemTimezone(region + QLatin1Char('/') + city);
}
