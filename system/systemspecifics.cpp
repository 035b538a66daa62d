/*
 * Linux versions of host-level helpers: ownership changes and dropping privileges, finding and
 * killing processes through /proc and external programs, replacing files in a way that copes with
 * links and bind mounts, checks on names that end up in files or commands, and a systemd check of
 * which unit may be granted privileges. Paths and programs are resolved through HostPaths. Two
 * atomics hold settings that SystemSpecificsTesting can swap: the time limit for each kill step
 * and the rename function replaceFile uses. The window and firewall operations have empty bodies.
 */
#include "system/systemspecifics.h"
#include "system/systemspecifics_p.h"
#include "system/systemspecifics_testing.h"

#include "system/dbusutils.h"
#include "system/hostpaths.h"
#include "system/processhandling.h"
#include "system/servicehandling_p.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSystemSpecifics, "common.system")

namespace {

constexpr int DefaultKillStepTimeLimitMs = 30000;
// Atomic because the testing setters can store a new value while another thread reads it. The
// rename call defaults to the C library rename.
std::atomic<int> killStepTimeLimitMs{DefaultKillStepTimeLimitMs};
std::atomic<SystemSpecificsTesting::RenameCall> renameCall{&::rename};

const char SYSTEMD_SERVICE[] = "org.freedesktop.systemd1";
const char SYSTEMD_PATH[] = "/org/freedesktop/systemd1";
const char SYSTEMD_IFACE_MANAGER[] = "org.freedesktop.systemd1.Manager";
const char SYSTEMD_IFACE_UNIT[] = "org.freedesktop.systemd1.Unit";
const char SYSTEMD_METHOD_GETUNITBYPID[] = "GetUnitByPID";

// The tool units that may be granted enhanced privileges.
QStringList privilegedUnits()
{
    static const char *const tools[] = {"vqPlayer",   "vqPlayer2",  "vqRudodidaRuzavave", "vqScreenController",
                                        "vqRiduvovu", "vqUpdater",  "vqInitBox",          "vqServer"};
    // In a snap installation (VQ_SNAP not empty) each unit name gets a prefix, so vqServer becomes
    // snap.vqplayer.vqServer.service. canGrantPidPrivilege compares unit Ids against this form.
    const bool snap = !qEnvironmentVariableIsEmpty("VQ_SNAP");
    QStringList units;
    for (const char *tool : tools) {
        const QString name = QString::fromLatin1(tool) + QStringLiteral(".service");
        units << (snap ? QStringLiteral("snap.vqplayer.") + name : name);
    }
    return units;
}

// A pid that names exactly one process: above 0 and within pid_t.
bool isSinglePid(qint64 pid)
{
    return pid > 0 && pid <= qint64(INT_MAX);
}

bool isOneOf(char c, const char *set)
{
    // The '\0' test is needed because strchr also finds the terminator of set, which would make a
    // NUL count as a member.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

bool isAsciiAlnum(QChar c)
{
    // Only ASCII letters and digits pass; letters from other scripts, which
    // QChar::isLetterOrNumber would accept, are refused.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

} // namespace

namespace SystemSpecificsPrivate {

QProcessEnvironment plainCLocale()
{
    // Built empty, so nothing from this process's environment is carried over; only LANG=C is set.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    return environment;
}

// Finds the first line whose first blank-separated word equals key and reads the second word as a
// decimal number. Example: the line "MemTotal: 8000 kB" with key "MemTotal:" gives 8000. A file
// that cannot be opened, or has no matching line, gives nullopt. A matching line whose number does
// not parse gives 0.
std::optional<quint64> keyedNumber(const QString &path, const QByteArray &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // Files under /proc report a size of 0: read to the end instead of asking atEnd().
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.isEmpty() || words.first() != key)
            continue;
        bool ok = false;
        const quint64 value = words.value(1).toULongLong(&ok, 10);
        return ok ? value : 0;
    }
    return std::nullopt;
}

std::optional<QByteArray> readLinkText(const QString &path)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    // readlink does not add a terminating NUL and cuts long targets. A length that fills the whole
    // buffer may be cut off, so it is refused.
    if (length < 0 || size_t(length) >= sizeof buffer)
        return std::nullopt;
    return QByteArray(buffer, int(length));
}

namespace {

// Loops over partial writes and retries on EINTR. Any other error, or a write of zero bytes, gives
// false.
bool writeAll(int fd, const QByteArray &content)
{
    const char *data = content.constData();
    size_t left = size_t(content.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= size_t(written);
    }
    return true;
}

// Writes content over the existing regular file at target, which keeps its
// inode, owner and mode, and syncs it to disk.
bool rewriteInPlace(const QByteArray &target, const QByteArray &content)
{
    // O_NOFOLLOW makes the open fail when target is itself a link, and the fstat check then
    // requires a regular file.
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // Written first and cut to length after: a reader never sees an empty file.
    ok = ok && writeAll(fd, content) && ::ftruncate(fd, off_t(content.size())) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

} // namespace

bool replaceFile(const QString &path, const QByteArray &content, mode_t newFileMode, LinkAtPath linkAtPath)
{
    const QByteArray target = QFile::encodeName(path);
    struct stat old;
    // lstat looks at the path itself, not at what a link leads to. A path that is missing counts
    // as a new file.
    const bool exists = ::lstat(target.constData(), &old) == 0;
    if (exists && S_ISLNK(old.st_mode) && linkAtPath == LinkAtPath::FollowInPlace) {
        // A link the administrator put in place stays; the file it leads to is rewritten.
        char *resolved = ::realpath(target.constData(), nullptr);
        if (!resolved)
            return false;
        const QByteArray file(resolved);
        std::free(resolved);
        return rewriteInPlace(file, content);
    }
    // The temporary file sits beside the target, with mkostemp replacing the six X's, so the
    // rename stays within one filesystem. Every failure after this point removes it.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // A link that gives way passes on nothing: the new file is made as a new one.
    const bool keepAttributes = exists && !S_ISLNK(old.st_mode);
    bool ok = writeAll(fd, content);
    if (ok)
        ok = ::fchmod(fd, keepAttributes ? (old.st_mode & 07777) : newFileMode) == 0;
    if (ok && keepAttributes && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Only a process that may not give files away fails here; then the new
        // file keeps the owner only when that is already the old one.
        struct stat now;
        ok = ::fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    }
    if (ok)
        ok = ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        ::unlink(temporary.constData());
        return false;
    }
    // renameCall is ::rename unless swapped through SystemSpecificsTesting. Renaming over the
    // target swaps the whole file in one step, so readers see either the old content or the new.
    if (renameCall.load()(temporary.constData(), target.constData()) == 0)
        return true;
    const int error = errno;
    ::unlink(temporary.constData());
    // A file that cannot be renamed over, mostly one bind-mounted into place
    // (a container's /etc/hosts), is written in place instead.
    if (exists && S_ISREG(old.st_mode) && (error == EBUSY || error == EXDEV))
        return rewriteInPlace(target, content);
    return false;
}

QDBusMessage callSystemService(const QString &service, const QString &path, const QString &interface,
                               const QString &method, const QVariantList &arguments)
{
    // Blocks until a reply or an error comes back on the system bus. An error reply still comes
    // back as a message, and callSucceeded tells the two apart.
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::systemBus().call(call, QDBus::Block);
}

bool callSucceeded(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool isValidHostName(const QString &name)
{
    // At most 253 characters in total and 63 per label, with letters, digits and inner hyphens
    // only. Example: "a-b.example" passes. "-a.b" fails, and so do "a..b" and a trailing dot,
    // because splitting leaves an empty label.
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63)
            return false;
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : label) {
            if (!isAsciiAlnum(c) && c != QLatin1Char('-'))
                return false;
        }
    }
    return true;
}

namespace {

// One server: a host name or an address literal.
bool isValidNtpHost(const QString &server)
{
    // The character filter leaves only host names and IPv6 literals. A colon sends the entry to
    // QHostAddress, which must read it as IPv6, so "2001:db8::1" passes and "[::1]" fails on its
    // brackets. A dotted IPv4 address passes as a host name made of digit labels.
    if (server.size() > 253)
        return false;
    for (const QChar c : server) {
        if (!isAsciiAlnum(c) && c != QLatin1Char('.') && c != QLatin1Char('-') && c != QLatin1Char(':'))
            return false;
    }
    if (server.contains(QLatin1Char(':')))
        return QHostAddress(server).protocol() == QAbstractSocket::IPv6Protocol;
    return isValidHostName(server);
}

} // namespace

bool isValidNtpServer(const QString &servers)
{
    // The servers of a list are separated by blanks. Any other white space is
    // refused within an entry: a line feed would start a line of its own in the drop-in.
    const QStringList list = servers.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // An empty or all-blank string gives an empty list, which all_of accepts.
    return std::all_of(list.cbegin(), list.cend(), isValidNtpHost);
}

bool isValidZoneName(const QString &zone)
{
    // Example: "America/New_York" passes, while "/etc", "a//b" and "../x" fail. The final check
    // also catches ".." inside a piece such as "a..b", which the loop over pieces lets through.
    if (zone.isEmpty() || zone.size() > 255 || zone.startsWith(QLatin1Char('/')))
        return false;
    const QStringList pieces = zone.split(QLatin1Char('/'));
    for (const QString &piece : pieces) {
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String(".."))
            return false;
        for (const QChar c : piece) {
            if (!isAsciiAlnum(c) && !isOneOf(c.toLatin1(), "_+-.") )
                return false;
        }
    }
    return !zone.contains(QLatin1String(".."));
}

bool isValidInterfaceName(const QString &name)
{
    // Interface names are at most 15 characters; they become a path below /sys.
    if (name.isEmpty() || name.size() > 15 || name.contains(QLatin1String("..")))
        return false;
    // A single "." would name the directory itself; ".." is already caught by the contains check.
    if (name == QLatin1String("."))
        return false;
    for (const QChar c : name) {
        if (!isAsciiAlnum(c) && !isOneOf(c.toLatin1(), "_.-"))
            return false;
    }
    return true;
}

bool isValidProgramName(const std::string &name)
{
    // A program file name as killall and pidof take it: no path, no option.
    if (name.empty() || name.size() > 255 || name == "." || name == ".." || name.front() == '-')
        return false;
    for (const char c : name) {
        // Plain char comparisons, so every byte outside ASCII fails.
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !isOneOf(c, "_.+-"))
            return false;
    }
    return true;
}

} // namespace SystemSpecificsPrivate

using namespace SystemSpecificsPrivate;

bool SystemSpecificsPrivate::giveToBoxUser(const QString &path)
{
    // Without root the owner change is skipped and counts as success. With root the result is that
    // of changeOwner to the box user and group.
    return !SystemSpecifics::hasRootPriviliges() || changeOwner(path, BoxUserId, BoxGroupId);
}

void SystemSpecifics::chownToUser(const QString &path)
{
    giveToBoxUser(path);
}

void SystemSpecifics::chownToSystem(const QString &path)
{
    changeOwner(path, 0, 0);
}

bool SystemSpecifics::hasRootPriviliges()
{
    return ::getuid() == 0;
}

bool SystemSpecifics::dropPrivileges()
{
    if (ProcessHandling::dropPrivileges(int(BoxUserId)))
        return true;
    // errno is saved right after the failed call, before the string and stream calls can change
    // it. The message goes to stderr as well as to the log.
    const int error = errno;
    const QByteArray text = QByteArray("setuid: Unable to drop user privileges: ") + std::strerror(error);
    std::fputs(text.constData(), stderr);
    std::fflush(stderr);
    qCCritical(lcSystemSpecifics).noquote() << text.constData();
    return false;
}

bool SystemSpecifics::isWritableByUser(const QString &)
{
    return false;
}

QString SystemSpecifics::getBinaryBaseDir()
{
    // The directory of the running executable, read from the /proc/self/exe link. It is an empty
    // string when the link cannot be read.
    const std::optional<QByteArray> target = readLinkText(HostPaths::path(QStringLiteral("/proc/self/exe")));
    if (!target || target->isEmpty())
        return QString();
    return QFileInfo(QFile::decodeName(*target)).absolutePath();
}

bool SystemSpecifics::isPidRunning(qint64 pid)
{
    // kill() with 0 or a negative number signals whole process groups.
    if (!isSinglePid(pid))
        return false;
    // Signal 0 only checks whether the process can be signalled and sends nothing.
    return ::kill(pid_t(pid), 0) == 0;
}

// Scans the numeric entries of /proc and reads each exe link. It compares the text after the last
// slash with name exactly, so "/usr/bin/vqServer" matches "vqServer"; a target with no slash is
// compared whole. Links that cannot be read are skipped. DT_UNKNOWN is accepted because some
// filesystems do not fill d_type. A binary deleted while running shows " (deleted)" after its name
// and does not match.
bool SystemSpecifics::isRunning(const char *name)
{
    if (!name)
        return false;
    const QString procRoot = HostPaths::path(QStringLiteral("/proc/"));
    DIR *directory = ::opendir(QFile::encodeName(procRoot).constData());
    if (!directory)
        return false;
    const QByteArray wanted(name);
    bool found = false;
    while (const dirent *entry = ::readdir(directory)) {
        const char *entryName = entry->d_name;
        if (entryName[0] == '\0' || std::strspn(entryName, "0123456789") != std::strlen(entryName))
            continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        const QString link =
            HostPaths::path(QStringLiteral("/proc/") + QString::fromLatin1(entryName) + QStringLiteral("/exe"));
        const std::optional<QByteArray> target = readLinkText(link);
        if (!target)
            continue;
        const int slash = target->lastIndexOf('/');
        if (target->mid(slash + 1) == wanted) {
            found = true;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

qint64 SystemSpecifics::getProcessPid(QString tool)
{
    const QString name = DBusUtils::toolBusName(tool);
    // -1 when the tool's bus name is not on the preferred bus.
    if (!DBusUtils::isBusServiceRunning(name, DBusUtils::getPreferedVQBusType()))
        return -1;
    return DBusUtils::getPIDOfService(name, DBusUtils::getPreferedVQBus());
}

bool SystemSpecifics::killByPid(qint64 pid)
{
    if (!isSinglePid(pid))
        return false;
    // SIGKILL to exactly one process, never to a group.
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

bool SystemSpecifics::killProcessByName(std::string name)
{
    // The name is checked first because it is passed as an argument to killall and pidof.
    if (!isValidProgramName(name)) {
        qCWarning(lcSystemSpecifics) << "Refusing to kill processes by the name"
                                     << QString::fromUtf8(name.data(), qsizetype(name.size()));
        return false;
    }
    const QString program = QString::fromStdString(name);
    // Each step runs in a process of its own; one still running at the limit is
    // killed and waited for, so it never holds up or stands in for a later step.
    const int limit = killStepTimeLimitMs.load();
    const auto run = [limit](const QString &executable, const QStringList &arguments) {
        return ServiceHandlingSupport::runProgram(HostPaths::program(executable), arguments, limit);
    };

    using ServiceHandlingSupport::ProgramResult;
    // killall -9 comes first. Only when some process of the name is still left do pidof and single
    // kills follow.
    const ProgramResult killall = run(QStringLiteral("killall"), {QStringLiteral("-9"), program});
    if (!isRunning(name.c_str())) {
        // A killall that had to be ended left no exit code: that no process of
        // the name is left is the answer then.
        return killall.succeeded() || killall.timedOut();
    }

    const ProgramResult pidof = run(QStringLiteral("pidof"), {program});
    bool lastOk = pidof.succeeded();
    // Only the output of a pidof that finished: a cut-off list could name other processes.
    QString output = QString::fromUtf8(pidof.output);
    // Line feeds are removed so the last pid still parses. Example: "12 34\n" gives 12 and 34.
    output.remove(QLatin1Char('\n'));
    QList<int> pids;
    const QStringList pieces = output.split(QLatin1Char(' '));
    for (const QString &piece : pieces) {
        bool ok = false;
        const int pid = piece.toInt(&ok, 10);
        // Only single processes: "kill -9 -1" would end every process there is.
        if (ok && pid > 0)
            pids << pid;
    }
    std::sort(pids.begin(), pids.end());
    // The result is that of the last kill, in ascending pid order, or that of pidof when it named
    // no pid.
    for (const int pid : std::as_const(pids))
        lastOk = run(QStringLiteral("kill"), {QStringLiteral("-9"), QString::number(pid)}).succeeded();
    return lastOk;
}

// Asks systemd which unit the pid belongs to through GetUnitByPID, reads that unit's Id, and
// allows the pid only when the Id is one of privilegedUnits. A pid of 0, or any failure on D-Bus
// along the way, denies.
bool SystemSpecifics::canGrantPidPrivilege(unsigned int pid)
{
    const QStringList allowed = privilegedUnits();
    if (pid == 0) {
        qCDebug(lcSystemSpecifics) << "Invalid pid" << 0 << ", cannot check and grant privileges";
        return false;
    }
    const QString service = QString::fromLatin1(SYSTEMD_SERVICE);
    QDBusInterface manager(service, QString::fromLatin1(SYSTEMD_PATH), QString::fromLatin1(SYSTEMD_IFACE_MANAGER),
                           QDBusConnection::systemBus());
    if (!manager.isValid()) {
        qCDebug(lcSystemSpecifics) << "Service" << SYSTEMD_SERVICE << "not available";
        return false;
    }
    const QDBusReply<QDBusObjectPath> reply =
        manager.call(QString::fromLatin1(SYSTEMD_METHOD_GETUNITBYPID), QVariant::fromValue(quint32(pid)));
    if (!reply.isValid()) {
        qCDebug(lcSystemSpecifics) << "Failed to get object path via the" << SYSTEMD_METHOD_GETUNITBYPID
                                   << "method";
        qCDebug(lcSystemSpecifics) << reply.error().message();
        return false;
    }
    const QString unitPath = reply.value().path();
    QDBusInterface unit(service, unitPath, QString::fromLatin1(SYSTEMD_IFACE_UNIT), QDBusConnection::systemBus());
    if (!unit.isValid()) {
        qCDebug(lcSystemSpecifics) << "Failed to access the object at" << unitPath;
        return false;
    }
    const QVariant id = DBusUtils::getPropertyFromBusService(service, unitPath, QString::fromLatin1(SYSTEMD_IFACE_UNIT),
                                                             QStringLiteral("Id"), QDBusConnection::SystemBus);
    if (!id.isValid()) {
        qCDebug(lcSystemSpecifics) << "Accessing the Id property of the unit" << unitPath << "failed";
        return false;
    }
    const QString unitId = id.toString();
    qCDebug(lcSystemSpecifics) << "Unit" << unitId << "is requesting enhanced privileges";
    if (allowed.contains(unitId))
        return true;
    qCDebug(lcSystemSpecifics) << "Unit ID" << unitId << "not allowed";
    return false;
}

// The window handling operations below have empty bodies, and firewallRuleExists always answers
// false.
void SystemSpecifics::makeProcessWindowTopmost(qint64) {}
void SystemSpecifics::placeProcessWindowOnForeground(qint64) {}
void SystemSpecifics::minimizeProcessWindow(qint64) {}
void SystemSpecifics::maximizeProcessWindow(qint64) {}
void SystemSpecifics::restoreProcessWindow(qint64) {}
bool SystemSpecifics::firewallRuleExists(QString)
{
    return false;
}
void SystemSpecifics::resetFirewallRules() {}
void SystemSpecifics::removeFirewallRule(QString) {}
void SystemSpecifics::addVQProgramFirewallRule(QString) {}
void SystemSpecifics::addProgramFirewallRule(QString, QString) {}
void SystemSpecifics::addPortFirewallRule(QString, QString) {}
void SystemSpecifics::disableTouchGestures() {}

void SystemSpecificsTesting::setKillStepTimeLimitMs(int limitMs)
{
    // A limit of zero or less restores the default of 30000 ms.
    killStepTimeLimitMs.store(limitMs > 0 ? limitMs : DefaultKillStepTimeLimitMs);
}

void SystemSpecificsTesting::setRenameCall(RenameCall call)
{
    // A null call restores ::rename.
    renameCall.store(call ? call : &::rename);
}
