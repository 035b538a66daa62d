// The MQTT client over libmosquitto against a real broker.

#include "pluginipc/mosquittoclient.h"

#include "busfixture.h"
#include "mosquittofixture.h"
#include "vqtest.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

using vq::pluginIpc::MosquittoClient;
using vq::pluginIpc::MqttMessage;

class TestMosquittoClient : public QObject
{
    Q_OBJECT

private:
    // One broker is shared by every test in the class and started once in initTestCase. The tests
    // that stop a broker create their own, so this one stays up.
    vqtest::MosquittoFixture m_broker;

    // Binds the shared helper to this broker's address. Callers check the result for null before
    // using it.
    std::unique_ptr<MosquittoClient> connectedClient()
    {
        return bustest::connectedPeer(m_broker.host(), m_broker.port());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_broker.start());
    }

    void connectAndDisconnect()
    {
        MosquittoClient client(QHostAddress(m_broker.host()), m_broker.port());
        QCOMPARE(client.connectionState(), MosquittoClient::StateDisconnected);
        QSignalSpy connected(&client, &MosquittoClient::connected);
        QSignalSpy disconnected(&client, &MosquittoClient::disconnected);
        client.connectToHost();
        // connectToHost switches to StateConnecting before it returns; connected only arrives
        // later, from the event loop.
        QCOMPARE(client.connectionState(), MosquittoClient::StateConnecting);
        QVERIFY(connected.wait(5000));
        QVERIFY(client.isConnectedToHost());
        client.disconnectFromHost();
        // disconnected is emitted within disconnectFromHost itself, since the count is checked
        // without waiting.
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(client.connectionState(), MosquittoClient::StateDisconnected);
        // Asked for: no reconnection follows.
        QTest::qWait(300);
        QCOMPARE(connected.size(), 1);
    }

    void publishAndReceive_data()
    {
        QTest::addColumn<int>("qos");
        QTest::addColumn<bool>("retain");
        QTest::newRow("qos0") << 0 << false;
        QTest::newRow("qos1") << 1 << false;
        QTest::newRow("qos2") << 2 << false;
        QTest::newRow("qos1 retained") << 1 << true;
    }

    void publishAndReceive()
    {
        QFETCH(int, qos);
        QFETCH(bool, retain);
        auto sender = connectedClient();
        auto receiver = connectedClient();
        QVERIFY(sender && receiver);
        const QString topic = QStringLiteral("test/pub/%1").arg(QTest::currentDataTag());
        QVERIFY(bustest::subscribeAndWait(receiver.get(), topic, 2));

        QSignalSpy received(receiver.get(), &MosquittoClient::received);
        QSignalSpy published(sender.get(), &MosquittoClient::published);
        // The explicit length 10 keeps the embedded zero bytes, so the payload must pass through
        // as binary.
        const QByteArray payload("\x00\x01 bytes \xff", 10);
        const MqttMessage message(77, topic, payload, quint8(qos), retain);
        // publish returns a non-zero packet id on success; 0 is what the refused publications
        // further down return.
        const quint16 packetId = sender->publish(message);
        QVERIFY(packetId != 0);

        // This also accepts a confirmation emitted before wait starts. In that case wait times
        // out, but the spy already holds the one entry.
        QVERIFY(published.wait(5000) || published.size() == 1);
        QCOMPARE(published.size(), 1);
        // The confirmation carries the caller's message with its own id 77. The packet id returned
        // by publish comes as the second argument.
        const auto confirmed = published.first().at(0).value<MqttMessage>();
        QCOMPARE(confirmed.id(), quint16(77));
        QCOMPARE(confirmed.payload(), payload);
        QCOMPARE(published.first().at(1).value<quint16>(), packetId);

        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        const auto delivery = received.first().at(0).value<MqttMessage>();
        QCOMPARE(delivery.topic(), topic);
        QCOMPARE(delivery.payload(), payload);
        QCOMPARE(int(delivery.qos()), qos);
        // A QoS 0 delivery has no packet id.
        QCOMPARE(delivery.id() == 0, qos == 0);
        // Live deliveries never carry the retain flag; a late subscriber sees it.
        QCOMPARE(delivery.retain(), false);
        if (retain) {
            // A fresh subscriber that arrives after the publication gets the stored retained
            // message with retain set.
            auto late = connectedClient();
            QVERIFY(late);
            QSignalSpy lateReceived(late.get(), &MosquittoClient::received);
            late->subscribe(topic, 2);
            QTRY_COMPARE_WITH_TIMEOUT(lateReceived.size(), 1, 5000);
            QVERIFY(lateReceived.first().at(0).value<MqttMessage>().retain());
            sender->publish(MqttMessage(0, topic, QByteArray(), 1, true)); // clear it
            // Waiting for the second confirmation makes sure the broker has taken the clearing
            // publication before the test ends. Otherwise the shared broker would keep handing the
            // retained message to later subscribers of this topic.
            QTRY_COMPARE_WITH_TIMEOUT(published.size(), 2, 5000);
        }
    }

    void answerFromInsideReceivedSlot()
    {
        // A slot that publishes while the client is handling a delivery.
        auto requester = connectedClient();
        auto responder = connectedClient();
        QVERIFY(requester && responder);
        QVERIFY(bustest::subscribeAndWait(responder.get(), QStringLiteral("test/ping"), 0));
        QVERIFY(bustest::subscribeAndWait(requester.get(), QStringLiteral("test/pong"), 0));
        // The lambda publishes from inside the received handler. The test requires this re-entrant
        // publish to work and every ping to be answered.
        connect(responder.get(), &MosquittoClient::received, responder.get(), [&](const MqttMessage &m) {
            responder->publish(MqttMessage(0, QStringLiteral("test/pong"), m.payload(), 2));
        });
        QSignalSpy pong(requester.get(), &MosquittoClient::received);
        // Twenty QoS 2 pings are sent back to back. The loop below also requires the pongs to
        // arrive in sending order.
        for (int i = 0; i < 20; ++i)
            requester->publish(MqttMessage(0, QStringLiteral("test/ping"), QByteArray::number(i), 2));
        QTRY_COMPARE_WITH_TIMEOUT(pong.size(), 20, 5000);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(pong.at(i).at(0).value<MqttMessage>().payload(), QByteArray::number(i));
    }

    void subscribeAndUnsubscribe()
    {
        auto client = connectedClient();
        auto sender = connectedClient();
        QVERIFY(client && sender);
        QSignalSpy subscribed(client.get(), &MosquittoClient::subscribed);
        QSignalSpy unsubscribed(client.get(), &MosquittoClient::unsubscribed);
        QSignalSpy received(client.get(), &MosquittoClient::received);
        // "#" matches any number of levels, so this filter covers test/sub/a/b below.
        client->subscribe(QStringLiteral("test/sub/#"), 1);
        QVERIFY(subscribed.wait(5000));
        // subscribed carries the filter and the granted QoS as its two arguments.
        QCOMPARE(subscribed.first().at(0).toString(), QStringLiteral("test/sub/#"));
        QCOMPARE(subscribed.first().at(1).value<quint8>(), quint8(1));
        sender->publish(MqttMessage(0, QStringLiteral("test/sub/a/b"), "1", 1));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);

        client->unsubscribe(QStringLiteral("test/sub/#"));
        QVERIFY(unsubscribed.wait(5000));
        QCOMPARE(unsubscribed.first().at(0).toString(), QStringLiteral("test/sub/#"));
        // A message after the unsubscription no longer arrives; a marker on
        // another subscription shows that the broker has handled it.
        QVERIFY(bustest::subscribeAndWait(client.get(), QStringLiteral("test/marker"), 1));
        sender->publish(MqttMessage(0, QStringLiteral("test/sub/a/b"), "2", 1));
        sender->publish(MqttMessage(0, QStringLiteral("test/marker"), "m", 1));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 5000);
        // Two receptions in total, the second being the marker, mean the "2" publication was not
        // delivered.
        QCOMPARE(received.last().at(0).value<MqttMessage>().topic(), QStringLiteral("test/marker"));
    }

    void refusedWhileDisconnected()
    {
        MosquittoClient client(QHostAddress(m_broker.host()), m_broker.port());
        // Without a connection, both publish and subscribe return 0.
        QCOMPARE(client.publish(MqttMessage(0, QStringLiteral("x"), "y", 1)), quint16(0));
        QCOMPARE(client.subscribe(QStringLiteral("x"), 0), quint16(0));
    }

    void invalidTopicIsRefused()
    {
        auto client = connectedClient();
        QVERIFY(client);
        // A publish topic may not contain MQTT wildcards. The client logs a warning, returns 0 and
        // keeps its connection.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot publish to 'a/#'.*"));
        QCOMPARE(client->publish(MqttMessage(0, QStringLiteral("a/#"), "y", 1)), quint16(0));
        QVERIFY(client->isConnectedToHost());
    }

    void nullAddressNeverConnects()
    {
        // A null address is never dialled. The state stays disconnected right after connectToHost
        // and still after 200 ms, about four of the 50 ms reconnect intervals, so no retry starts
        // either.
        MosquittoClient client{QHostAddress(), 1883};
        client.setAutoReconnectInterval(50);
        client.connectToHost();
        QCOMPARE(client.connectionState(), MosquittoClient::StateDisconnected);
        QTest::qWait(200);
        QCOMPARE(client.connectionState(), MosquittoClient::StateDisconnected);
    }

    void connectWhileConnectingStartsNoSecondAttempt()
    {
        // A listener that accepts TCP but never answers the MQTT CONNECT.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        MosquittoClient client(QHostAddress::LocalHost, silent.serverPort());
        client.connectToHost();
        // The client's TCP connection is accepted and held open, but no MQTT reply is ever sent,
        // which leaves the client in StateConnecting.
        QVERIFY(silent.waitForNewConnection(5000));
        std::unique_ptr<QTcpSocket> first(silent.nextPendingConnection());
        QVERIFY(first);
        QCOMPARE(client.connectionState(), MosquittoClient::StateConnecting);
        client.connectToHost();
        client.connectToHost();
        QTest::qWait(300);
        // No second TCP connection reached the listener, so repeated connectToHost calls during a
        // pending attempt start nothing new.
        QVERIFY(!silent.hasPendingConnections());
        QCOMPARE(client.connectionState(), MosquittoClient::StateConnecting);
    }

    void retriesWhileBrokerIsAway()
    {
        // Nothing listens on the port at first; the client keeps trying.
        const quint16 port = vqtest::freePort();
        // The broker fixture gets the free port up front but is started only after the client has
        // failed for a while.
        vqtest::MosquittoFixture broker(port);
        MosquittoClient client(QHostAddress::LocalHost, port);
        client.setAutoReconnectInterval(200);
        QSignalSpy connected(&client, &MosquittoClient::connected);
        client.connectToHost();
        QTest::qWait(500);
        // After 500 ms, more than two 200 ms retry intervals, the client must still be
        // unconnected, since nothing listens yet.
        QCOMPARE(client.connectionState() == MosquittoClient::StateConnected, false);
        QVERIFY(broker.start());
        // Retries continue on their own, so the started broker is reached without another
        // connectToHost.
        QVERIFY(connected.wait(5000));
    }

    void reconnectsAfterBrokerRestart()
    {
        // A private broker is used so that stopping it leaves the shared one running for the other
        // tests.
        vqtest::MosquittoFixture broker;
        QVERIFY(broker.start());
        MosquittoClient client(QHostAddress(broker.host()), broker.port());
        client.setAutoReconnectInterval(300);
        QSignalSpy connected(&client, &MosquittoClient::connected);
        QSignalSpy disconnected(&client, &MosquittoClient::disconnected);
        client.connectToHost();
        QVERIFY(connected.wait(5000));

        QVERIFY(broker.stop());
        QVERIFY(disconnected.wait(5000));
        // Losing the broker reports disconnected and sets StateDisconnected. From there,
        // auto-reconnect at 300 ms brings the second connected signal.
        QCOMPARE(client.connectionState(), MosquittoClient::StateDisconnected);
        QVERIFY(broker.start());
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, 5000);
        QVERIFY(client.isConnectedToHost());
    }

    void defaultReconnectIntervalIsTenSeconds()
    {
        MosquittoClient client(QHostAddress::LocalHost, 1883);
        // By default, auto-reconnect is on with 10000 ms between attempts.
        QCOMPARE(client.autoReconnectInterval(), 10000);
        QVERIFY(client.autoReconnect());
    }
};

VQ_TEST_MAIN(TestMosquittoClient)
#include "tst_mosquittoclient.moc"
