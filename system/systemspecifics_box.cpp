// Acting on the box as a whole: reboot, shutdown, box reset, troubleshooting,
// the list of the box's services and desktop shortcuts.

#include "system/systemspecifics.h"
#include "system/systemspecifics_p.h"

#include "config/pathbuilder.h"
#include "system/hostpaths.h"

#include <QDebug>
#include <QFile>
#include <QProcess>

#include <algorithm>

using namespace SystemSpecificsPrivate;

namespace {

// Bus name, object path, interface and method of the systemd login manager that doReboot asks for
// a reboot.
const char LOGIND_SERVICE[] = "org.freedesktop.login1";
const char LOGIND_PATH[] = "/org/freedesktop/login1";
const char LOGIND_IFACE[] = "org.freedesktop.login1.Manager";
const char LOGIND_METHOD_REBOOT[] = "Reboot";

// In createDesktopShortcut, %1, %2 and %3 are filled with name, command and icon. A value holding
// a line break would end its line and start a new key, so fitsDesktopEntryLine refuses such values
// first.
const char VQ_SHORTCUT_TEMPLATE[] = "[Desktop Entry]\n"
                                    "Encoding=UTF-8\n"
                                    "Name=%1\n"
                                    "Exec=%2\n"
                                    "Icon=%3\n"
                                    "Terminal=true\n"
                                    "Type=Application\n"
                                    "Categories=Utility\n";

// Builds "<current tools path>/bin/<name>". For "boxreset" that is the tools path followed by
// "/bin/boxreset".
QString toolsProgram(const char *name)
{
    return QString::fromStdString(PathBuilder::getCurrentToolsPath()) + QStringLiteral("/") + QStringLiteral("bin")
           + QStringLiteral("/") + QLatin1String(name);
}

// A desktop entry value must stay on its one line.
bool fitsDesktopEntryLine(const QString &value)
{
    // Refuses any character below 0x20, which covers tab, line feed and carriage return, and also
    // DEL. An empty value passes.
    return std::none_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

} // namespace

void SystemSpecifics::doReboot()
{
    qCInfo(lcSystemSpecifics) << "Reboot...";
    // The single false argument is the manager's interactive flag, so no authorization prompt is
    // requested.
    const QDBusMessage reply = callSystemService(QString::fromLatin1(LOGIND_SERVICE), QString::fromLatin1(LOGIND_PATH),
                                                 QString::fromLatin1(LOGIND_IFACE),
                                                 QString::fromLatin1(LOGIND_METHOD_REBOOT), {false});
    // A reboot accepted over the bus ends the call here. The reboot program below runs only as the
    // fallback.
    if (callSucceeded(reply))
        return;
    qCWarning(lcSystemSpecifics,
              "Unable to send reboot request to the session, falling back to 'reboot' command.");
    // execute blocks until the reboot program returns.
    QProcess::execute(HostPaths::program(QStringLiteral("/sbin/reboot")), QStringList());
}

void SystemSpecifics::doShutdown()
{
    qCInfo(lcSystemSpecifics, "Shutdown...");
    // -P powers the machine off rather than only halting it, and +0 means now. execute waits for
    // the shutdown program to return.
    QProcess::execute(HostPaths::program(QStringLiteral("/sbin/shutdown")),
                      {QStringLiteral("-P"), QStringLiteral("+0")});
}

bool SystemSpecifics::performBoxreset()
{
    // Without root the reset is never attempted and the result is false.
    if (!hasRootPriviliges())
        return false;
    QProcess process;
    // With --no-block, systemd-run starts "boxreset -f" as its own transient unit and returns
    // without waiting for that job. The 10 s wait below therefore covers only systemd-run, and the
    // reset itself keeps running apart from this process.
    process.start(HostPaths::program(QStringLiteral("/usr/bin/systemd-run")),
                  {QStringLiteral("--no-block"), toolsProgram("boxreset"), QStringLiteral("-f")});
    // systemd-run still running after 10 s counts as failure.
    if (!process.waitForFinished(10000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void SystemSpecifics::runTroubleshoot()
{
    // The terminal gets the program as its own argument: no command line is parsed.
    const QString terminal = HostPaths::program(QStringLiteral("gnome-terminal"));
    // "--" ends the terminal's own options, so the troubleshoot program path after it is the
    // command the terminal runs.
    const QStringList arguments{QStringLiteral("--"), toolsProgram("troubleshoot")};
    // This joined text is only used in the log messages and is never run.
    const QByteArray commandLine = (terminal + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))).toUtf8();
    QProcess process;
    // The child's output goes straight to this process's stdout and stderr instead of being
    // buffered.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(terminal, arguments);
    // -1 means no time limit: the caller is blocked until the terminal program has started and,
    // below, until it ends.
    if (!process.waitForStarted(-1)) {
        qCCritical(lcSystemSpecifics) << "Troubleshoot command failed. (" << commandLine.constData() << ")";
        return;
    }
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        qCCritical(lcSystemSpecifics) << "Troubleshoot command exited abnormaly. (" << commandLine.constData()
                                      << ")";
}

QStringList SystemSpecifics::getVarquilleServiceList()
{
    // A fixed pipeline: nothing variable is ever part of this text.
    QProcess process;
    // Output lines look like "vqexample.service enabled enabled". grep keeps lines mentioning vq
    // anywhere, and the loop keeps only names that start with it.
    process.start(HostPaths::program(QStringLiteral("bash")),
                  {QStringLiteral("-c"), QStringLiteral("systemctl list-unit-files --type=service | grep vq")});
    // At most 30 s; whatever output has arrived by then is parsed.
    process.waitForFinished(30000);
    QStringList result;
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList pieces = line.split(QLatin1Char(' '));
        const QString first = pieces.value(0);
        // Eight is the length of ".service". A first piece of eight characters or fewer, empty
        // lines included, cannot hold a unit name plus that suffix.
        if (first.size() <= 8)
            continue;
        // Strips the suffix, so "vqexample.service" becomes "vqexample".
        const QString unit = first.left(first.size() - 8);
        if (unit.startsWith(QLatin1String("vq")))
            result << unit;
    }
    // Sorted by name; empty when the pipeline gives no output.
    std::sort(result.begin(), result.end());
    return result;
}

bool SystemSpecifics::createDesktopShortcut(const QString &file, const QString &command, const QString &name,
                                            const QString &icon)
{
    // All three values are checked before the file is touched, so a refused value leaves any
    // existing file as it was.
    if (!fitsDesktopEntryLine(command) || !fitsDesktopEntryLine(name) || !fitsDesktopEntryLine(icon)) {
        qCWarning(lcSystemSpecifics, "Refusing a shortcut value with a line break or control character for '%s'",
                  qUtf8Printable(file));
        return false;
    }
    QFile shortcut(file);
    // ReadWrite with Truncate creates a missing file and empties an existing one.
    if (!shortcut.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Text)) {
        qCWarning(lcSystemSpecifics, "Couldn't open shortcut file '%s' for writing", qUtf8Printable(file));
        return false;
    }
    // The multi-argument arg fills %1 to %3 in one pass, so a "%2" inside a name is not
    // substituted again. The extra newline leaves a blank line after Categories.
    const QString content = QString::fromLatin1(VQ_SHORTCUT_TEMPLATE).arg(name, command, icon) + QLatin1Char('\n');
    shortcut.write(content.toUtf8());
    shortcut.flush();
    shortcut.close();
    // Adds execute permission for owner, group and others to the file's current permissions. The
    // returned value reports only this step.
    return shortcut.setPermissions(shortcut.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                   | QFileDevice::ExeOther);
}
