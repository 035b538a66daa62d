// Bus endpoints through the process-wide manager, set up from the
// configuration like a program does, against a real broker.

#include "pluginipc/ipccommon.h"
#include "pluginipc/ipcmanager.h"
#include "pluginipc/qmqttbackend.h"
#include "pluginipc/vqipcendpoint.h"

#include "config/config.h"

#include "busfixture.h"
#include "mosquittofixture.h"
#include "vqtest.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>

using namespace vq::pluginIpc;

// Lets TopicType be used as a QTest data column.
Q_DECLARE_METATYPE(VqIpcTopic::TopicType)

namespace {

// Payloads that are not a JSON object give an empty object, so comparisons fail instead of
// crashing.
QJsonObject envelopeOf(const MqttMessage &message)
{
    return QJsonDocument::fromJson(message.payload()).object();
}

// Lives in a worker thread and uses an endpoint there.
class Worker : public QObject
{
    Q_OBJECT
public:
    // Set by the receivedMsg lambda. The main thread reads these only after done.
    QThread *seenIn = nullptr;
    QJsonObject seenData;
    // The id publish returned. Zero would mean the publication was refused.
    quint16 publishedId = 0;

public slots:
    // The endpoint is created here, in the worker's thread, with the worker as parent. The
    // lambda's context is the worker, so it runs in that thread. It subscribes to its own event
    // topic and then publishes to it, so the single message loops back.
    void run()
    {
        auto *endpoint = new VqIpcEndpoint("ep", VqIpcTopic::Event, {"thread"}, this);
        connect(endpoint, &VqIpcEndpoint::receivedMsg, this, [this](const QJsonObject &data, quint16) {
            seenIn = QThread::currentThread();
            seenData = data;
            emit done();
        });
        endpoint->subscribe();
        publishedId = endpoint->publish(QJsonObject{{"from", "worker"}});
    }

signals:
    void done();
};

} // namespace

class TestVqIpcEndpoint : public QObject
{
    Q_OBJECT

private:
    vqtest::MosquittoFixture m_broker;

    // Each call makes a fresh raw client. It can be null when the connection fails, so callers
    // QVERIFY it.
    std::unique_ptr<MosquittoClient> peer() { return bustest::connectedPeer(m_broker.host(), m_broker.port()); }

private slots:
    // Beyond connecting, checks that the manager's backend points at the fixture's host and port,
    // and that the sender id equals the name given to Init. Also checks that the three IPC types
    // are registered under these meta-type names.
    void initTestCase()
    {
        QVERIFY(m_broker.start());
        Config *config = bustest::busConfig(QStringLiteral("tstEndpoint"), m_broker);
        QVERIFY(config);
        IpcCommon::Init(config, QStringLiteral("tstEndpoint"), {});

        MqttBackend *backend = bustest::mqttBackendOf(IpcManager::Instance());
        QVERIFY(backend);
        QCOMPARE(backend->client()->host().toString(), m_broker.host());
        QCOMPARE(backend->client()->port(), m_broker.port());
        QCOMPARE(IpcManager::Instance()->defaultSenderId(), QStringLiteral("tstEndpoint"));
        QTRY_VERIFY_WITH_TIMEOUT(backend->isConnectedToHost(), 5000);
        QVERIFY(QMetaType::fromName("vq::pluginIpc::IpcManager::Backend").isValid());
        QVERIFY(QMetaType::fromName("vq::pluginIpc::IpcMessage").isValid());
        QVERIFY(QMetaType::fromName("vq::pluginIpc::VqIpcMessage").isValid());
    }

    // Only State publications are retained, at QoS 1. Event, Command and Response all go out at
    // QoS 2, not retained.
    void publishFlagsPerTopicType_data()
    {
        QTest::addColumn<VqIpcTopic::TopicType>("type");
        QTest::addColumn<int>("qos");
        QTest::addColumn<bool>("retained");
        QTest::newRow("state") << VqIpcTopic::State << 1 << true;
        QTest::newRow("event") << VqIpcTopic::Event << 2 << false;
        QTest::newRow("command") << VqIpcTopic::Command << 2 << false;
        QTest::newRow("response") << VqIpcTopic::Response << 2 << false;
    }

    void publishFlagsPerTopicType()
    {
        QFETCH(VqIpcTopic::TopicType, type);
        QFETCH(bool, retained);
        // The data tag makes each row its own topic. For example, the "state" row publishes on
        // vq/ep/state/flags-state, so a retained message from one row cannot reach another.
        const QString part = QStringLiteral("flags-") + QTest::currentDataTag();
        VqIpcEndpoint endpoint("ep", type, {part}, nullptr);
        auto live = peer();
        QVERIFY(live);
        QVERIFY(bustest::subscribeAndWait(live.get(), endpoint.topic().toString(), 2));
        QSignalSpy liveReceived(live.get(), &MosquittoClient::received);

        // A non-zero id means the endpoint accepted the publication.
        const quint16 id = endpoint.publish(QJsonObject{{"n", 1}});
        QVERIFY(id != 0);
        QTRY_COMPARE_WITH_TIMEOUT(liveReceived.size(), 1, 5000);
        const MqttMessage delivery = bustest::messageAt(liveReceived, 0);
        QTEST(int(delivery.qos()), "qos");
        const QJsonObject envelope = envelopeOf(delivery);
        QCOMPARE(envelope.value("data").toObject(), (QJsonObject{{"n", 1}}));
        QCOMPARE(envelope.value("senderId").toString(), QStringLiteral("tstEndpoint"));

        // A late subscriber gets the message only when it was retained; the
        // marker behind it shows that nothing else is coming.
        auto late = peer();
        QVERIFY(late);
        // The spy exists before the subscription, so a retained copy delivered on subscribing is
        // caught.
        QSignalSpy lateReceived(late.get(), &MosquittoClient::received);
        QVERIFY(bustest::subscribeAndWait(late.get(), endpoint.topic().toString(), 2));
        QVERIFY(bustest::subscribeAndWait(late.get(), QStringLiteral("marker/") + part, 2));
        // Published by the live peer after both late subscriptions stand. The wait ends once the
        // newest message on the late client is this marker.
        live->publish(MqttMessage(0, QStringLiteral("marker/") + part, "m", 2));
        QTRY_VERIFY_WITH_TIMEOUT(!lateReceived.isEmpty()
                                     && bustest::messageAt(lateReceived, lateReceived.size() - 1).topic().startsWith("marker/"),
                                 5000);
        // With retention, the late client holds the retained copy plus the marker; otherwise only
        // the marker.
        QCOMPARE(lateReceived.size(), retained ? 2 : 1);
        if (retained) {
            QVERIFY(bustest::messageAt(lateReceived, 0).retain());
            // An empty retained payload makes the broker drop the retained message on that topic
            // (MQTT rule).
            live->publish(MqttMessage(0, endpoint.topic().toString(), QByteArray(), 1, true)); // clear it
        }
    }

    // Plain publication is refused on any wildcard topic; Any always renders with "#". Answers are
    // refused on wildcard topics and on every non-Command type.
    void refusedPublications_data()
    {
        QTest::addColumn<VqIpcTopic>("topic");
        QTest::addColumn<bool>("response");
        QTest::addColumn<QString>("warning");
        QTest::newRow("any topic") << VqIpcTopic("ep", VqIpcTopic::Any, {}) << false
                                   << "Cannot publish to topic with wildcards: vq/ep/#";
        QTest::newRow("command with #") << VqIpcTopic("ep", VqIpcTopic::Command, {"w", "#"}) << false
                                        << "Cannot publish to topic with wildcards: vq/ep/command/w/#";
        QTest::newRow("answer on +") << VqIpcTopic("ep", VqIpcTopic::Command, {"+"}) << true
                                     << "Cannot publish to topic with wildcards: vq/ep/command/+";
        QTest::newRow("answer on state") << VqIpcTopic("ep", VqIpcTopic::State, {"s"}) << true
                                         << "Sending response is only valid for command topic type";
        QTest::newRow("answer on event") << VqIpcTopic("ep", VqIpcTopic::Event, {"s"}) << true
                                         << "Sending response is only valid for command topic type";
    }

    void refusedPublications()
    {
        QFETCH(VqIpcTopic, topic);
        QFETCH(bool, response);
        QFETCH(QString, warning);
        VqIpcEndpoint endpoint(topic, nullptr);
        // The exact warning text becomes part of the expectation; a different or missing warning
        // fails the test.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        const quint16 id = response ? endpoint.publishResponse(1, 200, QJsonObject()) : endpoint.publish(QJsonObject());
        // Every refusal returns 0, the value callers check for failure.
        QCOMPARE(id, quint16(0));
    }

    // Plain text on a command topic gets one 400 answer, "Missing vq syntax", on the matching
    // response topic at QoS 2. receivedMsg is not emitted.
    void commandWithoutEnvelopeGets400()
    {
        VqIpcEndpoint endpoint("ep", VqIpcTopic::Command, {"raw"}, nullptr);
        endpoint.subscribe();
        auto client = peer();
        QVERIFY(client);
        QVERIFY(bustest::subscribeAndWait(client.get(), QStringLiteral("vq/ep/response/raw"), 2));
        QSignalSpy answers(client.get(), &MosquittoClient::received);
        QSignalSpy received(&endpoint, &VqIpcEndpoint::receivedMsg);
        client->publish(MqttMessage(0, QStringLiteral("vq/ep/command/raw"), "plain text", 2));
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 5000);
        const MqttMessage answer = bustest::messageAt(answers, 0);
        QCOMPARE(answer.topic(), QStringLiteral("vq/ep/response/raw"));
        QCOMPARE(answer.qos(), quint8(2));
        // Delivered through the QoS 0 subscription, the command had the id 0.
        QCOMPARE(envelopeOf(answer), (QJsonObject{{"vqMqttVersion", "1.0"},
                                                  {"senderId", "tstEndpoint"},
                                                  {"replyToMessageId", 0},
                                                  {"statusCode", 400},
                                                  {"errorMessage", "Missing vq syntax"}}));
        // Leaves time for a late second answer to show up.
        QTest::qWait(100);
        QCOMPARE(answers.size(), 1); // neither a second 400 nor a 404
        QCOMPARE(received.size(), 0);
    }

    // A concrete topic under a "#" command endpoint reaches the manager as one raw message. The
    // expected warning names the endpoint's own wildcard topic. Nothing reaches any response
    // topic.
    void wildcardCommandEndpointOnlyWarns()
    {
        VqIpcEndpoint endpoint("ep", VqIpcTopic::Command, {"wild", "#"}, nullptr);
        endpoint.subscribe();
        auto client = peer();
        QVERIFY(client);
        QVERIFY(bustest::subscribeAndWait(client.get(), QStringLiteral("vq/ep/response/#"), 2));
        QSignalSpy answers(client.get(), &MosquittoClient::received);
        QSignalSpy raw(IpcManager::Instance(), &IpcManager::receivedRaw);
        QTest::ignoreMessage(QtWarningMsg, "Cannot publish to topic with wildcards: vq/ep/command/wild/#");
        client->publish(MqttMessage(0, QStringLiteral("vq/ep/command/wild/x"), "plain", 2));
        QTRY_COMPARE_WITH_TIMEOUT(raw.size(), 1, 5000);
        QTest::qWait(100);
        QCOMPARE(answers.size(), 0);
    }

    // All three endpoints share one topic, but only subscribed ones get traffic. The handler
    // answers the command with 200, echoes "q" under "echo" and sends "fine" as the message.
    void commandAndAnswer()
    {
        VqIpcEndpoint requester("ep", VqIpcTopic::Command, {"job"}, nullptr);
        VqIpcEndpoint handler("ep", VqIpcTopic::Command, {"job"}, nullptr);
        VqIpcEndpoint bystander("ep", VqIpcTopic::Command, {"job"}, nullptr); // never subscribes
        requester.subscribe();
        handler.subscribe();
        connect(&handler, &VqIpcEndpoint::receivedMsg, &handler, [&](const QJsonObject &data, quint16 id) {
            handler.publishResponse(id, 200, QJsonObject{{"echo", data.value("q")}}, QStringLiteral("fine"));
        });
        QSignalSpy responses(&requester, &VqIpcEndpoint::receivedResponse);
        QSignalSpy requesterMsgs(&requester, &VqIpcEndpoint::receivedMsg);
        QSignalSpy requesterObjs(&requester, &VqIpcEndpoint::receivedMsgObj);
        // The bystander never subscribed, so it must see nothing, even on a topic that carries
        // traffic.
        QSignalSpy bystanderObjs(&bystander, &VqIpcEndpoint::receivedMsgObj);

        QVERIFY(requester.publish(QJsonObject{{"q", "hello"}}) != 0);
        QTRY_COMPARE_WITH_TIMEOUT(responses.size(), 1, 5000);
        QCOMPARE(responses.first().at(0).value<quint16>(), quint16(0));
        QCOMPARE(responses.first().at(1).toInt(), 200);
        QCOMPARE(responses.first().at(2).toJsonObject(), (QJsonObject{{"echo", "hello"}}));
        QCOMPARE(responses.first().at(3).toString(), QStringLiteral("fine"));
        // The command itself reached the requester's receivedMsg (it subscribes
        // its own topic); the answer never does. receivedMsgObj follows both.
        QCOMPARE(requesterMsgs.size(), 1);
        QCOMPARE(requesterObjs.size(), 2);
        // Index 1 is the answer: the command arrived first and its answer second.
        QCOMPARE(requesterObjs.at(1).at(0).value<VqIpcMessage>().getStatusCode(), 200);
        QCOMPARE(bystanderObjs.size(), 0);
    }

    // The answer is built by hand without a reply-to id. The endpoint then reports 65535 as the
    // first receivedResponse argument.
    void answerWithoutReplyToId()
    {
        VqIpcEndpoint endpoint("ep", VqIpcTopic::Command, {"noreply"}, nullptr);
        endpoint.subscribe();
        QSignalSpy responses(&endpoint, &VqIpcEndpoint::receivedResponse);
        VqIpcMessage answer;
        answer.setTopic(QStringLiteral("vq/ep/response/noreply"));
        answer.setStatusCode(500);
        // Goes through the manager directly, bypassing publishResponse, which needs a command
        // topic and an id.
        IpcManager::Instance()->publishVq(answer);
        QTRY_COMPARE_WITH_TIMEOUT(responses.size(), 1, 5000);
        QCOMPARE(responses.first().at(0).value<quint16>(), quint16(65535));
        QCOMPARE(responses.first().at(1).toInt(), 500);
    }

    // Two subscriptions give two deliveries of one publication. The extra 50 ms shows no third
    // arrives.
    void subscribingTwiceDeliversTwice()
    {
        VqIpcEndpoint endpoint("ep", VqIpcTopic::Event, {"twice"}, nullptr);
        endpoint.subscribe();
        endpoint.subscribe();
        QSignalSpy received(&endpoint, &VqIpcEndpoint::receivedMsg);
        endpoint.publish(QJsonObject{{"x", 1}});
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 5000);
        QTest::qWait(50);
        QCOMPARE(received.size(), 2);
    }

    // The worker is moved before the thread starts and run is queued, so run executes in the
    // worker thread. done.wait runs the event loop meanwhile. The thread is stopped and joined
    // before the locals go out of scope.
    void endpointInAnotherThread()
    {
        QThread thread;
        Worker worker;
        worker.moveToThread(&thread);
        thread.start();
        QSignalSpy done(&worker, &Worker::done);
        QMetaObject::invokeMethod(&worker, &Worker::run, Qt::QueuedConnection);
        QVERIFY(done.wait(5000));
        QCOMPARE(worker.seenIn, &thread);
        QCOMPARE(worker.seenData, (QJsonObject{{"from", "worker"}}));
        QVERIFY(worker.publishedId != 0);
        thread.quit();
        thread.wait();
    }

    void queuedWhileBrokerIsAwayAfterRestart()
    {
        // The endpoint publishes on its own subscribed topic while the broker is
        // away; it can only see those messages when its subscription stands
        // again before the queue goes out.
        VqIpcEndpoint endpoint("ep", VqIpcTopic::Event, {"queued"}, nullptr);
        endpoint.subscribe();
        QSignalSpy received(&endpoint, &VqIpcEndpoint::receivedMsg);
        QElapsedTimer clock;
        clock.start();
        qint64 lostAt = -1;
        qint64 backAt = -1;
        // The connections use this local object as their context. They are dropped when it is
        // destroyed at the end of the test, so later reconnects cannot write to the dead clock and
        // counters.
        QObject guard;
        connect(IpcManager::Instance(), &IpcManager::disconnected, &guard, [&] { lostAt = clock.elapsed(); });
        connect(IpcManager::Instance(), &IpcManager::connected, &guard, [&] { backAt = clock.elapsed(); });

        QVERIFY(m_broker.stop());
        // Publishing must wait until the manager has seen the loss; otherwise the messages could
        // still go out over the old connection.
        QTRY_VERIFY_WITH_TIMEOUT(lostAt >= 0, 5000);
        for (int i = 0; i < 3; ++i)
            QVERIFY(endpoint.publish(QJsonObject{{"n", i}}) != 0);
        QVERIFY(m_broker.start());

        // Reconnection by the client's own 10 s interval (plus the handshake).
        QTRY_VERIFY_WITH_TIMEOUT(backAt >= 0, 13000);
        // At most 11 s between loss and reconnection: one 10 s interval plus handshake time.
        QVERIFY2(backAt - lostAt <= 11000, qPrintable(QString::number(backAt - lostAt)));
        // All three queued messages arrive after the reconnect, in publishing order 0, 1, 2.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 3, 5000);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(received.at(i).at(0).toJsonObject().value("n").toInt(), i);
    }
};

VQ_TEST_MAIN(TestVqIpcEndpoint)
#include "tst_vqipcendpoint.moc"
