/*
 * Tests the MiscCommon helpers that control tools: restart and stop through the riduvovu D-Bus
 * service with systemctl as fallback, name checks, killing an instance and reading a version. It
 * also covers asking players about secure spot mode, the reboot delay file, and running programs
 * under a time limit. Fake D-Bus services on the private bus reply as scripted per method and
 * record each call, and a fresh FakeHost supplies a recording systemctl. cleanup resets the
 * program time limit and deletes the delay file so no slot affects the next, and the last slot
 * stops the bus daemon, so it has to stay last.
 */
#include "vqtest.h"

#include "config/pathbuilder.h"
#include "dbusfixture.h"
#include "fakehost.h"
#include "logging/riduvovucomm.h"
#include "system/misccommon.h"
#include "system/misccommon_testing.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <csignal>

namespace {

// A second name owned by the fake login1 service; rebootDelay checks that it is registered before
// any reboot is requested.
const QString kGuardName = QStringLiteral("com.varquille.tests.privatebus");

using Calls = QList<std::pair<QString, QJsonArray>>;

// Reduces recorded calls to method name and arguments, so rows can compare the order and content
// of calls.
Calls membersAndArgs(const vqtest::FakeDBusService &service)
{
    Calls calls;
    for (const QJsonObject &call : service.calls())
        calls.append({call.value("member").toString(), call.value("args").toArray()});
    return calls;
}

QJsonObject replyWith(bool value)
{
    // Script entry for a reply carrying a single boolean.
    return QJsonObject{{"reply", QJsonArray{value}}};
}

QString delayFile()
{
    // Taken from PathBuilder, so the tests write the same file the reboot code reads.
    return QString::fromStdString(PathBuilder::getLifelineRebootDelayFile());
}

} // namespace

class TestToolControl : public QObject
{
    Q_OBJECT

    vqtest::DBusDaemon m_bus;
    std::unique_ptr<FakeHost> m_host;

    // Writes a shell script into the fake bin directory with owner-only permissions including
    // execute, and returns its path.
    QString script(const QString &name, const QByteArray &body)
    {
        const QString path = m_host->bin() + "/" + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_bus.start());
        // Unset once for the whole case, so values from the outside environment do not steer the
        // helpers.
        qunsetenv("VQ_SERVICE_MANAGER");
        qunsetenv("VQ_MOCK_SRVC_START_STOP");
        qunsetenv("VQ_NO_MULTI_MONITOR");
    }

    void init()
    {
        m_host = std::make_unique<FakeHost>();
        QVERIFY(m_host->isValid());
        m_host->addProgram("systemctl");
    }
    void cleanup()
    {
        // Undoes the 300 ms limit set by slowProgramIsKilledAtTheLimit before the next slot.
        MiscCommonTesting::setProgramTimeLimitMs(0);
        QFile::remove(delayFile());
        m_host.reset();
    }

    void restartAndStop_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("riduvovuOnBus");
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<Calls>("riduvovuCalls");
        QTest::addColumn<QList<QStringList>>("systemctlCalls");

        const QJsonArray tool{"vqTool"};
        // The systemctl fallback: restart asks is-active first, while stop runs stop directly.
        const QList<QStringList> restartByManager{{"is-active", "vqTool"}, {"restart", "vqTool"}};
        const QList<QStringList> stopByManager{{"stop", "vqTool"}};
        // A successful restart through riduvovu is followed by inhibitCheckingSync with false, and
        // systemctl is not called.
        QTest::newRow("restart by the riduvovu")
            << "restart" << "vqTool" << true
            << QJsonObject{{"restartToolSync", replyWith(true)}, {"inhibitCheckingSync", replyWith(true)}}
            << Calls{{"restartToolSync", tool}, {"inhibitCheckingSync", QJsonArray{"vqTool", false}}}
            << QList<QStringList>{};
        // A refused restart falls back to systemctl without touching inhibition.
        QTest::newRow("riduvovu refuses the restart")
            << "restart" << "vqTool" << true << QJsonObject{{"restartToolSync", replyWith(false)}}
            << Calls{{"restartToolSync", tool}} << restartByManager;
        QTest::newRow("restart without riduvovu")
            << "restart" << "vqTool" << false << QJsonObject{} << Calls{} << restartByManager;
        // vqRiduvovu is not asked to restart itself, even with a scripted yes; systemctl restarts
        // it.
        QTest::newRow("the riduvovu does not restart itself")
            << "restart" << "vqRiduvovu" << true << QJsonObject{{"restartToolSync", replyWith(true)}} << Calls{}
            << QList<QStringList>{{"is-active", "vqRiduvovu"}, {"restart", "vqRiduvovu"}};
        // Stop inhibits checking first, with true, then asks riduvovu to stop the tool.
        QTest::newRow("stop by the riduvovu")
            << "stop" << "vqTool" << true
            << QJsonObject{{"inhibitCheckingSync", replyWith(true)}, {"stopToolSync", replyWith(true)}}
            << Calls{{"inhibitCheckingSync", QJsonArray{"vqTool", true}}, {"stopToolSync", tool}}
            << QList<QStringList>{};
        // When stopToolSync fails, inhibition is left in place while systemctl stops the tool.
        QTest::newRow("riduvovu cannot stop, checking stays inhibited")
            << "stop" << "vqTool" << true
            << QJsonObject{{"inhibitCheckingSync", replyWith(true)}, {"stopToolSync", replyWith(false)}}
            << Calls{{"inhibitCheckingSync", QJsonArray{"vqTool", true}}, {"stopToolSync", tool}} << stopByManager;
        // A refused inhibit is undone with false, and the stop goes to systemctl without calling
        // stopToolSync.
        QTest::newRow("riduvovu refuses to inhibit")
            << "stop" << "vqTool" << true << QJsonObject{{"inhibitCheckingSync", replyWith(false)}}
            << Calls{{"inhibitCheckingSync", QJsonArray{"vqTool", true}},
                     {"inhibitCheckingSync", QJsonArray{"vqTool", false}}}
            << stopByManager;
        QTest::newRow("stop without riduvovu") << "stop" << "vqTool" << false << QJsonObject{} << Calls{}
                                               << stopByManager;
    }
    void restartAndStop()
    {
        QFETCH(QString, operation);
        QFETCH(QString, tool);
        QFETCH(bool, riduvovuOnBus);
        QFETCH(QJsonObject, script);
        QFETCH(Calls, riduvovuCalls);
        QFETCH(QList<QStringList>, systemctlCalls);
        vqtest::FakeDBusService riduvovu({QStringLiteral(DBUS_RIDUVOVU_SERVICE_NAME)});
        // Each key of the row's script names a method, and its value is the scripted reply.
        for (auto it = script.constBegin(); it != script.constEnd(); ++it)
            riduvovu.script(it.key(), it.value().toObject());
        if (riduvovuOnBus)
            QVERIFY(riduvovu.start());

        const bool result = operation == "restart" ? MiscCommon::safeToolRestart(tool) : MiscCommon::safeToolStop(tool);
        // Every row expects success, whether it comes from riduvovu or from systemctl.
        QVERIFY(result);
        // Call records are compared only when the service was started on the bus.
        if (riduvovuOnBus)
            QCOMPARE(membersAndArgs(riduvovu), riduvovuCalls);
        QCOMPARE(m_host->calls("systemctl"), systemctlCalls);
    }

    void bothWaysFailing()
    {
        // systemctl exits 1 and no riduvovu is on the bus, so neither way succeeds.
        m_host->addProgram("systemctl", QByteArray(), 1);
        QVERIFY(!MiscCommon::safeToolRestart("vqTool"));
        QVERIFY(!MiscCommon::safeToolStop("vqTool"));
    }

    void hostileToolNames_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("semicolon") << "vqTool;reboot";
        QTest::newRow("substitution") << "$(reboot)";
        QTest::newRow("newline") << "vqTool\nx";
        QTest::newRow("parent") << "../x";
        QTest::newRow("long") << QString(300, 'a');
    }
    void hostileToolNames()
    {
        QFETCH(QString, tool);
        vqtest::FakeDBusService riduvovu({QStringLiteral(DBUS_RIDUVOVU_SERVICE_NAME)});
        riduvovu.script("restartToolSync", replyWith(true));
        QVERIFY(riduvovu.start());
        QVERIFY(!MiscCommon::safeToolRestart(tool));
        QVERIFY(!MiscCommon::safeToolStop(tool));
        QVERIFY(!MiscCommon::killExistingToolInstance(tool));
        QCOMPARE(MiscCommon::getVersion(tool), QString());
        // Hostile names are refused before either the bus or systemctl is contacted.
        QVERIFY(riduvovu.calls().isEmpty());
        QVERIFY(m_host->calls("systemctl").isEmpty());
    }

    void killExistingToolInstance()
    {
        // With no instance on the bus there is nothing to kill, and that still counts as success.
        QVERIFY(MiscCommon::killExistingToolInstance("vqTool"));
        vqtest::FakeDBusService tool({"com.varquille.tools.vqTool"});
        QVERIFY(tool.start());
        const qint64 pid = tool.pid();
        QVERIFY(pid > 0);
        QVERIFY(MiscCommon::killExistingToolInstance("vqTool"));
        // The kill shows as the bus name disappearing; QTRY_VERIFY polls because the name goes
        // away only after the process ends.
        QTRY_VERIFY(!QDBusConnection::systemBus().interface()->isServiceRegistered("com.varquille.tools.vqTool"));
    }

    void getVersion()
    {
        QCOMPARE(MiscCommon::getVersion("vqTool"), QString());
        vqtest::FakeDBusService tool({"com.varquille.tools.vqTool"});
        // Replies with a variant holding the version string; the checks below show it is read
        // through a Get call on /CommonDetails with the interface and property names.
        tool.script("Get", QJsonObject{{"reply", QJsonArray{QJsonObject{{"variant", "3.0.0-b-main-1234"}}}}});
        QVERIFY(tool.start());
        QCOMPARE(MiscCommon::getVersion("vqTool"), QString("3.0.0-b-main-1234"));
        const QJsonObject call = tool.callsOf("Get").value(0);
        QCOMPARE(call.value("path").toString(), QString("/CommonDetails"));
        QCOMPARE(call.value("args").toArray(), (QJsonArray{"com.varquille.CommonDetails", "Version"}));
    }

    void secureSpotMode_data()
    {
        QTest::addColumn<int>("screens");
        QTest::addColumn<QJsonObject>("first");  // empty: not on the bus
        QTest::addColumn<QJsonObject>("second"); // empty: not on the bus
        QTest::addColumn<bool>("expected");
        QTest::addColumn<int>("firstCalls");
        QTest::addColumn<int>("secondCalls");
        const QJsonObject yes = replyWith(true);
        const QJsonObject no = replyWith(false);
        // An error reply, used to show that it counts as no answer.
        const QJsonObject error{{"error", QJsonArray{"com.example.Error", "broken"}}};
        // vqPlayer2 is asked only when at least two screens are reported, and is still asked after
        // the first player says yes; with zero screens neither player is asked, and the result is
        // true if any asked player says yes.
        QTest::newRow("second player says yes") << 2 << no << yes << true << 1 << 1;
        QTest::newRow("first says yes, second still asked") << 2 << yes << error << true << 1 << 1;
        QTest::newRow("both say no") << 2 << no << no << false << 1 << 1;
        QTest::newRow("error reply is no answer") << 1 << error << QJsonObject{} << false << 1 << 0;
        QTest::newRow("missing first player skipped") << 2 << QJsonObject{} << yes << true << 0 << 1;
        QTest::newRow("one screen: second player not asked") << 1 << no << yes << false << 1 << 0;
        QTest::newRow("no screen") << 0 << yes << yes << false << 0 << 0;
    }
    void secureSpotMode()
    {
        QFETCH(int, screens);
        QFETCH(QJsonObject, first);
        QFETCH(QJsonObject, second);
        QFETCH(bool, expected);
        QFETCH(int, firstCalls);
        QFETCH(int, secondCalls);
        // The screen count comes from a fake bash program that prints it.
        m_host->addProgram("bash", QByteArray::number(screens) + "\n");
        vqtest::FakeDBusService player1({"com.varquille.tools.vqPlayer"});
        vqtest::FakeDBusService player2({"com.varquille.tools.vqPlayer2"});
        if (!first.isEmpty()) {
            player1.script("hasSecureSpotModeEnabled", first);
            QVERIFY(player1.start());
        }
        if (!second.isEmpty()) {
            player2.script("hasSecureSpotModeEnabled", second);
            QVERIFY(player2.start());
        }
        QCOMPARE(MiscCommon::isPlayerInSecureSpotMode(), expected);
        QCOMPARE(player1.calls().size(), firstCalls);
        QCOMPARE(player2.calls().size(), secondCalls);
        for (const QJsonObject &call : player1.calls() + player2.calls()) {
            QCOMPARE(call.value("path").toString(), QString("/"));
            QCOMPARE(call.value("interface").toString(), QString("com.varquille.tools.vqPlayer.Details"));
            QCOMPARE(call.value("member").toString(), QString("hasSecureSpotModeEnabled"));
        }
    }

    void rebootDelay_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<none>": no file
        QTest::addColumn<bool>("reboots");
        QTest::addColumn<bool>("refused");
        const QString format = "dd.MM.yyyy HH:mm:ss";
        const QDateTime now = QDateTime::currentDateTime();
        // Times use the day.month.year format in local time; a future time holds the reboot back
        // and a past one lets it happen.
        QTest::newRow("an hour ahead") << now.addSecs(3600).toString(format).toUtf8() << false << false;
        QTest::newRow("ahead, with text after the time")
            << (now.addSecs(3600).toString(format) + " set by vqTool\n").toUtf8() << false << false;
        QTest::newRow("an hour ago") << now.addSecs(-3600).toString(format).toUtf8() << true << false;
        // Empty or unparseable content is logged as holding no time and the reboot goes ahead;
        // without a file the reboot happens without a warning.
        QTest::newRow("empty") << QByteArray() << true << true;
        QTest::newRow("garbage") << QByteArray("tomorrow morning") << true << true;
        QTest::newRow("no file") << QByteArray("<none>") << true << false;
    }
    void rebootDelay()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, reboots);
        QFETCH(bool, refused);
        if (content != "<none>") {
            QDir().mkpath(QFileInfo(delayFile()).absolutePath());
            QFile file(delayFile());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }
        m_host->addProgram("reboot");
        // The reboot is expected as a login1 Reboot call with argument false, and the reboot
        // program is not run.
        vqtest::FakeDBusService login1({"org.freedesktop.login1", kGuardName});
        login1.script("Reboot", QJsonObject{{"reply", QJsonArray{}}});
        QVERIFY(login1.start());
        // Only ever against the doubles: the private bus and the redirected host table.
        QVERIFY(HostPaths::redirected());
        QVERIFY(QDBusConnection::systemBus().interface()->isServiceRegistered(kGuardName).value());

        if (refused) {
            // The warning quotes the file content, so the pattern ends with it; for the empty row
            // it ends in a bare quote.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("Reboot delay file holds no time.*\"" + QString::fromUtf8(content)));
        }
        MiscCommon::doReboot();
        const QList<QJsonObject> calls = login1.callsOf("Reboot");
        QCOMPARE(calls.size(), reboots ? 1 : 0);
        if (reboots)
            QCOMPARE(calls.first().value("args").toArray(), QJsonArray{false});
        QVERIFY(m_host->calls("reboot").isEmpty());
    }

    void runCommand()
    {
        // runCommand returns stdout and stderr even for exit status 2, and a missing program
        // yields two empty strings.
        const QString program = script("both", "printf 'out\\n'; printf 'err\\n' >&2; exit 2\n");
        QCOMPARE(MiscCommon::runCommand(program, {}), (std::pair<QString, QString>{"out\n", "err\n"}));
        QCOMPARE(MiscCommon::runCommand(m_host->bin() + "/missing", {"x"}), (std::pair<QString, QString>{}));

        const QString record = m_host->bin() + "/args";
        // Writes each argument followed by a bar, so splitting or shell expansion would show; a b
        // and $(c) come back as two literal arguments.
        const QString echo = script("echo-args", "printf '%s|' \"$@\" > '" + QFile::encodeName(record) + "'\n");
        MiscCommon::execute(echo, {"a b", "$(c)"});
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("a b|$(c)|"));
    }

    void slowProgramIsKilledAtTheLimit_data()
    {
        QTest::addColumn<bool>("withOutput");
        QTest::newRow("runCommand") << true;
        QTest::newRow("execute") << false;
    }
    void slowProgramIsKilledAtTheLimit()
    {
        QFETCH(bool, withOutput);
        // 300 ms is far below the 30 s sleep, and the 10 s bound below shows the kill came from
        // the limit.
        MiscCommonTesting::setProgramTimeLimitMs(300);
        const QString pidFile = m_host->bin() + "/slow.pid";
        // The script records its own PID, and exec keeps that PID for the sleep, so the file names
        // the process that has to be killed; the early output must be discarded, as the expected
        // pair is empty.
        const QString program =
            script("slow", "echo $$ > '" + QFile::encodeName(pidFile) + "'\nprintf 'early'\nexec /bin/sleep 30\n");
        QElapsedTimer timer;
        timer.start();
        if (withOutput)
            QCOMPARE(MiscCommon::runCommand(program, {}), (std::pair<QString, QString>{}));
        else
            MiscCommon::execute(program, {});
        QVERIFY(timer.elapsed() < 10000);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = file.readAll().trimmed().toInt();
        QVERIFY(pid > 0);
        // Killed and reaped: no such process is left.
        QCOMPARE(::kill(pid, 0), -1);
    }

    // Last: the bus goes away for good.
    void withoutBusDaemonTheServiceManagerActs()
    {
        // Stopping the daemon drops the system bus connection, and QTRY_VERIFY waits until Qt
        // reports it gone.
        m_bus.stop();
        QTRY_VERIFY(!QDBusConnection::systemBus().isConnected());
        QVERIFY(MiscCommon::safeToolRestart("vqTool"));
        QVERIFY(MiscCommon::safeToolStop("vqTool"));
        // Without a bus, both helpers go straight to systemctl: is-active and restart, then stop.
        QCOMPARE(m_host->calls("systemctl"),
                 (QList<QStringList>{{"is-active", "vqTool"}, {"restart", "vqTool"}, {"stop", "vqTool"}}));
    }
};

VQ_TEST_MAIN(TestToolControl)
#include "tst_toolcontrol.moc"
