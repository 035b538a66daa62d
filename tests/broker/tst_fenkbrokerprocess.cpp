// The fenkBroker program as the box runs it: its own data root with the
// configuration and the box key, the fenk-test-server as the server (Player
// API authentication and discovery included), a private mosquitto and a test
// receiver.

#include "fenkserverprocess.h"
#include "mosquittofixture.h"
#include "receiverprocess.h"
#include "vqtest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>

#include <csignal>

class TestFenkBrokerProcess : public QObject
{
    Q_OBJECT

private:
    vqtest::MosquittoFixture m_mosquitto;
    FenkServerProcess m_server;
    QString m_publicKey;
    int m_services = 0;

    // A data root of its own with the box key and the configuration of a first start.
    QString prepareDataRoot(bool mqttEnabled)
    {
        const QString root = vqtest::TempRoots::instance()->root() + QStringLiteral("/service-%1").arg(++m_services);
        const QString data = root + QStringLiteral("/data");
        QDir().mkpath(data + QStringLiteral("/db"));
        QDir().mkpath(data + QStringLiteral("/keys"));
        QDir().mkpath(root + QStringLiteral("/install"));
        QDir().mkpath(root + QStringLiteral("/home"));
        QFile::copy(vqtest::TempRoots::instance()->root() + QStringLiteral("/box.pem"), data + QStringLiteral("/keys/id_rsa.pem"));
        QFile ini(data + QStringLiteral("/db/fallback.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return QString();
        ini.write(QStringLiteral("[common]\nSERVER=%1\nHTTPS=false\nBOXID=process-box\nMQTT_ENABLE=%2\n"
                                 "MQTT_HOST=127.0.0.1\nMQTT_PORT=%3\n\n[fenkBroker]\nLOGLEVEL=DEBUG\n")
                      .arg(m_server.authority(), mqttEnabled ? QStringLiteral("true") : QStringLiteral("false"))
                      .arg(m_mosquitto.port())
                      .toUtf8());
        return root;
    }

    void startService(QProcess &service, const QString &root)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VQ_DATA_ROOT"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("VQ_INSTALL_ROOT"), root + QStringLiteral("/install"));
        env.insert(QStringLiteral("VARQUILLE_PATH_PREFIX"), root);
        env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.insert(QStringLiteral("VQ_LOG_ENABLE_STDOUT"), QStringLiteral("1"));
        env.insert(QStringLiteral("VQ_LOG_DISABLE_JOURNAL"), QStringLiteral("1"));
        service.setProcessEnvironment(env);
        service.setProcessChannelMode(QProcess::MergedChannels);
        // Arguments are ignored by the program.
        service.start(QStringLiteral(FENK_BROKER_BINARY), {QStringLiteral("--unused"), QStringLiteral("argument")});
        QVERIFY(service.waitForStarted());
    }

    // Pushes probes until one is delivered and answered: from then on the service knows the receiver.
    bool waitUntilDelivering(const QString &receiverId)
    {
        for (int i = 0; i < 40; ++i) {
            const QString id = QStringLiteral("probe-%1-%2").arg(receiverId).arg(i);
            m_server.push(QJsonObject{{"msgId", id}, {"topic", "probe"}, {"textPayload", "{}"},
                                      {"validCommitIdentifier", QJsonArray{receiverId}}});
            if (!m_server.waitFor([this, id]() { return !m_server.finalCommits(id).isEmpty(); }, 10000))
                return false;
            if (m_server.finalCommits(id).first().value(QStringLiteral("status")).toInt() == 1)
                return true;
            QTest::qWait(300);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(QStringLiteral(FENK_BROKER_BINARY)));
        QVERIFY(m_mosquitto.start());
        const QString root = vqtest::TempRoots::instance()->root();
        m_publicKey = root + QStringLiteral("/box.pub.pem");
        QVERIFY(FenkServerProcess::createBoxKey(root + QStringLiteral("/box.pem"), m_publicKey));
        FenkServerProcess::Options options;
        options.publicKeyFile = m_publicKey;
        options.boxId = QStringLiteral("process-box");
        QVERIFY(m_server.start(options));
    }

    void deliversCommitsAndEndsOnSigterm()
    {
        QProcess service;
        startService(service, prepareDataRoot(true));
        QVERIFY2(m_server.waitForRecords(QStringLiteral("listen-open"), 1, 60000), service.readAll().constData());

        ReceiverProcess receiver;
        QVERIFY(receiver.start(m_mosquitto.port(), QStringLiteral("shop-screen"), {QStringLiteral("--status-message"), QStringLiteral("played")}));
        QVERIFY(waitUntilDelivering(receiver.id()));

        m_server.push(QJsonObject{{"msgId", "clip-1"}, {"topic", "screen/main"}, {"textPayload", "{\"clip\":1}"},
                                  {"validCommitIdentifier", QJsonArray{receiver.id()}}});
        QVERIFY(m_server.waitFor([this]() { return !m_server.finalCommits(QStringLiteral("clip-1")).isEmpty(); }));
        const QJsonObject commit = m_server.finalCommits(QStringLiteral("clip-1")).first();
        QCOMPARE(commit.value(QStringLiteral("status")).toInt(), 1);
        QCOMPARE(commit.value(QStringLiteral("statusMessage")).toString(), QStringLiteral("played"));
        QVERIFY(receiver.waitFor(QStringLiteral("command clip-1")));

        // With the Listen call open, SIGTERM ends the service within 2 s, counted
        // from the moment it has taken the signal in (a busy machine may be slow
        // to schedule it, which is no part of its shut-down) to its last own
        // act, the logger's closing line at exit. What a sanitizer build adds
        // after that is no part of it either: the leak check at exit scans the
        // whole heap and alone takes seconds on a busy machine. Its finding,
        // like the service's own 2 s quit watchdog, shows in the exit code.
        QByteArray log;
        auto logged = [&](const char *line) {
            return QTest::qWaitFor([&]() {
                log += service.readAll();
                return log.contains(line);
            }, 5000);
        };
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        QVERIFY(logged("Terminate signal received."));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(logged("**** End of log ****"));
        const qint64 took = clock.elapsed();
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
        QTRY_VERIFY_WITH_TIMEOUT(service.state() == QProcess::NotRunning, 10000);
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        // Exit code 0: the service's own 2 s quit watchdog did not have to end it,
        // nor did a sanitizer find a leak.
        QCOMPARE(service.exitCode(), 0);
        log += service.readAll();
        QVERIFY(log.contains("Exiting fenkBroker"));
        QVERIFY(!log.contains("MQTT is not enabled"));
    }

    void withoutMqttEveryReceiverIsUnavailable()
    {
        QProcess service;
        startService(service, prepareDataRoot(false));
        QVERIFY(m_server.waitForRecords(QStringLiteral("listen-open"), 2, 60000));
        m_server.push(QJsonObject{{"msgId", "no-bus"}, {"topic", "screen/main"}, {"textPayload", "{}"},
                                  {"validCommitIdentifier", QJsonArray{"shop-screen"}}});
        QVERIFY(m_server.waitFor([this]() { return !m_server.finalCommits(QStringLiteral("no-bus")).isEmpty(); }));
        QCOMPARE(m_server.finalCommits(QStringLiteral("no-bus")).first().value(QStringLiteral("status")).toInt(), 4);

        service.terminate();
        QVERIFY(service.waitForFinished(5000));
        QVERIFY(service.readAll().contains("MQTT is not enabled - Addon will not work"));
    }

    void cleanupTestCase()
    {
        m_server.stop();
    }
};

VQ_TEST_MAIN(TestFenkBrokerProcess)
#include "tst_fenkbrokerprocess.moc"
