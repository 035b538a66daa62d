// The bus manager against a real broker: message ids, sender ids, the 404
// answer for unhandled commands, restoring subscriptions and the connection check.

#include "pluginipc/ipcmanager.h"
#include "pluginipc/qmqttbackend.h"

#include "busfixture.h"
#include "mosquittofixture.h"
#include "vqtest.h"

#include <QJsonDocument>
#include <QThread>

using namespace vq::pluginIpc;

namespace {

// Collects the topic argument of each subscribed emission in order, duplicates kept.
QStringList subscribedTopics(const QSignalSpy &spy)
{
    QStringList topics;
    for (const auto &args : spy)
        topics << args.at(1).toString();
    return topics;
}

} // namespace

class TestIpcManager : public QObject
{
    Q_OBJECT

private:
    // Broker shared by the tests that use the IpcManager singleton; some tests start a broker of
    // their own.
    vqtest::MosquittoFixture m_broker;

    QVariantMap brokerSettings(const vqtest::MosquittoFixture &broker) const
    {
        // Host and port settings in the form initialize expects for the MQTT back-end.
        return {{"host", broker.host()}, {"port", int(broker.port())}};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_broker.start());
        IpcManager *manager = IpcManager::Instance();
        QVERIFY(manager);
        // Instance returns the same object on every call, living in the test thread.
        QCOMPARE(IpcManager::Instance(), manager);
        QCOMPARE(manager->thread(), QThread::currentThread());
        manager->initialize(IpcManager::MQTT, brokerSettings(m_broker));
        QSignalSpy connected(manager, &IpcManager::connected);
        manager->connectToHost();
        QVERIFY(connected.wait(5000));
        QCOMPARE(connected.first().at(0).value<IpcManager::Backend>(), IpcManager::MQTT);
        manager->setDefaultSenderId(QStringLiteral("tstManager"));
        // Turns on the 404 answers that fallbackAnswer checks.
        manager->enableFallback({});
    }

    void messageIdsWrap()
    {
        // A fresh manager has its own id counter, so the first id is 1.
        IpcManager manager; // no back-end: publishes still draw ids
        VqIpcMessage message;
        message.setTopic(QStringLiteral("vq/t/event/a"));
        QCOMPARE(manager.publishVq(message), quint16(1));
        // Draws ids 2 to 65534.
        for (int i = 2; i < 65535; ++i)
            manager.publishVq(message);
        QCOMPARE(manager.publishVq(message), quint16(65535));
        // After 65535 the counter wraps to 0, then continues at 1; raw and Vq publishes share this
        // counter, so the next raw publish gets 1.
        QCOMPARE(manager.publishVq(message), quint16(0));
        QCOMPARE(manager.publishRaw(IpcMessage()), quint16(1));
    }

    void givenIdsAreKept()
    {
        IpcManager manager;
        VqIpcMessage message;
        // A given id is returned unchanged and does not advance the counter: the next automatic id
        // is still 1, the raw message keeps 7, and the following automatic one is 2.
        message.setId(42);
        QCOMPARE(manager.publishVq(message), quint16(42));
        QCOMPARE(manager.publishVq(VqIpcMessage()), quint16(1));
        IpcMessage raw;
        raw.setId(7);
        QCOMPARE(manager.publishRaw(raw), quint16(7));
        QCOMPARE(manager.publishRaw(IpcMessage()), quint16(2));
    }

    void stampsSenderAndId_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("expected");
        // An empty sender id is replaced by the default set in initTestCase; a non-empty one is
        // left alone.
        QTest::newRow("empty gets the default") << "" << "tstManager";
        QTest::newRow("own sender kept") << "other" << "other";
    }

    void stampsSenderAndId()
    {
        QFETCH(QString, sender);
        IpcManager *manager = IpcManager::Instance();
        auto peer = bustest::connectedPeer(m_broker.host(), m_broker.port());
        QVERIFY(peer);
        // Waiting for the acknowledgement first keeps the peer from missing the QoS 0 message,
        // which the broker would not keep for it.
        QVERIFY(bustest::subscribeAndWait(peer.get(), QStringLiteral("vq/mgr/event/stamp"), 0));
        QSignalSpy received(peer.get(), &MosquittoClient::received);
        QSignalSpy published(manager, &IpcManager::publishedVq);
        VqIpcMessage message;
        message.setTopic(QStringLiteral("vq/mgr/event/stamp"));
        message.setSenderId(sender);
        const quint16 id = manager->publishVq(message);
        QVERIFY(id != 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        // The payload is a JSON envelope carrying the senderId field.
        const QJsonObject envelope = QJsonDocument::fromJson(bustest::messageAt(received, 0).payload()).object();
        QTEST(envelope.value("senderId").toString(), "expected");
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 5000);
        // The publishedVq signal carries the message stamped with the same id publishVq returned.
        QCOMPARE(published.first().at(1).value<VqIpcMessage>().id(), id);
    }

    void rawPublishCarriesTheNewId()
    {
        IpcManager *manager = IpcManager::Instance();
        QSignalSpy published(manager, &IpcManager::publishedRaw);
        // A raw message with id 0 is given a newly drawn id.
        const quint16 id = manager->publishRaw(IpcMessage(0, QStringLiteral("vq/mgr/event/raw"), "x", 1, false, false));
        QVERIFY(id != 0);
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 5000);
        QCOMPARE(published.first().at(1).value<IpcMessage>().id(), id);
    }

    void fallbackAnswer_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("answered");
        // Only command topics nobody subscribed to with a handler get a 404; the wildcard
        // subscription covers wild/x/y, and state, event and response topics never get an answer.
        QTest::newRow("unhandled command") << "vq/fb/command/nobody" << true;
        QTest::newRow("handled command") << "vq/fb/command/handled" << false;
        QTest::newRow("handled by wildcard topic") << "vq/fb/command/wild/x/y" << false;
        QTest::newRow("state") << "vq/fb/state/nobody" << false;
        QTest::newRow("event") << "vq/fb/event/nobody" << false;
        QTest::newRow("response") << "vq/fb/response/nobody" << false;
    }

    void fallbackAnswer()
    {
        QFETCH(QString, topic);
        QFETCH(bool, answered);
        IpcManager *manager = IpcManager::Instance();
        QSignalSpy subscribed(manager, &IpcManager::subscribed);
        // This raw subscription makes the manager receive every message under vq/fb, yet that does
        // not count as handling a command.
        manager->subscribe(QStringLiteral("vq/fb/#"), 1);
        manager->subscribe(VqIpcTopic("fb", VqIpcTopic::Command, {"handled"}), true, 0);
        manager->subscribe(VqIpcTopic("fb", VqIpcTopic::Command, {"wild", "#"}), true, 0);
        // The test expects five acknowledgements from these three subscribe calls.
        QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 5, 5000);

        auto peer = bustest::connectedPeer(m_broker.host(), m_broker.port());
        QVERIFY(peer);
        // MQTT delivers at the lower of publish and subscription QoS, so subscribing at 2 is
        // needed to see the reply's QoS 2.
        QVERIFY(bustest::subscribeAndWait(peer.get(), QStringLiteral("vq/fb/response/#"), 2));
        QSignalSpy answers(peer.get(), &MosquittoClient::received);
        QSignalSpy receivedRaw(manager, &IpcManager::receivedRaw);

        // The payload is not JSON; an unhandled command is still answered.
        peer->publish(MqttMessage(0, topic, "no envelope", 1));
        // A marker command that is answered shows when the first one was handled.
        peer->publish(MqttMessage(0, QStringLiteral("vq/fb/command/marker"), "{}", 1));
        QTRY_VERIFY_WITH_TIMEOUT(receivedRaw.size() >= 2, 5000);
        const int expected = answered ? 2 : 1;
        // For the response row the peer also receives the published message itself, since it
        // listens on vq/fb/response/#, so one is subtracted.
        QTRY_COMPARE_WITH_TIMEOUT(answers.size() - (topic.startsWith("vq/fb/response") ? 1 : 0), expected, 5000);
        // A short wait catches any extra answer that arrives late.
        QTest::qWait(50);
        QVERIFY(answers.size() <= expected + 1);

        QList<MqttMessage> replies;
        for (int i = 0; i < answers.size(); ++i) {
            const MqttMessage m = bustest::messageAt(answers, i);
            // Drops the echo of the message published on a response topic.
            if (m.payload() != "no envelope")
                replies << m;
        }
        QCOMPARE(replies.size(), expected);
        QCOMPARE(replies.last().topic(), QStringLiteral("vq/fb/response/marker"));
        if (!answered)
            return;
        const MqttMessage reply = replies.first();
        // The reply goes to the response topic derived from the command topic.
        QCOMPARE(reply.topic(), VqIpcTopic::fromString(topic).toResponseString());
        QCOMPARE(reply.qos(), quint8(2));
        QVERIFY(!reply.retain());
        // replyToMessageId must be the id the manager saw on the incoming command.
        const quint16 commandId = receivedRaw.first().at(1).value<IpcMessage>().id();
        QVERIFY(commandId != 0);
        const QJsonObject envelope = QJsonDocument::fromJson(reply.payload()).object();
        QCOMPARE(envelope, (QJsonObject{{"vqMqttVersion", "1.0"},
                                        {"statusCode", 404},
                                        {"errorMessage", "Not found"},
                                        {"replyToMessageId", int(commandId)}}));
    }

    void resubscribesOnceWithLastQos()
    {
        IpcManager *manager = IpcManager::Instance();
        const VqIpcTopic topic("resub", VqIpcTopic::Event, {"a"});
        // The same topic is subscribed twice, last at QoS 1.
        manager->subscribe(topic, true, 0);
        manager->subscribe(topic, true, 1);
        MqttBackend *backend = bustest::mqttBackendOf(manager);
        QVERIFY(backend);
        // A short reconnect interval keeps the restart test quick.
        backend->client()->setAutoReconnectInterval(200);

        QSignalSpy disconnected(manager, &IpcManager::disconnected);
        QVERIFY(m_broker.restart());
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, 5000);
        // Spies created after the disconnect see only the resubscriptions.
        QSignalSpy subscribed(manager, &IpcManager::subscribed);
        QSignalSpy connected(manager, &IpcManager::connected);
        QVERIFY(connected.wait(5000));
        QTRY_VERIFY_WITH_TIMEOUT(subscribedTopics(subscribed).contains(topic.toString()), 5000);
        // Gives a duplicate resubscription time to show up.
        QTest::qWait(100);
        int seen = 0;
        for (const auto &args : std::as_const(subscribed)) {
            if (args.at(1).toString() == topic.toString()) {
                ++seen;
                QCOMPARE(args.at(2).value<quint8>(), quint8(1));
            }
        }
        // The topic is restored once, with the last QoS given.
        QCOMPARE(seen, 1);
    }

    void responseSubscriptionNeedsABackend()
    {
        vqtest::MosquittoFixture broker;
        QVERIFY(broker.start());
        IpcManager manager;
        const VqIpcTopic topic("early", VqIpcTopic::Command, {"c"});
        manager.subscribe(topic, true, 0);
        // The spy is attached after the early subscribe, so it only sees what happens once a
        // back-end exists.
        QSignalSpy subscribed(&manager, &IpcManager::subscribed);
        manager.initialize(IpcManager::MQTT, brokerSettings(broker));
        manager.connectToHost();
        QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 5000);
        QTest::qWait(100);
        // After connecting, only the topic itself is acknowledged.
        QCOMPARE(subscribedTopics(subscribed), QStringList{topic.toString()});
    }

    void connectionCheckFollowsTheWantedState()
    {
        vqtest::MosquittoFixture broker;
        QVERIFY(broker.start());
        IpcManager manager;
        // The connection check runs every 200 ms.
        manager.setReconnectCheckInterval(200);
        manager.initialize(IpcManager::MQTT, brokerSettings(broker));
        MqttBackend *backend = bustest::mqttBackendOf(&manager);
        QVERIFY(backend);
        // Without auto-reconnect, only the manager's check can reconnect.
        backend->client()->setAutoReconnect(false); // only the check brings it back
        QSignalSpy connected(&manager, &IpcManager::connected);
        QSignalSpy disconnected(&manager, &IpcManager::disconnected);
        manager.connectToHost();
        QVERIFY(connected.wait(5000));

        // Lost connection: retried on the next tick.
        QVERIFY(broker.restart());
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, 5000);
        // The second connected comes from the check after the broker restart.
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, 5000);

        // Not wanted: a back-end that connects by itself is disconnected again.
        manager.disconnectFromHost();
        // disconnectFromHost emits disconnected at once, without waiting for the event loop.
        QCOMPARE(disconnected.size(), 2);
        // Connecting the back-end directly is undone by the check, since the manager no longer
        // wants a connection.
        backend->connectToHost();
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 3, 5000);
        QVERIFY(!backend->isConnectedToHost());
    }

    void unsupportedBackend()
    {
        IpcManager manager;
        // The test fails if this critical message is not emitted.
        QTest::ignoreMessage(QtCriticalMsg, "Compiled without support for backend 2");
        manager.initialize(IpcManager::Backend(2), {});
        QVERIFY(manager.findChildren<IpcBackend *>().isEmpty());
        manager.connectToHost();
        // Without a back-end, publishes still draw ids from 1.
        QCOMPARE(manager.publishVq(VqIpcMessage()), quint16(1));
        QCOMPARE(manager.publishVq(VqIpcMessage()), quint16(2));
    }

    void rawUnsubscribe()
    {
        IpcManager *manager = IpcManager::Instance();
        QSignalSpy subscribed(manager, &IpcManager::subscribed);
        QSignalSpy unsubscribed(manager, &IpcManager::unsubscribed);
        manager->subscribe(QStringLiteral("vq/unsub/#"), 0);
        QVERIFY(subscribed.wait(5000));
        manager->unsubscribe(QStringLiteral("vq/unsub/#"));
        QVERIFY(unsubscribed.wait(5000));
        // The unsubscribed signal carries the topic as its second argument.
        QCOMPARE(unsubscribed.first().at(1).toString(), QStringLiteral("vq/unsub/#"));
    }
};

VQ_TEST_MAIN(TestIpcManager)
#include "tst_ipcmanager.moc"
