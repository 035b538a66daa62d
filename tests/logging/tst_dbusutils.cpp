/*
 * Tests the bus helpers against a private bus daemon that m_bus starts in initTestCase and that
 * the tests use as the system bus. FakeDBusService runs a separate client that owns given names,
 * answers scripted methods and records the calls it gets, which gives the lookups known pids and
 * replies. Names claimed here are registered on this process's own connection. The
 * configuration-reload test rewrites the daemon's file and then writes the original content back.
 */
#include "vqtest.h"

#include "dbusfixture.h"
#include "system/commondetails.h"
#include "system/dbusutils.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

class TestDBusUtils : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // If the daemon does not start, initTestCase fails and no later test runs.
        QVERIFY(m_bus.start());
    }

    void preferredBus()
    {
        // The preferred bus is the system bus, and it must be connected with a daemon answering.
        QCOMPARE(DBusUtils::getPreferedVQBusType(), QDBusConnection::SystemBus);
        QVERIFY(DBusUtils::getPreferedVQBus().isConnected());
        QVERIFY(DBusUtils::isBusDaemonRunning(QDBusConnection::SystemBus));
    }

    void toolBusName_data()
    {
        QTest::addColumn<int>("instance");
        QTest::addColumn<QString>("expected");
        // Only -1 means no suffix. Other negative values, such as -5, are appended as they stand.
        QTest::newRow("none") << -1 << "com.varquille.tools.vqPlayer";
        QTest::newRow("2") << 2 << "com.varquille.tools.vqPlayer2";
        QTest::newRow("0") << 0 << "com.varquille.tools.vqPlayer0";
        QTest::newRow("-5") << -5 << "com.varquille.tools.vqPlayer-5";
    }
    void toolBusName()
    {
        QFETCH(int, instance);
        QFETCH(QString, expected);
        QCOMPARE(DBusUtils::toolBusName(QStringLiteral("vqPlayer"), instance), expected);
    }

    // The instance goes with the parent it was given; the next call makes a new one instead
    // of handing out the deleted object.
    void commonDetailsAfterParentGone()
    {
        {
            QObject parent;
            QCOMPARE(CommonDetails::Instance(&parent)->parent(), &parent);
        }
        // With the parent gone, Instance() builds a new object with no parent, which this test
        // then owns and deletes.
        CommonDetails *next = CommonDetails::Instance();
        QVERIFY(next);
        QCOMPARE(next->parent(), nullptr);
        delete next;
    }

    void claimRegistersNameAndObjects()
    {
        // Instance 2 makes the claimed name end in vqClaim2. The name without the suffix stays
        // free, and the owner's pid is this process.
        QVERIFY(DBusUtils::claimDBusService(QStringLiteral("vqClaim"), QCoreApplication::instance(), false, 2));
        QVERIFY(DBusUtils::isVQBusServiceRunning(QStringLiteral("vqClaim2")));
        QVERIFY(DBusUtils::isBusServiceRunning(QStringLiteral("com.varquille.tools.vqClaim2"),
                                               QDBusConnection::SystemBus));
        QVERIFY(!DBusUtils::isVQBusServiceRunning(QStringLiteral("vqClaim")));
        QCOMPARE(DBusUtils::getPIDOfVarquilleService(QStringLiteral("com.varquille.tools.vqClaim2")),
                 QCoreApplication::applicationPid());

        // Another bus client reads the exported version property.
        QDBusConnection other = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("reader"));
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("com.varquille.tools.vqClaim2"),
                                                          QStringLiteral("/CommonDetails"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        // Properties.Get takes the interface name and then the property name.
        get.setArguments({QStringLiteral("com.varquille.CommonDetails"), QStringLiteral("Version")});
        // The object lives on this thread: keep its event loop turning while waiting.
        QDBusPendingCall pending = other.asyncCall(get, 5000);
        // QTRY_VERIFY processes events while it polls, which lets this process answer a call it is
        // itself the target of.
        QTRY_VERIFY(pending.isFinished());
        const QDBusMessage reply = pending.reply();
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // The reply carries the value wrapped in a variant, and it must equal the version read
        // locally.
        QCOMPARE(reply.arguments().value(0).value<QDBusVariant>().variant().toString(),
                 CommonDetails::Instance()->getToolVersion());
        QDBusConnection::disconnectFromBus(QStringLiteral("reader"));
        // The claim made the application the parent of the instance.
        QCOMPARE(CommonDetails::Instance()->parent(), QCoreApplication::instance());
    }

    // The version is made at build time from the project version and, in a git checkout,
    // the revision of the sources.
    void toolVersionFromBuild()
    {
        QFile project(vqtest::sourceDir() + QStringLiteral("/CMakeLists.txt"));
        QVERIFY(project.open(QIODevice::ReadOnly));
        // Takes the version declared in the project() call of the top-level CMakeLists.txt.
        const QRegularExpressionMatch declared =
            QRegularExpression(QStringLiteral("project\\(\\w+ VERSION ([0-9.]+)")).match(QString::fromUtf8(project.readAll()));
        QVERIFY(declared.hasMatch());
        const QString version = CommonDetails().getToolVersion();
        const QRegularExpressionMatch parts =
            QRegularExpression(QStringLiteral("^([0-9.]+)-a-([A-Za-z0-9._]+)-([0-9a-f]{4,}|local)$")).match(version);
        QVERIFY2(parts.hasMatch(), qPrintable(version));
        QCOMPARE(parts.captured(1), declared.captured(1));

        QProcess git;
        git.start(QStringLiteral("git"), {QStringLiteral("-C"), vqtest::sourceDir(), QStringLiteral("rev-parse"),
                                          QStringLiteral("--git-dir")});
        // The sources count as a checkout only if git succeeds and .git exists in the source
        // directory itself, not just in an enclosing repository.
        const bool checkout = git.waitForFinished(10000) && git.exitStatus() == QProcess::NormalExit
            && git.exitCode() == 0 && QFileInfo::exists(vqtest::sourceDir() + QStringLiteral("/.git"));
        if (!checkout) {
            QCOMPARE(parts.captured(3), QStringLiteral("local"));
            return;
        }
        // A commit of these sources (it may be an older one when nothing was rebuilt since).
        git.start(QStringLiteral("git"), {QStringLiteral("-C"), vqtest::sourceDir(), QStringLiteral("cat-file"),
                                          QStringLiteral("-e"), parts.captured(3) + QStringLiteral("^{commit}")});
        QVERIFY(git.waitForFinished(10000));
        QVERIFY2(git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0, qPrintable(version));
    }

    void claimFailsWhenNameIsTaken_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("loud") << false;
        QTest::newRow("silent") << true;
    }
    void claimFailsWhenNameIsTaken()
    {
        QFETCH(bool, silent);
        // Another client owns the name first, so the claim must fail; the loud row must also print
        // the critical message.
        vqtest::FakeDBusService other({QStringLiteral("com.varquille.tools.vqTaken")});
        QVERIFY(other.start());
        if (!silent)
            QTest::ignoreMessage(QtCriticalMsg,
                                 "Could not register service ' \"com.varquille.tools.vqTaken\" '. Maybe another "
                                 "instance is already running?");
        QVERIFY(!DBusUtils::claimDBusService(QStringLiteral("vqTaken"), QCoreApplication::instance(), silent));
    }

    void pidOfService()
    {
        vqtest::FakeDBusService fake({QStringLiteral("com.varquille.tools.vqFake")});
        QVERIFY(fake.start());
        QCOMPARE(DBusUtils::getPIDOfService(QStringLiteral("com.varquille.tools.vqFake"), QDBusConnection::SystemBus),
                 fake.pid());
        // The pid is found through the session bus type as well, so in this set-up both bus types
        // lead to the same daemon.
        QCOMPARE(DBusUtils::getPIDOfService(QStringLiteral("com.varquille.tools.vqFake"),
                                            QDBusConnection::SessionBus),
                 fake.pid());
        // Not registered: -1 and no message (a message would fail the test).
        QCOMPARE(DBusUtils::getPIDOfService(QStringLiteral("com.varquille.tools.vqNone"), QDBusConnection::SystemBus),
                 -1);
        // This lookup takes the full name, as in claimRegistersNameAndObjects, so the short
        // "vqFake" matches nothing.
        QCOMPARE(DBusUtils::getPIDOfVarquilleService(QStringLiteral("vqFake")), -1);
    }

    // Presence is asked of the connection given, not of the system bus.
    void pidOfServiceUsesGivenConnection()
    {
        vqtest::DBusDaemon second;
        // The first daemon's address is saved before the second daemon starts. Once the fake is
        // running on the second bus, both the system and session addresses are set back to the
        // first daemon.
        const QByteArray systemAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        QVERIFY(second.start());
        // The fake lives on the second bus only.
        vqtest::FakeDBusService fake({QStringLiteral("com.example.OnlyOnSecond")});
        QVERIFY(fake.start());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemAddress);
        qputenv("DBUS_SESSION_BUS_ADDRESS", systemAddress);
        QDBusConnection connection = QDBusConnection::connectToBus(second.address(), QStringLiteral("second"));
        QVERIFY(connection.isConnected());
        // The fake is found through the named connection but not through the system bus.
        QCOMPARE(DBusUtils::getPIDOfService(QStringLiteral("com.example.OnlyOnSecond"), connection), fake.pid());
        QCOMPARE(DBusUtils::getPIDOfService(QStringLiteral("com.example.OnlyOnSecond"), QDBusConnection::SystemBus),
                 -1);
        QDBusConnection::disconnectFromBus(QStringLiteral("second"));
    }

    // The process id comes from the bus daemon for the sender, whatever the message carries.
    void pidOfCaller()
    {
        vqtest::FakeDBusService fake({QStringLiteral("com.example.Caller")});
        QVERIFY(fake.start());
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("com.example.Caller"), QStringLiteral("/"), QString(), QStringLiteral("x"));
        message.setArguments({uint(1)});
        QCOMPARE(qint64(DBusUtils::getPIDOfCaller(QDBusConnection::systemBus(), message)), fake.pid());
        QDBusMessage unknown = QDBusMessage::createMethodCall(
            QStringLiteral("com.example.Nobody"), QStringLiteral("/"), QString(), QStringLiteral("x"));
        // A destination that nobody owns gives 0, where getPIDOfService gives -1.
        QCOMPARE(DBusUtils::getPIDOfCaller(QDBusConnection::systemBus(), unknown), 0u);
    }

    void propertyRead_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QVariant>("expected");
        // Each answer is the scripted reply to Get: a reply array holding one variant, no script
        // at all, or an error name and text. Only the first two rows expect a valid value.
        QTest::newRow("string") << QJsonObject{{"reply", QJsonArray{QJsonObject{{"variant", "systemd 252"}}}}}
                                << QVariant(QStringLiteral("systemd 252"));
        QTest::newRow("bool") << QJsonObject{{"reply", QJsonArray{QJsonObject{{"variant", true}}}}}
                              << QVariant(true);
        QTest::newRow("no arguments") << QJsonObject{} << QVariant();
        QTest::newRow("error") << QJsonObject{{"error", QJsonArray{"org.freedesktop.DBus.Error.UnknownProperty", "no"}}}
                               << QVariant();
    }
    void propertyRead()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QVariant, expected);
        vqtest::FakeDBusService fake({QStringLiteral("com.example.Props")});
        fake.script(QStringLiteral("Get"), answer);
        QVERIFY(fake.start());
        const QVariant value = DBusUtils::getPropertyFromBusService(
            QStringLiteral("com.example.Props"), QStringLiteral("/obj"), QStringLiteral("com.example.Iface"),
            QStringLiteral("Version"));
        QCOMPARE(value, expected);
        // Exactly one Get reaches the service, on the standard Properties interface, with the
        // object path and with the interface and property names as arguments.
        const QList<QJsonObject> calls = fake.callsOf(QStringLiteral("Get"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().value("interface").toString(), QStringLiteral("org.freedesktop.DBus.Properties"));
        QCOMPARE(calls.first().value("path").toString(), QStringLiteral("/obj"));
        QCOMPARE(calls.first().value("args").toArray(), (QJsonArray{"com.example.Iface", "Version"}));
    }

    void propertyOfMissingServiceIsInvalid()
    {
        QElapsedTimer timer;
        timer.start();
        // A name with no owner fails at once, well before the 2000 ms reply limit.
        QVERIFY(!DBusUtils::getPropertyFromBusService(QStringLiteral("com.example.Missing"), QStringLiteral("/"),
                                                      QStringLiteral("a.b"), QStringLiteral("c"),
                                                      QDBusConnection::SystemBus)
                     .isValid());
        QVERIFY(timer.elapsed() <= 2500);
        // A service that never answers is given up after 2000 ms.
        vqtest::FakeDBusService silent({QStringLiteral("com.example.Silent")});
        // noreply makes the service take the call without answering, so the caller waits until its
        // timeout.
        silent.script(QStringLiteral("Get"), QJsonObject{{"noreply", true}});
        QVERIFY(silent.start());
        timer.restart();
        QVERIFY(!DBusUtils::getPropertyFromBusService(QStringLiteral("com.example.Silent"), QStringLiteral("/"),
                                                      QStringLiteral("a.b"), QStringLiteral("c"))
                     .isValid());
        // The elapsed time must be at least 1900 ms and under 4000 ms, bounds around the 2000 ms
        // timeout.
        QVERIFY2(timer.elapsed() >= 1900 && timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    }

    void addObject()
    {
        // A null object is refused with a debug message. Registering the same path a second time
        // fails with a warning.
        QTest::ignoreMessage(QtDebugMsg, "Object is null");
        QVERIFY(!DBusUtils::addDBusObject(nullptr, QStringLiteral("/x"), QStringLiteral("com.example.X")));
        QObject object;
        QVERIFY(DBusUtils::addDBusObject(&object, QStringLiteral("/added"), QStringLiteral("com.example.X")));
        QTest::ignoreMessage(QtWarningMsg, "Could not register dbus object");
        QVERIFY(!DBusUtils::addDBusObject(&object, QStringLiteral("/added"), QStringLiteral("com.example.X")));
    }

    // The daemon reads its configuration file again: a rule added to it since the daemon
    // started holds afterwards.
    void configReloadReachesDaemon()
    {
        const QString name = QStringLiteral("com.example.DeniedAfterReload");
        QFile file(m_bus.configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        file.close();
        QByteArray denying = original;
        // Adds a deny rule for the name just before the closing policy tag; the check that follows
        // proves the tag was found.
        denying.replace("</policy>", "  <deny own=\"" + name.toLatin1() + "\"/>\n  </policy>");
        QVERIFY(denying != original);
        // Succeeds only if the file opens and the whole content is written, and it closes the file
        // as its last step.
        const auto rewrite = [&file](const QByteArray &content) {
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
                && (file.close(), true);
        };
        QDBusConnectionInterface *bus = QDBusConnection::systemBus().interface();

        QVERIFY(rewrite(denying));
        // Any warning from here to the end of the test fails it, so the reload must pass without
        // one.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        DBusUtils::triggerConfigReload();
        // The daemon started without this rule, so AccessDenied shows that it reread the file.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> denied = bus->registerService(name);
        QCOMPARE(denied.error().type(), QDBusError::AccessDenied);

        // The file as it was, for whatever runs after.
        QVERIFY(rewrite(original));
        // After the second reload the name can be owned again, and it is released so it stays
        // free.
        DBusUtils::triggerConfigReload();
        QVERIFY(bus->registerService(name).isValid());
        QVERIFY(bus->unregisterService(name).isValid());
    }

private:
    vqtest::DBusDaemon m_bus;
};

VQ_TEST_MAIN(TestDBusUtils)
#include "tst_dbusutils.moc"
