/*
 * Tests the process-control helpers in SystemSpecifics. Each test runs against a FakeHost, a
 * private D-Bus daemon with fake services, or helper children started through runHostChild.
 * FakeHost gives each test its own /proc tree via host.path(), plus fake programs whose output,
 * exit code and optional shell body are set per test and whose argument lists are read back with
 * host.calls(). Data-driven tests pair a _data slot that adds columns and rows with a slot that
 * fetches them by column name. Where a signal must really arrive, real sleep children are started,
 * and any that survive are killed so none outlives its test. initTestCase must start the bus
 * first, and m_bus keeps it alive for every later slot.
 */
#include "vqtest.h"

#include "dbusfixture.h"
#include "fakehost.h"
#include "hosttestsupport.h"
#include "logcapture.h"
#include "system/systemspecifics.h"
#include "system/systemspecifics_testing.h"

#include <QElapsedTimer>

#include <algorithm>
#include <climits>
#include <pwd.h>
#include <unistd.h>

using hosttest::runHostChild;

class TestProcessControl : public QObject
{
    Q_OBJECT
private slots:
    // Starts the private daemon that the canGrantPidPrivilege and getProcessPid tests talk to.
    void initTestCase()
    {
        // Before anything in this process touches the system bus.
        QVERIFY(m_bus.start());
        // Proves the system-bus address variable now names the private daemon, so systemd lookups
        // reach the fake services and never the real systemd.
        QCOMPARE(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address().toUtf8());
    }

    // Rows: an exe link to "/opt/x/bin/tool" must give its directory "/opt/x/bin", and no link at
    // all must give an empty string.
    void binaryBaseDir_data()
    {
        QTest::addColumn<QByteArray>("linkTarget");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tool") << QByteArray("/opt/x/bin/tool") << QStringLiteral("/opt/x/bin");
        QTest::newRow("no link") << QByteArray() << QString();
    }
    void binaryBaseDir()
    {
        QFETCH(QByteArray, linkTarget);
        QFETCH(QString, expected);
        FakeHost host;
        // The /proc/self directory exists in both rows, so only the presence of the exe link
        // decides the result.
        QDir().mkpath(host.path(QStringLiteral("/proc/self")));
        if (!linkTarget.isEmpty())
            QVERIFY(QFile::link(QString::fromUtf8(linkTarget), host.path(QStringLiteral("/proc/self/exe"))));
        QCOMPARE(SystemSpecifics::getBinaryBaseDir(), expected);
    }

    // No FakeHost here, so the real /proc/self/exe of the test binary is read and must match Qt's
    // own idea of its directory.
    void binaryBaseDirOfThisProgram()
    {
        QCOMPARE(SystemSpecifics::getBinaryBaseDir(), QCoreApplication::applicationDirPath());
    }

    // Only the last component of an exe link counts, and it must equal the whole name: "sle" is a
    // prefix only, and "bin/sleep" carries a directory part. A link target without any slash
    // ("bare") still matches. Links under "self" or "12a" are ignored because those entries are
    // not all digits. The empty name matches nothing.
    void isRunningByName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("expected");
        QTest::newRow("whole name") << QByteArray("sleep") << true;
        QTest::newRow("part of a name") << QByteArray("sle") << false;
        QTest::newRow("link without slash") << QByteArray("bare") << true;
        QTest::newRow("entry not all digits") << QByteArray("selfonly") << false;
        QTest::newRow("digits and letters") << QByteArray("mixed") << false;
        QTest::newRow("no readable link") << QByteArray("") << false;
        QTest::newRow("directory part") << QByteArray("bin/sleep") << false;
    }
    void isRunningByName()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, expected);
        FakeHost host;
        // Each pair is a /proc entry name and the target its exe link points at.
        const QList<QPair<QString, QString>> entries{{"123", "/usr/bin/sleep"},
                                                     {"321", "bare"},
                                                     {"self", "/usr/bin/selfonly"},
                                                     {"12a", "/usr/bin/mixed"}};
        for (const auto &entry : entries) {
            QDir().mkpath(host.path(QStringLiteral("/proc/") + entry.first));
            QVERIFY(QFile::link(entry.second, host.path(QStringLiteral("/proc/") + entry.first + QStringLiteral("/exe"))));
        }
        // The "sleep" row must still succeed with this unreadable entry present, so the scan skips
        // it rather than stopping; the "" row shows it never counts as a match.
        QDir().mkpath(host.path(QStringLiteral("/proc/777"))); // a process whose link cannot be read
        QCOMPARE(SystemSpecifics::isRunning(name.constData()), expected);
    }

    // The FakeHost has no /proc at all, so no process can be found; a null name also gives false.
    void isRunningWithoutProc()
    {
        FakeHost host;
        QVERIFY(!SystemSpecifics::isRunning("sleep"));
        QVERIFY(!SystemSpecifics::isRunning(nullptr));
    }

    void isPidRunning()
    {
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(child.waitForStarted());
        QVERIFY(SystemSpecifics::isPidRunning(child.processId()));
        // 0 and -1 mean "own process group" and "every process" to kill(2), and INT_MAX + 1 does
        // not fit a Linux pid_t, so all three must be refused.
        for (const qint64 pid : {qint64(0), qint64(-1), qint64(INT_MAX) + 1})
            QVERIFY2(!SystemSpecifics::isPidRunning(pid), QByteArray::number(pid));
        // Ends the sleep so it does not run on for 30 s after the test.
        child.kill();
        child.waitForFinished();
    }

    // Each row is a pid that must be refused while a real child is running.
    void killByPid_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::newRow("0") << qint64(0);
        QTest::newRow("-5") << qint64(-5);
        QTest::newRow("-1 (every process)") << qint64(-1);
        QTest::newRow("beyond pid range") << qint64(INT_MAX) + 1;
    }
    void killByPid()
    {
        QFETCH(qint64, pid);
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(child.waitForStarted());
        QVERIFY(!SystemSpecifics::killByPid(pid));
        // The child is still alive 100 ms after the refused call, which shows the refused pid sent
        // no signal to it.
        QVERIFY(!child.waitForFinished(100));
        QVERIFY(SystemSpecifics::killByPid(child.processId()));
        QVERIFY(child.waitForFinished(5000));
        // CrashExit shows the real pid was ended by a signal, not by sleep finishing.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

    // killallExit is the fake killall's exit code. survivor puts a vqfake entry at /proc/812 after
    // killall. killShell is the fake kill's shell body, where $1 is "-9" and $2 is the pid. kills
    // lists the argument lists kill must receive.
    void killProcessByName_data()
    {
        QTest::addColumn<int>("killallExit");
        QTest::addColumn<bool>("survivor");
        QTest::addColumn<QByteArray>("pidofOutput");
        QTest::addColumn<QByteArray>("killShell");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("pidofRun");
        QTest::addColumn<QList<QStringList>>("kills");
        // Neither of these two rows leaves a survivor, so pidof is never run and the result is
        // killall's: exit 1 gives false, exit 0 gives true.
        QTest::newRow("no such process") << 1 << false << QByteArray() << QByteArray() << false << false
                                         << QList<QStringList>();
        QTest::newRow("killall ended them") << 0 << false << QByteArray() << QByteArray() << true << false
                                            << QList<QStringList>();
        // pidof prints "812 77", yet kill gets 77 before 812: the pids are sorted ascending before
        // any kill runs.
        QTest::newRow("survivors killed in pid order")
            << 1 << true << QByteArray("812 77\n") << QByteArray() << true << true
            << QList<QStringList>{{"-9", "77"}, {"-9", "812"}};
        // killall exited 0, but the kill of 812, the last one, exits 1, so the result is false.
        // The next row fails on 77 instead and still gives true.
        QTest::newRow("result follows the last kill")
            << 0 << true << QByteArray("812 77\n") << QByteArray("[ \"$2\" = 812 ] && exit 1") << false << true
            << QList<QStringList>{{"-9", "77"}, {"-9", "812"}};
        QTest::newRow("earlier failed kill does not count")
            << 0 << true << QByteArray("812 77\n") << QByteArray("[ \"$2\" = 77 ] && exit 1") << true << true
            << QList<QStringList>{{"-9", "77"}, {"-9", "812"}};
        // A survivor is seen, but pidof prints nothing and exits 1, so no kill runs and the result
        // is false.
        QTest::newRow("pidof finds nothing")
            << 1 << true << QByteArray() << QByteArray() << false << true << QList<QStringList>();
        // From "abc -1 0 15 2x" only 15 is a whole positive number, so it is the only pid killed.
        QTest::newRow("only single positive pids")
            << 1 << true << QByteArray("abc -1 0 15 2x\n") << QByteArray() << true << true
            << QList<QStringList>{{"-9", "15"}};
    }
    void killProcessByName()
    {
        QFETCH(int, killallExit);
        QFETCH(bool, survivor);
        QFETCH(QByteArray, pidofOutput);
        QFETCH(QByteArray, killShell);
        QFETCH(bool, expected);
        QFETCH(bool, pidofRun);
        QFETCH(QList<QStringList>, kills);
        FakeHost host;
        // /proc is created even without a survivor, so the check after killall finds an empty
        // process list rather than none.
        QDir().mkpath(host.path(QStringLiteral("/proc")));
        if (survivor) {
            QDir().mkpath(host.path(QStringLiteral("/proc/812")));
            QVERIFY(QFile::link(QStringLiteral("/usr/bin/vqfake"), host.path(QStringLiteral("/proc/812/exe"))));
        }
        host.addProgram(QStringLiteral("killall"), QByteArray(), killallExit);
        // Empty output goes with exit code 1, as a pidof that matched nothing would report.
        host.addProgram(QStringLiteral("pidof"), pidofOutput, pidofOutput.isEmpty() ? 1 : 0);
        host.addProgram(QStringLiteral("kill"), QByteArray(), 0, killShell);

        QCOMPARE(SystemSpecifics::killProcessByName("vqfake"), expected);
        // killall is always tried first, with -9 and the bare name, whatever happens after it.
        QCOMPARE(host.calls(QStringLiteral("killall")), (QList<QStringList>{{"-9", "vqfake"}}));
        QCOMPARE(host.calls(QStringLiteral("pidof")),
                 pidofRun ? QList<QStringList>{{"vqfake"}} : QList<QStringList>());
        QCOMPARE(host.calls(QStringLiteral("kill")), kills);
    }

    // Uses real children so the kill steps can be seen to take effect. pidof names both children
    // but /proc shows only the first, so a single visible survivor is enough to make every pid
    // from pidof get killed.
    void killProcessByNameEndsOwnChildren()
    {
        FakeHost host;
        QProcess first;
        QProcess second;
        for (QProcess *child : {&first, &second}) {
            child->start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY(child->waitForStarted());
        }
        const QString firstPid = QString::number(first.processId());
        const QString secondPid = QString::number(second.processId());
        // killall leaves them; the /proc view shows one; pidof names exactly
        // these two children, and the fake kill really signals what it is given.
        QDir().mkpath(host.path(QStringLiteral("/proc/") + firstPid));
        QVERIFY(QFile::link(QStringLiteral("/usr/bin/vqsleeper"), host.path(QStringLiteral("/proc/") + firstPid + QStringLiteral("/exe"))));
        host.addProgram(QStringLiteral("killall"), QByteArray(), 1);
        host.addProgram(QStringLiteral("pidof"), (secondPid + QLatin1Char(' ') + firstPid + QLatin1Char('\n')).toUtf8());
        // The fake kill hands its two arguments to the real kill and exits 1 if that fails, so the
        // call's result reflects real signal delivery.
        host.addProgram(QStringLiteral("kill"), QByteArray(), 0, "kill \"$1\" \"$2\" || exit 1");

        QVERIFY(SystemSpecifics::killProcessByName("vqsleeper"));
        QVERIFY(first.waitForFinished(5000));
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        QCOMPARE(second.exitStatus(), QProcess::CrashExit);
        // Two kill calls: one per pid printed by pidof.
        QCOMPARE(host.calls(QStringLiteral("kill")).size(), 2);
    }

    // A step still running at the limit is ended and waited for, and the later
    // steps run all the same. The survivors are children of this test; pidof
    // names them, the fake kill really signals them.
    void killProcessByNameWithHungStep_data()
    {
        // killallShell, pidofShell and the first-kill hang replace the fake programs' normal
        // behaviour with a shell body. killed counts how many of the two children the kill steps
        // end.
        QTest::addColumn<QByteArray>("killallShell");
        QTest::addColumn<bool>("survivors");
        QTest::addColumn<QByteArray>("pidofShell");
        QTest::addColumn<bool>("hangOnFirstKill");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("pidofRun");
        QTest::addColumn<int>("killed"); // how many of the two children the kills end
        // exec swaps the shell for sleep, so the fake program itself stays running for 30 s.
        const QByteArray hang = "exec /bin/sleep 30";
        // Even with killall cut off at the limit, pidof and both kills run. With no survivor the
        // result is true without pidof.
        QTest::newRow("killall hangs") << hang << true << QByteArray() << false << true << true << 2;
        QTest::newRow("killall hangs, none left") << hang << false << QByteArray() << false << true << false << 0;
        // Whatever a hung pidof printed may be cut off: no pid of it is used.
        QTest::newRow("pidof hangs") << QByteArray() << true << "/bin/cat \"$0.out\"; " + hang << false << false
                                     << true << 0;
        // Only the lower pid's kill hangs; the later kill of the higher pid succeeds, so the
        // result is true and one child ends.
        QTest::newRow("first kill hangs") << QByteArray() << true << QByteArray() << true << true << true << 1;
    }
    void killProcessByNameWithHungStep()
    {
        QFETCH(QByteArray, killallShell);
        QFETCH(bool, survivors);
        QFETCH(QByteArray, pidofShell);
        QFETCH(bool, hangOnFirstKill);
        QFETCH(bool, expected);
        QFETCH(bool, pidofRun);
        QFETCH(int, killed);
        FakeHost host;
        QDir().mkpath(host.path(QStringLiteral("/proc")));
        QProcess children[2];
        QList<qint64> pids;
        for (QProcess &child : children) {
            child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY(child.waitForStarted());
            pids << child.processId();
        }
        // Sorting makes pids.first() the lower pid, matching the ascending order in which the
        // kills are expected.
        std::sort(pids.begin(), pids.end());
        if (survivors) {
            // Only the lower child shows up as vqsleeper in the fake /proc; that is enough to
            // count as a survivor.
            const QString entry = QStringLiteral("/proc/") + QString::number(pids.first());
            QDir().mkpath(host.path(entry));
            QVERIFY(QFile::link(QStringLiteral("/usr/bin/vqsleeper"), host.path(entry + QStringLiteral("/exe"))));
        }
        host.addProgram(QStringLiteral("killall"), QByteArray(), 1, killallShell);
        // pidof prints the higher pid first, so the expected kill order shows that sorting took
        // place.
        host.addProgram(QStringLiteral("pidof"),
                        QByteArray::number(pids.last()) + ' ' + QByteArray::number(pids.first()) + '\n', 0,
                        pidofShell);
        // When $2 is the lower pid, the script execs sleep before reaching the real kill, so that
        // step hangs without signalling.
        const QByteArray firstKill = hangOnFirstKill
                                         ? "[ \"$2\" = " + QByteArray::number(pids.first()) + " ] && exec /bin/sleep 30; "
                                         : QByteArray();
        host.addProgram(QStringLiteral("kill"), QByteArray(), 0, firstKill + "kill \"$1\" \"$2\" || exit 1");
        // Long enough for a step that does not hang, on a busy machine.
        SystemSpecificsTesting::setKillStepTimeLimitMs(1500);

        QElapsedTimer timer;
        timer.start();
        const bool result = SystemSpecifics::killProcessByName("vqsleeper");
        const qint64 elapsed = timer.elapsed();
        // The limit is reset before any QCOMPARE below can return early, so a failing row cannot
        // leave the short limit set for later tests.
        SystemSpecificsTesting::setKillStepTimeLimitMs(0);

        QCOMPARE(result, expected);
        // No hung step is waited out (30 s).
        QVERIFY2(elapsed < 15000, QByteArray::number(elapsed));
        QCOMPARE(host.calls(QStringLiteral("pidof")),
                 pidofRun ? QList<QStringList>{{"vqsleeper"}} : QList<QStringList>());
        QList<QStringList> kills;
        // Kills are expected only when pidof ran and finished; after a hung pidof, no pid from its
        // output is used.
        if (pidofRun && pidofShell.isEmpty()) {
            for (const qint64 pid : std::as_const(pids))
                kills << QStringList{QStringLiteral("-9"), QString::number(pid)};
        }
        QCOMPARE(host.calls(QStringLiteral("kill")), kills);
        // The child with the higher pid is ended by the last kill, the other
        // one only when no kill hangs on it.
        for (QProcess &child : children) {
            // Example: with killed == 1, the lower pid's kill hung, so only the higher child must
            // end.
            const bool shouldEnd = child.processId() == pids.first() ? killed == 2 : killed >= 1;
            // A child that should live is checked with a 0 ms wait, which returns false at once
            // instead of stalling the test.
            QCOMPARE(child.waitForFinished(shouldEnd ? 5000 : 0), shouldEnd);
            // Ends any surviving child so it does not run past the test.
            if (!shouldEnd) {
                child.kill();
                child.waitForFinished();
            }
        }
    }

    // The accepted unit id depends on whether VQ_SNAP is set. Outside a snap only
    // "vqRiduvovu.service" is accepted; inside one only the "snap.vqplayer." form is. The match is
    // case-sensitive, and any other unit is refused.
    void unitCheck_data()
    {
        QTest::addColumn<QByteArray>("snap");
        QTest::addColumn<QString>("unitId");
        QTest::addColumn<bool>("expected");
        QTest::newRow("tool unit") << QByteArray() << QStringLiteral("vqRiduvovu.service") << true;
        QTest::newRow("snap unit without snap") << QByteArray() << QStringLiteral("snap.vqplayer.vqRiduvovu.service") << false;
        QTest::newRow("tool unit in snap") << QByteArray("1") << QStringLiteral("vqRiduvovu.service") << false;
        QTest::newRow("snap unit in snap") << QByteArray("1") << QStringLiteral("snap.vqplayer.vqRiduvovu.service") << true;
        QTest::newRow("case differs") << QByteArray() << QStringLiteral("VQPlayer.service") << false;
        QTest::newRow("other unit") << QByteArray() << QStringLiteral("ssh.service") << false;
    }
    void unitCheck()
    {
        QFETCH(QByteArray, snap);
        QFETCH(QString, unitId);
        QFETCH(bool, expected);
        // The fake systemd answers GetUnitByPID with unitPath, and the property read with the
        // row's unit id.
        vqtest::FakeDBusService systemd({QStringLiteral("org.freedesktop.systemd1")});
        const QString unitPath = QStringLiteral("/org/freedesktop/systemd1/unit/some_2eservice");
        systemd.script(QStringLiteral("GetUnitByPID"),
                       QJsonObject{{"reply", QJsonArray{QJsonObject{{"objectPath", unitPath}}}}});
        systemd.script(QStringLiteral("Get"), QJsonObject{{"reply", QJsonArray{QJsonObject{{"variant", unitId}}}}});
        QVERIFY(systemd.start());
        qputenv("VQ_SNAP", snap);
        LogCapture log("common.system");
        const bool granted = SystemSpecifics::canGrantPidPrivilege(4321);
        // VQ_SNAP is unset before any comparison can return early, so it never leaks into later
        // rows.
        qunsetenv("VQ_SNAP");
        QCOMPARE(granted, expected);

        // Exactly one lookup is made, on the Manager at the root systemd path, with the pid as its
        // only argument.
        const QList<QJsonObject> asked = systemd.callsOf(QStringLiteral("GetUnitByPID"));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().value("interface").toString(), QStringLiteral("org.freedesktop.systemd1.Manager"));
        QCOMPARE(asked.first().value("path").toString(), QStringLiteral("/org/freedesktop/systemd1"));
        QCOMPARE(asked.first().value("args").toArray(), QJsonArray{4321});
        const QList<QJsonObject> read = systemd.callsOf(QStringLiteral("Get"));
        QCOMPARE(read.size(), 1);
        // The unit's Id property is read at the object path that the lookup returned.
        QCOMPARE(read.first().value("path").toString(), unitPath);
        QCOMPARE(read.first().value("args").toArray(),
                 (QJsonArray{QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("Id")}));
        // The unit id is always logged, and "not allowed" appears only when the request is
        // refused.
        QVERIFY(log.containsText(QStringLiteral("Unit \"%1\" is requesting enhanced privileges").arg(unitId)));
        QCOMPARE(log.containsText(QStringLiteral("not allowed")), !expected);
    }

    void unitCheckFailures()
    {
        LogCapture log("common.system");
        // Pid 0 is rejected before any bus call is made.
        QVERIFY(!SystemSpecifics::canGrantPidPrivilege(0));
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Invalid pid 0 , cannot check and grant privileges")));

        // No systemd on the bus.
        QVERIFY(!SystemSpecifics::canGrantPidPrivilege(4321));
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Service org.freedesktop.systemd1 not available")));

        vqtest::FakeDBusService systemd({QStringLiteral("org.freedesktop.systemd1")});
        systemd.script(QStringLiteral("GetUnitByPID"),
                       QJsonObject{{"error", QJsonArray{"org.freedesktop.systemd1.NoUnitForPID", "PID 4321 does not belong to any loaded unit."}}});
        QVERIFY(systemd.start());
        // systemd answers the lookup with an error; the call fails, logs the error text, and never
        // goes on to read the Id property.
        QVERIFY(!SystemSpecifics::canGrantPidPrivilege(4321));
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Failed to get object path via the GetUnitByPID method")));
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("\"PID 4321 does not belong to any loaded unit.\"")));
        QVERIFY(systemd.callsOf(QStringLiteral("Get")).isEmpty());
    }

    // Before any service owns the tool's bus name, the result is -1. Once the fake service holds
    // that name, the result is the fake service's own pid.
    void processPidOfTool()
    {
        QCOMPARE(SystemSpecifics::getProcessPid(QStringLiteral("vqPlayer")), qint64(-1));
        vqtest::FakeDBusService player({QStringLiteral("com.varquille.tools.vqPlayer")});
        QVERIFY(player.start());
        QCOMPARE(SystemSpecifics::getProcessPid(QStringLiteral("vqPlayer")), player.pid());
    }

    void dropToBoxUser()
    {
        // Root is needed because only root may switch to user 1000.
        if (::getuid() != 0)
            QSKIP("switching users needs root");
        const passwd *box = ::getpwuid(1000);
        const bool hasBoxUser = box != nullptr;
        const gid_t boxGroup = box ? box->pw_gid : 0;
        // The helper child tries the drop and reports its result, uid and gid back; a zero
        // exitCode shows the child itself ran to the end.
        const hosttest::ChildRun run = runHostChild({QStringLiteral("dropbox")});
        QCOMPARE(run.exitCode, 0);
        // When user 1000 exists, the drop must succeed and take that user's primary group. Without
        // that user, it fails and the child stays root.
        QCOMPARE(run.result, hasBoxUser ? 1 : 0);
        QCOMPARE(run.uid, hasBoxUser ? 1000L : 0L);
        if (hasBoxUser)
            QCOMPARE(run.gid, long(boxGroup));
    }

    void dropFailureIsReported_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("needsRoot");
        QTest::addColumn<long>("uidAfter"); // -1: not checked
        // The child first becomes user 65534; from there it may not become 1000.
        QTest::newRow("from user 65534") << QStringList{"unprivileged", "dropbox"} << false << -1L;
        // Root may switch, but not without the box user's own groups.
        QTest::newRow("groups refused") << QStringList{"dropbox", "refuse-groups"} << true << 0L;
    }
    void dropFailureIsReported()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, needsRoot);
        QFETCH(long, uidAfter);
        // Only the groups-refused row needs root; the 65534 row starts unprivileged anyway.
        if (needsRoot && ::getuid() != 0)
            QSKIP("switching users needs root");
        const hosttest::ChildRun run = runHostChild(arguments);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.result, 0);
        if (uidAfter >= 0)
            QCOMPARE(run.uid, uidAfter);
        // With user 1000 present, the refused switch reports the "Operation not permitted" text.
        // Without that user only the fixed prefix is matched, and count() still finds both
        // reports.
        const QByteArray message = ::getpwuid(1000) ? "setuid: Unable to drop user privileges: Operation not permitted"
                                                    : "setuid: Unable to drop user privileges: ";
        // Once on standard error without a line end, once as the critical log line.
        QVERIFY2(run.errors.count(message) == 2, run.errors);
    }

    // Both calls must report false for these inputs.
    void operationsWithoutEffect()
    {
        QVERIFY(!SystemSpecifics::isWritableByUser(QStringLiteral("/")));
        QVERIFY(!SystemSpecifics::firewallRuleExists(QStringLiteral("rule")));
    }

private:
    // The private bus daemon lives as long as the test object, so the address set in initTestCase
    // stays valid for every slot.
    vqtest::DBusDaemon m_bus;
};

VQ_TEST_MAIN(TestProcessControl)
#include "tst_processcontrol.moc"
