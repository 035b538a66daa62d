// Bad input at the running service's boundaries: from local programs on the
// bus and from the server's messaging service. Every row ends with the same
// checks: the service still runs, still delivers and commits a new message,
// and its resident memory has stayed within bounds.

#include "fenkserverprocess.h"
#include "mosquittofixture.h"
#include "pluginipc/mosquittoclient.h"
#include "receiverprocess.h"
#include "serviceprocess.h"
#include "vqtest.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using vq::pluginIpc::MosquittoClient;
using vq::pluginIpc::MqttMessage;

namespace {

enum Status { NoCommit = -1, Success = 1, Timeout = 3, DependencyFailed = 5 };

// Memory the service may gain over the whole table (the sanitizers' own
// bookkeeping included).
constexpr qint64 MaxGrowthKiB = 256 * 1024;

QByteArray envelope(const QJsonObject &data)
{
    return QJsonDocument(QJsonObject{{"vqMqttVersion", "1.0"}, {"senderId", "intruder"}, {"statusCode", 200},
                                     {"replyToMessageId", 1}, {"data", data}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject answer(const QString &msgId, const QJsonObject &payload = QJsonObject())
{
    return QJsonObject{{"receiverId", "quiet"}, {"fenkApiVersion", "1.0"}, {"msgId", msgId},
                       {"state", "success"}, {"payload", payload}};
}

} // namespace

class TestBrokerBadInput : public QObject
{
    Q_OBJECT

private:
    vqtest::MosquittoFixture m_mosquitto;
    FenkServerProcess m_server;
    ServiceProcess m_service;
    ReceiverProcess m_steady;
    ReceiverProcess m_quiet;
    std::unique_ptr<MosquittoClient> m_intruder;
    qint64 m_startKiB = 0;
    int m_probes = 0;

    void publish(const QString &topic, const QByteArray &payload)
    {
        m_intruder->publish(MqttMessage(0, topic, payload, 1));
    }

    // Pushes probes until one is answered with success. A receiver counts as
    // unavailable for a while when its status reports waited behind a flood.
    bool delivers(const QString &receiverId)
    {
        QDeadlineTimer deadline(90000);
        while (!deadline.hasExpired()) {
            const QString id = QStringLiteral("probe-%1").arg(++m_probes);
            m_server.push(QJsonObject{{"msgId", id}, {"topic", "probe"}, {"textPayload", "{}"},
                                      {"validCommitIdentifier", QJsonArray{receiverId}}});
            if (!m_server.waitFor([this, id]() { return !m_server.finalCommits(id).isEmpty(); },
                                  int(qMax<qint64>(1, deadline.remainingTime()))))
                return false;
            if (m_server.finalCommits(id).first().value("status").toInt() == Success)
                return true;
            QTest::qWait(500);
        }
        return false;
    }

    int finalStatus(const QString &msgId, int timeoutMs)
    {
        if (!m_server.waitFor([this, msgId]() { return !m_server.finalCommits(msgId).isEmpty(); }, timeoutMs))
            return NoCommit;
        return m_server.finalCommits(msgId).first().value("status").toInt();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(ServiceProcess::program()));
        QVERIFY(m_mosquitto.start());
        const QString root = vqtest::TempRoots::instance()->root();
        QVERIFY(FenkServerProcess::createBoxKey(root + "/box.pem", root + "/box.pub.pem"));
        FenkServerProcess::Options server;
        server.publicKeyFile = root + "/box.pub.pem";
        server.boxId = QStringLiteral("process-box");
        QVERIFY(m_server.start(server));

        ServiceProcess::Options service;
        service.root = root + "/service";
        service.boxKeyFile = root + "/box.pem";
        service.serverAuthority = m_server.authority();
        service.mqttPort = m_mosquitto.port();
        service.logLevel = QStringLiteral("DEBUG");
        // A small quarantine, so that resident memory shows what the service holds.
        service.environment.insert("ASAN_OPTIONS", "detect_leaks=1:quarantine_size_mb=16");
        QVERIFY(m_service.start(service));
        QVERIFY2(m_server.waitForRecords("listen-open", 1, 60000), m_service.log().constData());

        QVERIFY(m_steady.start(m_mosquitto.port(), "steady"));
        QVERIFY(m_quiet.start(m_mosquitto.port(), "quiet", {"--answers", "silence"}));
        m_intruder = std::make_unique<MosquittoClient>(QHostAddress::LocalHost, m_mosquitto.port());
        QSignalSpy connected(m_intruder.get(), &MosquittoClient::connected);
        m_intruder->connectToHost();
        QVERIFY(connected.wait(5000));

        // Until the service has seen both receivers.
        QVERIFY(delivers("steady"));
        m_server.push(QJsonObject{{"msgId", "known-quiet"}, {"topic", "probe"}, {"textPayload", "{}"}, {"timeout", 300},
                                  {"validCommitIdentifier", QJsonArray{"quiet"}}});
        QTRY_VERIFY_WITH_TIMEOUT(finalStatus("known-quiet", 1000) == Timeout, 30000);
        m_startKiB = m_service.residentKiB();
        QVERIFY(m_startKiB > 0);
    }

    void badInput_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("msgId");      // the message whose outcome is checked here; empty: none
        QTest::addColumn<int>("status");         // its final commit, NoCommit for none
        QTest::addColumn<QString>("logged");     // a line the service logs about it; empty: none checked

        QTest::newRow("malformed JSON answer") << "malformed" << "m-malformed" << int(Timeout) << "";
        // Too large for the server's 4 MiB limit: committed without the payload.
        QTest::newRow("16 MiB answer") << "huge" << "m-huge" << int(Success)
                                       << "Commit of message with id 'm-huge' is too large for the server";
        QTest::newRow("answer for an unknown message id") << "unknown" << "never-sent" << int(NoCommit) << "";
        QTest::newRow("flood of 10000 commands") << "flood" << "" << int(NoCommit) << "";
        // Taken like any other id: delivered and committed under the empty id.
        QTest::newRow("empty message id") << "empty-id" << "" << int(Success) << "";
        QTest::newRow("1 MiB message id") << "long-id" << "" << int(Success) << "";
        QTest::newRow("dependency on itself") << "self" << "m-self" << int(DependencyFailed) << "";
        QTest::newRow("cycle of dependencies") << "cycle" << "m-cycle-b" << int(DependencyFailed) << "";
        // The message does not parse: the Listen call ends and is made again.
        QTest::newRow("invalid UTF-8 in the topic") << "utf8" << "m-utf8" << int(NoCommit) << "Stream cancelled";
    }

    void badInput()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, msgId);
        QFETCH(int, status);
        QFETCH(QString, logged);
        const QJsonArray quiet{"quiet"};
        const QJsonArray steady{"steady"};
        int waitMs = 15000;

        if (scenario == "malformed") {
            m_server.push(QJsonObject{{"msgId", msgId}, {"topic", "bad"}, {"textPayload", "{}"}, {"timeout", 2000},
                                      {"validCommitIdentifier", quiet}});
            publish("vq/fenk/response/message/bad", "{\"vqMqttVersion\":\"1.0\",\"data\":{\"msgId\":\"m-malformed\",");
            publish("vq/fenk/response/message/bad", "\xff\xfe not even text");
        } else if (scenario == "huge") {
            m_server.push(QJsonObject{{"msgId", msgId}, {"topic", "huge"}, {"textPayload", "{}"}, {"timeout", 20000},
                                      {"validCommitIdentifier", quiet}});
            // The answer is sent once the message is out on the bus, when the
            // service listens for its answers: the bus drops an answer nobody
            // is subscribed to.
            QVERIFY(m_quiet.waitFor("command " + msgId, 1, 15000));
            publish("vq/fenk/response/message/huge",
                    envelope(answer(msgId, QJsonObject{{"blob", QString(16 * 1024 * 1024, u'x')}})));
            waitMs = 60000;
        } else if (scenario == "unknown") {
            publish("vq/fenk/response/message/probe", envelope(answer(msgId)));
            waitMs = 2000;
        } else if (scenario == "flood") {
            for (int i = 0; i < 10000; ++i) {
                const QString topic = i % 2 ? QStringLiteral("vq/fenk/command/global/updateInfo")
                                            : QStringLiteral("vq/fenk/command/message/probe");
                publish(topic, i % 2 ? QByteArray("flood") : envelope(QJsonObject{{"n", i}}));
                if (i % 500 == 0)
                    QCoreApplication::processEvents();
            }
        } else if (scenario == "empty-id") {
            m_server.push(QJsonObject{{"msgId", ""}, {"topic", "probe"}, {"textPayload", "{}"},
                                      {"validCommitIdentifier", steady}});
            QCOMPARE(finalStatus(QString(), waitMs), status);
            QTest::qWait(500);
            QCOMPARE(m_server.finalCommits(QString()).size(), 1);
        } else if (scenario == "long-id") {
            const QString id(1024 * 1024, u'i');
            m_server.push(QJsonObject{{"msgId", id}, {"topic", "probe"}, {"textPayload", "{}"},
                                      {"validCommitIdentifier", steady}});
            QCOMPARE(finalStatus(id, 30000), status);
        } else if (scenario == "self") {
            m_server.push(QJsonObject{{"msgId", msgId}, {"topic", "probe"}, {"textPayload", "{}"},
                                      {"dependsOnMsgId", msgId}, {"validCommitIdentifier", steady}});
        } else if (scenario == "cycle") {
            m_server.push(QJsonObject{{"msgId", "m-cycle-a"}, {"topic", "probe"}, {"textPayload", "{}"},
                                      {"dependsOnMsgId", "m-cycle-b"}, {"validCommitIdentifier", steady}});
            m_server.push(QJsonObject{{"msgId", msgId}, {"topic", "probe"}, {"textPayload", "{}"},
                                      {"dependsOnMsgId", "m-cycle-a"}, {"validCommitIdentifier", steady}});
            QCOMPARE(finalStatus("m-cycle-a", waitMs), int(DependencyFailed));
        } else if (scenario == "utf8") {
            // A second topic field (2) on the wire with bytes that are no UTF-8; the last one counts.
            m_server.push(QJsonObject{{"msgId", msgId}, {"topic", "probe"}, {"textPayload", "{}"},
                                      {"validCommitIdentifier", steady}, {"extraHex", "1203c328ff"}});
            waitMs = 3000;
        } else {
            QFAIL("unknown scenario");
        }

        if (!msgId.isEmpty() && scenario != "long-id") {
            const int outcome = finalStatus(msgId, waitMs);
            QVERIFY2(outcome == status, qPrintable(QStringLiteral("final commit %1, expected %2; log:\n%3")
                                                       .arg(outcome).arg(status)
                                                       .arg(QString::fromUtf8(m_service.log().right(3000)))));
            QVERIFY(m_server.finalCommits(msgId).size() <= 1);
        }
        if (!logged.isEmpty())
            QTRY_VERIFY(m_service.log().contains(logged.toUtf8()));

        // The service keeps serving, within its memory.
        QVERIFY2(m_service.isRunning(), m_service.log().right(4000).constData());
        QVERIFY2(delivers("steady"), m_service.log().right(4000).constData());
        const qint64 kib = m_service.residentKiB();
        QVERIFY2(kib - m_startKiB < MaxGrowthKiB, qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(m_startKiB).arg(kib)));
    }

    void cleanupTestCase()
    {
        if (m_service.isRunning())
            QVERIFY(m_service.terminate() >= 0);
        m_server.stop();
    }
};

VQ_TEST_MAIN(TestBrokerBadInput)
#include "tst_brokerbadinput.moc"
