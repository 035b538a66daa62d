/*
 * Tests the systemd backend against a fake host, covering the unit and slice files written under
 * /etc/systemd/system/. It also covers the systemctl or snap commands it runs, how their exit
 * codes become results, and the PID lookup through the private D-Bus. Each slot starts with
 * VQ_SNAP unset and a fresh FakeHost holding recording fakes of systemctl and snap. Written files
 * are read back and compared byte for byte with expected texts built in the data functions, and
 * daemon-reload calls are counted to pin down when the backend reloads.
 */
#include "vqtest.h"

#include "dbusfixture.h"
#include "fakehost.h"
#include "system/servicehandlingsystemd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// The expected slice text, the same for every tool: its Description line ends in a space and
// carries no tool name.
const QString kSlice = QStringLiteral("[Unit]\n"
                                      "Description=Varquille Slice for \n"
                                      "DefaultDependencies=no\n"
                                      "Before=slices.target\n");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A placeholder instead of an empty array makes a missing file show up distinctly in QCOMPARE
    // output.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString launcher()
{
    // The ExecStart program the backend is expected to write, under the test's temporary install
    // root.
    return vqtest::TempRoots::instance()->installRoot() + "/tools/current/vqLauncher/vqLauncher";
}

const QStringList kReload{"daemon-reload"};

} // namespace

class TestServiceSystemd : public QObject
{
    Q_OBJECT

    vqtest::DBusDaemon m_bus;
    std::unique_ptr<FakeHost> m_host;

    // The unit directory mapped into the fake host's root; the trailing slash lets callers append
    // file names directly.
    QString unitDir() const { return m_host->path("/etc/systemd/system/"); }

private slots:
    void initTestCase()
    {
        // The private bus comes before anything touches QDBusConnection.
        QVERIFY(m_bus.start());
    }

    void init()
    {
        // Cleared before each row, so only rows that set VQ_SNAP see a snap environment.
        qunsetenv("VQ_SNAP");
        m_host = std::make_unique<FakeHost>();
        QVERIFY(m_host->isValid());
        m_host->addProgram("systemctl");
        m_host->addProgram("snap");
    }

    void cleanup()
    {
        qunsetenv("VQ_SNAP");
        m_host.reset();
    }

    void constructorMakesUnitDirectory()
    {
        // The fresh host has no unit directory, so its existence afterwards comes from the
        // constructor alone.
        QVERIFY(!QFileInfo::exists(unitDir()));
        ServiceHandlingSystemd systemd;
        QVERIFY(QFileInfo(unitDir()).isDir());
    }

    void installWritesUnitAndSlice_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("prettyName");
        QTest::addColumn<bool>("runAsUser");
        QTest::addColumn<QString>("snap");
        QTest::addColumn<QString>("unitName");
        QTest::addColumn<QString>("expected");

        // Expected units are assembled from shared pieces: head takes the pretty name, then the
        // row's After= line, body takes the slice and unit name and the command, and extra lands
        // just before the Install section.
        const QString head = "[Unit]\nDescription=%1\nWants=network.target\n";
        const QString body = "ConditionKernelCommandLine=!novqstart\n\n[Service]\nSlice=%1.slice\nType=simple\n"
                             "SuccessExitStatus=0\nTimeoutStopSec=1s\nExecStart=%2\n";
        const QString tail = "\n[Install]\nWantedBy=default.target\n";
        auto unit = [&](const QString &pretty, const QString &after, const QString &unitName,
                        const QString &command, const QString &extra = QString()) {
            // For the riduvovu row this yields Description=Riduvovu, the graphical and network
            // After= line, Slice=vqRiduvovu.slice, ExecStart with -t vqRiduvovu, and the Restart
            // lines before [Install].
            return head.arg(pretty) + after + body.arg(unitName, command) + extra + tail;
        };
        QTest::newRow("riduvovu")
            << "vqRiduvovu" << "Riduvovu" << false << "" << "vqRiduvovu"
            << unit("Riduvovu", "After=graphical.target network.target\n", "vqRiduvovu",
                    launcher() + " -t vqRiduvovu", "\nRestart=on-failure\nRestartSec=60\n");
        QTest::newRow("init box") << "vqInitBox" << "Init" << false << "" << "vqInitBox"
                                  << unit("Init", "After=graphical.target network.target\n", "vqInitBox",
                                          launcher() + " -t vqInitBox");
        // Player tools are ordered after the screen controller; with runAsUser the command gains a
        // -u option.
        QTest::newRow("player as user")
            << "vqPlayer" << "Player" << true << "" << "vqPlayer"
            << unit("Player", "After=graphical.target network.target vqScreenController.service\n", "vqPlayer",
                    launcher() + " -t vqPlayer -u 1000");
        // vqPlayer2 is launched as the vqPlayer tool with extra arguments, while its unit and
        // slice keep the vqPlayer2 name.
        QTest::newRow("second player")
            << "vqPlayer2" << "Player 2" << false << "" << "vqPlayer2"
            << unit("Player 2", "After=graphical.target network.target vqScreenController.service\n",
                    "vqPlayer2", launcher() + " -t vqPlayer -a \"-n 1\"");
        // Matching is case-sensitive: vqplayer gets neither the screen-controller ordering nor the
        // graphical target.
        QTest::newRow("other case is another tool")
            << "vqplayer" << "p" << false << "" << "vqplayer"
            << unit("p", "After=network.target\n", "vqplayer", launcher() + " -t vqplayer");
        // A pretty name holding %2 and %3 must reach the file literally; a template filled by
        // successive arg() calls would substitute them.
        QTest::newRow("plain tool, placeholders in the pretty name stay")
            << "vqTool" << "Tool %2 %3" << false << "" << "vqTool"
            << unit("Tool %2 %3", "After=network.target\n", "vqTool", launcher() + " -t vqTool");
        // With VQ_SNAP set, the files are named snap.vqplayer.<tool>, while the command still
        // names the plain tool.
        QTest::newRow("snap") << "vqPlayer" << "Player" << false << "1" << "snap.vqplayer.vqPlayer"
                              << unit("Player", "After=network.target\n", "snap.vqplayer.vqPlayer",
                                      launcher() + " -t vqPlayer");
        // Set but empty counts as unset, giving the plain vqTool names.
        QTest::newRow("empty VQ_SNAP is no snap")
            << "vqTool" << "Tool" << false << "empty" << "vqTool"
            << unit("Tool", "After=network.target\n", "vqTool", launcher() + " -t vqTool");
    }
    void installWritesUnitAndSlice()
    {
        QFETCH(QString, tool);
        QFETCH(QString, prettyName);
        QFETCH(bool, runAsUser);
        QFETCH(QString, snap);
        QFETCH(QString, unitName);
        QFETCH(QString, expected);
        // "empty" marks a row that sets VQ_SNAP to an empty value, distinct from an empty column,
        // which leaves it unset.
        if (snap == "empty")
            qputenv("VQ_SNAP", "");
        else if (!snap.isEmpty())
            qputenv("VQ_SNAP", snap.toUtf8());

        ServiceHandlingSystemd systemd(nullptr, runAsUser);
        // The fourth argument, /ignored, appears nowhere in the expected unit.
        QVERIFY(systemd.install(tool, prettyName, "current", "/ignored", true, false));
        QCOMPARE(QString::fromUtf8(readFile(unitDir() + unitName + ".service")), expected);
        QCOMPARE(QString::fromUtf8(readFile(unitDir() + unitName + ".slice")), kSlice);
        // The directory holds exactly the unit and the slice.
        QCOMPARE(QDir(unitDir()).entryList(QDir::Files).size(), 2);
        // Reloaded after the slice and after the unit; never enabled or started.
        QCOMPARE(m_host->calls("systemctl"), (QList<QStringList>{kReload, kReload}));
        QVERIFY(systemd.exists(tool));
        QVERIFY(systemd.isSliceInstalled(tool, true));
        // Files are readable by the service manager and other users.
        QCOMPARE(QFileInfo(unitDir() + unitName + ".service").permissions() & QFileDevice::ReadOther,
                 QFileDevice::ReadOther);
    }

    void identicalSliceIsKept()
    {
        ServiceHandlingSystemd systemd;
        QVERIFY(systemd.install("vqTool", "Tool", "current", QString(), true, true));
        // Records the slice's inode after the first install, to compare after the second.
        struct stat first {};
        QCOMPARE(::stat(QFile::encodeName(unitDir() + "vqTool.slice").constData(), &first), 0);
        m_host->clearCalls("systemctl");

        QVERIFY(systemd.install("vqTool", "Tool", "current", QString(), true, true));
        struct stat second {};
        QCOMPARE(::stat(QFile::encodeName(unitDir() + "vqTool.slice").constData(), &second), 0);
        // An unchanged inode rules out a slice replaced by a new file.
        QCOMPARE(second.st_ino, first.st_ino);
        // One reload instead of two shows the slice step was skipped for a matching slice.
        QCOMPARE(m_host->calls("systemctl"), (QList<QStringList>{kReload}));

        // A slice that differs by one character is written anew.
        QFile slice(unitDir() + "vqTool.slice");
        QVERIFY(slice.open(QIODevice::WriteOnly));
        slice.write(kSlice.toUtf8().replace("slices", "Slices"));
        slice.close();
        // The second argument decides whether content is compared: with true the altered slice
        // fails, with false its presence alone passes.
        QVERIFY(!systemd.isSliceInstalled("vqTool", true));
        QVERIFY(systemd.isSliceInstalled("vqTool", false));
        m_host->clearCalls("systemctl");
        QVERIFY(systemd.install("vqTool", "Tool", "current", QString(), true, true));
        QCOMPARE(readFile(unitDir() + "vqTool.slice"), kSlice.toUtf8());
        // Rewriting the slice brings back the reload after it, so there are two reloads again.
        QCOMPARE(m_host->calls("systemctl"), (QList<QStringList>{kReload, kReload}));
    }

    void unwritableUnitDirectory()
    {
        // The unit directory is a file: nothing can be written below it.
        QDir().mkpath(m_host->path("/etc/systemd"));
        QFile blocker(m_host->path("/etc/systemd/system"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ServiceHandlingSystemd systemd;
        QVERIFY(!systemd.install("vqTool", "Tool", "current", QString(), true, true));
        // The failure comes before any daemon-reload is run.
        QVERIFY(m_host->calls("systemctl").isEmpty());
    }

    void removeDeletesFilesAndReloads()
    {
        ServiceHandlingSystemd systemd;
        QVERIFY(systemd.install("vqTool", "Tool", "current", QString(), true, true));
        m_host->clearCalls("systemctl");
        QVERIFY(systemd.remove("vqTool"));
        QVERIFY(!systemd.exists("vqTool"));
        QVERIFY(!QFileInfo::exists(unitDir() + "vqTool.slice"));
        // Once after the slice, once at the end; never stopped or disabled.
        QCOMPARE(m_host->calls("systemctl"), (QList<QStringList>{kReload, kReload}));

        m_host->clearCalls("systemctl");
        // Removing a tool that was never installed still succeeds, with a single reload instead of
        // two.
        QVERIFY(systemd.remove("vqNeverInstalled"));
        QCOMPARE(m_host->calls("systemctl"), (QList<QStringList>{kReload}));
    }

    void removeGoesOnWhenTheSliceStays()
    {
        ServiceHandlingSystemd systemd;
        QVERIFY(systemd.install("vqTool", "Tool", "current", QString(), true, true));
        // A slice that cannot be deleted: a directory that is not empty.
        QVERIFY(QFile::remove(unitDir() + "vqTool.slice"));
        QVERIFY(QDir().mkpath(unitDir() + "vqTool.slice/keep"));
        // The warning must be logged, and remove still returns true and removes the unit.
        QTest::ignoreMessage(QtWarningMsg, "Failed to remove slice, continuing with service removal");
        QVERIFY(systemd.remove("vqTool"));
        QVERIFY(!systemd.exists("vqTool"));
    }

    void commands_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("snap");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QStringList>("argv");
        // Maps each backend method to the systemctl verb it runs; each gets a success row with
        // exit 0 and a failure row with exit 3.
        const QList<std::pair<QString, QString>> systemctlVerbs{{"start", "start"},     {"stop", "stop"},
                                                               {"restart", "restart"}, {"isRunning", "is-active"},
                                                               {"activate", "enable"}, {"deactivate", "disable"},
                                                               {"isActivated", "is-enabled"}};
        for (const auto &[operation, verb] : systemctlVerbs) {
            QTest::addRow("%s", qPrintable(operation))
                << operation << false << 0 << true << QStringList{"systemctl", verb, "vqTool"};
            QTest::addRow("%s fails", qPrintable(operation))
                << operation << false << 3 << false << QStringList{"systemctl", verb, "vqTool"};
        }
        // In a snap, start, stop and restart go through snap with the app name vqplayer.<tool>;
        // the queries and enable/disable, from index 3 on, still use systemctl with the
        // snap.-prefixed unit.
        for (const QString &operation : QStringList{"start", "stop", "restart"})
            QTest::addRow("%s in snap", qPrintable(operation))
                << operation << true << 0 << true << QStringList{"snap", operation, "vqplayer.vqTool"};
        QTest::newRow("snap start fails") << "start" << true << 1 << false
                                          << QStringList{"snap", "start", "vqplayer.vqTool"};
        for (const auto &[operation, verb] : systemctlVerbs.mid(3))
            QTest::addRow("%s in snap", qPrintable(operation))
                << operation << true << 0 << true << QStringList{"systemctl", verb, "snap.vqplayer.vqTool"};
    }
    void commands()
    {
        QFETCH(QString, operation);
        QFETCH(bool, snap);
        QFETCH(int, exitCode);
        QFETCH(bool, expected);
        QFETCH(QStringList, argv);
        if (snap)
            qputenv("VQ_SNAP", "1");
        // Re-registers only the program this row expects, with the row's exit code.
        m_host->addProgram(argv.first(), QByteArray(), exitCode);
        ServiceHandlingSystemd systemd;
        // Starts opposite to the expected value, so an operation name that matches no branch fails
        // the comparison.
        bool result = !expected;
        if (operation == "start")
            result = systemd.start("vqTool");
        else if (operation == "stop")
            result = systemd.stop("vqTool");
        else if (operation == "restart")
            result = systemd.restart("vqTool");
        else if (operation == "isRunning")
            result = systemd.isRunning("vqTool");
        else if (operation == "activate")
            result = systemd.activate("vqTool");
        else if (operation == "deactivate")
            result = systemd.deactivate("vqTool");
        else if (operation == "isActivated")
            result = systemd.isActivated("vqTool");
        QCOMPARE(result, expected);
        // Exactly one call, with the expected arguments after the program name.
        QCOMPARE(m_host->calls(argv.first()), QList<QStringList>{argv.mid(1)});
    }

    void missingProgramIsFailure()
    {
        // Deleting the fake binary leaves no systemctl to run, and both calls report failure.
        QVERIFY(QFile::remove(m_host->bin() + "/systemctl"));
        ServiceHandlingSystemd systemd;
        QVERIFY(!systemd.start("vqTool"));
        QVERIFY(!systemd.isRunning("vqTool"));
        QTest::ignoreMessage(QtCriticalMsg, "Command failed: systemctl daemon-reload");
        // daemonReload returns nothing, so the logged critical message is the only sign of its
        // failure.
        systemd.daemonReload();
    }

    void abnormalReloadIsLogged()
    {
        // The fake's extra script kills itself with signal 9, a crash rather than an exit code.
        m_host->addProgram("systemctl", QByteArray(), 0, "kill -9 $$");
        ServiceHandlingSystemd systemd;
        QTest::ignoreMessage(QtCriticalMsg, "Command exited abnormally: systemctl daemon-reload");
        systemd.daemonReload();
    }

    void replaceRemovesAndInstalls()
    {
        ServiceHandlingSystemd systemd;
        QVERIFY(systemd.install("vqTool", "Old", "current", QString(), true, true));
        QVERIFY(systemd.replace("vqTool", "New", "current"));
        QVERIFY(readFile(unitDir() + "vqTool.service").contains("Description=New\n"));
    }

    void pidFromTheBusName()
    {
        ServiceHandlingSystemd systemd;
        // -1 while no process owns the tool's bus name; once the fake service registers it, that
        // process's PID is returned.
        QCOMPARE(systemd.getPid("vqTool"), -1);
        vqtest::FakeDBusService tool({"com.varquille.tools.vqTool"});
        QVERIFY(tool.start());
        QCOMPARE(systemd.getPid("vqTool"), int(tool.pid()));
    }
};

VQ_TEST_MAIN(TestServiceSystemd)
#include "tst_servicesystemd.moc"
