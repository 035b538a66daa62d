/*
 * Wraps Qt D-Bus calls for the box's tools. It picks a bus connection, checks whether the daemon
 * and bus names are present, and looks up the process id that owns a name. It also registers a
 * tool's well-known name with its objects and reads properties of remote objects. Helpers without
 * a bus argument go through getPreferedVQBusType, so the tools meet on the system bus, while the
 * BusType overloads let callers choose. Failures come back as false, -1, 0 or an empty QVariant
 * rather than as errors, and only some paths log them.
 */
#include "system/dbusutils.h"

#include "system/commondetails.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDebug>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDBusUtils, "dbusutils")

namespace {
const QString kToolPrefix = QStringLiteral("com.varquille.tools.");

// Any bus type other than SystemBus, ActivationBus included, maps to the session bus.
QDBusConnection connectionFor(QDBusConnection::BusType bus)
{
    return bus == QDBusConnection::SystemBus ? QDBusConnection::systemBus()
                                             : QDBusConnection::sessionBus();
}
} // namespace

QDBusConnection::BusType DBusUtils::getPreferedVQBusType()
{
    // Every helper that takes no bus argument ends up here.
    return QDBusConnection::SystemBus;
}

QDBusConnection DBusUtils::getPreferedVQBus()
{
    return connectionFor(getPreferedVQBusType());
}

bool DBusUtils::isBusDaemonRunning(QDBusConnection::BusType bus)
{
    return connectionFor(bus).isConnected();
}

bool DBusUtils::isBusServiceRunning(QString name, QDBusConnection::BusType bus)
{
    if (!isBusDaemonRunning(bus))
        return false;
    QDBusConnectionInterface *interface = connectionFor(bus).interface();
    if (!interface)
        return false;
    // A failed query (invalid reply) counts the same as an absent name.
    const QDBusReply<bool> reply = interface->isServiceRegistered(name);
    return reply.isValid() && reply.value();
}

bool DBusUtils::isVQBusServiceRunning(QString tool)
{
    // For tool "player" this asks for "com.varquille.tools.player", with no instance suffix.
    return isBusServiceRunning(kToolPrefix + tool, getPreferedVQBusType());
}

qint64 DBusUtils::getPIDOfService(QString name, QDBusConnection connection)
{
    // Presence and owner are asked of the same bus: the one of the connection.
    if (!connection.isConnected())
        return -1;
    QDBusConnectionInterface *interface = connection.interface();
    if (!interface)
        return -1;
    // Asking for the name first lets an absent name return -1 quietly; only a failed pid query of
    // a registered name is logged.
    const QDBusReply<bool> registered = interface->isServiceRegistered(name);
    if (!registered.isValid() || !registered.value())
        return -1;
    const QDBusReply<uint> pid = interface->servicePid(name);
    if (!pid.isValid()) {
        qCWarning(lcDBusUtils, "Error occured while trying to read DBus information of service '%s': %s",
                  qUtf8Printable(name), qUtf8Printable(pid.error().message()));
        return -1;
    }
    return qint64(pid.value());
}

qint64 DBusUtils::getPIDOfService(QString name, QDBusConnection::BusType bus)
{
    // Only SessionBus picks the session bus here; every other type goes to the system bus, the
    // opposite of connectionFor's fallback.
    return getPIDOfService(name, bus == QDBusConnection::SessionBus ? QDBusConnection::sessionBus()
                                                                    : QDBusConnection::systemBus());
}

qint64 DBusUtils::getPIDOfVarquilleService(QString name)
{
    return getPIDOfService(name, getPreferedVQBus());
}

uint DBusUtils::getPIDOfCaller(const QDBusConnection &connection, const QDBusMessage &message)
{
    // The sender's process id as the bus daemon knows it; nothing the message
    // itself carries is trusted for this.
    QDBusConnectionInterface *interface = connection.interface();
    // message.service() is the sender's bus name; without it, or without a bus interface, 0 stands
    // for unknown.
    if (!interface || message.service().isEmpty())
        return 0;
    const QDBusReply<uint> pid = interface->servicePid(message.service());
    return pid.isValid() ? pid.value() : 0;
}

void DBusUtils::triggerConfigReload()
{
    if (!isBusDaemonRunning(QDBusConnection::SystemBus))
        return;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig"));
    // The call blocks; a timeout of -1 keeps the connection's default timeout.
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, -1);
    if (reply.type() == QDBusMessage::InvalidMessage || reply.type() == QDBusMessage::ErrorMessage)
        qCWarning(lcDBusUtils) << "Unable to send config reload request to the system bus.";
}

QString DBusUtils::toolBusName(const QString &tool, int instance)
{
    // Example: ("player", 2) gives "com.varquille.tools.player2"; only -1 leaves the digits out,
    // so instance 0 still appends "0".
    QString name = kToolPrefix + tool;
    if (instance != -1)
        name += QString::number(instance);
    return name;
}

bool DBusUtils::claimDBusService(const QString &tool, QCoreApplication *app, bool silent,
                                 int instance)
{
    if (!isBusDaemonRunning(getPreferedVQBusType())) {
        if (!silent)
            qCCritical(lcDBusUtils) << "Could not connect to the dbus daemon.";
        return false;
    }
    const QString name = toolBusName(tool, instance);
    QDBusConnection bus = getPreferedVQBus();
    // Registering the name fails when another connection already owns it, which is how a second
    // copy of a tool finds out it is not alone.
    if (!bus.registerService(name)) {
        if (!silent)
            qCCritical(lcDBusUtils) << "Could not register service '" << name
                                    << "'. Maybe another instance is already running?";
        return false;
    }
    // The steps run in order and stop at the first failure: first the name, then the application's
    // adaptors at "/", then the shared object at "/CommonDetails". silent hides only the log
    // lines; the return value is unchanged.
    bool registered = bus.registerObject(QStringLiteral("/"), app, QDBusConnection::ExportAdaptors);
    if (registered) {
        // Instance creates its object only on the first call, so app becomes the parent only if no
        // instance existed before.
        registered = bus.registerObject(QStringLiteral("/CommonDetails"), CommonDetails::Instance(app),
                                        QDBusConnection::ExportAllProperties);
    }
    if (!registered) {
        if (!silent)
            qCCritical(lcDBusUtils) << "Could not register object on the bus.";
        return false;
    }
    return true;
}

bool DBusUtils::addDBusObject(QObject *object, const QString &path, const QString &interface)
{
    if (!object) {
        qCDebug(lcDBusUtils) << "Object is null";
        return false;
    }
    // Unlike claimDBusService, this names the interface explicitly and exports every slot, signal
    // and property of the object.
    if (!getPreferedVQBus().registerObject(path, interface, object, QDBusConnection::ExportAllContents)) {
        qWarning() << "Could not register dbus object";
        return false;
    }
    return true;
}

QVariant DBusUtils::getPropertyFromBusService(QString service, QString path, QString interface,
                                              QString property, QDBusConnection::BusType bus)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments({interface, property});
    // Waits at most 2000 ms; a timeout, an error reply or a reply without arguments yields an
    // empty QVariant.
    const QDBusMessage reply = connectionFor(bus).call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QVariant();
    const QVariant first = reply.arguments().constFirst();
    // Get answers with a variant; both branches unwrap it so the caller receives the inner value,
    // not a QDBusVariant.
    if (first.metaType() == QMetaType::fromType<QDBusVariant>())
        return first.value<QDBusVariant>().variant();
    if (first.canConvert<QDBusVariant>())
        return first.value<QDBusVariant>().variant();
    return QVariant();
}

QVariant DBusUtils::getPropertyFromBusService(QString service, QString path, QString interface,
                                              QString property)
{
    return getPropertyFromBusService(service, path, interface, property, getPreferedVQBusType());
}
