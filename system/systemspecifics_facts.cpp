// Facts about the host and its processes: memory, processor, temperatures,
// hardware, and per-process figures read from /proc.

#include "system/systemspecifics.h"
#include "system/systemspecifics_p.h"

#include "system/hostpaths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <sys/sysinfo.h>
#include <unistd.h>

using namespace SystemSpecificsPrivate;

namespace {

// Limit used by each wait on an outside program in this file.
constexpr int ProgramTimeoutMs = 30000;

// Counters from the previous getCpuUsage call, shared by all callers. Both start at 0, so the
// first call measures from boot.
std::atomic<quint64> prevIdleTime{0};
std::atomic<quint64> prevTotalTime{0};

// Passed through HostPaths::program before use, like every outside program here.
const QString &sensorsCmd()
{
    static const QString path = QStringLiteral("/usr/bin/sensors");
    return path;
}
// %1 is replaced by an interface name only after isValidInterfaceName has accepted it.
const QString &rxPath()
{
    static const QString path = QStringLiteral("/sys/class/net/%1/statistics/rx_bytes");
    return path;
}
const QString &txPath()
{
    static const QString path = QStringLiteral("/sys/class/net/%1/statistics/tx_bytes");
    return path;
}

quint64 meminfoFigure(const char *key)
{
    // The key includes its colon, e.g. "MemTotal:". A file or key that cannot be read gives 0
    // through value_or.
    return keyedNumber(HostPaths::path(QStringLiteral("/proc/meminfo")), QByteArray(key)).value_or(0);
}

qint64 trafficCounter(const QString &pathTemplate, const QString &interface)
{
    if (!isValidInterfaceName(interface)) {
        qCWarning(lcSystemSpecifics) << "Refusing the network interface name" << interface;
        return 0;
    }
    // E.g. "eth0" with rxPath() gives /sys/class/net/eth0/statistics/rx_bytes, passed through
    // HostPaths::path.
    QFile file(HostPaths::path(pathTemplate.arg(interface)));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    // trimmed drops the trailing newline. Text that is not a base-10 number gives 0.
    const qint64 value = file.readAll().trimmed().toLongLong(&ok, 10);
    return ok ? value : 0;
}

void logSensorsMissing()
{
    qCDebug(lcSystemSpecifics,
            "sensors is missing. Please install using apt-get install lm-sensors and run sensors-detect");
}

// The sensor program's output lines; no value when it is not installed.
std::optional<QStringList> sensorLines()
{
    // Checked first, so a missing program gives no value rather than an empty list of lines.
    const QString program = HostPaths::program(sensorsCmd());
    if (!QFileInfo(program).isFile()) {
        logSensorsMissing();
        return std::nullopt;
    }
    QProcess process;
    // Error text is merged into the same lines as the readings.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(plainCLocale());
    process.start(program, QStringList());
    // Neither wait's result is checked: whatever output exists after them is returned, possibly
    // none.
    process.waitForStarted(ProgramTimeoutMs);
    process.waitForFinished(ProgramTimeoutMs);
    const QByteArray output = process.readAllStandardOutput();
    process.close();
    return QString::fromUtf8(output).split(QLatin1Char('\n'));
}

QString procPath(qint64 pid, const char *entry)
{
    // E.g. pid 1234 and "status" give /proc/1234/status.
    return HostPaths::path(QStringLiteral("/proc/") + QString::number(pid) + QLatin1Char('/')
                           + QLatin1String(entry));
}

quint64 processFigure(qint64 pid, const char *entry, const char *key)
{
    // A pid of 0 or below gives 0 without reading anything.
    if (pid <= 0)
        return 0;
    return keyedNumber(procPath(pid, entry), QByteArray(key)).value_or(0);
}

// The fields of /proc/<pid>/stat in the kernel's numbering (1 = pid,
// 2 = command name): the name may hold blanks and parentheses, so the fields
// after it are taken after the last ")". Empty when unreadable.
QList<QByteArray> statFields(qint64 pid)
{
    if (pid <= 0)
        return {};
    QFile file(procPath(pid, "stat"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // E.g. "1234 (my (prog)) S 1 ..." gives fields "1234", "my (prog)", "S", "1", ... List index
    // is the kernel's field number minus one.
    const QByteArray line = file.readAll().split('\n').value(0);
    const int open = line.indexOf('(');
    const int close = line.lastIndexOf(')');
    // No "(" at all, or no ")" after it, means the line cannot be split and the result is empty.
    if (open < 0 || close < open)
        return {};
    QList<QByteArray> fields;
    fields << line.left(open).trimmed() << line.mid(open + 1, close - open - 1);
    // simplified collapses runs of blanks, so splitting on one space yields no empty fields.
    const QByteArray rest = line.mid(close + 1).simplified();
    if (!rest.isEmpty())
        fields << rest.split(' ');
    return fields;
}

// Sum of one column of /proc/<pid>/net/dev over every interface line.
quint64 networkSum(qint64 pid, int column)
{
    if (pid <= 0)
        return 0;
    QFile file(procPath(pid, "net/dev"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    // Files under /proc report a size of 0: read to the end. The first two lines are headings.
    const QList<QByteArray> lines = file.readAll().split('\n');
    quint64 sum = 0;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        // With the interface name and its colon as piece 0, piece 1 is received bytes and piece 9
        // is sent bytes. The counters belong to every interface in the process's network
        // namespace. Lines with too few pieces, such as the trailing empty one, are skipped.
        const QList<QByteArray> pieces = lines.at(i).simplified().split(' ');
        if (pieces.size() <= column)
            continue;
        bool ok = false;
        const quint64 value = pieces.at(column).toULongLong(&ok, 10);
        if (ok)
            sum += value;
    }
    return sum;
}

} // namespace

long SystemSpecifics::getUptime()
{
    struct sysinfo info;
    // Seconds since boot, or 0 when sysinfo fails.
    if (::sysinfo(&info) != 0)
        return 0;
    return info.uptime;
}

quint64 SystemSpecifics::getTotalRamKb()
{
    return meminfoFigure("MemTotal:");
}

quint64 SystemSpecifics::getFreeRamKb()
{
    return meminfoFigure("MemAvailable:");
}

quint64 SystemSpecifics::getTotalSwapKb()
{
    return meminfoFigure("SwapTotal:");
}

quint64 SystemSpecifics::getFreeSwapKb()
{
    return meminfoFigure("SwapFree:");
}

double SystemSpecifics::getCpuUsage()
{
    QFile file(HostPaths::path(QStringLiteral("/proc/stat")));
    if (!file.open(QIODevice::ReadOnly))
        return 0.0;
    // The first line is "cpu user nice system idle ...". Dropping the "cpu" label leaves the
    // counters, and idle is then at index 3.
    QList<QByteArray> pieces = file.readAll().split('\n').value(0).simplified().split(' ');
    pieces.removeFirst();
    if (pieces.size() < 4)
        return 0.0;
    qint64 total = 0;
    // The total is the sum of every counter on the line, so idle time counts toward it.
    for (const QByteArray &piece : std::as_const(pieces))
        total += piece.toLongLong(nullptr, 10);
    const quint64 idle = quint64(pieces.at(3).toLongLong(nullptr, 10));
    const quint64 totalTicks = quint64(total);
    // An unchanged total would divide by zero: the result is 0 and the previous counters are kept.
    if (totalTicks == prevTotalTime.load())
        return 0.0;
    const quint64 idleDelta = idle - prevIdleTime.load();
    const quint64 totalDelta = totalTicks - prevTotalTime.load();
    prevIdleTime.store(idle);
    prevTotalTime.store(totalTicks);
    // E.g. previous total 1000 and idle 800, now 1200 and 850: idle delta 50, total delta 200,
    // result (1 - 0.25) * 100 = 75.
    return (1.0 - double(idleDelta) / double(totalDelta)) * 100.0;
}

QString SystemSpecifics::getCpuModel()
{
    QProcess process;
    process.setProcessEnvironment(plainCLocale());
    // cat prints the file as a program's output, read within 30 s.
    process.start(HostPaths::program(QStringLiteral("cat")), {HostPaths::path(QStringLiteral("/proc/cpuinfo"))});
    process.waitForFinished(ProgramTimeoutMs);
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.contains(QLatin1String("model name")))
            continue;
        const QStringList parts = line.split(QLatin1Char(':'));
        // Takes the text between the first colon and the next one, trimmed, from the first line
        // mentioning "model name". The result is empty when no such line exists.
        if (parts.size() > 1)
            return parts.at(1).trimmed();
    }
    return QString();
}

qint64 SystemSpecifics::getDownloadTraffic(QString interface)
{
    return trafficCounter(rxPath(), interface);
}

qint64 SystemSpecifics::getUploadTraffic(QString interface)
{
    return trafficCounter(txPath(), interface);
}

QList<float> SystemSpecifics::getCoreTemperatures()
{
    QList<float> result;
    const std::optional<QStringList> lines = sensorLines();
    if (!lines)
        return result;
    // E.g. "Core 0:  +45.0 C  (high ...)" gives 45.0. The die pattern allows any single character
    // before its C.
    static const QRegularExpression corePattern(QStringLiteral("^Core (\\d+):\\s+\\+(\\d+\\.\\d+) C.*$"));
    static const QRegularExpression diePattern(QStringLiteral("^Tdie:\\s+\\+(\\d+\\.\\d+).C.*$"));
    bool inCoretemp = false;
    bool inK10temp = false;
    bool moduleFound = false;
    for (const QString &line : *lines) {
        // A blank line ends a sensor block, so readings from later blocks are not taken as core
        // values.
        if (line.isEmpty()) {
            inCoretemp = false;
            inK10temp = false;
            continue;
        }
        if (line.startsWith(QLatin1String("coretemp-"))) {
            inCoretemp = true;
            moduleFound = true;
            continue;
        }
        if (inCoretemp) {
            const QRegularExpressionMatch match = corePattern.match(line);
            if (match.hasMatch())
                result << match.captured(2).toFloat();
        }
        // A k10temp heading opens its block; from then on each "Tdie:" line adds one reading until
        // the next blank line.
        if (line.startsWith(QLatin1String("k10temp-"))) {
            inK10temp = true;
            moduleFound = true;
        } else if (inK10temp) {
            const QRegularExpressionMatch match = diePattern.match(line);
            if (match.hasMatch())
                result << match.captured(1).toFloat();
        }
    }
    // Only the headings decide this message: a heading found with no matching lines gives an empty
    // list and no message.
    if (!moduleFound)
        qCDebug(lcSystemSpecifics, "No supported core temperatures modules found. Please add the proper core "
                                   "temperature module (e.g. 'coretemp') to /etc/modules.");
    return result;
}

QList<float> SystemSpecifics::getSysTemperatures()
{
    QList<float> result;
    const std::optional<QStringList> lines = sensorLines();
    if (!lines)
        return result;
    static const QRegularExpression tempPattern(QStringLiteral("^temp(\\d+):\\s+\\+(\\d+\\.\\d+) C.*$"));
    bool coretempSeen = false;
    for (const QString &line : *lines) {
        if (line.startsWith(QLatin1String("coretemp-"))) {
            coretempSeen = true;
            continue;
        }
        // Every "tempN: +X.Y C" line in the output counts, whichever block it is in. captured(2)
        // is the reading.
        const QRegularExpressionMatch match = tempPattern.match(line);
        if (match.hasMatch())
            result << match.captured(2).toFloat();
    }
    // coretempSeen only decides this hint and never changes the result.
    if (!coretempSeen)
        qCDebug(lcSystemSpecifics, "coretemp module appears not to be loaded. Please add 'coretemp' to "
                                   "/etc/modules if it is supported on this hardware.");
    return result;
}

int SystemSpecifics::getSmartTemperature(QString &health)
{
    const QString program = HostPaths::program(QStringLiteral("/usr/sbin/smartctl"));
    if (!QFileInfo(program).isFile()) {
        qCDebug(lcSystemSpecifics, "smartctl is missing. Please install using apt-get install smartmontools");
        return 0;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(plainCLocale());
    // Queries the disk at /dev/sda, passed through HostPaths::path.
    process.start(program, {QStringLiteral("-a"), HostPaths::path(QStringLiteral("/dev/sda"))});
    process.waitForStarted(5000);
    QByteArray output;
    // Reads for as long as new output arrives within 30 s of the previous output, then collects
    // whatever is left.
    while (process.waitForReadyRead(ProgramTimeoutMs))
        output += process.readAll();
    output += process.readAll();
    process.close();

    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    int result = 0;
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("Temperature_Celsius"))) {
            const QStringList pieces = line.split(blanks);
            // In an attribute row such as "194 Temperature_Celsius 0x0022 036 045 000 Old_age
            // Always - 36 (Min/Max 20/45)", piece 0 is the id and piece 9 the raw value, 36.
            if (pieces.size() <= 9)
                continue;
            bool ok = false;
            const int id = pieces.at(0).trimmed().toInt(&ok, 10);
            // Only attribute id 194 is read. A later matching row overwrites an earlier one.
            if (!ok || id != 194)
                continue;
            const int value = pieces.at(9).trimmed().toInt(&ok, 10);
            if (ok) {
                result = value;
            } else {
                // -1 tells an unreadable raw value apart from the 0 of "no such row".
                qCCritical(lcSystemSpecifics) << "Error parsing smartctl temperature " << line;
                result = -1;
            }
        } else if (line.contains(QLatin1String("SMART overall-health self-assessment test result:"))) {
            const QStringList parts = line.split(QLatin1Char(':'));
            // E.g. "PASSED". health is left unchanged when the line is absent.
            if (parts.size() > 1)
                health = parts.at(1).trimmed();
        }
    }
    return result;
}

QString SystemSpecifics::getBiosSerial()
{
    QProcess process;
    process.start(HostPaths::program(QStringLiteral("dmidecode")),
                  {QStringLiteral("-s"), QStringLiteral("system-serial-number")});
    if (!process.waitForStarted(ProgramTimeoutMs)) {
        qCInfo(lcSystemSpecifics) << "Could not start process to query serial";
        return QString();
    }
    if (!process.waitForFinished(ProgramTimeoutMs)) {
        qCInfo(lcSystemSpecifics) << "Process to query serial did not finish properly";
        // The program is killed and then reaped before returning empty.
        process.kill();
        process.waitForFinished(ProgramTimeoutMs);
        return QString();
    }
    const QByteArray serial = process.readAllStandardOutput().trimmed();
    if (!serial.isEmpty())
        return QString::fromUtf8(serial);
    // Empty output is reported with the program's error text.
    qCInfo(lcSystemSpecifics) << "Could not parse system serial:" << process.readAllStandardError();
    return QString();
}

int SystemSpecifics::getScreenCount()
{
    // Any value of the variable, even an empty one, forces a single screen.
    if (qEnvironmentVariableIsSet("VQ_NO_MULTI_MONITOR"))
        return 1;
    // A fixed pipeline: nothing variable is ever part of this text.
    QProcess process;
    process.start(HostPaths::program(QStringLiteral("bash")),
                  {QStringLiteral("-c"), QStringLiteral("xrandr -q --current | grep ' connected' | wc -l")});
    process.waitForFinished(ProgramTimeoutMs);
    // Still running after 30 s, a crash or a nonzero exit all give 0.
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return 0;
    bool ok = false;
    const int count = QString::fromUtf8(process.readAllStandardOutput()).trimmed().toInt(&ok, 10);
    return ok ? count : 0;
}

QString SystemSpecifics::getOSVersion()
{
    const QString type = QSysInfo::kernelType();
    const QString version = QSysInfo::kernelVersion();
    if (type.isEmpty() || version.isEmpty())
        return QString();
    // E.g. kernelType "linux" becomes "Linux version " followed by the kernel version.
    return type.left(1).toUpper() + type.mid(1) + QStringLiteral(" version ") + version;
}

quint64 SystemSpecifics::getProcessMemoryUsage(qint64 pid)
{
    // The status file gives VmRSS in kB, so 1024 turns it into bytes. Processes without that line
    // give 0.
    return processFigure(pid, "status", "VmRSS:") * 1024;
}

quint64 SystemSpecifics::getProcessVirtualMemoryUsage(qint64 pid)
{
    return processFigure(pid, "status", "VmSwap:") * 1024;
}

quint64 SystemSpecifics::getProcessReadRate(qint64 pid)
{
    // The io file already counts bytes, so no scaling is needed.
    return processFigure(pid, "io", "read_bytes:");
}

quint64 SystemSpecifics::getProcessWriteRate(qint64 pid)
{
    return processFigure(pid, "io", "write_bytes:");
}

quint64 SystemSpecifics::getProcessNetworkSendRate(qint64 pid)
{
    return networkSum(pid, 9);
}

quint64 SystemSpecifics::getProcessNetworkReceiveRate(qint64 pid)
{
    return networkSum(pid, 1);
}

int SystemSpecifics::getProcessHandleCount(qint64 pid)
{
    if (pid <= 0)
        return 0;
    // A pid of 0 or below, or an fd directory that cannot be found, gives 0.
    const QDir directory(procPath(pid, "fd/"));
    if (!directory.exists())
        return 0;
    // Entries are links to the open objects: count those whose target is a
    // regular file (not sockets, pipes, devices or directories).
    const QFileInfoList entries =
        directory.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    return int(std::count_if(entries.cbegin(), entries.cend(), [](const QFileInfo &entry) { return entry.isFile(); }));
}

int SystemSpecifics::getProcessThreadCount(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 20)
        return 0;
    // Kernel field 20, the number of threads.
    return fields.at(19).toInt(nullptr, 10);
}

QDateTime SystemSpecifics::getProcessCreationTime(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 22)
        return QDateTime();
    bool ok = false;
    // Kernel field 22, the start time in clock ticks after boot.
    const quint64 startTicks = fields.at(21).toULongLong(&ok, 10);
    if (!ok)
        return QDateTime();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0)
        return QDateTime();
    const QDateTime boot = QDateTime::currentDateTimeUtc().addSecs(-getUptime());
    // E.g. at 100 ticks per second, 50000 ticks is 500 s after boot; boot is now minus the uptime.
    // Integer division drops the fraction of a second.
    return boot.addSecs(qint64(startTicks / quint64(ticksPerSecond)));
}
