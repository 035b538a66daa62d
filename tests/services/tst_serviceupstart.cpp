/*
 * Tests the upstart backend against a fake host, covering the job .conf and .override files it
 * writes under /etc/init/. It also covers the initctl and killall commands it runs, the time limit
 * on initctl, and the running state and PID taken from the private D-Bus. Each slot gets a fresh
 * FakeHost with a recording initctl that succeeds and a killall that exits 1; some rows
 * re-register one of them to change the exit code or the output. An .override file containing
 * manual is how the tests see a deactivated job, and its absence an activated one.
 */
#include "vqtest.h"

#include "dbusfixture.h"
#include "fakehost.h"
#include "system/servicehandlingupstart.h"

#include <QElapsedTimer>

namespace {

QString launcher()
{
    return vqtest::TempRoots::instance()->installRoot() + "/tools/current/vqLauncher/vqLauncher";
}

// Arguments of the configuration reload, counted in the initctl call records.
const QStringList kReload{"reload-configuration"};

} // namespace

class TestServiceUpstart : public QObject
{
    Q_OBJECT

    vqtest::DBusDaemon m_bus;
    std::unique_ptr<FakeHost> m_host;

private slots:
    void initTestCase() { QVERIFY(m_bus.start()); }

    void init()
    {
        m_host = std::make_unique<FakeHost>();
        QVERIFY(m_host->isValid());
        m_host->addProgram("initctl");
        // No process of any name runs on the fake host.
        m_host->addProgram("killall", QByteArray(), 1);
    }
    void cleanup() { m_host.reset(); }

    void install_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("runAsUser");
        QTest::addColumn<QByteArray>("expected");
        // Only vqRiduvovu gets the respawn lines and no DISPLAY line; the other rows get env
        // DISPLAY=:0 and no respawn.
        QTest::newRow("riduvovu") << "vqRiduvovu" << false
                                  << ("description \"Pretty\"\n\nstart on started dbus\nkill timeout 2\n\nexec "
                                      + launcher().toUtf8()
                                      + " -t vqRiduvovu\nrespawn\nrespawn limit 10 90\nnormal exit 0 1 TERM HUP\n");
        // vqPlayer2 runs as vqPlayer with extra arguments, as in the systemd unit.
        QTest::newRow("second player as user")
            << "vqPlayer2" << true
            << ("description \"Pretty\"\n\nstart on started dbus\nkill timeout 2\nenv DISPLAY=:0\n\nexec "
                + launcher().toUtf8() + " -t vqPlayer -u 1000 -a \"-n 1\"\nnormal exit 0 1 TERM HUP\n");
        QTest::newRow("riduvovu in other case is a plain tool")
            << "vqriduvovu" << false
            << ("description \"Pretty\"\n\nstart on started dbus\nkill timeout 2\nenv DISPLAY=:0\n\nexec "
                + launcher().toUtf8() + " -t vqriduvovu\nnormal exit 0 1 TERM HUP\n");
    }
    void install()
    {
        QFETCH(QString, tool);
        QFETCH(bool, runAsUser);
        QFETCH(QByteArray, expected);
        ServiceHandlingUpstart upstart(nullptr, runAsUser);
        QVERIFY(upstart.install(tool, "Pretty", "current", QString(), true, true));
        QCOMPARE(m_host->readFile("/etc/init/" + tool + ".conf"), expected);
        // Installed deactivated.
        QCOMPARE(m_host->readFile("/etc/init/" + tool + ".override"), QByteArray("manual"));
        // Install reloads exactly once and neither starts nor activates the job.
        QCOMPARE(m_host->calls("initctl"), QList<QStringList>{kReload});
        QVERIFY(upstart.exists(tool));
        QVERIFY(!upstart.isActivated(tool));
    }

    void activation()
    {
        ServiceHandlingUpstart upstart;
        // Activating a job that has no override file succeeds.
        QVERIFY(upstart.activate("vqTool"));
        QVERIFY(upstart.isActivated("vqTool"));
        QVERIFY(upstart.deactivate("vqTool"));
        // A second deactivate also succeeds and leaves the same one-word override.
        QVERIFY(upstart.deactivate("vqTool"));
        QCOMPARE(m_host->readFile("/etc/init/vqTool.override"), QByteArray("manual"));
        QVERIFY(!upstart.isActivated("vqTool"));
        QVERIFY(upstart.activate("vqTool"));
        // Activation deletes the override instead of rewriting it.
        QVERIFY(!QFile::exists(m_host->path("/etc/init/vqTool.override")));

        // An override that cannot be written: a directory in its place.
        QVERIFY(QDir().mkpath(m_host->path("/etc/init/vqTool.override/keep")));
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("Failed to deactivate " + m_host->path("/etc/init/")
                                                       + "vqTool.override, cannot open in wo mode"));
        // The critical message names the full path and the open mode, and the call returns false.
        QVERIFY(!upstart.deactivate("vqTool"));
    }

    void remove()
    {
        ServiceHandlingUpstart upstart;
        QVERIFY(upstart.install("vqTool", "Tool", "current", QString(), true, true));
        // With a job file present, remove deletes both the .conf and the .override.
        QVERIFY(upstart.remove("vqTool"));
        QVERIFY(!upstart.exists("vqTool"));
        QVERIFY(!QFile::exists(m_host->path("/etc/init/vqTool.override")));

        // Without a job file nothing is deleted, a stray override stays.
        QVERIFY(upstart.deactivate("vqStray"));
        QVERIFY(upstart.remove("vqStray"));
        QVERIFY(QFile::exists(m_host->path("/etc/init/vqStray.override")));
        // Neither stopped nor reloaded.
        QCOMPARE(m_host->calls("initctl"), QList<QStringList>{kReload});
    }

    void replaceWritesTheJobAnew()
    {
        ServiceHandlingUpstart upstart;
        QVERIFY(upstart.install("vqTool", "Old", "current", QString(), true, true));
        // Activated first, so the check below shows that replace leaves the job deactivated, as a
        // fresh install does.
        QVERIFY(upstart.activate("vqTool"));
        QVERIFY(upstart.replace("vqTool", "New", "current"));
        QVERIFY(m_host->readFile("/etc/init/vqTool.conf").startsWith("description \"New\"\n"));
        QVERIFY(!upstart.isActivated("vqTool"));
        // One reload from install and one from replace.
        QCOMPARE(m_host->calls("initctl"), (QList<QStringList>{kReload, kReload}));
    }

    void controlCommands_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QStringList>("argv");
        // stop has no failure row here, because a failing initctl stop goes on to killall, covered
        // in failedStopKillsByName.
        QTest::newRow("start") << "start" << 0 << true << QStringList{"start", "vqTool"};
        QTest::newRow("start fails") << "start" << 1 << false << QStringList{"start", "vqTool"};
        QTest::newRow("restart") << "restart" << 0 << true << QStringList{"restart", "vqTool"};
        QTest::newRow("restart fails") << "restart" << 1 << false << QStringList{"restart", "vqTool"};
        QTest::newRow("stop") << "stop" << 0 << true << QStringList{"stop", "vqTool"};
    }
    void controlCommands()
    {
        QFETCH(QString, operation);
        QFETCH(int, exitCode);
        QFETCH(bool, expected);
        QFETCH(QStringList, argv);
        m_host->addProgram("initctl", QByteArray(), exitCode);
        ServiceHandlingUpstart upstart;
        bool result = !expected;
        if (operation == "start")
            result = upstart.start("vqTool");
        else if (operation == "restart")
            result = upstart.restart("vqTool");
        else
            result = upstart.stop("vqTool");
        QCOMPARE(result, expected);
        QCOMPARE(m_host->calls("initctl"), QList<QStringList>{argv});
        // A successful initctl call does not reach killall.
        QVERIFY(m_host->calls("killall").isEmpty());
    }

    void failedStopKillsByName_data()
    {
        QTest::addColumn<int>("killallExit");
        QTest::addColumn<bool>("expected");
        QTest::newRow("killed") << 0 << true;
        QTest::newRow("nothing to kill") << 1 << false;
    }
    void failedStopKillsByName()
    {
        QFETCH(int, killallExit);
        QFETCH(bool, expected);
        // initctl stop fails with an unknown-instance message, so the backend falls back to
        // killall -9 by tool name; stop's result then follows killall's exit status, true for 0
        // and false for 1.
        m_host->addProgram("initctl", "stop: Unknown instance:\n", 1);
        m_host->addProgram("killall", QByteArray(), killallExit);
        ServiceHandlingUpstart upstart;
        QCOMPARE(upstart.stop("vqTool"), expected);
        QCOMPARE(m_host->calls("killall"), (QList<QStringList>{{"-9", "vqTool"}}));
    }

    // An initctl call has one limit of 3000 ms for starting and finishing
    // together; the test waits it out, so a wrong limit shows.
    void hangingInitctlFailsAtTheLimit()
    {
        constexpr qint64 limitMs = 3000;
        // Ending and collecting the hung program, on a busy machine.
        constexpr qint64 marginMs = 2000;
        // exec turns the fake into the sleep process itself, so ending that one process ends the
        // hang.
        m_host->addProgram("initctl", QByteArray(), 0, "exec /bin/sleep 30");
        ServiceHandlingUpstart upstart;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!upstart.start("vqTool"));
        const qint64 elapsed = timer.elapsed();
        // An elapsed time of 3012 ms passes; 2950 ms would mean a shorter limit, and 5100 ms a
        // longer limit or a slow kill.
        QVERIFY2(elapsed >= limitMs, QByteArray::number(elapsed));
        QVERIFY2(elapsed < limitMs + marginMs, QByteArray::number(elapsed));
        // The hung call is recorded once and not retried.
        QCOMPARE(m_host->calls("initctl"), (QList<QStringList>{{"start", "vqTool"}}));
    }

    void getInitctlCommand()
    {
        ServiceHandlingUpstart upstart;
        const QString initctl = m_host->bin() + "/initctl";
        using C = QPair<QString, QStringList>;
        // The command is the absolute path of the fake initctl plus its arguments;
        // ReloadConfiguration takes no tool name.
        QCOMPARE(upstart.getInitctlCommand("vqT", ServiceHandlingUpstart::Start), C(initctl, {"start", "vqT"}));
        QCOMPARE(upstart.getInitctlCommand("vqT", ServiceHandlingUpstart::Stop), C(initctl, {"stop", "vqT"}));
        QCOMPARE(upstart.getInitctlCommand("vqT", ServiceHandlingUpstart::Restart), C(initctl, {"restart", "vqT"}));
        QCOMPARE(upstart.getInitctlCommand("vqT", ServiceHandlingUpstart::ReloadConfiguration),
                 C(initctl, {"reload-configuration"}));
    }

    void runningAndPidFromTheBus()
    {
        ServiceHandlingUpstart upstart;
        // False before and true after the fake service takes the tool's bus name, although the
        // fake initctl would succeed either way.
        QVERIFY(!upstart.isRunning("vqTool"));
        QCOMPARE(upstart.getPid("vqTool"), -1);
        vqtest::FakeDBusService tool({"com.varquille.tools.vqTool"});
        QVERIFY(tool.start());
        QVERIFY(upstart.isRunning("vqTool"));
        QCOMPARE(upstart.getPid("vqTool"), int(tool.pid()));
    }
};

VQ_TEST_MAIN(TestServiceUpstart)
#include "tst_serviceupstart.moc"
