#pragma once
// Test support: a private dbus-daemon and fake services on it.
//
//   vqtest::DBusDaemon bus;            // starts the daemon, points
//   QVERIFY(bus.start());              // DBUS_SYSTEM_BUS_ADDRESS and
//                                      // DBUS_SESSION_BUS_ADDRESS at it
//   vqtest::FakeDBusService fake({"com.example.Service"});
//   fake.script("isToolRunning", QJsonObject{{"reply", QJsonArray{true}}});
//   QVERIFY(fake.start());
//   ... code under test calls the service ...
//   QVERIFY(fake.waitForCall("isToolRunning"));
//
// Start the daemon before anything in the process touches QDBusConnection.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace vqtest {

class DBusDaemon
{
public:
    DBusDaemon();
    ~DBusDaemon();

    // Starts the daemon and exports both bus addresses to the environment.
    bool start();
    void stop();
    bool isRunning() const;
    QString address() const;
    // The daemon's configuration file; it reads it again on ReloadConfig.
    QString configFile() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_process;
    QString m_address;
};

// A separate process that owns the given bus names and answers every method
// call on any object path. Unscripted methods get an empty reply.
// A script entry (per member name) is one of:
//   {"reply": [args...]}   JSON true/false, numbers (int), strings;
//                          {"variant": value} for a D-Bus variant,
//                          {"objectPath": "/a/b"} for an object path
//   {"error": ["org.example.Error", "message"]}
//   {"noreply": true}      never answers
// Every call is recorded as {"path","interface","member","args","sender"}.
class FakeDBusService
{
public:
    explicit FakeDBusService(const QStringList &names);
    ~FakeDBusService();

    void script(const QString &member, const QJsonObject &answer);

    // Starts the service on the bus whose address is in the environment
    // (DBUS_SYSTEM_BUS_ADDRESS) and waits until its names are registered.
    bool start();
    void stop();
    qint64 pid() const;

    QList<QJsonObject> calls() const;
    QList<QJsonObject> callsOf(const QString &member) const;
    bool waitForCall(const QString &member, int timeoutMs = 5000) const;

private:
    QStringList m_names;
    QJsonObject m_script;
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_process;
};

} // namespace vqtest
