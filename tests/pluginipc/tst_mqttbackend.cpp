// The MQTT back-end against a real broker: the envelope on the wire in both
// directions, raw payloads, the queue of publications made while disconnected
// and the settings.

#include "pluginipc/qmqttbackend.h"

#include "busfixture.h"
#include "mosquittofixture.h"
#include "vqtest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

using namespace vq::pluginIpc;

class TestMqttBackend : public QObject
{
    Q_OBJECT

private:
    // The shared broker is started in initTestCase. Peers made with the bus helpers subscribe to
    // it to watch what the back-end sends.
    vqtest::MosquittoFixture m_broker;

    // Builds the settings map in the form initialize reads: the host as text and the port as an
    // int.
    QVariantMap brokerSettings() const
    {
        return {{"host", m_broker.host()}, {"port", int(m_broker.port())}};
    }

    // initialize must run before connectToHost, since it creates the client, as settingsTable
    // shows. Returns null when no connected signal arrives within 5 s, which callers check.
    std::unique_ptr<MqttBackend> connectedBackend()
    {
        auto backend = std::make_unique<MqttBackend>(nullptr);
        backend->initialize(brokerSettings());
        QSignalSpy connected(backend.get(), &IpcBackend::connected);
        backend->connectToHost();
        if (!connected.wait(5000))
            return nullptr;
        return backend;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_broker.start());
    }

    void outgoingEnvelope_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<int>("replyTo");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QByteArray>("payload");

        // The default message serializes to the version marker alone. The empty sender, error and
        // data and the -1 ids are all left out.
        QTest::newRow("defaults: only the marker") << "" << -1 << -1 << "" << QJsonObject()
                                                   << QByteArray(R"({"vqMqttVersion":"1.0"})");
        // Keys come out sorted and without whitespace, inside data too, so the payload can be
        // compared byte for byte.
        QTest::newRow("every key, sorted")
            << "fenkBroker" << 5 << 200 << "oops" << QJsonObject{{"b", 1}, {"a", "x"}}
            << QByteArray(R"({"data":{"a":"x","b":1},"errorMessage":"oops","replyToMessageId":5,)"
                          R"("senderId":"fenkBroker","statusCode":200,"vqMqttVersion":"1.0"})");
        // Only -1 means unset, so ids of 0 are written out.
        QTest::newRow("zero ids are written") << "" << 0 << 0 << "" << QJsonObject()
                                              << QByteArray(R"({"replyToMessageId":0,"statusCode":0,"vqMqttVersion":"1.0"})");
        // The expected bytes are the UTF-8 encoding of the same characters, for both the sender
        // and the data value.
        QTest::newRow("non-ASCII as UTF-8") << "s\u00e9" << -1 << -1 << "" << QJsonObject{{"k", "\u20ac"}}
                                            << QByteArray("{\"data\":{\"k\":\"\xe2\x82\xac\"},\"senderId\":\"s\xc3\xa9\","
                                                          "\"vqMqttVersion\":\"1.0\"}");
    }

    void outgoingEnvelope()
    {
        QFETCH(QString, sender);
        QFETCH(int, replyTo);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QJsonObject, data);
        QFETCH(QByteArray, payload);

        auto backend = connectedBackend();
        auto peer = bustest::connectedPeer(m_broker.host(), m_broker.port());
        QVERIFY(backend && peer);
        // Each row gets its own topic from the data tag, so a late delivery from one row cannot be
        // counted in another.
        const QString topic = QStringLiteral("bt/out/") + QTest::currentDataTag();
        QVERIFY(bustest::subscribeAndWait(peer.get(), topic, 2));
        QSignalSpy received(peer.get(), &MosquittoClient::received);
        QSignalSpy published(backend.get(), &IpcBackend::publishedVq);

        VqIpcMessage message;
        message.setId(9);
        message.setTopic(topic);
        message.setSenderId(sender);
        message.setReplyToMessageId(replyTo);
        message.setStatusCode(status);
        message.setErrorMessage(error);
        message.setData(data);
        // QoS 1 here is checked again on the peer's delivery below.
        message.setQos(IpcMessage::QoS1);
        backend->publishVq(message);

        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        const MqttMessage delivery = bustest::messageAt(received, 0);
        QCOMPARE(delivery.payload(), payload);
        QCOMPARE(delivery.qos(), quint8(1));

        // The confirmation comes back as the enveloped message it was.
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 5000);
        // publishedVq gives back the enveloped message with its own id 9 and its fields, plus a
        // non-zero packet id as the second argument.
        const auto confirmed = published.first().at(0).value<VqIpcMessage>();
        QCOMPARE(confirmed.id(), quint16(9));
        QCOMPARE(confirmed.getSenderId(), sender);
        QCOMPARE(confirmed.getStatusCode(), status);
        QVERIFY(published.first().at(1).value<quint16>() != 0);
    }

    void incomingEnvelope_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("enveloped");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<int>("replyTo");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QJsonObject>("data");

        const QJsonObject none;
        // Rows with enveloped set to true must arrive on receivedVq with the listed fields. The
        // others must arrive on receivedRaw with their bytes unchanged.
        QTest::newRow("marker only") << QByteArray(R"({"vqMqttVersion":"1.0"})") << true << "1.0" << "" << -1 << -1
                                     << "" << none;
        QTest::newRow("all keys") << QByteArray(R"({"vqMqttVersion":"1.0","senderId":"a","replyToMessageId":7,)"
                                                R"("statusCode":404,"errorMessage":"Not found","data":{"x":[1]}})")
                                  << true << "1.0" << "a" << 7 << 404 << "Not found"
                                  << QJsonObject{{"x", QJsonArray{1}}};
        // The marker key alone decides the envelope. A numeric version still counts, but it reads
        // as an empty version string.
        QTest::newRow("version as number") << QByteArray(R"({"vqMqttVersion":2})") << true << "" << "" << -1 << -1
                                           << "" << none;
        // These rows show that a present statusCode that is not a whole number within 32 bits
        // reads as 0, while an absent one stays -1.
        QTest::newRow("status fraction") << QByteArray(R"({"vqMqttVersion":"1.0","statusCode":1.5})") << true
                                         << "1.0" << "" << -1 << 0 << "" << none;
        QTest::newRow("status as string") << QByteArray(R"({"vqMqttVersion":"1.0","statusCode":"200"})") << true
                                          << "1.0" << "" << -1 << 0 << "" << none;
        QTest::newRow("status beyond 32 bits") << QByteArray(R"({"vqMqttVersion":"1.0","statusCode":3000000000})")
                                               << true << "1.0" << "" << -1 << 0 << "" << none;
        // A negative reply-to is kept as given, and a null one reads as 0.
        QTest::newRow("negative reply-to") << QByteArray(R"({"vqMqttVersion":"1.0","replyToMessageId":-2})") << true
                                           << "1.0" << "" << -2 << -1 << "" << none;
        QTest::newRow("reply-to null") << QByteArray(R"({"vqMqttVersion":"1.0","replyToMessageId":null})") << true
                                       << "1.0" << "" << 0 << -1 << "" << none;
        // An error or data of the wrong type is dropped to empty; the message is still delivered
        // as enveloped.
        QTest::newRow("error not a string") << QByteArray(R"({"vqMqttVersion":"1.0","errorMessage":5})") << true
                                            << "1.0" << "" << -1 << -1 << "" << none;
        QTest::newRow("data not an object") << QByteArray(R"({"vqMqttVersion":"1.0","data":[1,2]})") << true
                                            << "1.0" << "" << -1 << -1 << "" << none;
        QTest::newRow("unknown keys ignored") << QByteArray(R"({"vqMqttVersion":"1.0","extra":true})") << true
                                              << "1.0" << "" << -1 << -1 << "" << none;
        // Anything but a JSON object with the marker key goes raw. That includes an array holding
        // such an object, non-JSON bytes and an empty payload.
        QTest::newRow("array is raw") << QByteArray(R"([{"vqMqttVersion":"1.0"}])") << false << "" << "" << 0 << 0
                                      << "" << none;
        QTest::newRow("object without marker is raw") << QByteArray(R"({"senderId":"x"})") << false << "" << ""
                                                      << 0 << 0 << "" << none;
        QTest::newRow("not JSON is raw") << QByteArray("vqMqttVersion \x01\xff") << false << "" << "" << 0 << 0
                                         << "" << none;
        QTest::newRow("empty payload is raw") << QByteArray() << false << "" << "" << 0 << 0 << "" << none;
    }

    void incomingEnvelope()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, enveloped);

        auto backend = connectedBackend();
        auto peer = bustest::connectedPeer(m_broker.host(), m_broker.port());
        QVERIFY(backend && peer);
        const QString topic = QStringLiteral("bt/in/") + QTest::currentDataTag();
        QSignalSpy subscribed(backend.get(), &IpcBackend::subscribed);
        backend->subscribe(topic, 1);
        QVERIFY(subscribed.wait(5000));
        QCOMPARE(subscribed.first().at(0).toString(), topic);
        QSignalSpy vq(backend.get(), &IpcBackend::receivedVq);
        QSignalSpy raw(backend.get(), &IpcBackend::receivedRaw);

        peer->publish(MqttMessage(0, topic, payload, 1, false));
        // The two signals are counted together, so the wait ends whichever path the message takes;
        // exactly one of them must fire.
        QTRY_COMPARE_WITH_TIMEOUT(vq.size() + raw.size(), 1, 5000);
        QCOMPARE(vq.size(), enveloped ? 1 : 0);
        if (!enveloped) {
            const auto message = raw.first().at(0).value<IpcMessage>();
            QCOMPARE(message.rawPayload(), payload);
            QCOMPARE(message.topic(), topic);
            QCOMPARE(message.qos(), quint8(1));
            // Raw deliveries also carry the packet id of the QoS 1 delivery.
            QVERIFY(message.id() != 0);
            return;
        }
        const auto message = vq.first().at(0).value<VqIpcMessage>();
        QCOMPARE(message.topic(), topic);
        QCOMPARE(message.qos(), quint8(1));
        QVERIFY(message.id() != 0); // the packet id of a QoS 1 delivery
        // An enveloped message carries its content in the fields, not in rawPayload.
        QVERIFY(message.rawPayload().isEmpty());
        QTEST(message.getVqProtocolVersion(), "version");
        QTEST(message.getSenderId(), "sender");
        QTEST(message.getReplyToMessageId(), "replyTo");
        QTEST(message.getStatusCode(), "status");
        QTEST(message.getErrorMessage(), "error");
        QTEST(message.getData(), "data");
    }

    void rawPublishUntouched()
    {
        auto backend = connectedBackend();
        auto peer = bustest::connectedPeer(m_broker.host(), m_broker.port());
        QVERIFY(backend && peer);
        QVERIFY(bustest::subscribeAndWait(peer.get(), QStringLiteral("bt/raw"), 2));
        QSignalSpy received(peer.get(), &MosquittoClient::received);
        QSignalSpy published(backend.get(), &IpcBackend::publishedRaw);
        // The bytes start like JSON but contain a zero and a non-ASCII byte. publishRaw must send
        // them exactly as they are, with no envelope.
        const QByteArray bytes("{\"vq\":1}\x00\xfe", 10);
        // Retain is false and dup is true. QoS 2 reaches the peer unchanged, since the peer
        // subscribed at 2.
        backend->publishRaw(IpcMessage(3, QStringLiteral("bt/raw"), bytes, 2, false, true));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        QCOMPARE(bustest::messageAt(received, 0).payload(), bytes);
        QCOMPARE(bustest::messageAt(received, 0).qos(), quint8(2));
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 5000);
        QCOMPARE(published.first().at(0).value<IpcMessage>().rawPayload(), bytes);
    }

    void envelopeRoundTripOfDefaults()
    {
        auto backend = connectedBackend();
        QVERIFY(backend);
        QSignalSpy subscribed(backend.get(), &IpcBackend::subscribed);
        backend->subscribe(QStringLiteral("bt/loop"), 0);
        QVERIFY(subscribed.wait(5000));
        QSignalSpy vq(backend.get(), &IpcBackend::receivedVq);
        VqIpcMessage message;
        message.setTopic(QStringLiteral("bt/loop"));
        backend->publishVq(message);
        QTRY_COMPARE_WITH_TIMEOUT(vq.size(), 1, 5000);
        const auto back = vq.first().at(0).value<VqIpcMessage>();
        // The omitted keys come back as -1 and empty, so the defaults survive a round trip through
        // the wire format.
        QCOMPARE(back.getReplyToMessageId(), -1);
        QCOMPARE(back.getStatusCode(), -1);
        QVERIFY(back.getSenderId().isEmpty());
        QVERIFY(back.getErrorMessage().isEmpty());
        QVERIFY(back.getData().isEmpty());
        QCOMPARE(back.id(), quint16(0)); // delivered at the subscription's QoS 0
    }

    void queuedWhileDisconnectedGoOutInOrder()
    {
        auto peer = bustest::connectedPeer(m_broker.host(), m_broker.port());
        QVERIFY(peer);
        QVERIFY(bustest::subscribeAndWait(peer.get(), QStringLiteral("bt/queue/#"), 2));
        QSignalSpy received(peer.get(), &MosquittoClient::received);

        // The back-end is initialized but never connected, so its publications are held until
        // connectToHost.
        MqttBackend backend(nullptr);
        backend.initialize(brokerSettings());
        const QList<quint16> ids{11, 0, 13};
        for (int i = 0; i < ids.size(); ++i) {
            VqIpcMessage message;
            message.setId(ids.at(i));
            message.setTopic(QStringLiteral("bt/queue/%1").arg(i));
            // While disconnected, publishVq returns the message's own id, 0 included.
            QCOMPARE(backend.publishVq(message), ids.at(i));
        }
        QTest::qWait(100);
        // Nothing reaches the broker before the connection.
        QCOMPARE(received.size(), 0);
        backend.connectToHost();
        // After connecting, all three go out in the order they were published.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 3, 5000);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(bustest::messageAt(received, i).topic(), QStringLiteral("bt/queue/%1").arg(i));
    }

    void queueIsBounded()
    {
        auto peer = bustest::connectedPeer(m_broker.host(), m_broker.port());
        QVERIFY(peer);
        QVERIFY(bustest::subscribeAndWait(peer.get(), QStringLiteral("bt/bound"), 0));
        QSignalSpy received(peer.get(), &MosquittoClient::received);

        MqttBackend backend(nullptr);
        backend.initialize(brokerSettings());
        // The warning fires once, for the single message beyond the limit.
        QTest::ignoreMessage(QtWarningMsg,
                             "Queue of unsent messages is full (10000), dropping the oldest one for topic \"bt/bound\"");
        // The <= makes the loop push one more than the limit. With the limit of 10000 named in the
        // warning, that is 10001 messages with payloads 0 to 10000.
        for (int i = 0; i <= MqttBackend::cMaxQueuedMessages; ++i)
            backend.publishRaw(IpcMessage(0, QStringLiteral("bt/bound"), QByteArray::number(i), 0, false, false));
        backend.connectToHost();
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), MqttBackend::cMaxQueuedMessages, 20000);
        // The oldest message, "0", was dropped, so the peer sees payloads 1 through the limit, in
        // order.
        QCOMPARE(bustest::messageAt(received, 0).payload(), QByteArray("1"));
        QCOMPARE(bustest::messageAt(received, received.size() - 1).payload(),
                 QByteArray::number(MqttBackend::cMaxQueuedMessages));
    }

    void settingsTable_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("defaults") << QVariantMap() << "127.0.0.1" << 1883;
        QTest::newRow("IPv6 literal") << QVariantMap{{"host", "::1"}, {"port", 1884}} << "::1" << 1884;
        // A numeric string is accepted for the port, while a non-numeric one gives 0.
        QTest::newRow("port as text") << QVariantMap{{"port", "2000"}} << "127.0.0.1" << 2000;
        QTest::newRow("port not a number") << QVariantMap{{"port", "abc"}} << "127.0.0.1" << 0;
        // Ports beyond 16 bits wrap around: 70000 % 65536 = 4464.
        QTest::newRow("port above 16 bits") << QVariantMap{{"port", 70000}} << "127.0.0.1" << 70000 % 65536;
    }

    void settingsTable()
    {
        QFETCH(QVariantMap, settings);
        MqttBackend backend(nullptr);
        // client() exists only after initialize.
        QVERIFY(!backend.client());
        backend.initialize(settings);
        QVERIFY(backend.client());
        QTEST(backend.client()->host().toString(), "host");
        QTEST(int(backend.client()->port()), "port");
        QCOMPARE(backend.client()->autoReconnectInterval(), 10000);
        // initialize alone does not connect.
        QVERIFY(!backend.isConnectedToHost());
    }

    void hostThatIsNoAddressLiteral()
    {
        MqttBackend backend(nullptr);
        QTest::ignoreMessage(QtCriticalMsg,
                             "MQTT host \"localhost\" is not an IP address; the bus will not connect");
        // The host must be an IP literal. A name is not resolved; a critical message is logged and
        // the back-end never connects.
        backend.initialize({{"host", "localhost"}, {"port", int(m_broker.port())}});
        QSignalSpy connected(&backend, &IpcBackend::connected);
        backend.connectToHost();
        VqIpcMessage message;
        message.setTopic(QStringLiteral("bt/never"));
        message.setId(4);
        // publishVq still returns the id 4, as it does while disconnected, and after 300 ms no
        // connected signal has come.
        QCOMPARE(backend.publishVq(message), quint16(4));
        QTest::qWait(300);
        QCOMPARE(connected.size(), 0);
        QVERIFY(!backend.isConnectedToHost());
    }

    void connectWhileConnectingStartsNoSecondAttempt()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        MqttBackend backend(nullptr);
        backend.initialize({{"host", "127.0.0.1"}, {"port", int(silent.serverPort())}});
        backend.connectToHost();
        QVERIFY(silent.waitForNewConnection(5000));
        std::unique_ptr<QTcpSocket> first(silent.nextPendingConnection());
        QCOMPARE(backend.client()->connectionState(), MosquittoClient::StateConnecting);
        // A second connectToHost on the back-end must not open another TCP connection while the
        // first attempt is still pending.
        backend.connectToHost();
        QTest::qWait(300);
        QVERIFY(!silent.hasPendingConnections());
    }

    void metaObjectIsTheInterfaces()
    {
        MqttBackend backend(nullptr);
        // The dynamic meta-object reports the interface's class name, not the back-end's own.
        QCOMPARE(backend.metaObject()->className(), "vq::pluginIpc::IpcBackend");
    }
};

VQ_TEST_MAIN(TestMqttBackend)
#include "tst_mqttbackend.moc"
