// The service's bus client against a private mosquitto: the commands it sends,
// the endpoints it keeps, and how it reads receiver status reports, answers and
// publish requests. The test plays the local receivers and programs with its
// own bus endpoints in the same process.

#include "mqttclient.h"

#include "mosquittofixture.h"
#include "vqtest.h"

#include "pluginipc/ipcmanager.h"
#include "pluginipc/vqipcendpoint.h"
#include "pluginipc/vqipcmessage.h"
#include "pluginipc/vqipctopic.h"

#include <QSignalSpy>

using vq::pluginIpc::IpcManager;
using vq::pluginIpc::VqIpcEndpoint;
using vq::pluginIpc::VqIpcMessage;
using vq::pluginIpc::VqIpcTopic;

// Each test builds its own MqttClient on the one bus connection made in initTestCase, and plays
// the receivers and programs with endpoints of its own whose spies count what crosses the broker.
class TestMqttClient : public QObject
{
    Q_OBJECT

private:
    // The private broker process; initTestCase starts it and hands its host and port to the bus
    // configuration.
    vqtest::MosquittoFixture m_mosquitto;

    // Waits until a message sent now reaches this process: the subscriptions made so far are in place.
    void settle()
    {
        // A throwaway event endpoint that subscribes and then publishes to itself; its own message
        // coming back is taken as the sign that earlier subscriptions from this process are
        // active.
        VqIpcEndpoint probe(QStringLiteral("probe"), VqIpcTopic::Event, {QStringLiteral("settle")}, nullptr);
        probe.subscribe();
        QSignalSpy got(&probe, &VqIpcEndpoint::receivedMsg);
        probe.publish(QJsonObject());
        // QVERIFY returns only from this helper, so the calling test records the failure but keeps
        // running.
        QVERIFY(got.wait(5000));
    }

    // A receiver's answer to a message command on the response topic of the server topic.
    void answerOn(const QString &serverTopic, int statusCode, const QJsonObject &data, const QString &error = QString())
    {
        // Built on the same command topic the client uses for serverTopic, so publishResponse goes
        // to the matching response topic where the client's endpoint for that topic listens; a
        // zero return fails the check.
        VqIpcEndpoint responder(QStringLiteral("fenk"), VqIpcTopic::Command, {QStringLiteral("message"), serverTopic}, nullptr);
        QVERIFY(responder.publishResponse(0, statusCode, data, error) != 0);
    }

private slots:
    void initTestCase()
    {
        // Registered so that QSignalSpy can hold these types in QVariant and value<T>() can read
        // them back.
        qRegisterMetaType<FenkReceiver>();
        qRegisterMetaType<FenkCommitMessage>();
        qRegisterMetaType<FenkPublishMessage>();
        qRegisterMetaType<VqIpcMessage>();
        QVERIFY(m_mosquitto.start());
        // The bus is a process-wide singleton shared by the client and every test endpoint, so it
        // is configured and connected once for all tests.
        IpcManager *bus = IpcManager::Instance();
        QSignalSpy connected(bus, &IpcManager::connected);
        bus->initialize(IpcManager::MQTT, QVariantMap{{QStringLiteral("host"), m_mosquitto.host()},
                                                      {QStringLiteral("port"), m_mosquitto.port()}});
        // messageCommandsAndEndpoints checks that commands carry this sender id.
        bus->setDefaultSenderId(QStringLiteral("fenkBroker"));
        bus->connectToHost();
        QVERIFY(connected.wait(10000));
    }

    void messageCommandsAndEndpoints()
    {
        MqttClient client(nullptr);
        // The trailing '#' level lets one endpoint receive message commands for every server
        // topic.
        VqIpcEndpoint receiver(QStringLiteral("fenk"), VqIpcTopic::Command, {QStringLiteral("message"), QStringLiteral("#")}, nullptr);
        receiver.subscribe();
        QSignalSpy commands(&receiver, &VqIpcEndpoint::receivedMsgObj);
        settle();

        const QJsonObject payload{{QStringLiteral("clip"), 3}};
        client.createMessage(QStringLiteral("screen/main"), QStringLiteral("m1"), payload);
        client.createMessage(QStringLiteral("screen/main"), QStringLiteral("m2"), payload);
        QTRY_COMPARE(commands.count(), 2);
        const auto first = commands.at(0).at(0).value<VqIpcMessage>();
        // The server topic's levels are appended after vq/fenk/command/message, so 'screen/main'
        // gives the topic shown.
        QCOMPARE(first.topic(), QStringLiteral("vq/fenk/command/message/screen/main"));
        QCOMPARE(first.getSenderId(), QStringLiteral("fenkBroker"));
        // The client wraps the caller's payload together with the API version and the msgId rather
        // than sending it bare.
        QCOMPARE(first.getData(), (QJsonObject{{QStringLiteral("payload"), payload},
                                               {QStringLiteral("fenkApiVersion"), QStringLiteral("1.0")},
                                               {QStringLiteral("msgId"), QStringLiteral("m1")}}));

        // One endpoint for the topic while a message of it is in flight.
        auto endpoints = [&client]() { return client.findChildren<VqIpcEndpoint *>().size(); };
        // The client holds four endpoints of its own plus one per server topic with a message in
        // flight; m1 and m2 share the one for 'screen/main'.
        QCOMPARE(endpoints(), 5);
        client.markMessageFinished(QStringLiteral("m1"));
        // Runs pending deleteLater calls so that a closed endpoint would be gone from
        // findChildren; the count stays 5 because m2 still uses the topic.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(endpoints(), 5);

        // Answers for the second message still arrive.
        QSignalSpy answers(&client, &MqttClient::receivedMessage);
        // The data carries receiverId, fenkApiVersion, msgId and state, the four keys that
        // readAnswer shows are each required.
        answerOn(QStringLiteral("screen/main"), 200,
                 QJsonObject{{QStringLiteral("receiverId"), QStringLiteral("r")}, {QStringLiteral("fenkApiVersion"), QStringLiteral("1.0")},
                             {QStringLiteral("msgId"), QStringLiteral("m2")}, {QStringLiteral("state"), QStringLiteral("success")}});
        QTRY_COMPARE(answers.count(), 1);
        // The first signal argument is the receiverId.
        QCOMPARE(answers.at(0).at(0).toString(), QStringLiteral("r"));

        // The test fails if this debug line is not logged, so it proves the endpoint was closed.
        QTest::ignoreMessage(QtDebugMsg, "Closing endpoint for 'screen/main'");
        client.markMessageFinished(QStringLiteral("m2"));
        // The endpoint is removed only once the event loop runs, so the count is polled until it
        // drops to 4.
        QTRY_COMPARE(endpoints(), 4);
        client.markMessageFinished(QStringLiteral("m2")); // unknown by now: nothing
    }

    // Sending the same msgId twice on one topic keeps a single entry, so one markMessageFinished
    // is enough to close the topic's endpoint.
    void triesOfOneMessageShareItsEntry()
    {
        MqttClient client(nullptr);
        VqIpcEndpoint receiver(QStringLiteral("fenk"), VqIpcTopic::Command, {QStringLiteral("message"), QStringLiteral("#")}, nullptr);
        receiver.subscribe();
        QSignalSpy commands(&receiver, &VqIpcEndpoint::receivedMsgObj);
        settle();

        auto endpoints = [&client]() { return client.findChildren<VqIpcEndpoint *>().size(); };
        client.createMessage(QStringLiteral("again"), QStringLiteral("m1"), QJsonObject());
        client.createMessage(QStringLiteral("again"), QStringLiteral("m1"), QJsonObject());
        QTRY_COMPARE(commands.count(), 2);
        // Still only one extra endpoint, because the repeat reuses the first one.
        QCOMPARE(endpoints(), 5);
        QTest::ignoreMessage(QtDebugMsg, "Closing endpoint for 'again'");
        client.markMessageFinished(QStringLiteral("m1"));
        QTRY_COMPARE(endpoints(), 4);
    }

    void messageMovingToAnotherTopic()
    {
        MqttClient client(nullptr);
        VqIpcEndpoint receiver(QStringLiteral("fenk"), VqIpcTopic::Command, {QStringLiteral("message"), QStringLiteral("#")}, nullptr);
        receiver.subscribe();
        QSignalSpy commands(&receiver, &VqIpcEndpoint::receivedMsgObj);
        settle();

        auto endpoints = [&client]() { return client.findChildren<VqIpcEndpoint *>().size(); };
        client.createMessage(QStringLiteral("old"), QStringLiteral("m1"), QJsonObject());
        QCOMPARE(endpoints(), 5);
        // The id is taken over by a message of another topic: nothing is left on the old one.
        QTest::ignoreMessage(QtDebugMsg, "Closing endpoint for 'old'");
        // Reusing m1 on 'new' moves the entry there, closing the 'old' endpoint and opening one
        // for 'new', so the count ends at 5 again.
        client.createMessage(QStringLiteral("new"), QStringLiteral("m1"), QJsonObject());
        QTRY_COMPARE(endpoints(), 5);
        // Both commands are through before the next test listens.
        QTRY_COMPARE(commands.count(), 2);
        QTest::ignoreMessage(QtDebugMsg, "Closing endpoint for 'new'");
        client.markMessageFinished(QStringLiteral("m1"));
        QTRY_COMPARE(endpoints(), 4);
    }

    void cancellation()
    {
        MqttClient client(nullptr);
        VqIpcEndpoint receiver(QStringLiteral("fenk"), VqIpcTopic::Command, {QStringLiteral("message"), QStringLiteral("#")}, nullptr);
        receiver.subscribe();
        QSignalSpy commands(&receiver, &VqIpcEndpoint::receivedMsgObj);
        settle();

        const QJsonObject why{{QStringLiteral("why"), QStringLiteral("withdrawn")}};
        // An unknown id sends nothing: only the create command and one cancel reach the receiver,
        // which the count of two shows.
        client.cancelMessage(QStringLiteral("never-sent"), why);
        client.createMessage(QStringLiteral("c"), QStringLiteral("m1"), QJsonObject());
        client.cancelMessage(QStringLiteral("m1"), why);
        client.cancelMessage(QStringLiteral("m1"), why); // already forgotten
        QTRY_COMPARE(commands.count(), 2);
        // Waits 200 ms for a late third command before checking that the count has not grown.
        QTest::qWait(200);
        QCOMPARE(commands.count(), 2);
        // A cancel is the message command with the reason as its payload and cancel set to true.
        QCOMPARE(commands.at(1).at(0).value<VqIpcMessage>().getData(),
                 (QJsonObject{{QStringLiteral("payload"), why}, {QStringLiteral("fenkApiVersion"), QStringLiteral("1.0")},
                              {QStringLiteral("msgId"), QStringLiteral("m1")}, {QStringLiteral("cancel"), true}}));
        // The cancel also drops the message, so the 'c' endpoint closes.
        QTRY_COMPARE(client.findChildren<VqIpcEndpoint *>().size(), 4);
    }

    void answersOverTheBus_data()
    {
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("emitted");
        // 200 and 299 reach the signal, while 199 and 500 just outside that range are only logged.
        QTest::newRow("200") << 200 << true;
        QTest::newRow("299") << 299 << true;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("199") << 199 << false;
    }

    void answersOverTheBus()
    {
        QFETCH(int, statusCode);
        QFETCH(bool, emitted);
        MqttClient client(nullptr);
        QSignalSpy answers(&client, &MqttClient::receivedMessage);
        // The command opens the client's endpoint for 'codes' so that the answer has a listener;
        // settle then waits for its subscription to be active.
        client.createMessage(QStringLiteral("codes"), QStringLiteral("m1"), QJsonObject());
        settle();
        if (!emitted)
            QTest::ignoreMessage(QtCriticalMsg, "Receiver replied with error to a message command: 'broken'");
        answerOn(QStringLiteral("codes"), statusCode,
                 QJsonObject{{QStringLiteral("receiverId"), QStringLiteral("r")}, {QStringLiteral("fenkApiVersion"), QStringLiteral("1.0")},
                             {QStringLiteral("msgId"), QStringLiteral("m1")}, {QStringLiteral("state"), QStringLiteral("success")}},
                 QStringLiteral("broken"));
        // The second settle gives the answer time to arrive, so a missing signal is not just a
        // late one.
        settle();
        QCOMPARE(answers.count(), emitted ? 1 : 0);
    }

    void readAnswer_data()
    {
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<bool>("emitted");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("statusMessage");
        QTest::addColumn<QJsonObject>("payload");

        const QJsonObject base{{QStringLiteral("receiverId"), QStringLiteral("r")},
                               {QStringLiteral("fenkApiVersion"), QStringLiteral("1.0")},
                               {QStringLiteral("msgId"), QStringLiteral("m1")},
                               {QStringLiteral("state"), QStringLiteral("success")}};
        // Copies base and applies the changes in order; an Undefined value removes the key instead
        // of setting it.
        auto edit = [&base](std::initializer_list<std::pair<QString, QJsonValue>> changes) {
            QJsonObject o = base;
            for (const auto &c : changes) {
                if (c.second.isUndefined())
                    o.remove(c.first);
                else
                    o.insert(c.first, c.second);
            }
            return o;
        };
        const QJsonValue gone(QJsonValue::Undefined);
        const QJsonObject result{{QStringLiteral("shown"), true}};

        QTest::newRow("success with payload") << edit({{"payload", result}}) << true << int(Success) << QString() << result;
        // A capitalised 'Success' still gives Success, and the API version value is not compared,
        // only required to be present.
        QTest::newRow("capital S, other version") << edit({{"state", "Success"}, {"fenkApiVersion", "7.3"}}) << true << int(Success) << QString() << QJsonObject();
        QTest::newRow("in progress") << edit({{"state", "INPROGRESS"}}) << true << int(InProgress) << QString() << QJsonObject();
        QTest::newRow("error with text") << edit({{"state", "error"}, {"statusMessage", "disk full"}}) << true << int(Failed) << "disk full" << QJsonObject();
        // Any unrecognised state is read as Failed with an empty status message.
        QTest::newRow("unknown state") << edit({{"state", "sleepy"}}) << true << int(Failed) << QString() << QJsonObject();
        // A payload that is not an object comes out as an empty object.
        QTest::newRow("payload not an object") << edit({{"payload", "text"}}) << true << int(Success) << QString() << QJsonObject();
        // Removing any one of the four base keys means nothing is emitted.
        QTest::newRow("no receiverId") << edit({{"receiverId", gone}}) << false << 0 << QString() << QJsonObject();
        QTest::newRow("no fenkApiVersion") << edit({{"fenkApiVersion", gone}}) << false << 0 << QString() << QJsonObject();
        QTest::newRow("no msgId") << edit({{"msgId", gone}}) << false << 0 << QString() << QJsonObject();
        QTest::newRow("no state") << edit({{"state", gone}}) << false << 0 << QString() << QJsonObject();
    }

    void readAnswer()
    {
        QFETCH(QJsonObject, data);
        QFETCH(bool, emitted);
        QFETCH(int, state);
        QFETCH(QString, statusMessage);
        QFETCH(QJsonObject, payload);
        MqttClient client(nullptr);
        QSignalSpy answers(&client, &MqttClient::receivedMessage);
        // Fed straight to the parser, without the bus.
        client.processMessage(data);
        QCOMPARE(answers.count(), emitted ? 1 : 0);
        if (!emitted)
            return;
        // The second signal argument holds the parsed commit message.
        const auto msg = answers.at(0).at(1).value<FenkCommitMessage>();
        QCOMPARE(answers.at(0).at(0).toString(), QStringLiteral("r"));
        QCOMPARE(msg.msgId, QStringLiteral("m1"));
        QCOMPARE(int(msg.state), state);
        QCOMPARE(msg.statusMessage, statusMessage);
        QCOMPARE(msg.payload, payload);
    }

    void readStatus_data()
    {
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<bool>("emitted");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("version");

        // Builds a report for receiver r1 and adds a version only when one is given.
        auto status = [](const QString &state, const QString &version = QString()) {
            QJsonObject o{{QStringLiteral("id"), QStringLiteral("r1")}, {QStringLiteral("state"), state}};
            if (!version.isNull())
                o.insert(QStringLiteral("version"), version);
            return o;
        };
        // States are read as loading 1, ready 2 and error 3, and the upper-case READY is still
        // read as 2.
        QTest::newRow("READY") << status("READY", "2.1") << true << 2 << "2.1";
        QTest::newRow("loading, no version") << status("loading") << true << 1 << QString();
        QTest::newRow("error") << status("error") << true << 3 << QString();
        // An unexpected state is read as 3, the same as error.
        QTest::newRow("unexpected") << status("sleepy") << true << 3 << QString();
        // Without id or state, no update is emitted.
        QTest::newRow("no id") << QJsonObject{{QStringLiteral("state"), QStringLiteral("ready")}} << false << 0 << QString();
        QTest::newRow("no state") << QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}} << false << 0 << QString();
    }

    void readStatus()
    {
        QFETCH(QJsonObject, data);
        QFETCH(bool, emitted);
        QFETCH(int, state);
        QFETCH(QString, version);
        MqttClient client(nullptr);
        QSignalSpy updates(&client, &MqttClient::receiverUpdate);
        client.processFenkRecevierStatus(data);
        QCOMPARE(updates.count(), emitted ? 1 : 0);
        if (!emitted)
            return;
        const auto r = updates.at(0).at(0).value<FenkReceiver>();
        QCOMPARE(r.id, QStringLiteral("r1"));
        QCOMPARE(r.state, state);
        QCOMPARE(r.version, version);
        // lastSeen is set when the report is read, since the reports carry no time.
        QVERIFY(r.lastSeen.isValid());
    }

    void statusOverTheBus()
    {
        MqttClient client(nullptr);
        QSignalSpy updates(&client, &MqttClient::receiverUpdate);
        VqIpcEndpoint receiver(QStringLiteral("fenk"), VqIpcTopic::Command, {QStringLiteral("global"), QStringLiteral("updateInfo")}, nullptr);
        receiver.subscribe();
        QSignalSpy requests(&receiver, &VqIpcEndpoint::receivedMsg);
        settle();

        // The request reaches the global/updateInfo command topic with an empty object as its
        // data.
        client.sendUpdateInfoRequest();
        QTRY_COMPARE(requests.count(), 1);
        QCOMPARE(requests.at(0).at(0).toJsonObject(), QJsonObject());
        // A 200 response to the request is read as a receiver status report.
        receiver.publishResponse(0, 200, QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}, {QStringLiteral("state"), QStringLiteral("ready")}});
        QTRY_COMPARE(updates.count(), 1);

        // A failed answer to the request is only logged.
        QTest::ignoreMessage(QtCriticalMsg, "Receiver replied with error to a status request: 'no'");
        // The 503 response emits no update, so the next count of 2 comes only from r3.
        receiver.publishResponse(0, 503, QJsonObject{{QStringLiteral("id"), QStringLiteral("r2")}, {QStringLiteral("state"), QStringLiteral("ready")}}, QStringLiteral("no"));

        // Announcements on the event topic.
        VqIpcEndpoint announce(QStringLiteral("fenk"), VqIpcTopic::Event, {QStringLiteral("global"), QStringLiteral("updateInfo")}, nullptr);
        announce.publish(QJsonObject{{QStringLiteral("id"), QStringLiteral("r3")}, {QStringLiteral("state"), QStringLiteral("loading")}});
        QTRY_COMPARE(updates.count(), 2);
        QCOMPARE(updates.at(1).at(0).value<FenkReceiver>().id, QStringLiteral("r3"));
        QCOMPARE(updates.at(1).at(0).value<FenkReceiver>().state, 1);
    }

    void publishRequests_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("rest");   // the topic levels behind the prefix
        QTest::newRow("publish, two levels") << "publish" << "news/today";
        // An empty rest leaves a trailing slash after the kind level.
        QTest::newRow("publish, empty topic") << "publish" << "";
        QTest::newRow("stream") << "publishStream" << "metrics";
    }

    void publishRequests()
    {
        QFETCH(QString, kind);
        QFETCH(QString, rest);
        MqttClient client(nullptr);
        QSignalSpy unary(&client, &MqttClient::receivedPublishMessage);
        QSignalSpy stream(&client, &MqttClient::receivedPublishStreamMessage);
        settle();

        const QJsonObject payload{{QStringLiteral("value"), 42}};
        // Built from a full topic string, playing a program that publishes on
        // vq/fenk/event/<kind>/<rest>.
        VqIpcEndpoint program(VqIpcTopic::fromString(QStringLiteral("vq/fenk/event/") + kind + QLatin1Char('/') + rest), nullptr);
        QVERIFY(program.publish(payload) != 0);
        // publish and publishStream requests arrive on separate signals.
        QSignalSpy &wanted = kind == QLatin1String("publish") ? unary : stream;
        QTRY_COMPARE(wanted.count(), 1);
        settle();
        // After the last settle, exactly one of the two signals has fired.
        QCOMPARE(unary.count() + stream.count(), 1);
        const auto msg = wanted.at(0).at(0).value<FenkPublishMessage>();
        // The topic handed on is only the part after the kind level.
        QCOMPARE(msg.topic, rest);
        QCOMPARE(msg.payload, payload);
    }
};

VQ_TEST_MAIN(TestMqttClient)
#include "tst_mqttclient.moc"
