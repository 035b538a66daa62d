/*
 * Tests the generic Linux service handler against a fresh FakeHost for each test and one private
 * D-Bus daemon for the whole case. Autostart state is read back as files under the host's
 * /etc/xdg/autostart: install writes "<tool>.desktop.disabled", and activate and deactivate rename
 * between that name and "<tool>.desktop". Start and restart are seen through a shell script placed
 * at the launcher path, which appends its arguments to a record file. Stop, running checks and
 * PIDs are exercised through a fake process owning the tool's bus name.
 */
#include "vqtest.h"

#include "dbusfixture.h"
#include "fakehost.h"
#include "system/servicehandlinggenericlinux.h"

#include <QDir>
#include <QFile>

namespace {

QString launcher()
{
    // The handler's Exec line is expected to name exactly this path, e.g. launcher() + " -t
    // vqPlayer".
    return vqtest::TempRoots::instance()->installRoot() + "/tools/current/vqLauncher/vqLauncher";
}

QByteArray readRecord(const QString &path)
{
    QFile file(path);
    // A missing record yields an empty array, so QTRY_COMPARE keeps polling until the launched
    // script has written it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestServiceGenericLinux : public QObject
{
    Q_OBJECT

    vqtest::DBusDaemon m_bus;
    std::unique_ptr<FakeHost> m_host;

    // Path of the active entry inside the fake host; tests append ".disabled" for the inactive
    // one.
    QString entry(const QString &tool) const { return m_host->path("/etc/xdg/autostart/" + tool + ".desktop"); }

    // A fake launcher in the install root that records its arguments.
    QString installLauncher()
    {
        const QString record = vqtest::TempRoots::instance()->root() + "/launcher.calls";
        // Clears calls left by an earlier test so each comparison sees only this test's launches.
        QFile::remove(record);
        QDir().mkpath(QFileInfo(launcher()).absolutePath());
        QFile script(launcher());
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        // echo "$@" joins the arguments with single spaces on one line, which is why the expected
        // record is "-t vqTool\n".
        script.write("#!/bin/sh\necho \"$@\" >> '" + QFile::encodeName(record) + "'\n");
        script.close();
        // Without the owner execute bit the handler could not run the script.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return record;
    }

private slots:
    void initTestCase() { QVERIFY(m_bus.start()); }

    void init()
    {
        m_host = std::make_unique<FakeHost>();
        QVERIFY(m_host->isValid());
    }
    void cleanup() { m_host.reset(); }

    void installWritesDisabledEntry_data()
    {
        QTest::addColumn<bool>("runAsUser");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << false << launcher() + " -t vqPlayer";
        QTest::newRow("as user") << true << launcher() + " -t vqPlayer -u 1000";
    }
    void installWritesDisabledEntry()
    {
        QFETCH(bool, runAsUser);
        QFETCH(QString, exec);
        ServiceHandlingGenericLinux generic(nullptr, runAsUser);
        // The autostart path resolves inside the fake host and keeps its trailing slash.
        QCOMPARE(generic.getAutostartPath(), m_host->path("/etc/xdg/autostart/"));
        // With these arguments the entry is written disabled, and the fourth argument appears
        // nowhere in the expected text.
        QVERIFY(generic.install("vqPlayer", "Player", "current", "/ignored", true, true));
        // For the "as user" row the Exec line gains " -u 1000" after the tool option.
        QCOMPARE(m_host->readFile("/etc/xdg/autostart/vqPlayer.desktop.disabled"),
                 ("[Desktop Entry]\nEncoding=UTF-8\nVersion=current\nName=Player\nExec=" + exec
                  + "\nTerminal=false\nType=Application\n")
                     .toUtf8());
        QVERIFY(generic.exists("vqPlayer"));
        QVERIFY(!generic.isActivated("vqPlayer"));
        // Readable for the desktop session of any user.
        QVERIFY(QFileInfo(entry("vqPlayer") + ".disabled").permissions() & QFileDevice::ReadOther);
    }

    void activationMovesTheEntry()
    {
        ServiceHandlingGenericLinux generic;
        QVERIFY(generic.install("vqPlayer", "Player", "current", QString(), true, true));
        QVERIFY(generic.activate("vqPlayer"));
        QVERIFY(QFile::exists(entry("vqPlayer")));
        QVERIFY(!QFile::exists(entry("vqPlayer") + ".disabled"));
        QVERIFY(generic.isActivated("vqPlayer"));
        // Activating an already active entry still reports success.
        QVERIFY(generic.activate("vqPlayer"));
        QVERIFY(generic.isActivated("vqPlayer"));

        // A fresh install beside the active entry: both exist, nothing moves.
        QVERIFY(generic.install("vqPlayer", "Player", "current", QString(), true, true));
        // A disabled file beside the active one makes isActivated false.
        QVERIFY(!generic.isActivated("vqPlayer"));
        // ignoreMessage also fails the test if this critical message is not emitted, so the failed
        // rename must be logged in exactly this form.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("ServiceHandlingGenericLinux::activate: Failed to move "
                                                       + entry("vqPlayer") + ".disabled to " + entry("vqPlayer")));
        QVERIFY(!generic.activate("vqPlayer"));
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable("ServiceHandlingGenericLinux::deactivate: Failed to move " + entry("vqPlayer")
                                        + " to " + entry("vqPlayer") + ".disabled"));
        QVERIFY(!generic.deactivate("vqPlayer"));
        QVERIFY(QFile::exists(entry("vqPlayer")));
        QVERIFY(QFile::exists(entry("vqPlayer") + ".disabled"));

        // Remove deletes both files; repeating remove, or deactivating with nothing left, still
        // succeeds.
        QVERIFY(generic.remove("vqPlayer"));
        QVERIFY(!generic.exists("vqPlayer"));
        QVERIFY(generic.remove("vqPlayer"));
        QVERIFY(generic.deactivate("vqPlayer"));
    }

    void replaceWritesTheEntryAnew()
    {
        ServiceHandlingGenericLinux generic;
        QVERIFY(generic.install("vqTool", "Old", "1.0", QString(), true, true));
        QVERIFY(generic.activate("vqTool"));
        // Replace drops the active entry and leaves only a disabled one carrying the new name and
        // version.
        QVERIFY(generic.replace("vqTool", "New", "2.0"));
        QVERIFY(!QFile::exists(entry("vqTool")));
        const QByteArray text = m_host->readFile("/etc/xdg/autostart/vqTool.desktop.disabled");
        QVERIFY(text.contains("\nVersion=2.0\nName=New\n"));
    }

    void startRunsTheCurrentLauncherWithoutUserOption()
    {
        const QString record = installLauncher();
        QVERIFY(!record.isEmpty());
        // Even with the run-as-user flag set, start passes no "-u" option.
        ServiceHandlingGenericLinux generic(nullptr, true);
        QVERIFY(generic.start("vqTool"));
        QTRY_COMPARE(readRecord(record), QByteArray("-t vqTool\n"));
    }

    void stopKillsTheBusNameOwner()
    {
        ServiceHandlingGenericLinux generic;
        // Nobody owns the name: nothing to stop.
        QVERIFY(generic.stop("vqTool"));
        QVERIFY(!generic.isRunning("vqTool"));
        QCOMPARE(generic.getPid("vqTool"), -1);

        vqtest::FakeDBusService tool({"com.varquille.tools.vqTool"});
        QVERIFY(tool.start());
        QVERIFY(generic.isRunning("vqTool"));
        // The PID reported is that of the process holding the bus name.
        QCOMPARE(generic.getPid("vqTool"), int(tool.pid()));
        QVERIFY(generic.stop("vqTool"));
        // Polled because the owner leaves the bus only after it has been killed.
        QTRY_VERIFY(!generic.isRunning("vqTool"));
    }

    void restartOfARunningToolStopsAndStarts()
    {
        const QString record = installLauncher();
        vqtest::FakeDBusService tool({"com.varquille.tools.vqTool"});
        QVERIFY(tool.start());
        ServiceHandlingGenericLinux generic;
        // Restart of a running tool must both end the owner and launch the tool once.
        QVERIFY(generic.restart("vqTool"));
        QTRY_VERIFY(!generic.isRunning("vqTool"));
        QTRY_COMPARE(readRecord(record), QByteArray("-t vqTool\n"));
    }

    void restartOfAStoppedToolStartsIt()
    {
        const QString record = installLauncher();
        ServiceHandlingGenericLinux generic;
        QVERIFY(generic.restart("vqTool"));
        QTRY_COMPARE(readRecord(record), QByteArray("-t vqTool\n"));
    }
};

VQ_TEST_MAIN(TestServiceGenericLinux)
#include "tst_servicegenericlinux.moc"
