// The messaging client, the broker and the bus client together in this
// process, against the fenk-test-server, a private mosquitto and scripted
// fenk-test-receiver processes: what the server pushes reaches the receivers,
// and what the server gets committed back.

#include "fenkbroker.h"
#include "fenkclient.h"
#include "mqttclient.h"

#include "fenkserverprocess.h"
#include "mosquittofixture.h"
#include "receiverprocess.h"
#include "vqtest.h"

#include "pluginipc/ipcmanager.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using vq::pluginIpc::IpcManager;

namespace {
QString json(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
}

// One mosquitto, one server process and one set of clients serve every test function, and the
// broker's receiver table lives across them all. That is why each test uses message ids of its
// own: the server keeps its commits by id, and a reused id would count earlier commits.
class TestBrokerRelay : public QObject
{
    Q_OBJECT

private:
    vqtest::MosquittoFixture m_mosquitto;
    FenkServerProcess m_server;
    FenkClient *m_fenkClient = nullptr;
    MqttClient *m_mqttClient = nullptr;
    FenkBroker *m_broker = nullptr;
    // Counts the receivers started so far, so that each one gets an id that no earlier test used.
    // The broker still remembers receivers from earlier tests.
    int m_receivers = 0;

    // A receiver the broker knows: its status report has reached the broker.
    bool startReceiver(ReceiverProcess &receiver, const QStringList &options)
    {
        // The counter is incremented before use, so the first receiver is receiver-1 and the
        // second is receiver-2.
        const QString id = QStringLiteral("receiver-%1").arg(++m_receivers);
        // The broker was connected to the bus client first, so it has taken a
        // report in by the time this spy sees it.
        QSignalSpy reports(m_mqttClient, &MqttClient::receiverUpdate);
        // The spy is created before the process starts, so a report that arrives during start-up
        // is still captured. If the start fails, the function returns false at once and does not
        // wait.
        if (!receiver.start(m_mosquitto.port(), id, options))
            return false;
        // Spins the event loop for up to 10 s and rescans every captured report each time. Reports
        // from the receivers of earlier tests are skipped by comparing the id in the first signal
        // argument.
        return QTest::qWaitFor([&reports, &id]() {
            for (const QList<QVariant> &report : reports) {
                if (report.at(0).value<FenkReceiver>().id == id)
                    return true;
            }
            return false;
        }, 10000);
    }

    // The server answers each push with an acknowledgement that must carry ok true. If it does
    // not, the whole acknowledgement is printed as one compact line in the failure message.
    void push(QJsonObject message)
    {
        const QJsonObject ack = m_server.push(message);
        QVERIFY2(ack.value(QStringLiteral("ok")).toBool(), qPrintable(json(ack)));
    }

    // Final commits (not the in-progress notice) of a message.
    QList<QJsonObject> commits(const QString &msgId) const { return m_server.finalCommits(msgId); }

private slots:
    // The four message types are registered so they can be carried in signal arguments and read
    // back out of a QSignalSpy. startReceiver relies on this when it calls value<FenkReceiver>().
    void initTestCase()
    {
        qRegisterMetaType<FenkMessage>();
        qRegisterMetaType<FenkCommitMessage>();
        qRegisterMetaType<FenkReceiver>();
        qRegisterMetaType<FenkPublishMessage>();

        QVERIFY(m_mosquitto.start());
        // The key pair is written under the temporary root. The server gets only the public half.
        const QString keys = vqtest::TempRoots::instance()->root();
        QVERIFY(FenkServerProcess::createBoxKey(keys + QStringLiteral("/box.pem"), keys + QStringLiteral("/box.pub.pem")));
        FenkServerProcess::Options options;
        options.publicKeyFile = keys + QStringLiteral("/box.pub.pem");
        options.authCheck = false;
        QVERIFY(m_server.start(options));

        // The IPC singleton is pointed at the private mosquitto. The test waits up to 10 s for it
        // to connect before it creates any client.
        IpcManager *bus = IpcManager::Instance();
        QSignalSpy connected(bus, &IpcManager::connected);
        bus->initialize(IpcManager::MQTT, QVariantMap{{QStringLiteral("host"), m_mosquitto.host()},
                                                      {QStringLiteral("port"), m_mosquitto.port()}});
        bus->setDefaultSenderId(QStringLiteral("fenkBroker"));
        bus->connectToHost();
        QVERIFY(connected.wait(10000));

        m_fenkClient = new FenkClient(this);
        m_fenkClient->setHostname(QStringLiteral("127.0.0.1"));
        // The messaging client talks to the server's gRPC port on loopback without TLS. It retries
        // every 500 ms if the connection drops.
        m_fenkClient->setPort(m_server.grpcPort());
        m_fenkClient->setUseSsl(false);
        m_fenkClient->setReconnectInterval(500);
        m_mqttClient = new MqttClient(this);
        m_broker = new FenkBroker(this);
        // These short times let staleReceiverIsForgotten fit its 1000 ms wait. The receiver is
        // polled every 150 ms and forgotten after 600 ms of silence, so several polls fall past
        // the limit.
        m_broker->setReceiverPollInterval(150);
        m_broker->setReceiverStaleAfter(600);
        m_broker->setFenkClient(m_fenkClient);
        // Both clients are wired to the broker here, before any test creates its spy on
        // receiverUpdate. This is the ordering that the comment in startReceiver relies on.
        m_broker->setMqttClient(m_mqttClient);
        m_fenkClient->startConnection();
        // The connection is started last. Setup is done only once the server has recorded one
        // listen-open.
        QVERIFY(m_server.waitForRecords(QStringLiteral("listen-open"), 1));
    }

    void cleanupTestCase()
    {
        // The broker is deleted before the two clients it was wired to, and the server is stopped
        // last.
        delete m_broker;
        delete m_mqttClient;
        delete m_fenkClient;
        m_server.stop();
    }

    void deliveredAnsweredCommitted()
    {
        ReceiverProcess receiver;
        // The scripted receiver is told to report the status message "shown". The commit must
        // carry that text back.
        QVERIFY(startReceiver(receiver, {QStringLiteral("--status-message"), QStringLiteral("shown")}));
        push(QJsonObject{{"msgId", "plain"}, {"topic", "screen/main"}, {"textPayload", "{\"clip\":5}"},
                         {"validCommitIdentifier", QJsonArray{receiver.id()}}});
        // Polls until exactly one final commit for the message is recorded, for up to 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(commits(QStringLiteral("plain")).size(), 1, 10000);
        const QJsonObject commit = commits(QStringLiteral("plain")).first();
        QCOMPARE(commit.value(QStringLiteral("status")).toInt(), 1);
        QCOMPARE(commit.value(QStringLiteral("statusMessage")).toString(), QStringLiteral("shown"));
        QCOMPARE(commit.value(QStringLiteral("apiVersion")).toString(), QStringLiteral("1.0"));
        // The receiver's answer payload, which echoes the message's payload.
        QCOMPARE(QJsonDocument::fromJson(commit.value(QStringLiteral("textPayload")).toString().toUtf8()).object(),
                 (QJsonObject{{"echo", QJsonObject{{"clip", 5}}}}));
        // Exactly one command line for the message: it was delivered once and not retried.
        QCOMPARE(receiver.count(QStringLiteral("command plain")), 1);
    }

    // Each row gives the receiver's script, the extra message fields, the expected final status,
    // the number of commands the receiver must log, and a lower bound on the time from push to
    // commit.
    void outcomes_data()
    {
        QTest::addColumn<QStringList>("receiverOptions");
        QTest::addColumn<QJsonObject>("message");      // validCommitIdentifier: the receiver unless given
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("tries");
        QTest::addColumn<int>("minimumMs");             // from push to commit

        // retryCounter 2 allows three tries. Two errors, each followed by a 300 ms wait, make at
        // least 600 ms, and the third try succeeds, so the status is 1 after 3 tries.
        QTest::newRow("retried until success") << QStringList{"--answers", "error,error,success"}
            << QJsonObject{{"retryCounter", 2}, {"retryInterval", 300}} << 1 << 3 << 600;
        // With one retry there are two tries with one 200 ms wait between them. Both fail, so the
        // status is 2.
        QTest::newRow("retries exhausted") << QStringList{"--answers", "error"}
            << QJsonObject{{"retryCounter", 1}, {"retryInterval", 200}} << 2 << 2 << 200;
        // There is a retry count but no interval. The expected result is a single try and a
        // failure, with no minimum time.
        QTest::newRow("error without interval") << QStringList{"--answers", "error"}
            << QJsonObject{{"retryCounter", 3}} << 2 << 1 << 0;
        // The receiver never answers. The 400 ms time-out ends the message with status 3 after one
        // command, even though retries are allowed.
        QTest::newRow("time-out per try") << QStringList{"--answers", "silence"}
            << QJsonObject{{"timeout", 400}, {"retryCounter", 2}, {"retryInterval", 100}} << 3 << 1 << 400;
        QTest::newRow("in progress, then time-out") << QStringList{"--answers", "inProgress"}
            << QJsonObject{{"timeout", 300}} << 3 << 1 << 300;
        // The receiver answers after 600 ms, which is past the 250 ms time-out. The message has
        // already ended with status 3 when the answer comes.
        QTest::newRow("late answer") << QStringList{"--delay", "600"}
            << QJsonObject{{"timeout", 250}} << 3 << 1 << 250;
        // The named receiver is not known to the broker. The row expects status 4, and no command
        // is sent.
        QTest::newRow("missing receiver") << QStringList()
            << QJsonObject{{"validCommitIdentifier", QJsonArray{"nobody-here"}}} << 4 << 0 << 0;
        QTest::newRow("dependency never seen") << QStringList()
            << QJsonObject{{"dependsOnMsgId", "never-seen"}} << 5 << 0 << 0;
    }

    void outcomes()
    {
        QFETCH(QStringList, receiverOptions);
        QFETCH(QJsonObject, message);
        QFETCH(int, status);
        QFETCH(int, tries);
        QFETCH(int, minimumMs);

        ReceiverProcess receiver;
        QVERIFY(startReceiver(receiver, receiverOptions));
        // The message id comes from the row's tag, e.g. "retried until success" becomes
        // "outcome-retried-until-success". Each row therefore has its own id.
        const QString msgId = QStringLiteral("outcome-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        message.insert("msgId", msgId);
        message.insert("topic", "outcomes");
        message.insert("textPayload", "{}");
        // Only rows that name their own receivers keep them. Every other row addresses the
        // receiver just started.
        if (!message.contains("validCommitIdentifier"))
            message.insert("validCommitIdentifier", QJsonArray{receiver.id()});

        QElapsedTimer clock;
        clock.start();
        push(message);
        QTRY_COMPARE_WITH_TIMEOUT(commits(msgId).size(), 1, 10000);
        // Allows 20 ms of slack below the row's minimum.
        QVERIFY2(clock.elapsed() >= minimumMs - 20, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(commits(msgId).first().value(QStringLiteral("status")).toInt(), status);
        // Nothing more arrives later: no further try, no second commit.
        QTest::qWait(700);
        // The 700 ms wait has passed and there is still only one commit.
        QCOMPARE(commits(msgId).size(), 1);
        QCOMPARE(receiver.count(QStringLiteral("command ") + msgId), tries);
        // No row may lead to a withdrawal on the bus.
        QCOMPARE(receiver.count(QStringLiteral("cancel ") + msgId), 0);
    }

    // A failed first message must make the second, which depends on it, end with status 5.
    void dependencies_data()
    {
        QTest::addColumn<QString>("firstAnswer");
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<int>("secondStatus");
        QTest::newRow("waits, then starts") << "success" << 1 << 1;
        QTest::newRow("waits, then fails") << "error" << 2 << 5;
    }

    void dependencies()
    {
        QFETCH(QString, firstAnswer);
        QFETCH(int, firstStatus);
        QFETCH(int, secondStatus);
        ReceiverProcess receiver;
        // The receiver delays each answer by 300 ms. This keeps the first message open while the
        // second is pushed.
        QVERIFY(startReceiver(receiver, {QStringLiteral("--delay"), QStringLiteral("300")}));
        // The ids contain the first answer, so the two rows never share ids.
        const QString first = QStringLiteral("dep-first-") + firstAnswer;
        const QString second = QStringLiteral("dep-second-") + firstAnswer;
        push(QJsonObject{{"msgId", first}, {"topic", "deps"}, {"validCommitIdentifier", QJsonArray{receiver.id()}},
                         {"textPayload", json(QJsonObject{{"receiverAnswer", firstAnswer}})}});
        // The second message is pushed only after the receiver has logged the first command, so
        // the second always arrives while the first is still pending.
        QVERIFY(receiver.waitFor(QStringLiteral("command ") + first));
        push(QJsonObject{{"msgId", second}, {"topic", "deps"}, {"dependsOnMsgId", first},
                         {"validCommitIdentifier", QJsonArray{receiver.id()}}, {"textPayload", "{}"}});
        QTRY_COMPARE_WITH_TIMEOUT(commits(second).size(), 1, 10000);
        // Two separate commit calls: the server may record them in either order.
        QTRY_COMPARE_WITH_TIMEOUT(commits(first).size(), 1, 5000);
        QCOMPARE(commits(first).first().value(QStringLiteral("status")).toInt(), firstStatus);
        QCOMPARE(commits(second).first().value(QStringLiteral("status")).toInt(), secondStatus);
        // The second went out only after the first was answered, or not at all.
        const QStringList lines = receiver.lines();
        // The second command appears once when it succeeded and never when its dependency failed.
        QCOMPARE(lines.count(QStringLiteral("command ") + second), secondStatus == 1 ? 1 : 0);
        if (secondStatus == 1)
            QVERIFY(lines.indexOf(QStringLiteral("command ") + second) > lines.indexOf(QStringLiteral("command ") + first));
    }

    void cancellationIsWithdrawnAndNeverCommitted()
    {
        ReceiverProcess receiver;
        // A silent receiver leaves the message open until it is cancelled.
        QVERIFY(startReceiver(receiver, {QStringLiteral("--answers"), QStringLiteral("silence")}));
        push(QJsonObject{{"msgId", "to-cancel"}, {"topic", "cancels"}, {"timeout", 800},
                         {"validCommitIdentifier", QJsonArray{receiver.id()}}, {"textPayload", "{}"}});
        QVERIFY(receiver.waitFor(QStringLiteral("command to-cancel")));
        // The cancellation reuses the id and carries only the cancel flag and a payload. It has no
        // receiver list.
        push(QJsonObject{{"msgId", "to-cancel"}, {"topic", "cancels"}, {"cancel", true}, {"textPayload", "{\"why\":\"stop\"}"}});
        QVERIFY(receiver.waitFor(QStringLiteral("cancel to-cancel")));
        QTest::qWait(1200); // past the message's time-out
        // This counts every commit record for the id, not just final commits, so even an
        // in-progress notice would fail the test.
        QCOMPARE(m_server.records(QStringLiteral("commit"), [](const QJsonObject &r) {
                     return r.value(QStringLiteral("msgId")).toString() == QLatin1String("to-cancel");
                 }).size(), 0);
    }

    void staleReceiverIsForgotten()
    {
        ReceiverProcess receiver;
        QVERIFY(startReceiver(receiver, {}));
        const QString id = receiver.id();
        push(QJsonObject{{"msgId", "before-stale"}, {"topic", "stale"}, {"validCommitIdentifier", QJsonArray{id}}, {"textPayload", "{}"}});
        QTRY_COMPARE_WITH_TIMEOUT(commits(QStringLiteral("before-stale")).size(), 1, 10000);
        QCOMPARE(commits(QStringLiteral("before-stale")).first().value(QStringLiteral("status")).toInt(), 1);

        // Once the receiver is stopped, its status reports end.
        receiver.stop();
        QTest::qWait(1000); // several polls past the staleness limit
        push(QJsonObject{{"msgId", "after-stale"}, {"topic", "stale"}, {"validCommitIdentifier", QJsonArray{id}}, {"textPayload", "{}"}});
        QTRY_COMPARE_WITH_TIMEOUT(commits(QStringLiteral("after-stale")).size(), 1, 10000);
        // The receiver has been forgotten, so the second message ends with status 4 without being
        // delivered.
        QCOMPARE(commits(QStringLiteral("after-stale")).first().value(QStringLiteral("status")).toInt(), 4);
    }
};

VQ_TEST_MAIN(TestBrokerRelay)
#include "tst_brokerrelay.moc"
