/*
 * Tests ServiceInstance, which at construction creates one backend child object (systemd, upstart
 * or generic) and forwards each operation to it. The chosen backend is read back with findChild.
 * The choice depends on VQ_SERVICE_MANAGER and on which fake services own the systemd and Upstart
 * bus names. systemctl is a fake program on the FakeHost that records each argument list.
 * VQ_MOCK_SRVC_START_STOP makes start and stop report success without calling systemctl; both
 * variables are cleared before and after each test so one row cannot leak into the next.
 */
#include "vqtest.h"

#include "dbusfixture.h"
#include "fakehost.h"
#include "system/servicehandlinggenericlinux.h"
#include "system/servicehandlingsystemd.h"
#include "system/servicehandlingupstart.h"
#include "system/serviceinstance.h"

#include <QRegularExpression>

namespace {

// Checks in a fixed order and names the first backend type found among the instance's children, or
// "none".
QString backendOf(const ServiceInstance &instance)
{
    if (instance.findChild<ServiceHandlingSystemd *>())
        return "systemd";
    if (instance.findChild<ServiceHandlingUpstart *>())
        return "upstart";
    if (instance.findChild<ServiceHandlingGenericLinux *>())
        return "generic";
    return "none";
}

void setEnv(const char *name, const QString &value)
{
    // "<unset>" in a data row removes the variable, unlike "" which sets it to an empty value.
    if (value == "<unset>")
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

} // namespace

class TestServiceInstance : public QObject
{
    Q_OBJECT

    vqtest::DBusDaemon m_bus;
    std::unique_ptr<FakeHost> m_host;

private slots:
    void initTestCase() { QVERIFY(m_bus.start()); }

    void init()
    {
        qunsetenv("VQ_SERVICE_MANAGER");
        qunsetenv("VQ_MOCK_SRVC_START_STOP");
        m_host = std::make_unique<FakeHost>();
        QVERIFY(m_host->isValid());
        // Default fake systemctl; tests that need another exit status or behaviour register it
        // again.
        m_host->addProgram("systemctl");
    }
    void cleanup()
    {
        qunsetenv("VQ_SERVICE_MANAGER");
        qunsetenv("VQ_MOCK_SRVC_START_STOP");
        m_host.reset();
    }

    void backendChoice_data()
    {
        QTest::addColumn<QString>("manager");
        QTest::addColumn<QString>("systemd"); // "none", "answers", "unreadable"
        QTest::addColumn<bool>("upstartOnBus");
        QTest::addColumn<QString>("expected");
        // Whether the systemd service was asked for its Version property.
        QTest::addColumn<bool>("probed");
        QTest::newRow("unset") << "<unset>" << "answers" << false << "systemd" << false;
        // Unset, empty or any casing of "systemd" selects systemd without asking the bus, even
        // with nothing answering for systemd and Upstart present.
        QTest::newRow("unset without systemd") << "<unset>" << "none" << true << "systemd" << false;
        QTest::newRow("empty") << "" << "answers" << false << "systemd" << false;
        QTest::newRow("systemd in mixed case") << "SyStemD" << "answers" << false << "systemd" << false;
        // Asking for upstart first probes systemd once; a readable version makes systemd win
        // anyway.
        QTest::newRow("upstart asked, systemd answers") << "upstart" << "answers" << true << "systemd" << true;
        QTest::newRow("UPSTART without systemd") << "UPSTART" << "none" << false << "upstart" << false;
        QTest::newRow("Upstart with its bus name") << "Upstart" << "none" << true << "upstart" << false;
        // Any other word falls to upstart when its bus name is owned, otherwise to generic.
        QTest::newRow("other word, upstart on the bus") << "openrc" << "none" << true << "upstart" << false;
        QTest::newRow("other word, nothing") << "openrc" << "none" << false << "generic" << false;
        // An error reply to the probe counts as no systemd, so the choice proceeds as if it were
        // absent.
        QTest::newRow("systemd version unreadable, upstart asked")
            << "upstart" << "unreadable" << false << "upstart" << true;
        QTest::newRow("systemd version unreadable, other word")
            << "openrc" << "unreadable" << false << "generic" << true;
    }
    void backendChoice()
    {
        QFETCH(QString, manager);
        QFETCH(QString, systemd);
        QFETCH(bool, upstartOnBus);
        QFETCH(QString, expected);
        QFETCH(bool, probed);
        setEnv("VQ_SERVICE_MANAGER", manager);

        std::unique_ptr<vqtest::FakeDBusService> systemd1;
        if (systemd != "none") {
            systemd1 = std::make_unique<vqtest::FakeDBusService>(QStringList{"org.freedesktop.systemd1"});
            // The Version property is answered as a variant holding "252".
            if (systemd == "answers")
                systemd1->script("Get", QJsonObject{{"reply", QJsonArray{QJsonObject{{"variant", "252"}}}}});
            else
                systemd1->script("Get", QJsonObject{{"error", QJsonArray{"org.freedesktop.DBus.Error.UnknownProperty",
                                                                         "no such property"}}});
            QVERIFY(systemd1->start());
        }
        std::unique_ptr<vqtest::FakeDBusService> upstart;
        if (upstartOnBus) {
            upstart = std::make_unique<vqtest::FakeDBusService>(QStringList{"com.ubuntu.Upstart"});
            QVERIFY(upstart->start());
        }

        ServiceInstance instance(nullptr, "vqTool");
        QCOMPARE(backendOf(instance), expected);
        if (systemd1) {
            const QList<QJsonObject> gets = systemd1->callsOf("Get");
            // Rows marked unprobed must cause no Get call at all, not merely a failed one.
            QCOMPARE(gets.size(), probed ? 1 : 0);
            if (probed) {
                // The probe is a Properties Get on the manager object for
                // org.freedesktop.systemd1.Manager.Version.
                QCOMPARE(gets.first().value("path").toString(), QString("/org/freedesktop/systemd1"));
                QCOMPARE(gets.first().value("args").toArray(),
                         (QJsonArray{"org.freedesktop.systemd1.Manager", "Version"}));
            }
        }
    }

    void fieldsAndPrettyName()
    {
        // A default-constructed instance has an empty service name but still selects systemd.
        ServiceInstance empty;
        QCOMPARE(empty.getServiceName(), QString());
        QCOMPARE(backendOf(empty), QString("systemd"));

        ServiceInstance instance(nullptr, "vqTool", QString(), "current", false, "/bin/path", true);
        QCOMPARE(instance.getServiceName(), QString("vqTool"));
        // Without a pretty name, the service name is used.
        QCOMPARE(instance.getPrettyName(), QString("vqTool"));
        QCOMPARE(instance.getBinaryPath(), QString("/bin/path"));
        QVERIFY(instance.install(false));
        // The pretty name becomes the unit file's Description line.
        QVERIFY(m_host->readFile("/etc/systemd/system/vqTool.service").contains("\nDescription=vqTool\n"));
        QVERIFY(instance.exists());
        QVERIFY(instance.replace());
        QVERIFY(instance.remove());
        QVERIFY(!instance.exists());

        ServiceInstance named(nullptr, "vqTool", "The Tool");
        QCOMPARE(named.getPrettyName(), QString("The Tool"));
    }

    void forwarding_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("argv");
        QTest::newRow("start") << "start" << QStringList{"start", "vqTool"};
        QTest::newRow("stop") << "stop" << QStringList{"stop", "vqTool"};
        // activate, deactivate, isActivated and isRunning map to systemctl enable, disable,
        // is-enabled and is-active.
        QTest::newRow("activate") << "activate" << QStringList{"enable", "vqTool"};
        QTest::newRow("deactivate") << "deactivate" << QStringList{"disable", "vqTool"};
        QTest::newRow("isActivated") << "isActivated" << QStringList{"is-enabled", "vqTool"};
        QTest::newRow("isRunning") << "isRunning" << QStringList{"is-active", "vqTool"};
    }
    void forwarding()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, argv);
        ServiceInstance instance(nullptr, "vqTool");
        bool result = false;
        if (operation == "start")
            result = instance.start();
        else if (operation == "stop")
            result = instance.stop();
        else if (operation == "activate")
            result = instance.activate();
        else if (operation == "deactivate")
            result = instance.deactivate();
        else if (operation == "isActivated")
            result = instance.isActivated();
        else if (operation == "isRunning")
            result = instance.isRunning();
        QVERIFY(result);
        // Each operation must issue exactly one systemctl call with these arguments.
        QCOMPARE(m_host->calls("systemctl"), QList<QStringList>{argv});
    }

    void startStopSwitch_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("mocked");
        QTest::newRow("1") << "1" << true;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("TRUE") << "TRUE" << true;
        QTest::newRow("tRuE") << "tRuE" << true;
        // The value is not trimmed: only "1" or "true" in any casing switch mocking on, so " 1"
        // and "yes" do not.
        QTest::newRow("blank and 1") << " 1" << false;
        QTest::newRow("yes") << "yes" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("unset") << "<unset>" << false;
    }
    void startStopSwitch()
    {
        QFETCH(QString, value);
        QFETCH(bool, mocked);
        // The real service manager would refuse: only the switch gives true.
        m_host->addProgram("systemctl", QByteArray(), 5);
        ServiceInstance instance(nullptr, "vqTool");
        // Set after construction, so the switch takes effect at call time rather than when the
        // instance is built.
        setEnv("VQ_MOCK_SRVC_START_STOP", value);
        if (mocked) {
            // The switch leaves real work undone, so it says so.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("VQ_MOCK_SRVC_START_STOP is on: \"?start"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("VQ_MOCK_SRVC_START_STOP is on: \"?stop"));
        }
        QCOMPARE(instance.start(), mocked);
        QCOMPARE(instance.stop(), mocked);
        // Mocked start and stop call systemctl not at all; unmocked ones call it once each.
        QCOMPARE(m_host->calls("systemctl").size(), mocked ? 0 : 2);
    }

    void restartWithTheSwitch_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QList<QStringList>>("argv");
        QTest::newRow("running tool is restarted")
            << true << QList<QStringList>{{"is-active", "vqTool"}, {"restart", "vqTool"}};
        QTest::newRow("stopped tool is not started") << false << QList<QStringList>{{"is-active", "vqTool"}};
    }
    void restartWithTheSwitch()
    {
        QFETCH(bool, running);
        QFETCH(QList<QStringList>, argv);
        // For the stopped case, the fake exits 3 on is-active, which reads as not running.
        m_host->addProgram("systemctl", QByteArray(), 0,
                           running ? QByteArray() : QByteArray("[ \"$1\" = is-active ] && exit 3"));
        // With the switch on, restart still queries is-active; a running tool gets a real restart
        // call, a stopped one gets a mocked start that only logs a warning.
        qputenv("VQ_MOCK_SRVC_START_STOP", "1");
        ServiceInstance instance(nullptr, "vqTool");
        if (!running)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("VQ_MOCK_SRVC_START_STOP is on"));
        QVERIFY(instance.restart());
        QCOMPARE(m_host->calls("systemctl"), argv);
    }

    void restartOfAStoppedToolStarts()
    {
        m_host->addProgram("systemctl", QByteArray(), 0, "[ \"$1\" = is-active ] && exit 3");
        ServiceInstance instance(nullptr, "vqTool");
        QVERIFY(instance.restart());
        // Without the switch, a stopped tool is started rather than restarted.
        QCOMPARE(m_host->calls("systemctl"), (QList<QStringList>{{"is-active", "vqTool"}, {"start", "vqTool"}}));
    }
};

VQ_TEST_MAIN(TestServiceInstance)
#include "tst_serviceinstance.moc"
