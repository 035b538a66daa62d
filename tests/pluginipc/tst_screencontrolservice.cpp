// The screen control service on the bus: its topics, answers and state.

#include "pluginipc/screencontrolservice.h"

#include "pluginipc/ipccommon.h"
#include "pluginipc/ipcmanager.h"
#include "pluginipc/qmqttbackend.h"
#include "pluginipc/vqipcendpoint.h"

#include "config/config.h"

#include "busfixture.h"
#include "mosquittofixture.h"
#include "vqtest.h"

#include <QJsonDocument>

using namespace vq::pluginIpc;

namespace {

// A screen that can be driven and reports a fixed state.
class FakeScreen : public ScreenControlService
{
public:
    // Passes the screen number, a null parent and both timer periods on to the base class. The
    // default periods of 20 s and 30 s are longer than the 5 s and 2 s waits in command(), so
    // tests that keep them see no timer-driven state.
    FakeScreen(int screen, ScreenStatus reported, int firstDelayMs = 20000, int intervalMs = 30000)
        : ScreenControlService(screen, nullptr, firstDelayMs, intervalMs), reported(reported)
    {
    }
    // Only records each requested status, in call order. controlAnswers reads the list to tell
    // whether setStatus ran and with which status.
    void setStatus(ScreenStatus status) override { asked << status; }
    // Returns the fixed report whatever setStatus was given. That is why a request for "on" with a
    // ScreenOff report publishes {"power": "off"}.
    ScreenStatus getStatus() override { return reported; }
    bool isInitialized() override { return true; }
    // Exposes the protected device name and config path so deviceNamePerScreen can check what the
    // base constructor derived from the configuration.
    QString deviceName() const { return m_deviceName; }
    QString configFile() const { return m_screenConfigFile; }

    // Public so a test could change the report while the service runs.
    ScreenStatus reported;
    QList<ScreenStatus> asked;
};

// Overrides none of setStatus, getStatus or isInitialized, so the bus sees only the base class:
// 501 answers and no published state.
class PlainScreen : public ScreenControlService
{
public:
    using ScreenControlService::ScreenControlService;
    QString deviceName() const { return m_deviceName; }
};

} // namespace

class TestScreenControlService : public QObject
{
    Q_OBJECT

private:
    // One broker, started in initTestCase, serves every test function in the class.
    vqtest::MosquittoFixture m_broker;
    // Each bus test takes the next number from 10 upward. Its command and state topics are then
    // not shared with any earlier test, and they stay apart from screens 1 to 3 used for device
    // names.
    int m_nextScreen = 10;

    // Sends a command on the screen's topic and collects the answers and states.
    struct Exchange
    {
        // Each entry is one receivedResponse argument list. Index 0 is read as a quint16 id, 1 as
        // the status code, 2 as the echoed data and 3 as the message string.
        QList<QList<QVariant>> answers;
        // The first argument of each receivedMsg seen on the screen's currentState topic.
        QList<QJsonObject> states;
    };

    // Both endpoints subscribe before anything is published, so the answer and the state are not
    // missed. After the command, a refresh marker is sent on the same screen. Once the marker is
    // answered, the command has been handled. Only then does it wait up to 2 s for expectedAnswers
    // answers. When the word is "refresh", requester and marker share a topic, so the marker's
    // answer can also show up in answers.
    Exchange command(int screen, const QString &word, const QJsonObject &data, int expectedAnswers)
    {
        Exchange result;
        VqIpcEndpoint requester("screenplugin", VqIpcTopic::Command, {"screen", screen, word}, nullptr);
        requester.subscribe();
        VqIpcEndpoint state("screenplugin", VqIpcTopic::State, {"screen", screen, "currentState"}, nullptr);
        state.subscribe();
        QSignalSpy answers(&requester, &VqIpcEndpoint::receivedResponse);
        QSignalSpy states(&state, &VqIpcEndpoint::receivedMsg);
        requester.publish(data);
        // A second, answered refresh behind the command shows when it was handled.
        VqIpcEndpoint marker("screenplugin", VqIpcTopic::Command, {"screen", screen, "refresh"}, nullptr);
        marker.subscribe();
        QSignalSpy markerAnswers(&marker, &VqIpcEndpoint::receivedResponse);
        marker.publish(QJsonObject{{"marker", true}});
        // An unanswered marker returns an empty Exchange, which makes every caller's size check
        // fail.
        if (!QTest::qWaitFor([&] { return !markerAnswers.isEmpty(); }, 5000))
            return result;
        // Only a warning: each caller's own QCOMPARE decides the outcome. With expectedAnswers 0
        // the wait succeeds at once.
        if (!QTest::qWaitFor([&] { return answers.size() >= expectedAnswers; }, 2000))
            qWarning("fewer answers than expected");
        for (const auto &args : std::as_const(answers))
            result.answers << args;
        for (const auto &args : std::as_const(states))
            result.states << args.at(0).toJsonObject();
        return result;
    }

private slots:
    // The device names must be saved to the database before IpcCommon::Init. Exactly one backend
    // is expected, and it must connect within 5 s before any test runs.
    void initTestCase()
    {
        QVERIFY(m_broker.start());
        Config *config = bustest::busConfig(QStringLiteral("tstScreen"), m_broker);
        QVERIFY(config);
        config->set(QStringLiteral("ScreenController"), QStringLiteral("SCREEN_DEVICE"), QStringLiteral("HDMI-1"));
        config->set(QStringLiteral("ScreenController"), QStringLiteral("SCREEN_DEVICE_2"), QStringLiteral("DP-2"));
        QVERIFY(config->saveDb());
        IpcCommon::Init(config, QStringLiteral("tstScreen"), {});
        const auto backends = IpcManager::Instance()->findChildren<IpcBackend *>();
        QCOMPARE(backends.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(backends.first()->isConnectedToHost(), 5000);
    }

    // Screen 3 expects the same device as screen 2, the value stored under SCREEN_DEVICE_2.
    void deviceNamePerScreen_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QString>("device");
        QTest::newRow("screen 1") << 1 << "HDMI-1";
        QTest::newRow("screen 2") << 2 << "DP-2";
        QTest::newRow("screen 3") << 3 << "DP-2";
    }

    // Needs no bus traffic: both values are set by the constructor. For screen 2, the path must
    // end in /screenconfigs/default-2.xml.
    void deviceNamePerScreen()
    {
        QFETCH(int, screen);
        FakeScreen service(screen, ScreenControlService::ScreenOn);
        QTEST(service.deviceName(), "device");
        QVERIFY(service.configFile().endsWith(QStringLiteral("/screenconfigs/default-%1.xml").arg(screen)));
    }

    // Timers of 50 ms would publish state quickly if the base class published any. The 501 answer
    // echoes the request data and carries an empty message.
    void baseClassAnswers501()
    {
        const int screen = m_nextScreen++;
        PlainScreen service(screen, nullptr, 50, 50);
        const QJsonObject on{{"power", "on"}};
        const Exchange control = command(screen, QStringLiteral("control"), on, 1);
        QCOMPARE(control.answers.size(), 1);
        QCOMPARE(control.answers.first().at(1).toInt(), 501);
        QCOMPARE(control.answers.first().at(2).toJsonObject(), on);
        QVERIFY(control.answers.first().at(3).toString().isEmpty());

        // Only checks that the list is not empty: the marker's own refresh answer shares this
        // topic.
        const Exchange refresh = command(screen, QStringLiteral("refresh"), QJsonObject{{"r", 1}}, 1);
        QVERIFY(!refresh.answers.isEmpty());
        QCOMPARE(refresh.answers.first().at(1).toInt(), 501);
        QTest::qWait(200); // several periods of the short timer
        // Neither exchange saw a currentState message while its spies were alive.
        QVERIFY(refresh.states.isEmpty() && control.states.isEmpty());
    }

    void controlAnswers_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<int>("status"); // -1: no answer
        QTest::addColumn<int>("asked");  // -1: setStatus not called
        // Only the lower-case strings "on" and "off" are accepted, and extra keys such as "extra"
        // are ignored. A wrongly cased word or a number gets a 400 without calling setStatus. An
        // object without "power" gets no answer at all.
        QTest::newRow("on") << QJsonObject{{"power", "on"}} << 200 << int(ScreenControlService::ScreenOn);
        QTest::newRow("off") << QJsonObject{{"power", "off"}, {"extra", 1}} << 200
                             << int(ScreenControlService::ScreenOff);
        QTest::newRow("upper case") << QJsonObject{{"power", "ON"}} << 400 << -1;
        QTest::newRow("number") << QJsonObject{{"power", 1}} << 400 << -1;
        QTest::newRow("empty object") << QJsonObject() << -1 << -1;
        QTest::newRow("other key") << QJsonObject{{"state", "on"}} << -1 << -1;
    }

    void controlAnswers()
    {
        QFETCH(QJsonObject, request);
        QFETCH(int, status);
        QFETCH(int, asked);
        const int screen = m_nextScreen++;
        // Reports "off" whatever it was asked: the state follows the report.
        FakeScreen service(screen, ScreenControlService::ScreenOff);
        // Expecting 0 answers lets command() skip its second wait when no answer should come.
        const Exchange exchange = command(screen, QStringLiteral("control"), request, status == -1 ? 0 : 1);
        if (status == -1) {
            QCOMPARE(exchange.answers.size(), 0);
        } else {
            QCOMPARE(exchange.answers.size(), 1);
            QCOMPARE(exchange.answers.first().at(0).value<quint16>(), quint16(0));
            QCOMPARE(exchange.answers.first().at(1).toInt(), status);
            QCOMPARE(exchange.answers.first().at(2).toJsonObject(), request);
        }
        if (asked == -1) {
            QVERIFY(service.asked.isEmpty());
        } else {
            // Exactly one setStatus call, with the status the request named.
            QCOMPARE(service.asked, QList<ScreenControlService::ScreenStatus>{ScreenControlService::ScreenStatus(asked)});
            QVERIFY(exchange.states.contains(QJsonObject{{"power", "off"}}));
        }
    }

    void refreshPublishesState()
    {
        const int screen = m_nextScreen++;
        FakeScreen service(screen, ScreenControlService::ScreenOn);
        // Any payload is accepted and echoed back in the 200 answer.
        const Exchange exchange = command(screen, QStringLiteral("refresh"), QJsonObject{{"any", "thing"}}, 1);
        QVERIFY(!exchange.answers.isEmpty());
        QCOMPARE(exchange.answers.first().at(1).toInt(), 200);
        QCOMPARE(exchange.answers.first().at(2).toJsonObject(), (QJsonObject{{"any", "thing"}}));
        QVERIFY(exchange.states.contains(QJsonObject{{"power", "on"}}));
    }

    void periodicStateIsRetained()
    {
        const int screen = m_nextScreen++;
        // Periods of 30 and 60 ms make the timer publish soon. A report of 7 must come out as
        // "unknown".
        FakeScreen service(screen, ScreenControlService::ScreenStatus(7), 30, 60);
        // A plain client sees the raw MQTT message, so QoS and the envelope's "data" field can be
        // read directly.
        auto peer = bustest::connectedPeer(m_broker.host(), m_broker.port());
        QVERIFY(peer);
        const QString topic = QStringLiteral("vq/screenplugin/state/screen/%1/currentState").arg(screen);
        QVERIFY(bustest::subscribeAndWait(peer.get(), topic, 2));
        QSignalSpy received(peer.get(), &MosquittoClient::received);
        // Waiting for two messages shows that state goes out more than once, not just at the first
        // delay.
        QTRY_VERIFY_WITH_TIMEOUT(received.size() >= 2, 5000);
        const MqttMessage state = bustest::messageAt(received, 0);
        QCOMPARE(state.qos(), quint8(1));
        QCOMPARE(QJsonDocument::fromJson(state.payload()).object().value("data").toObject(),
                 (QJsonObject{{"power", "unknown"}}));
    }
};

VQ_TEST_MAIN(TestScreenControlService)
#include "tst_screencontrolservice.moc"
