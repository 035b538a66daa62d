/*
 * Manages tools as Upstart jobs by filling a job template and writing it into the job directory,
 * then controlling the job with initctl. Installing writes the job file atomically, asks initctl
 * to reload its configuration and then deactivates the job, so a newly installed job stays off
 * until activate removes its override file. Whether a job is activated depends only on whether
 * that override file exists. Whether it is running, and its pid, come from the tool's name on
 * D-Bus, not from initctl. The per-tool operations check the name with checkName before they touch
 * files or run initctl.
 */
#include "system/servicehandlingupstart.h"
#include "system/servicehandling_p.h"

#include "system/dbusutils.h"
#include "system/hostpaths.h"
#include "system/systemspecifics.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcServiceUpstart, "service.handling.upstart")

using namespace ServiceHandlingSupport;

namespace {

// Time limit for one initctl run, passed to runProgram.
constexpr int kInitctlTimeoutMs = 3000;

// Template for ordinary jobs. jobText fills it with QString::arg: %1 takes the pretty name and %2
// the launcher command line. The job starts once dbus has started and runs with DISPLAY=:0.
const QString &serviceTemplate()
{
    static const QString t = QStringLiteral("description \"%1\"\n"
                                            "\n"
                                            "start on started dbus\n"
                                            "kill timeout 2\n"
                                            "env DISPLAY=:0\n"
                                            "\n"
                                            "exec %2\n"
                                            "normal exit 0 1 TERM HUP\n");
    return t;
}

// The riduvovu needs no display and is restarted by Upstart when it ends.
const QString &serviceTemplateRiduvovu()
{
    static const QString t = QStringLiteral("description \"%1\"\n"
                                            "\n"
                                            "start on started dbus\n"
                                            "kill timeout 2\n"
                                            "\n"
                                            "exec %2\n"
                                            "respawn\n"
                                            "respawn limit 10 90\n"
                                            "normal exit 0 1 TERM HUP\n");
    return t;
}

} // namespace

// The job directory is resolved through HostPaths and created here, so the first atomic write of a
// job file has a directory to land in.
ServiceHandlingUpstart::ServiceHandlingUpstart(QObject *parent, bool runAsUser)
    : ServiceHandling(parent, runAsUser)
    , m_jobDirectory(HostPaths::path(QStringLiteral("/etc/init/")))
{
    QDir().mkpath(m_jobDirectory);
}

QString ServiceHandlingUpstart::jobFile(const QString &name) const
{
    return m_jobDirectory + name + QStringLiteral(".conf");
}

QString ServiceHandlingUpstart::overrideFile(const QString &name) const
{
    return m_jobDirectory + name + QStringLiteral(".override");
}

// Only builds the command and does not run it. ReloadConfiguration leaves the switch and ignores
// name, which gives "initctl reload-configuration"; a value outside the enum ends up there too.
// Example: ("vqServer", Stop) gives {program, {"stop", "vqServer"}}.
QPair<QString, QStringList> ServiceHandlingUpstart::getInitctlCommand(const QString &name,
                                                                      UpstartEventType type) const
{
    const QString program = HostPaths::program(QStringLiteral("/sbin/initctl"));
    switch (type) {
    case Start:
        return {program, {QStringLiteral("start"), name}};
    case Stop:
        return {program, {QStringLiteral("stop"), name}};
    case Restart:
        return {program, {QStringLiteral("restart"), name}};
    case ReloadConfiguration:
        break;
    }
    return {program, {QStringLiteral("reload-configuration")}};
}

// True only when runProgram reports success for the run within kInitctlTimeoutMs.
bool ServiceHandlingUpstart::runInitctl(const QString &name, UpstartEventType type) const
{
    const QPair<QString, QStringList> command = getInitctlCommand(name, type);
    return runProgram(command.first, command.second, kInitctlTimeoutMs).succeeded();
}

// Writes to text only on success, and fails on a name or value that checkName or checkValue
// refuses. The name vqRiduvovu gets the respawning template and every other name gets the display
// template. Example: pretty name "Player" and command line "/opt/p" give a job with description
// "Player" and "exec /opt/p".
bool ServiceHandlingUpstart::jobText(const QString &name, const QString &prettyName, QString *text) const
{
    if (!checkName(lcServiceUpstart(), name))
        return false;
    const QString commandLine = launcherCommandLine(name, QString(), runAsUser);
    if (!checkValue(lcServiceUpstart(), "pretty name", prettyName)
        || !checkValue(lcServiceUpstart(), "launcher command line", commandLine))
        return false;
    const QString &jobTemplate = name == QLatin1String("vqRiduvovu") ? serviceTemplateRiduvovu() : serviceTemplate();
    *text = jobTemplate.arg(prettyName, commandLine);
    return true;
}

// Version, binary path and both flags are unused by this back-end. The file has to exist before
// the reload so that Upstart picks it up. The reload's outcome is not checked, and the result is
// that of deactivate.
bool ServiceHandlingUpstart::install(const QString &name, const QString &prettyName, const QString &,
                                     const QString &, bool, bool)
{
    QString text;
    if (!jobText(name, prettyName, &text))
        return false;
    if (!writeFileAtomically(jobFile(name), text))
        return false;
    reloadConfiguration();
    return deactivate(name);
}

// A job that does not exist counts as removed. The override file is removed only after the job
// file, and only when it is there; failing to remove either gives false. A running job is not
// stopped here.
bool ServiceHandlingUpstart::remove(const QString &name)
{
    if (!checkName(lcServiceUpstart(), name))
        return false;
    if (!exists(name))
        return true;
    if (!QFile::remove(jobFile(name)))
        return false;
    if (QFile::exists(overrideFile(name)))
        return QFile::remove(overrideFile(name));
    return true;
}

bool ServiceHandlingUpstart::exists(const QString &name) const
{
    if (!checkName(lcServiceUpstart(), name))
        return false;
    return QFile::exists(jobFile(name));
}

bool ServiceHandlingUpstart::start(const QString &name)
{
    if (!checkName(lcServiceUpstart(), name))
        return false;
    return runInitctl(name, Start);
}

bool ServiceHandlingUpstart::stop(const QString &name)
{
    if (!checkName(lcServiceUpstart(), name))
        return false;
    // When initctl cannot stop the job, every process whose program file has the tool's name is
    // killed instead.
    if (runInitctl(name, Stop))
        return true;
    return SystemSpecifics::killProcessByName(name.toStdString());
}

bool ServiceHandlingUpstart::restart(const QString &name)
{
    if (!checkName(lcServiceUpstart(), name))
        return false;
    return runInitctl(name, Restart);
}

void ServiceHandlingUpstart::reloadConfiguration()
{
    // The reload result is dropped; the name is empty because this command takes none.
    runInitctl(QString(), ReloadConfiguration);
}

bool ServiceHandlingUpstart::activate(const QString &name)
{
    if (!checkName(lcServiceUpstart(), name))
        return false;
    // Activating means removing the override file. With no override present the job is already
    // active and the call returns true.
    if (QFile::exists(overrideFile(name)))
        return QFile::remove(overrideFile(name));
    return true;
}

bool ServiceHandlingUpstart::deactivate(const QString &name)
{
    if (!checkName(lcServiceUpstart(), name))
        return false;
    // The override holds the single word "manual"; writing it again over an existing one leaves
    // the same state.
    if (!writeFileAtomically(overrideFile(name), QStringLiteral("manual"))) {
        qCCritical(lcServiceUpstart, "Failed to deactivate %s, cannot open in wo mode",
                   qUtf8Printable(overrideFile(name)));
        return false;
    }
    return true;
}

bool ServiceHandlingUpstart::isActivated(const QString &name) const
{
    if (!checkName(lcServiceUpstart(), name))
        return false;
    return !QFile::exists(overrideFile(name));
}

bool ServiceHandlingUpstart::isRunning(const QString &name) const
{
    if (!checkName(lcServiceUpstart(), name))
        return false;
    // Running is a D-Bus question: the tool counts as running while its service is on the bus,
    // whatever Upstart reports.
    return DBusUtils::isVQBusServiceRunning(name);
}

bool ServiceHandlingUpstart::replace(const QString &name, const QString &prettyName, const QString &version)
{
    // A definition that would be refused is found out before the old one goes.
    QString text;
    if (!jobText(name, prettyName, &text))
        return false;
    if (!remove(name))
        return false;
    // Reinstalling reloads the configuration and leaves the job deactivated, as install does; the
    // two true flags are ignored here.
    return install(name, prettyName, version, QString(), true, true);
}

// Gives -1 for a refused name or a tool that is not on the preferred bus. Otherwise it gives the
// pid the bus reports for the tool's bus name, narrowed to int.
int ServiceHandlingUpstart::getPid(const QString &name)
{
    if (!checkName(lcServiceUpstart(), name))
        return -1;
    const QString busName = DBusUtils::toolBusName(name);
    if (!DBusUtils::isBusServiceRunning(busName, DBusUtils::getPreferedVQBusType()))
        return -1;
    return int(DBusUtils::getPIDOfService(busName, DBusUtils::getPreferedVQBus()));
}
