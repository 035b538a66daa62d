/*
 * Tests the box-level actions of SystemSpecifics: reboot, shutdown, box reset, the troubleshoot
 * terminal, the service list and desktop shortcuts. The host is faked by a FakeHost whose fake
 * programs record their arguments, and the system bus by a private D-Bus daemon started once for
 * the whole test case. Each test builds its own FakeHost, so recorded calls never carry over
 * between tests. The box reset without root runs in the child program, where the process first
 * drops to an unprivileged user. Messages of the "common.system" log category are captured to
 * check the logged text and the chosen fallbacks.
 */
#include "vqtest.h"

#include "config/pathbuilder.h"
#include "dbusfixture.h"
#include "fakehost.h"
#include "hosttestsupport.h"
#include "logcapture.h"
#include "system/systemspecifics.h"

#include <unistd.h>

using hosttest::runHostChild;

namespace {
// The tools folder that the box reset and troubleshoot commands are expected to name; taking it
// from PathBuilder keeps the expected arguments in step with its setting.
QString toolsPath()
{
    return QString::fromStdString(PathBuilder::getCurrentToolsPath());
}
} // namespace

class TestHostBox : public QObject
{
    Q_OBJECT
private slots:
    // The comparison proves that DBUS_SYSTEM_BUS_ADDRESS now points at m_bus, so the tests below
    // only ever talk to the private bus.
    void initTestCase()
    {
        // Before anything in this process touches the system bus.
        QVERIFY(m_bus.start());
        QCOMPARE(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address().toUtf8());
    }

    // Each row gives login1's scripted answer to Reboot and whether the 'reboot' program must then
    // run as a fallback: a reply means no fallback, while an error or no service on the bus means
    // one.
    void reboot_data()
    {
        QTest::addColumn<QJsonObject>("answer"); // empty: no login1 on the bus
        QTest::addColumn<bool>("fallback");
        QTest::newRow("login1 accepts") << QJsonObject{{"reply", QJsonArray()}} << false;
        QTest::newRow("login1 refuses")
            << QJsonObject{{"error", QJsonArray{"org.freedesktop.DBus.Error.AccessDenied", "denied"}}} << true;
        QTest::newRow("no login1") << QJsonObject() << true;
    }
    void reboot()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, fallback);
        FakeHost host;
        host.addProgram(QStringLiteral("reboot"));
        // Proves that the fixed path has been redirected into the fake program folder before
        // anything can be started.
        QVERIFY(HostPaths::program(QStringLiteral("/sbin/reboot")).startsWith(host.bin()));
        vqtest::FakeDBusService login({QStringLiteral("org.freedesktop.login1")});
        // With an empty answer the fake service is never started, so nothing owns the login1 name
        // on the bus.
        if (!answer.isEmpty()) {
            login.script(QStringLiteral("Reboot"), answer);
            QVERIFY(login.start());
        }
        LogCapture log("common.system");
        SystemSpecifics::doReboot();

        QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Reboot...")));
        if (!answer.isEmpty()) {
            const QList<QJsonObject> calls = login.callsOf(QStringLiteral("Reboot"));
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls.first().value("path").toString(), QStringLiteral("/org/freedesktop/login1"));
            QCOMPARE(calls.first().value("interface").toString(), QStringLiteral("org.freedesktop.login1.Manager"));
            QCOMPARE(calls.first().value("args").toArray(), QJsonArray{false});
        }
        QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("Unable to send reboot request to the session, falling "
                                                           "back to 'reboot' command.")),
                 fallback);
        // A fallback is a single run of reboot with no arguments, which is why the expected list
        // holds one empty argument list.
        QCOMPARE(host.calls(QStringLiteral("reboot")),
                 fallback ? QList<QStringList>{QStringList()} : QList<QStringList>());
    }

    void shutdown()
    {
        FakeHost host;
        host.addProgram(QStringLiteral("shutdown"));
        QVERIFY(HostPaths::program(QStringLiteral("/sbin/shutdown")).startsWith(host.bin()));
        LogCapture log("common.system");
        SystemSpecifics::doShutdown();
        QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Shutdown...")));
        // Shutdown is expected to run exactly once with "-P" and "+0", and to log the info line
        // first.
        QCOMPARE(host.calls(QStringLiteral("shutdown")), (QList<QStringList>{{"-P", "+0"}}));
    }

    void boxresetAsRoot_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("expected");
        QTest::newRow("handed over") << true << 0 << true;
        QTest::newRow("systemd-run fails") << true << 1 << false;
        QTest::newRow("no systemd-run") << false << 0 << false;
    }
    void boxresetAsRoot()
    {
        QFETCH(bool, present);
        QFETCH(int, exitCode);
        QFETCH(bool, expected);
        // The box reset is expected only when running as root; without root this test is skipped,
        // and boxresetRefusedWithoutRoot covers that case in a child.
        if (::getuid() != 0)
            QSKIP("the box reset runs only as root");
        FakeHost host;
        if (present)
            host.addProgram(QStringLiteral("systemd-run"), QByteArray(), exitCode);
        // The path must point into the fake folder even when no systemd-run was added, so the "no
        // systemd-run" row checks a program that is absent from the fake folder rather than the
        // host's own.
        QVERIFY(HostPaths::program(QStringLiteral("/usr/bin/systemd-run")).startsWith(host.bin()));
        QCOMPARE(SystemSpecifics::performBoxreset(), expected);
        if (present)
            QCOMPARE(host.calls(QStringLiteral("systemd-run")),
                     (QList<QStringList>{{"--no-block", toolsPath() + QStringLiteral("/bin/boxreset"), "-f"}}));
    }

    void boxresetRefusedWithoutRoot()
    {
        // The child becomes user 65534 and offers a fake systemd-run of its own
        // that it could run; the reset must not even try.
        const hosttest::ChildRun run = runHostChild({QStringLiteral("unprivileged"), QStringLiteral("boxreset")});
        // Exit code 0 shows that the child did become unprivileged (it exits with 3 otherwise) and
        // reached its report; result 0 and "FAKE-RAN 0" show that the reset refused without
        // running the fake.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.result, 0);
        QVERIFY2(run.output.contains("FAKE-RAN 0"), run.output);
    }

    // The critical column is the message expected at critical level, empty when nothing at all may
    // be logged; its %1 and %2 are filled with the fake folder and the tools path later in
    // troubleshoot().
    void troubleshoot_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("shellBefore");
        QTest::addColumn<QString>("critical");
        const QString command = QStringLiteral("%1/gnome-terminal -- %2/bin/troubleshoot");
        QTest::newRow("runs") << true << QByteArray() << QString();
        QTest::newRow("ends normally with a failure") << true << QByteArray("exit 3") << QString();
        // "kill -9 $$" makes the fake terminal die by a signal after it has recorded its call; by
        // contrast "exit 3" is a normal end and must log nothing.
        QTest::newRow("killed") << true << QByteArray("kill -9 $$")
                                << QStringLiteral("Troubleshoot command exited abnormaly. ( %1 )").arg(command);
        QTest::newRow("cannot start") << false << QByteArray()
                                      << QStringLiteral("Troubleshoot command failed. ( %1 )").arg(command);
    }
    void troubleshoot()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, shellBefore);
        QFETCH(QString, critical);
        FakeHost host;
        if (present)
            host.addProgram(QStringLiteral("gnome-terminal"), QByteArray(), 0, shellBefore);
        LogCapture log("common.system");
        SystemSpecifics::runTroubleshoot();
        if (present)
            QCOMPARE(host.calls(QStringLiteral("gnome-terminal")),
                     (QList<QStringList>{{"--", toolsPath() + QStringLiteral("/bin/troubleshoot")}}));
        if (critical.isEmpty()) {
            QVERIFY(log.lines().isEmpty());
        } else {
            // When the check fails, the first captured line is shown, to tell a wrong message from
            // a missing one.
            QVERIFY2(log.contains(QtCriticalMsg, critical.arg(host.bin(), toolsPath())),
                     qPrintable(log.lines().value(0).text));
        }
    }

    void serviceList()
    {
        FakeHost host;
        // Canned output of the listing command; the expected list drops the snap unit, the ".svc"
        // entry and the empty line, keeps the disabled vqUpdater, strips ".service" and comes out
        // in sorted order.
        host.addProgram(QStringLiteral("bash"), "vqRiduvovu.service                         enabled         enabled\n"
                                                "vqPlayer.service                           enabled         enabled\n"
                                                "snap.vqplayer.vqPlayer.service             enabled         enabled\n"
                                                "vqab.svc enabled\n"
                                                "vqUpdater.service disabled enabled\n"
                                                "\n");
        QCOMPARE(SystemSpecifics::getVarquilleServiceList(),
                 (QStringList{"vqPlayer", "vqRiduvovu", "vqUpdater"}));
        QCOMPARE(host.calls(QStringLiteral("bash")),
                 (QList<QStringList>{{"-c", "systemctl list-unit-files --type=service | grep vq"}}));
        // Without the fake bash there is no program to start, and an empty list is expected
        // instead of an error.
        QFile::remove(host.bin() + QStringLiteral("/bash"));
        QVERIFY(SystemSpecifics::getVarquilleServiceList().isEmpty());
    }

    void desktopShortcut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expectedName");
        QTest::newRow("plain") << QStringLiteral("Player") << QStringLiteral("Player");
        // Checks that a placeholder inside the name ends up in the file literally.
        QTest::newRow("placeholder in a value stays") << QStringLiteral("Player %2") << QStringLiteral("Player %2");
    }
    void desktopShortcut()
    {
        QFETCH(QString, name);
        QFETCH(QString, expectedName);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("player.desktop"));
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(2000, 'x')); // longer than the entry: must be cut away
        old.close();
        QVERIFY(SystemSpecifics::createDesktopShortcut(file, QStringLiteral("/usr/bin/player"), name,
                                                       QStringLiteral("player.png")));
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()),
                 QStringLiteral("[Desktop Entry]\nEncoding=UTF-8\nName=%1\nExec=/usr/bin/player\nIcon=player.png\n"
                                "Terminal=true\nType=Application\nCategories=Utility\n\n")
                     .arg(expectedName));
        // The shortcut must be executable by owner, group and others.
        const QFileDevice::Permissions permissions = written.permissions();
        QVERIFY(permissions.testFlag(QFileDevice::ExeOwner));
        QVERIFY(permissions.testFlag(QFileDevice::ExeGroup));
        QVERIFY(permissions.testFlag(QFileDevice::ExeOther));
    }

    void desktopShortcutFailures()
    {
        QTemporaryDir dir;
        LogCapture log("common.system");
        // The folder "missing" is never created, so opening the file fails; the call must then
        // return false and log a warning naming the path.
        const QString unreachable = dir.filePath(QStringLiteral("missing/player.desktop"));
        QVERIFY(!SystemSpecifics::createDesktopShortcut(unreachable, QStringLiteral("/usr/bin/player"),
                                                        QStringLiteral("Player"), QStringLiteral("player.png")));
        QVERIFY(log.contains(QtWarningMsg,
                             QStringLiteral("Couldn't open shortcut file '%1' for writing").arg(unreachable)));
    }

private:
    vqtest::DBusDaemon m_bus;
};

VQ_TEST_MAIN(TestHostBox)
#include "tst_hostbox.moc"
