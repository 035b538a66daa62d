/*
 * Tests RiduvovuComm, the singleton that calls the D-Bus service named DBUS_RIDUVOVU_SERVICE_NAME.
 * A private bus from DBusDaemon is started once for the whole case. Each test that needs the
 * service creates a FakeDBusService that owns the name, records every incoming call (member, path,
 * interface and arguments as JSON), and can be scripted with a reply or an error. Asynchronous
 * operations are checked by waiting for the recorded call; blocking ones by their return value and
 * their single recorded call. Each fake lives only inside its test function, so a test without one
 * sees no service.
 */
#include "vqtest.h"

#include "dbusfixture.h"
#include "logging/riduvovucomm.h"

#include <QDBusConnection>

class TestRiduvovuComm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Every other test relies on this bus, so the case stops here if it cannot start.
        QVERIFY(m_bus.start());
    }

    void asynchronousCalls_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonArray>("args");
        // Each operation maps to one member with the tool name as argument. Player heartbeats name
        // "vqPlayer" for index 0 or 1 and "vqPlayer2" for index 2, and inhibit also passes the
        // flag.
        QTest::newRow("send") << "send" << "heartbeat" << QJsonArray{"vqTool"};
        QTest::newRow("heartbeat") << "heartbeat" << "heartbeat" << QJsonArray{"vqTool"};
        QTest::newRow("player 0") << "player0" << "heartbeat" << QJsonArray{"vqPlayer"};
        QTest::newRow("player 1") << "player1" << "heartbeat" << QJsonArray{"vqPlayer"};
        QTest::newRow("player 2") << "player2" << "heartbeat" << QJsonArray{"vqPlayer2"};
        QTest::newRow("start") << "start" << "startTool" << QJsonArray{"vqTool"};
        QTest::newRow("stop") << "stop" << "stopTool" << QJsonArray{"vqTool"};
        QTest::newRow("restart") << "restart" << "restartTool" << QJsonArray{"vqTool"};
        QTest::newRow("inhibit") << "inhibit" << "inhibitChecking" << QJsonArray{"vqTool", true};
    }
    void asynchronousCalls()
    {
        QFETCH(QString, operation);
        QFETCH(QString, member);
        QFETCH(QJsonArray, args);
        vqtest::FakeDBusService riduvovu({QStringLiteral(DBUS_RIDUVOVU_SERVICE_NAME)});
        QVERIFY(riduvovu.start());
        RiduvovuComm *comm = RiduvovuComm::Instance();
        QVERIFY(comm);
        const QString tool = QStringLiteral("vqTool");
        if (operation == "send")
            comm->send(tool);
        else if (operation == "heartbeat")
            RiduvovuComm::heartbeat(tool);
        else if (operation.startsWith("player"))
            RiduvovuComm::playerHeartbeat(operation.mid(6).toInt());
        else if (operation == "start")
            comm->startToolName(tool);
        else if (operation == "stop")
            comm->stopToolName(tool);
        else if (operation == "restart")
            comm->restartToolName(tool);
        else if (operation == "inhibit")
            comm->inhibitToolChecking(tool, true);
        // Asynchronous calls return before delivery, so the test must wait for the member before
        // reading the record. Exactly one call must arrive, with path "/" and the service name as
        // the interface.
        QVERIFY(riduvovu.waitForCall(member));
        const QList<QJsonObject> calls = riduvovu.calls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().value("args").toArray(), args);
        QCOMPARE(calls.first().value("path").toString(), QStringLiteral("/"));
        QCOMPARE(calls.first().value("interface").toString(), QStringLiteral(DBUS_RIDUVOVU_SERVICE_NAME));
    }

    // A riduvovu that comes up after the first call is still reached.
    void laterRiduvovuIsReached()
    {
        // No service exists yet, so this restart goes nowhere and the running query answers false.
        RiduvovuComm::Instance()->restartToolName(QStringLiteral("vqEarly"));
        QVERIFY(!RiduvovuComm::Instance()->isToolRunning(QStringLiteral("vqEarly")));
        vqtest::FakeDBusService riduvovu({QStringLiteral(DBUS_RIDUVOVU_SERVICE_NAME)});
        QVERIFY(riduvovu.start());
        // Once the fake owns the name, a fresh call must arrive, so the earlier failure must not
        // leave the singleton unable to reach the service.
        RiduvovuComm::Instance()->restartToolName(QStringLiteral("vqLate"));
        QVERIFY(riduvovu.waitForCall(QStringLiteral("restartTool")));
    }

    void blockingCalls_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QJsonArray>("args");
        const QJsonArray tool{"vqTool"};
        const QJsonArray toolFlag{"vqTool", false};
        // Replies convert to bool as follows: booleans as given, integers true when nonzero, and
        // text false for "FALSE", "0" and empty but true for "yes". A reply with no arguments, or
        // an error reply, gives false.
        QTest::newRow("running true") << "running" << "isToolRunning" << QJsonObject{{"reply", QJsonArray{true}}}
                                      << true << tool;
        QTest::newRow("running false") << "running" << "isToolRunning" << QJsonObject{{"reply", QJsonArray{false}}}
                                       << false << tool;
        QTest::newRow("int 0") << "running" << "isToolRunning" << QJsonObject{{"reply", QJsonArray{0}}} << false
                               << tool;
        QTest::newRow("int 7") << "running" << "isToolRunning" << QJsonObject{{"reply", QJsonArray{7}}} << true
                               << tool;
        QTest::newRow("text false") << "running" << "isToolRunning" << QJsonObject{{"reply", QJsonArray{"FALSE"}}}
                                    << false << tool;
        QTest::newRow("text 0") << "running" << "isToolRunning" << QJsonObject{{"reply", QJsonArray{"0"}}} << false
                                << tool;
        QTest::newRow("text empty") << "running" << "isToolRunning" << QJsonObject{{"reply", QJsonArray{""}}}
                                    << false << tool;
        QTest::newRow("text yes") << "running" << "isToolRunning" << QJsonObject{{"reply", QJsonArray{"yes"}}}
                                  << true << tool;
        QTest::newRow("no arguments") << "running" << "isToolRunning" << QJsonObject{} << false << tool;
        QTest::newRow("error reply") << "running" << "isToolRunning"
                                     << QJsonObject{{"error", QJsonArray{"com.example.Error", "true"}}} << false
                                     << tool;
        QTest::newRow("restart") << "restart" << "restartToolSync" << QJsonObject{{"reply", QJsonArray{true}}}
                                 << true << tool;
        QTest::newRow("stop") << "stop" << "stopToolSync" << QJsonObject{{"reply", QJsonArray{true}}} << true
                              << tool;
        QTest::newRow("inhibit") << "inhibit" << "inhibitCheckingSync" << QJsonObject{{"reply", QJsonArray{true}}}
                                 << true << toolFlag;
    }
    void blockingCalls()
    {
        QFETCH(QString, operation);
        QFETCH(QString, member);
        QFETCH(QJsonObject, answer);
        QFETCH(bool, expected);
        QFETCH(QJsonArray, args);
        vqtest::FakeDBusService riduvovu({QStringLiteral(DBUS_RIDUVOVU_SERVICE_NAME)});
        riduvovu.script(member, answer);
        QVERIFY(riduvovu.start());
        RiduvovuComm *comm = RiduvovuComm::Instance();
        // Starting from the opposite of the expected value makes a row whose operation matches no
        // branch fail the comparison.
        bool result = !expected;
        const QString tool = QStringLiteral("vqTool");
        if (operation == "running")
            result = comm->isToolRunning(tool);
        else if (operation == "restart")
            result = comm->restartToolNameSync(tool);
        else if (operation == "stop")
            result = comm->stopToolNameSync(tool);
        else if (operation == "inhibit")
            result = comm->inhibitToolCheckingSync(tool, false);
        QCOMPARE(result, expected);
        // Only calls to this member are counted, and exactly one with the expected arguments must
        // appear.
        const QList<QJsonObject> calls = riduvovu.callsOf(member);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().value("args").toArray(), args);
    }

    void riduvovuIsNotAskedToRestartItself()
    {
        vqtest::FakeDBusService riduvovu({QStringLiteral(DBUS_RIDUVOVU_SERVICE_NAME)});
        riduvovu.script(QStringLiteral("restartToolSync"), QJsonObject{{"reply", QJsonArray{true}}});
        QVERIFY(riduvovu.start());
        // A restart request for the service's own tool name is refused without any call reaching
        // the bus.
        QVERIFY(!RiduvovuComm::Instance()->restartToolNameSync(QStringLiteral("vqRiduvovu")));
        // A call that follows is the first the riduvovu sees.
        QVERIFY(RiduvovuComm::Instance()->restartToolNameSync(QStringLiteral("vqriduvovu")));
        const QList<QJsonObject> calls = riduvovu.calls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().value("args").toArray(), QJsonArray{"vqriduvovu"});
    }

    void absentRiduvovuGivesFalse()
    {
        // No fake owns the name here, so both queries must fail and answer false.
        QVERIFY(!RiduvovuComm::Instance()->isToolRunning(QStringLiteral("vqTool")));
        QVERIFY(!RiduvovuComm::Instance()->stopToolNameSync(QStringLiteral("vqTool")));
    }

private:
    // As a member, the private bus lives as long as the test object, across all test functions.
    vqtest::DBusDaemon m_bus;
};

VQ_TEST_MAIN(TestRiduvovuComm)
#include "tst_riduvovucomm.moc"
