// The messaging client's road at connect time against the test server: the
// bearer token from the client verification, service discovery with its
// failures and endpoint forms, and reconnection without a new discovery.

#include "fenkclient.h"

#include "config/pathbuilder.h"
#include "playerapiclientconfig.h"

#include "fenktestsupport.h"
#include "vqtest.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>


// Here the client starts with no port: requestEndpointAndConnect() has the test server verify the
// client and hand out a token, then asks discovery for the endpoint, and only then opens the
// Listen call with that token.
class TestFenkDiscovery : public QObject
{
    Q_OBJECT
private:
    std::optional<LogCapture> m_log; // every log line from initTestCase on
    FenkServerProcess *m_server = nullptr;
    FenkClient *m_client = nullptr;

    // The config has no parent; the client takes it over, and secondConfigurationDeletesTheFirst
    // shows that a replaced one is deleted. The box id matches the one the server is started with.
    PlayerAPI::PlayerApiClientConfig *makeConfig() const
    {
        auto *config = new PlayerAPI::PlayerApiClientConfig();
        config->setRequireConfirmedKey(false);
        config->setScheme(QStringLiteral("http"));
        config->setAuthority(m_server->authority());
        config->setBoxId(QStringLiteral("box-1"));
        return config;
    }

    QStringList clientLog() { return m_log->textsOf(QStringLiteral("fenk.client")); }

private slots:
    // The box key goes into the keys directory, where the client looks for id_rsa.pem; the server
    // gets its public key and the same box id as makeConfig().
    void initTestCase()
    {
        m_log.emplace();
        // The box key in the keys directory; the server gets its public half.
        const QString keys = QString::fromStdString(PathBuilder::getKeysDirectory());
        const QString publicKey = fenktest::makeKey(keys);
        QVERIFY(!publicKey.isEmpty());
        QVERIFY(QFile::exists(QString::fromStdString(PathBuilder::getKeyFile("id_rsa.pem"))));
        m_server = new FenkServerProcess(this);
        FenkServerProcess::Options options;
        options.publicKeyFile = publicKey;
        options.boxId = QStringLiteral("box-1");
        QVERIFY(m_server->start(options));
    }

    // The 200 ms endpoint retry interval makes repeated discovery show within the QTRY waits. No
    // port is set, since discovery supplies it.
    void init()
    {
        m_log->clear();
        m_server->clearRecords();
        m_client = new FenkClient(this);
        m_client->setEndpointRetryInterval(200);
        m_client->setReconnectInterval(200);
        m_client->setHostname(QStringLiteral("127.0.0.1"));
        m_client->setPlayerApiClientConfig(makeConfig());
    }

    // Restores the default discovery answer and clears injected discovery failures; the records
    // are cleared in init() instead.
    void cleanup()
    {
        delete m_client;
        m_client = nullptr;
        m_server->command(QStringLiteral("discovery-endpoint default"));
        m_server->command(QStringLiteral("fail discovery 0"));
        m_server->waitFor([this]() {
            return m_server->command(QStringLiteral("status")).value("listeners").toInt() == 0;
        });
    }

    // Exactly one verification call, answered 200 for box-1 with access level Player, then one
    // discovery for the name Fenk carrying the token. The Listen call and a later commit are
    // authorized too, and the port comes from the discovered endpoint with SSL off.
    void connectsWithTokenAndDiscoveredEndpoint()
    {
        QSignalSpy received(m_client, &FenkClient::receivedMessage);
        m_client->requestEndpointAndConnect();
        QVERIFY(m_server->waitForRecords(QStringLiteral("listen-open"), 1));
        const QList<QJsonObject> auth = m_server->records(QStringLiteral("auth"));
        QCOMPARE(auth.size(), 1);
        QCOMPARE(auth.first().value("code").toInt(), 200);
        QCOMPARE(auth.first().value("boxId").toString(), QStringLiteral("box-1"));
        QCOMPARE(auth.first().value("tokenAccessLevel").toString(), QStringLiteral("Player"));
        const QJsonObject discovery = m_server->records(QStringLiteral("discovery")).first();
        QCOMPARE(discovery.value("name").toString(), QStringLiteral("Fenk"));
        QVERIFY(discovery.value("authorized").toBool());
        const QJsonObject listen = m_server->records(QStringLiteral("listen-open")).first();
        QVERIFY(listen.value("authorized").toBool());
        QCOMPARE(listen.value("authCount").toInt(), 1);
        QCOMPARE(m_client->port(), unsigned(m_server->grpcPort()));
        QVERIFY(!m_client->useSsl());

        m_server->command(QStringLiteral("push {\"msgId\":\"d-1\",\"textPayload\":\"{}\"}"));
        QTRY_COMPARE(received.size(), 1);
        FenkCommitMessage commit;
        commit.msgId = QStringLiteral("d-1");
        commit.state = Success;
        m_client->commitMessage(commit);
        QVERIFY(m_server->waitForRecords(QStringLiteral("commit"), 1));
        QVERIFY(m_server->records(QStringLiteral("commit")).first().value("authorized").toBool());
        QCOMPARE(m_server->records(QStringLiteral("commit")).first().value("code").toInt(), 0);
    }

    // Reconnecting after the break reuses the discovered endpoint and token: a second Listen call,
    // still authorized, yet only one discovery.
    void listenBreakReconnectsWithoutDiscovery()
    {
        m_client->requestEndpointAndConnect();
        QVERIFY(m_server->waitForRecords(QStringLiteral("listen-open"), 1));
        m_server->command(QStringLiteral("break-listen UNAVAILABLE"));
        QVERIFY(m_server->waitForRecords(QStringLiteral("listen-open"), 2));
        QCOMPARE(m_server->records(QStringLiteral("discovery")).size(), 1);
        QVERIFY(m_server->records(QStringLiteral("listen-open")).last().value("authorized").toBool());
    }

    void failedDiscoveryIsRetried_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line");
        QTest::newRow("401") << 401 << "Server replied with 'Unauthorized' when sending requesting FENK service endpoint.";
        QTest::newRow("403") << 403 << "Server replied with 'Forbidden' when sending requesting FENK service endpoint.";
        QTest::newRow("404") << 404
                             << "Server does not have configured a valid FENK service endpoint - failure injected by test control";
        QTest::newRow("500") << 500 << "Unexpected response code 500 when requesting FENK service endpoint";
    }
    // The first discovery fails with the given code; the retry 200 ms later succeeds, giving two
    // discovery records. A log line is matched by its start because the 404 line also carries the
    // server's own message.
    void failedDiscoveryIsRetried()
    {
        QFETCH(int, code);
        QFETCH(QString, line);
        m_server->command(QStringLiteral("fail discovery 1 %1").arg(code));
        m_client->requestEndpointAndConnect();
        QVERIFY(m_server->waitForRecords(QStringLiteral("listen-open"), 1));
        QCOMPARE(m_server->records(QStringLiteral("discovery")).size(), 2);
        bool logged = false;
        for (const QString &text : clientLog())
            logged |= text.startsWith(line);
        QVERIFY2(logged, qPrintable(clientLog().join('\n')));
    }

    // Nothing listens on the free port, so at least two lines saying the endpoint could not be
    // retrieved show that discovery is retried.
    void unreachableServerIsRetried()
    {
        auto *config = makeConfig();
        config->setAuthority(QStringLiteral("127.0.0.1:%1").arg(vqtest::freePort()));
        m_client->setPlayerApiClientConfig(config);
        m_client->requestEndpointAndConnect();
        auto count = [this]() {
            int n = 0;
            for (const QString &text : clientLog())
                n += text.startsWith(QLatin1String("Unable to retrieve FENK service endpoint - ")) ? 1 : 0;
            return n;
        };
        QTRY_VERIFY(count() >= 2);
    }

    // Without a port, http gives 5000 and https gives 50001 with SSL; the scheme is matched
    // regardless of case, and any scheme with port 443 turns SSL on.
    void endpointForms_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<int>("port");   // -1: the test server's port
        QTest::addColumn<bool>("useSsl");
        QTest::newRow("http, no port") << "http://127.0.0.1" << 5000 << false;
        QTest::newRow("capital scheme with port") << "HTTP://127.0.0.1:1234" << 1234 << false;
        QTest::newRow("https, no port") << "https://127.0.0.1" << 50001 << true;
        QTest::newRow("other scheme, port 443") << "grpc://127.0.0.1:443" << 443 << true;
    }
    void endpointForms()
    {
        QFETCH(QString, endpoint);
        QFETCH(int, port);
        QFETCH(bool, useSsl);
        m_server->command(QStringLiteral("discovery-endpoint ") + endpoint);
        m_client->requestEndpointAndConnect();
        // Only host, port and SSL are checked, and only once the client has begun connecting; the
        // connection itself need not succeed.
        QTRY_VERIFY(clientLog().contains(QStringLiteral("Connecting to FENK service...")));
        QCOMPARE(m_client->hostname(), QStringLiteral("127.0.0.1"));
        QCOMPARE(m_client->port(), unsigned(port));
        QCOMPARE(m_client->useSsl(), useSsl);
    }

    void unusableEndpointIsRetried_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("line");
        QTest::newRow("empty") << "" << "Could not parse received endpoint: ";
        QTest::newRow("no host") << "/fenk" << "No hostname specified";
    }
    // An empty endpoint cannot be parsed and "/fenk" has no host; each is logged, and once the
    // default endpoint is back a retried discovery leads to a Listen call.
    void unusableEndpointIsRetried()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, line);
        m_server->command(QStringLiteral("discovery-endpoint ") + endpoint);
        m_client->requestEndpointAndConnect();
        QVERIFY(m_server->waitForRecords(QStringLiteral("discovery"), 1));
        QTRY_VERIFY(clientLog().contains(line));
        // The box is not left without a connection: discovery runs again.
        m_server->command(QStringLiteral("discovery-endpoint default"));
        QVERIFY(m_server->waitForRecords(QStringLiteral("listen-open"), 1));
    }

    // The QPointer turns null when the client deletes the replaced first config.
    void secondConfigurationDeletesTheFirst()
    {
        QPointer<PlayerAPI::PlayerApiClientConfig> first = makeConfig();
        m_client->setPlayerApiClientConfig(first);
        QVERIFY(!first.isNull());
        m_client->setPlayerApiClientConfig(makeConfig());
        QVERIFY(first.isNull());
    }
};

VQ_TEST_MAIN(TestFenkDiscovery)
#include "tst_fenkdiscovery.moc"
