#pragma once
// D-Bus helpers shared by the box's tools: the bus they meet on, presence of
// daemon and names, process ids of names, claiming a tool's bus name and
// reading remote properties.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

class QCoreApplication;
class QObject;

class DBusUtils
{
public:
    static QDBusConnection::BusType getPreferedVQBusType();
    static QDBusConnection getPreferedVQBus();

    static bool isBusDaemonRunning(QDBusConnection::BusType bus);
    static bool isBusServiceRunning(QString name, QDBusConnection::BusType bus);
    static bool isVQBusServiceRunning(QString tool);

    static qint64 getPIDOfService(QString name, QDBusConnection connection);
    static qint64 getPIDOfService(QString name, QDBusConnection::BusType bus);
    static qint64 getPIDOfVarquilleService(QString name);
    static uint getPIDOfCaller(const QDBusConnection &connection, const QDBusMessage &message);

    static void triggerConfigReload();

    static bool claimDBusService(const QString &tool, QCoreApplication *app, bool silent = false,
                                 int instance = -1);
    static bool addDBusObject(QObject *object, const QString &path, const QString &interface);

    static QVariant getPropertyFromBusService(QString service, QString path, QString interface,
                                              QString property, QDBusConnection::BusType bus);
    static QVariant getPropertyFromBusService(QString service, QString path, QString interface,
                                              QString property);

    // "com.varquille.tools." followed by the tool name and, unless -1, the instance.
    static QString toolBusName(const QString &tool, int instance = -1);
};
