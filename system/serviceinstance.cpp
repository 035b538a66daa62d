/*
 * Binds one tool name to its pretty name, version, binary path and install flag, and forwards each
 * operation to a back-end chosen once in the constructor. createBackend picks systemd, Upstart or
 * the generic Linux handler from VQ_SERVICE_MANAGER and from what answers on D-Bus. The back-end
 * gets the instance as its parent. An environment variable can make start and stop succeed without
 * acting. restart checks isRunning to decide between restarting and starting.
 */
#include "system/serviceinstance.h"

#include "system/dbusutils.h"
#include "system/servicehandlinggenericlinux.h"
#include "system/servicehandlingsystemd.h"
#include "system/servicehandlingupstart.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QVariant>

Q_LOGGING_CATEGORY(lcServiceInstance, "service.instance")

namespace {

// True only when systemd's name is on the system bus and its Manager returns a non-null Version
// property. A name that is owned but does not answer the property query does not count.
bool systemdAnswers()
{
    const QString name = QStringLiteral("org.freedesktop.systemd1");
    if (!DBusUtils::isBusServiceRunning(name, QDBusConnection::SystemBus))
        return false;
    const QVariant version = DBusUtils::getPropertyFromBusService(
        name, QStringLiteral("/org/freedesktop/systemd1"), QStringLiteral("org.freedesktop.systemd1.Manager"),
        QStringLiteral("Version"));
    return !version.isNull();
}

// Order matters. An unset variable or "systemd" picks systemd without probing. Any other value
// still gives systemd when systemd answers, so "upstart" wins only on a host without a working
// systemd. Example: VQ_SERVICE_MANAGER=upstart on a systemd host gives ServiceHandlingSystemd.
// After that comes Upstart's bus name on the preferred bus, and then the generic handler.
ServiceHandling *createBackend(QObject *parent, bool runAsUser)
{
    const QString manager = qEnvironmentVariable("VQ_SERVICE_MANAGER");
    if (manager.isEmpty() || manager.compare(QLatin1String("systemd"), Qt::CaseInsensitive) == 0)
        return new ServiceHandlingSystemd(parent, runAsUser);
    if (systemdAnswers())
        return new ServiceHandlingSystemd(parent, runAsUser);
    if (manager.compare(QLatin1String("upstart"), Qt::CaseInsensitive) == 0)
        return new ServiceHandlingUpstart(parent, runAsUser);
    if (DBusUtils::isBusServiceRunning(QStringLiteral("com.ubuntu.Upstart"), DBusUtils::getPreferedVQBusType()))
        return new ServiceHandlingUpstart(parent, runAsUser);
    return new ServiceHandlingGenericLinux(parent, runAsUser);
}

// Start and stop succeed without acting while VQ_MOCK_SRVC_START_STOP is on.
bool startStopMocked(const char *operation, const QString &name)
{
    const QString value = qEnvironmentVariable("VQ_MOCK_SRVC_START_STOP");
    // Only "1", or "true" in any letter case, turns mocking on; values such as "yes" or "0" leave
    // it off.
    if (value != QLatin1String("1") && value.compare(QLatin1String("true"), Qt::CaseInsensitive) != 0)
        return false;
    qCWarning(lcServiceInstance) << "VQ_MOCK_SRVC_START_STOP is on:" << operation << "of" << name
                                 << "is not done";
    return true;
}

} // namespace

// An empty pretty name falls back to the service name, so the back-ends get a non-empty
// description.
ServiceInstance::ServiceInstance(QObject *parent, const QString &serviceName, const QString &prettyName,
                                 const QString &version, bool runAsUser, const QString &binaryPath,
                                 bool installFlag)
    : QObject(parent)
    , m_serviceName(serviceName)
    , m_prettyName(prettyName.isEmpty() ? serviceName : prettyName)
    , m_version(version)
    , m_binaryPath(binaryPath)
    , m_installFlag(installFlag)
{
    m_backend = createBackend(this, runAsUser);
}

ServiceInstance::~ServiceInstance() = default;

// Both the stored install flag and the caller's flag are passed on; what they mean is up to the
// back-end, and Upstart ignores both.
bool ServiceInstance::install(bool flag)
{
    return m_backend->install(m_serviceName, m_prettyName, m_version, m_binaryPath, m_installFlag, flag);
}

bool ServiceInstance::remove()
{
    return m_backend->remove(m_serviceName);
}

bool ServiceInstance::exists() const
{
    return m_backend->exists(m_serviceName);
}

bool ServiceInstance::replace()
{
    return m_backend->replace(m_serviceName, m_prettyName, m_version);
}

bool ServiceInstance::activate()
{
    return m_backend->activate(m_serviceName);
}

bool ServiceInstance::deactivate()
{
    return m_backend->deactivate(m_serviceName);
}

bool ServiceInstance::isActivated() const
{
    return m_backend->isActivated(m_serviceName);
}

bool ServiceInstance::isRunning() const
{
    return m_backend->isRunning(m_serviceName);
}

int ServiceInstance::getPid()
{
    return m_backend->getPid(m_serviceName);
}

bool ServiceInstance::start()
{
    if (startStopMocked("start", m_serviceName))
        return true;
    return m_backend->start(m_serviceName);
}

bool ServiceInstance::stop()
{
    if (startStopMocked("stop", m_serviceName))
        return true;
    return m_backend->stop(m_serviceName);
}

bool ServiceInstance::restart()
{
    // A tool that is not running is started instead, and that path goes through the mock check in
    // start. Restarting a running tool does not go through it.
    if (isRunning())
        return m_backend->restart(m_serviceName);
    return start();
}

QString ServiceInstance::getServiceName() const
{
    return m_serviceName;
}

QString ServiceInstance::getPrettyName() const
{
    return m_prettyName;
}

QString ServiceInstance::getBinaryPath() const
{
    return m_binaryPath;
}
