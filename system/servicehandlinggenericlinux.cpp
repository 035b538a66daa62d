/*
 * Keeps each tool as an XDG autostart entry whose file name alone records whether it is activated.
 * Activation and deactivation rename the file between the two names, and install always writes the
 * disabled name. Start launches the current launcher as a detached process. Stop, isRunning and
 * getPid find the tool through its bus name. Every method that takes a name refuses an invalid one
 * before building a path from it.
 */
#include "system/servicehandlinggenericlinux.h"
#include "system/servicehandling_p.h"

#include "config/pathbuilder.h"
#include "system/dbusutils.h"
#include "system/hostpaths.h"
#include "system/systemspecifics.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>

Q_LOGGING_CATEGORY(lcServiceGenericLinux, "service.handling.genericlinux")

using namespace ServiceHandlingSupport;

namespace {

const QString &serviceTemplate()
{
    // %1 is the version, %2 the pretty name and %3 the launcher command line. checkValue keeps
    // line breaks out of all three, so each stays on its own key's line.
    static const QString t = QStringLiteral("[Desktop Entry]\n"
                                            "Encoding=UTF-8\n"
                                            "Version=%1\n"
                                            "Name=%2\n"
                                            "Exec=%3\n"
                                            "Terminal=false\n"
                                            "Type=Application\n");
    return t;
}

} // namespace

ServiceHandlingGenericLinux::ServiceHandlingGenericLinux(QObject *parent, bool runAsUser)
    : ServiceHandling(parent, runAsUser)
    , m_autostartDirectory(HostPaths::path(QStringLiteral("/etc/xdg/autostart/")))
{
    // Creates the directory and its parents, so that the first install has somewhere to write.
    QDir().mkpath(m_autostartDirectory);
}

QString ServiceHandlingGenericLinux::getAutostartPath() const
{
    return m_autostartDirectory;
}

QString ServiceHandlingGenericLinux::activeEntry(const QString &name) const
{
    // Plain concatenation relies on the directory ending in a slash: for tool "foo" the entry is
    // "<directory>foo.desktop".
    return m_autostartDirectory + name + QStringLiteral(".desktop");
}

QString ServiceHandlingGenericLinux::disabledEntry(const QString &name) const
{
    return activeEntry(name) + QStringLiteral(".disabled");
}

bool ServiceHandlingGenericLinux::entryText(const QString &name, const QString &prettyName,
                                            const QString &version, QString *text) const
{
    if (!checkName(lcServiceGenericLinux(), name))
        return false;
    // The launcher command gets no version; the version parameter only fills the Version key.
    const QString commandLine = launcherCommandLine(name, QString(), runAsUser);
    // The command line is checked too, because it comes from the launcher lookup and is written
    // after Exec=.
    if (!checkValue(lcServiceGenericLinux(), "version", version)
        || !checkValue(lcServiceGenericLinux(), "pretty name", prettyName)
        || !checkValue(lcServiceGenericLinux(), "launcher command line", commandLine))
        return false;
    *text = serviceTemplate().arg(version, prettyName, commandLine);
    return true;
}

bool ServiceHandlingGenericLinux::install(const QString &name, const QString &prettyName,
                                          const QString &version, const QString &, bool, bool)
{
    QString text;
    if (!entryText(name, prettyName, version, &text))
        return false;
    // A new entry starts deactivated; an active entry of the tool stays as it is.
    return writeFileAtomically(disabledEntry(name), text);
}

bool ServiceHandlingGenericLinux::remove(const QString &name)
{
    if (!checkName(lcServiceGenericLinux(), name))
        return false;
    // A tool with no entry counts as removed. Otherwise both names are deleted and existence is
    // checked again, so a file that could not be deleted makes the result false.
    if (!exists(name))
        return true;
    QFile::remove(activeEntry(name));
    QFile::remove(disabledEntry(name));
    return !exists(name);
}

bool ServiceHandlingGenericLinux::exists(const QString &name) const
{
    if (!checkName(lcServiceGenericLinux(), name))
        return false;
    return QFile::exists(activeEntry(name)) || QFile::exists(disabledEntry(name));
}

bool ServiceHandlingGenericLinux::move(const char *operation, const QString &from, const QString &to)
{
    // A missing source counts as done, so activating an already active tool, or deactivating one
    // that was never installed, returns true.
    if (!QFile::exists(from))
        return true;
    // QFile::rename never replaces an existing target.
    if (QFile::rename(from, to))
        return true;
    qCCritical(lcServiceGenericLinux, "ServiceHandlingGenericLinux::%s: Failed to move %s to %s", operation,
               qUtf8Printable(from), qUtf8Printable(to));
    return false;
}

bool ServiceHandlingGenericLinux::activate(const QString &name)
{
    if (!checkName(lcServiceGenericLinux(), name))
        return false;
    return move("activate", disabledEntry(name), activeEntry(name));
}

bool ServiceHandlingGenericLinux::deactivate(const QString &name)
{
    if (!checkName(lcServiceGenericLinux(), name))
        return false;
    return move("deactivate", activeEntry(name), disabledEntry(name));
}

bool ServiceHandlingGenericLinux::isActivated(const QString &name) const
{
    if (!checkName(lcServiceGenericLinux(), name))
        return false;
    // When both files are present, as after installing over an active entry, the tool counts as
    // not activated.
    return QFile::exists(activeEntry(name)) && !QFile::exists(disabledEntry(name));
}

bool ServiceHandlingGenericLinux::start(const QString &name)
{
    if (!checkName(lcServiceGenericLinux(), name))
        return false;
    // The current launcher, never with the user option.
    const auto command = PathBuilder::getLauncherCommand(name.toStdString(), "current", false, false, std::string());
    QStringList arguments;
    for (const std::string &argument : command.first)
        arguments << QString::fromUtf8(argument.c_str());
    // The launcher is detached, so the tool outlives this process and no exit status is collected.
    // True only means that the launcher was started.
    return QProcess::startDetached(QString::fromUtf8(command.second.c_str()), arguments);
}

bool ServiceHandlingGenericLinux::stop(const QString &name)
{
    if (!checkName(lcServiceGenericLinux(), name))
        return false;
    const qint64 pid = DBusUtils::getPIDOfVarquilleService(DBusUtils::toolBusName(name));
    // No such name, an error, or a pid that is no single tool: nothing to stop.
    if (pid <= 1)
        return true;
    return SystemSpecifics::killByPid(pid);
}

bool ServiceHandlingGenericLinux::restart(const QString &name)
{
    // A failed stop keeps start from running. A tool that was not running is still started,
    // because stop returns true in that case.
    if (!stop(name))
        return false;
    return start(name);
}

bool ServiceHandlingGenericLinux::isRunning(const QString &name) const
{
    if (!checkName(lcServiceGenericLinux(), name))
        return false;
    return DBusUtils::isBusServiceRunning(DBusUtils::toolBusName(name), DBusUtils::getPreferedVQBusType());
}

bool ServiceHandlingGenericLinux::replace(const QString &name, const QString &prettyName, const QString &version)
{
    // A definition that would be refused is found out before the old one goes.
    QString text;
    if (!entryText(name, prettyName, version, &text))
        return false;
    if (!remove(name))
        return false;
    // remove deleted both names and install writes only the disabled one, so a replaced tool ends
    // up deactivated even if it was activated before.
    return install(name, prettyName, version, QString(), true, true);
}

int ServiceHandlingGenericLinux::getPid(const QString &name)
{
    if (!checkName(lcServiceGenericLinux(), name))
        return -1;
    const QString busName = DBusUtils::toolBusName(name);
    // The pid comes from the owner of the tool's bus name on the preferred bus. It is -1 when that
    // name is not on the bus.
    if (!DBusUtils::isBusServiceRunning(busName, DBusUtils::getPreferedVQBusType()))
        return -1;
    return int(DBusUtils::getPIDOfService(busName, DBusUtils::getPreferedVQBus()));
}
