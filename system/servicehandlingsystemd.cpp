/*
 * Installs each tool as a systemd unit in the unit directory, together with a slice file, and
 * writes both atomically. The daemon is reloaded after the files change. Start, stop and restart
 * go through the snap command in a snap installation and through systemctl otherwise. Activation
 * and the status queries always use systemctl with the unit name that snapServiceName gives. Every
 * method that takes a name checks it first, and getPid asks the bus rather than systemd.
 */
#include "system/servicehandlingsystemd.h"
#include "system/servicehandling_p.h"

#include "system/dbusutils.h"
#include "system/hostpaths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcServiceSystemd, "service.handling.systemd")

using namespace ServiceHandlingSupport;

namespace {

const QString kRiduvovu = QStringLiteral("vqRiduvovu");
const QString kSnapName = QStringLiteral("vqplayer");

// The unit templates differ only in their "After=" line and in what follows
// "ExecStart=".
QString unitTemplate(const char *after, const char *afterExecStart = "")
{
    // after must end in a newline, because the ConditionKernelCommandLine line follows it
    // directly. afterExecStart lands right after the ExecStart line. The "!" makes systemd skip
    // the unit when the kernel command line holds novqstart, and TimeoutStopSec=1s gives the tool
    // one second to stop.
    return QStringLiteral("[Unit]\n"
                          "Description=%1\n"
                          "Wants=network.target\n")
        + QLatin1String(after)
        + QStringLiteral("ConditionKernelCommandLine=!novqstart\n"
                         "\n"
                         "[Service]\n"
                         "Slice=%2.slice\n"
                         "Type=simple\n"
                         "SuccessExitStatus=0\n"
                         "TimeoutStopSec=1s\n"
                         "ExecStart=%3\n")
        + QLatin1String(afterExecStart)
        + QStringLiteral("\n"
                         "[Install]\n"
                         "WantedBy=default.target\n");
}

const QString &serviceTemplate()
{
    static const QString t = unitTemplate("After=network.target\n");
    return t;
}

const QString &serviceTemplateInitBox()
{
    static const QString t = unitTemplate("After=graphical.target network.target\n");
    return t;
}

const QString &serviceTemplatePlayer()
{
    // Player units also wait for the vqScreenController unit.
    static const QString t = unitTemplate("After=graphical.target network.target vqScreenController.service\n");
    return t;
}

const QString &serviceTemplateRiduvovu()
{
    // The leading newline leaves a blank line inside [Service]. systemd restarts this unit 60 s
    // after a failed exit.
    static const QString t = unitTemplate("After=graphical.target network.target\n",
                                          "\n"
                                          "Restart=on-failure\n"
                                          "RestartSec=60\n");
    return t;
}

const QString &defaultSliceTemplate()
{
    // Also the reference text that isSliceInstalled compares against. Changing it makes
    // installSlice rewrite every existing slice once.
    static const QString t = QStringLiteral("[Unit]\n"
                                            "Description=Varquille Slice for \n"
                                            "DefaultDependencies=no\n"
                                            "Before=slices.target\n");
    return t;
}

bool isSnapInstallation()
{
    // Any non-empty value of VQ_SNAP selects the snap layout; unset or empty does not.
    return !qgetenv("VQ_SNAP").isEmpty();
}

// The unit name of a tool: in a snap installation the snap's own unit name.
QString snapServiceName(const QString &name)
{
    if (isSnapInstallation())
        return QStringLiteral("snap.") + kSnapName + QLatin1Char('.') + name;
    return name;
}

} // namespace

ServiceHandlingSystemd::ServiceHandlingSystemd(QObject *parent, bool runAsUser)
    : ServiceHandling(parent, runAsUser)
    , m_unitDirectory(HostPaths::path(QStringLiteral("/etc/systemd/system/")))
{
    // Creates the unit directory and its parents, so that the first install can write into it.
    QDir().mkpath(m_unitDirectory);
}

QString ServiceHandlingSystemd::unitFile(const QString &name) const
{
    return m_unitDirectory + snapServiceName(name) + QStringLiteral(".service");
}

QString ServiceHandlingSystemd::sliceFile(const QString &name) const
{
    return m_unitDirectory + snapServiceName(name) + QStringLiteral(".slice");
}

QString ServiceHandlingSystemd::getTemplate(const QString &unitName) const
{
    if (unitName == kRiduvovu)
        return serviceTemplateRiduvovu();
    if (unitName == QLatin1String("vqInitBox"))
        return serviceTemplateInitBox();
    if (unitName == QLatin1String("vqPlayer2") || unitName == QLatin1String("vqPlayer"))
        return serviceTemplatePlayer();
    return serviceTemplate();
}

bool ServiceHandlingSystemd::unitText(const QString &name, const QString &prettyName, QString *text) const
{
    if (!checkName(lcServiceSystemd(), name))
        return false;
    const QString unitName = snapServiceName(name);
    const QString commandLine = launcherCommandLine(name, QString(), runAsUser);
    if (!checkValue(lcServiceSystemd(), "pretty name", prettyName)
        || !checkValue(lcServiceSystemd(), "launcher command line", commandLine))
        return false;
    // One pass: a value holding "%1" is not substituted again.
    *text = getTemplate(unitName).arg(prettyName, unitName, commandLine);
    return true;
}

bool ServiceHandlingSystemd::install(const QString &name, const QString &prettyName, const QString &,
                                     const QString &, bool, bool)
{
    QString text;
    if (!unitText(name, prettyName, &text))
        return false;
    // The slice is installed first, so the slice that the unit's Slice= line names is already on
    // disk when the unit is written.
    if (!installSlice(name))
        return false;
    if (!writeFileAtomically(unitFile(name), text))
        return false;
    // The reload's outcome only goes to the log. install succeeds once the file is written.
    daemonReload();
    return true;
}

bool ServiceHandlingSystemd::installSlice(const QString &name)
{
    if (!checkName(lcServiceSystemd(), name))
        return false;
    // An identical slice needs no write and no reload. A slice whose text differs is overwritten.
    if (isSliceInstalled(name, true))
        return true;
    if (!writeFileAtomically(sliceFile(name), defaultSliceTemplate()))
        return false;
    daemonReload();
    return true;
}

bool ServiceHandlingSystemd::isSliceInstalled(const QString &name, bool compareText) const
{
    if (!checkName(lcServiceSystemd(), name))
        return false;
    QFile file(sliceFile(name));
    if (!file.exists())
        return false;
    if (!compareText)
        return true;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // With compareText set, any difference from the template, even one added blank, counts as not
    // installed.
    return QString::fromUtf8(file.readAll()) == defaultSliceTemplate();
}

bool ServiceHandlingSystemd::removeSlice(const QString &name)
{
    if (!checkName(lcServiceSystemd(), name))
        return false;
    // Here existence alone decides, so a slice with different text is removed too.
    if (!isSliceInstalled(name, false))
        return true;
    const bool removed = QFile::remove(sliceFile(name));
    daemonReload();
    return removed;
}

bool ServiceHandlingSystemd::remove(const QString &name)
{
    if (!checkName(lcServiceSystemd(), name))
        return false;
    // A slice that cannot be removed is only logged. The unit file is still deleted and the result
    // reflects the unit alone, and the daemon is reloaded even when no file was there.
    if (!removeSlice(name))
        qCWarning(lcServiceSystemd) << "Failed to remove slice, continuing with service removal";
    bool result = true;
    if (exists(name))
        result = QFile::remove(unitFile(name));
    daemonReload();
    return result;
}

bool ServiceHandlingSystemd::exists(const QString &name) const
{
    if (!checkName(lcServiceSystemd(), name))
        return false;
    return QFile::exists(unitFile(name));
}

bool ServiceHandlingSystemd::replace(const QString &name, const QString &prettyName, const QString &version)
{
    // A definition that would be refused is found out before the old one goes.
    QString text;
    if (!unitText(name, prettyName, &text))
        return false;
    if (!remove(name))
        return false;
    // install writes slice and unit again and reloads the daemon. version is passed on but install
    // does not use it.
    return install(name, prettyName, version, QString(), true, true);
}

bool ServiceHandlingSystemd::runSystemctl(const QString &verb, const QString &argument) const
{
    // True only for a started program that exits normally with code 0. No time limit is given, so
    // the call waits as long as systemctl runs.
    return runProgram(HostPaths::program(QStringLiteral("systemctl")), {verb, argument}).succeeded();
}

bool ServiceHandlingSystemd::runSnapOrSystemctl(const QString &verb, const QString &name) const
{
    if (!checkName(lcServiceSystemd(), name))
        return false;
    if (isSnapInstallation()) {
        // snap takes the application as "vqplayer.<tool>", without the "snap." prefix that the
        // unit name carries.
        return runProgram(HostPaths::program(QStringLiteral("snap")), {verb, kSnapName + QLatin1Char('.') + name})
            .succeeded();
    }
    return runSystemctl(verb, name);
}

bool ServiceHandlingSystemd::start(const QString &name)
{
    return runSnapOrSystemctl(QStringLiteral("start"), name);
}

bool ServiceHandlingSystemd::stop(const QString &name)
{
    return runSnapOrSystemctl(QStringLiteral("stop"), name);
}

bool ServiceHandlingSystemd::restart(const QString &name)
{
    return runSnapOrSystemctl(QStringLiteral("restart"), name);
}

bool ServiceHandlingSystemd::isRunning(const QString &name) const
{
    if (!checkName(lcServiceSystemd(), name))
        return false;
    // is-active exits with 0 only for an active unit. Any other state, or a failure to run
    // systemctl, reads as not running.
    return runSystemctl(QStringLiteral("is-active"), snapServiceName(name));
}

bool ServiceHandlingSystemd::activate(const QString &name)
{
    if (!checkName(lcServiceSystemd(), name))
        return false;
    return runSystemctl(QStringLiteral("enable"), snapServiceName(name));
}

bool ServiceHandlingSystemd::deactivate(const QString &name)
{
    if (!checkName(lcServiceSystemd(), name))
        return false;
    return runSystemctl(QStringLiteral("disable"), snapServiceName(name));
}

bool ServiceHandlingSystemd::isActivated(const QString &name) const
{
    if (!checkName(lcServiceSystemd(), name))
        return false;
    // The exit code of is-enabled decides. A non-zero code, or a failure to run systemctl, reads
    // as not activated.
    return runSystemctl(QStringLiteral("is-enabled"), snapServiceName(name));
}

void ServiceHandlingSystemd::daemonReload()
{
    // Used only in log messages. A failed start or a crash is logged; a normal exit with any code
    // is not.
    const QString commandLine = QStringLiteral("systemctl daemon-reload");
    const ProgramResult result =
        runProgram(HostPaths::program(QStringLiteral("systemctl")), {QStringLiteral("daemon-reload")});
    if (!result.started)
        qCCritical(lcServiceSystemd, "Command failed: %s", qUtf8Printable(commandLine));
    else if (result.crashed)
        qCCritical(lcServiceSystemd, "Command exited abnormally: %s", qUtf8Printable(commandLine));
}

int ServiceHandlingSystemd::getPid(const QString &name)
{
    if (!checkName(lcServiceSystemd(), name))
        return -1;
    const QString busName = DBusUtils::toolBusName(name);
    // The pid comes from the owner of the tool's bus name, not from systemd. It is -1 when that
    // name is not on the bus.
    if (!DBusUtils::isBusServiceRunning(busName, DBusUtils::getPreferedVQBusType()))
        return -1;
    return int(DBusUtils::getPIDOfService(busName, DBusUtils::getPreferedVQBus()));
}
