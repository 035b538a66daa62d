#include "vqtest.h"
#include "logcapture.h"
#include "signaturecheck.h"
#include "serverthread.h"

#include "clientverificationprovider.h"
#include "playerapiclientconfig.h"
#include "playerapiclientconfig_testing.h"
#include "rsacryptoserviceprovider.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>

using namespace PlayerAPI;

namespace {

const QStringList kCategories {
    QStringLiteral("playerApiClientConfig"), QStringLiteral("playerApiClientConfig.data"), QStringLiteral("playerApiAuth"),
    QStringLiteral("PlayerAPI.PlAuthenticationApi"), QStringLiteral("crypto.clientVerification"),
    QStringLiteral("crypto.rsaProvider"),
};
const QByteArray kAuthPath = "/xw2/webservices/playerapi/api/v1.5/Authentication/authenticateByClientVerification";

QByteArray b64url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray makeJwt(const QJsonObject &payload, const QByteArray &typ = "JWT")
{
    const QByteArray header = QJsonDocument(QJsonObject { { "alg", "RS256" }, { "typ", QString::fromLatin1(typ) } })
                                  .toJson(QJsonDocument::Compact);
    return b64url(header) + '.' + b64url(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + ".c2ln";
}

QByteArray jwtExpiringIn(qint64 seconds)
{
    return makeJwt(QJsonObject { { "sub", "box-1" }, { "exp", QDateTime::currentSecsSinceEpoch() + seconds } });
}

VqHttpTestServer::Answer tokenAnswer(const QByteArray &token)
{
    return VqHttpTestServer::Answer::withHeaders(200, { { "Content-Type", "application/json" } }, '"' + token + '"');
}

bool verifySha512(const QString &publicPem, const QByteArray &data, const QByteArray &sig)
{
    return verifySha512WithPublicPem(publicPem, data, sig);
}

bool runOpenssl(const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TestPlayerApiClientConfig : public QObject
{
    Q_OBJECT

private:
    QString m_pem;
    int m_case = 0;
    std::unique_ptr<ClientVerificationProvider> m_provider;
    std::unique_ptr<ServerThread> m_server;
    std::unique_ptr<PlayerApiClientConfig> m_config;
    QString m_tlsDir;

    // A provider over a fresh keys directory; "valid", "unverified" or "none".
    ClientVerificationProvider *makeProvider(const QString &state)
    {
        const QString dir = vqtest::TempRoots::instance()->root() + QStringLiteral("/keys%1").arg(++m_case);
        QDir().mkpath(dir);
        const QString keyFile = dir + QStringLiteral("/id_rsa.pem");
        if (state != QLatin1String("none")) {
            QFile f(state == QLatin1String("valid") ? keyFile : keyFile + QStringLiteral(".tmp"));
            if (f.open(QIODevice::WriteOnly))
                f.write(m_pem.toUtf8());
        }
        m_provider = std::make_unique<ClientVerificationProvider>(keyFile);
        m_provider->setKeyBits(1024);
        return m_provider.get();
    }

    PlayerApiClientConfig *makeConfig(const QString &keyState = QStringLiteral("valid"),
                                      const QString &scheme = QStringLiteral("http"))
    {
        m_config.reset();
        ClientVerificationProvider *provider = makeProvider(keyState);
        m_config = std::make_unique<PlayerApiClientConfig>(nullptr, provider);
        const QUrl url = m_server->url();
        m_config->setScheme(scheme);
        m_config->setAuthority(QStringLiteral("127.0.0.1:%1").arg(url.port()));
        m_config->setBoxId(QStringLiteral("box-1"));
        m_config->setRequireConfirmedKey(false);
        return m_config.get();
    }

    QList<VqHttpTestServer::Request> authRequests()
    {
        QList<VqHttpTestServer::Request> result;
        for (const auto &r : m_server->requests()) {
            if (r.target == kAuthPath)
                result << r;
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        m_pem = RSACryptoServiceProvider(1024).getPrivatePem();
        QVERIFY(!m_pem.isEmpty());

        // A test CA and a server certificate it signed, for the TLS cases.
        m_tlsDir = vqtest::TempRoots::instance()->root() + QStringLiteral("/tls");
        QDir().mkpath(m_tlsDir);
        QFile ext(m_tlsDir + QStringLiteral("/leaf.ext"));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
        ext.close();
        QVERIFY(runOpenssl({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                             "-days", "2", "-subj", "/CN=Test CA" }, m_tlsDir));
        QVERIFY(runOpenssl({ "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
                             "-subj", "/CN=127.0.0.1" }, m_tlsDir));
        QVERIFY(runOpenssl({ "x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                             "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.ext" }, m_tlsDir));
    }

    void init()
    {
        m_server = std::make_unique<ServerThread>();
        QVERIFY(m_server->listen());
    }

    void cleanup()
    {
        m_config.reset();
        m_provider.reset();
        m_server.reset();
        // Let bearer threads that ended hand their thread objects back for deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QLoggingCategory::setFilterRules(QString());
    }

    void serverUrl()
    {
        PlayerApiClientConfig *config = makeConfig();
        config->setScheme(QStringLiteral("https"));
        config->setAuthority(QStringLiteral("player.example:8443"));
        QCOMPARE(config->serverUrl().toString(), QStringLiteral("https://player.example:8443/xw2/webservices/playerapi"));
        QCOMPARE(config->manager()->transferTimeout(), 60000);
        QCOMPARE(config->manager()->parent(), config);
        QCOMPARE(config->getBoxId(), QStringLiteral("box-1"));
    }

    void fetchedOnFirstAskThenCached()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        PlayerApiClientConfig *config = makeConfig();
        const QByteArray jwt = jwtExpiringIn(3600);
        m_server->enqueue(tokenAnswer(jwt));
        QSignalSpy announced(config, &PlayerApiClientConfig::newBearerAvailable);
        LogCapture log(kCategories);

        const QTime before = QTime::currentTime();
        QCOMPARE(config->getBearerAuthentication(), jwt);
        const QTime after = QTime::currentTime();
        QCOMPARE(config->getBearerAuthentication(), jwt);
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(0).toByteArray(), jwt);

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        const auto &request = requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, kAuthPath);
        QVERIFY(!request.hasHeader("Authorization"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));

        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.size(), 4);
        QCOMPARE(body.value("boxId").toString(), QStringLiteral("box-1"));
        QCOMPARE(body.value("tokenAccessLevel").toString(), QStringLiteral("Player"));
        const QString timestamp = body.value("timestamp").toString();
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"))
                     .match(timestamp).hasMatch(), qPrintable(timestamp));
        const QByteArray signature = QByteArray::fromBase64(body.value("signature").toString().toLatin1());
        QCOMPARE(signature.size(), 128);
        const QString publicPem = RSACryptoServiceProvider(m_pem).getPublicPem();
        QVERIFY(verifySha512(publicPem, timestamp.toUtf8(), signature));
        QVERIFY(!verifySha512(publicPem, (timestamp + QLatin1Char(' ')).toUtf8(), signature));

        // The expiry: dropped 10 s before "exp".
        const qint64 left = config->bearerDropDeadline().remainingTime();
        QVERIFY2(left > 3585000 && left <= 3590000, qPrintable(QString::number(left)));

        // The request ran on a thread named after the time it was made.
        QVERIFY(log.containsText(QStringLiteral("Requesting new bearer token for API communication with accesslevel Player")));
        const auto match = QRegularExpression(QStringLiteral("thread Bearer_(\\d\\d:\\d\\d:\\d\\d)")).match(log.all());
        QVERIFY2(match.hasMatch(), qPrintable(log.all()));
        const QTime named = QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss"));
        QVERIFY(named >= QTime(before.hour(), before.minute(), before.second()) && named <= after);

        // Neither the token, the signature nor the request body is ever logged.
        QVERIFY(!log.containsText(QString::fromLatin1(jwt.left(20))));
        QVERIFY(!log.containsText(body.value("signature").toString().left(16)));
        QVERIFY(!log.containsText(QStringLiteral("\"boxId\"")));
    }

    void expiry_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<qint64>("dropInSecs"); // -1: no drop time
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QTest::newRow("one hour") << jwtExpiringIn(3600) << true << qint64(3590);
        QTest::newRow("5 s ahead: dropped at once") << jwtExpiringIn(5) << false << qint64(0);
        QTest::newRow("already expired: dropped at once") << jwtExpiringIn(-100) << false << qint64(0);
        QTest::newRow("60 days") << jwtExpiringIn(60LL * 86400) << true << qint64(60LL * 86400 - 10);
        QTest::newRow("exp as digits") << makeJwt(QJsonObject { { "exp", QString::number(now + 3600) } }) << true << qint64(3590);
        QTest::newRow("base64url minus and underscore")
            << makeJwt(QJsonObject { { "sub", "\x3f\x3f\x3f>>>" }, { "exp", now + 3600 } }) << true << qint64(3590);
        QTest::newRow("no exp") << makeJwt(QJsonObject { { "sub", "x" } }) << true << qint64(-1);
        QTest::newRow("exp not a number") << makeJwt(QJsonObject { { "exp", "soon" } }) << true << qint64(-1);
        QTest::newRow("typ in small letters") << makeJwt(QJsonObject { { "exp", now + 3600 } }, "jwt") << true << qint64(-1);
        QTest::newRow("two parts") << QByteArray("eyJ0eXAiOiJKV1QifQ.eyJleHAiOjF9") << true << qint64(-1);
        QTest::newRow("plain text") << QByteArray("opaque-token") << true << qint64(-1);
        // An "exp" beyond any reach is held at the longest drop time; one that no 64-bit
        // number holds is no usable expiry.
        QTest::newRow("exp at the 64-bit limit")
            << makeJwt(QJsonObject { { "exp", QString::number(std::numeric_limits<qint64>::max()) } }) << true
            << PlayerApiClientConfig::MaxDropSecs;
        QTest::newRow("exp 1e300") << makeJwt(QJsonObject { { "exp", 1e300 } }) << true << qint64(-1);
    }

    void expiry()
    {
        QFETCH(QByteArray, token);
        QFETCH(bool, cached);
        QFETCH(qint64, dropInSecs);
        QVERIFY(b64url("\x3f\x3f\x3f>>>").contains('_') && b64url("\x3f\x3f\x3f>>>").contains('-'));
        PlayerApiClientConfig *config = makeConfig();
        m_server->enqueue(tokenAnswer(token));
        m_server->enqueue(tokenAnswer("second-token"));
        QCOMPARE(config->getBearerAuthentication(), token);
        const auto checkDrop = [&]() {
            const QDeadlineTimer drop = config->bearerDropDeadline();
            if (dropInSecs < 0) {
                QVERIFY(drop.isForever());
            } else {
                QVERIFY(!drop.isForever());
                QVERIFY(qAbs(drop.remainingTime() / 1000 - dropInSecs) <= 2);
            }
        };
        checkDrop();
        if (cached) {
            // Reading the cached token again gives the same drop time.
            config->parseBearer();
            checkDrop();
        }
        // The expiry timer runs in the event loop; a far drop time must not fire early.
        QTest::qWait(50);
        QCOMPARE(config->getBearerAuthentication(), cached ? token : QByteArray("second-token"));
        QCOMPARE(authRequests().size(), cached ? 1 : 2);
    }

    void droppedTenSecondsBeforeExpiry()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("playerApiClientConfig.debug=true"));
        PlayerApiClientConfig *config = makeConfig();
        // "exp" is in whole seconds: 12 s leave the token cached for 1 to 2 s
        // even when the fetch crosses a second boundary.
        const QByteArray first = jwtExpiringIn(12);
        m_server->enqueue(tokenAnswer(first));
        m_server->enqueue(tokenAnswer("next"));
        LogCapture log(kCategories);
        QCOMPARE(config->getBearerAuthentication(), first);
        QCOMPARE(config->getBearerAuthentication(), first);
        QTRY_VERIFY_WITH_TIMEOUT(log.containsText(QStringLiteral("Bearer token is about to expire")), 5000);
        QVERIFY(log.containsText(QStringLiteral("Invalidated bearer token")));
        QCOMPARE(config->getBearerAuthentication(), QByteArray("next"));
        QCOMPARE(authRequests().size(), 2);
    }

    void refusedWithoutKeyOrBoxId_data()
    {
        QTest::addColumn<QString>("keyState");
        QTest::addColumn<bool>("requireConfirmed");
        QTest::addColumn<QString>("boxId");
        QTest::addColumn<QString>("message");
        QTest::newRow("no box id") << "valid" << false << "" << "No boxId set";
        QTest::newRow("unverified key only") << "unverified" << false << "box-1"
                                             << "No valid key found within ClientVerificationProvider";
        QTest::newRow("confirmed key required") << "valid" << true << "box-1"
                                                << "No verified key found within ClientVerificationProvider";
    }

    void refusedWithoutKeyOrBoxId()
    {
        QFETCH(QString, keyState);
        QFETCH(bool, requireConfirmed);
        QFETCH(QString, boxId);
        QFETCH(QString, message);
        PlayerApiClientConfig *config = makeConfig(keyState);
        config->setBoxId(boxId);
        config->setRequireConfirmedKey(requireConfirmed);
        QSignalSpy announced(config, &PlayerApiClientConfig::newBearerAvailable);
        LogCapture log(kCategories);
        QVERIFY(config->getBearerAuthentication().isEmpty());
        QVERIFY2(log.containsText(message), qPrintable(log.all()));
        QCOMPARE(announced.count(), 1);
        QVERIFY(announced.at(0).at(0).toByteArray().isEmpty());
        QTest::qWait(20);
        QVERIFY(m_server->requests().isEmpty());
    }

    void failedAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("mode");
        QTest::newRow("401") << 401 << QByteArray(R"({"title":"Unauthorized","status":401})") << int(VqHttpTestServer::Answer::Respond);
        QTest::newRow("500") << 500 << QByteArray(R"({"detail":"boom"})") << int(VqHttpTestServer::Answer::Respond);
        QTest::newRow("connection dropped") << 200 << QByteArray() << int(VqHttpTestServer::Answer::Close);
        QTest::newRow("control characters") << 200 << QByteArray("\"abc\x01" "def\"") << int(VqHttpTestServer::Answer::Respond);
        QTest::newRow("line break inside") << 200 << QByteArray("\"abc\r\nX-Injected: 1\"") << int(VqHttpTestServer::Answer::Respond);
    }

    void failedAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, mode);
        PlayerApiClientConfig *config = makeConfig();
        auto answer = VqHttpTestServer::Answer::withHeaders(status, { { "Content-Type", "application/json" } }, body);
        answer.mode = VqHttpTestServer::Answer::Mode(mode);
        auto failing = std::make_shared<std::atomic<bool>>(true);
        m_server->setHandler([answer, failing](const VqHttpTestServer::Request &) {
            return failing->load() ? answer : tokenAnswer("good");
        });
        QSignalSpy announced(config, &PlayerApiClientConfig::newBearerAvailable);
        LogCapture log(kCategories);
        QVERIFY(config->getBearerAuthentication().isEmpty());
        QVERIFY2(log.containsText(QStringLiteral("Failed to retrieve bearer token: ")), qPrintable(log.all()));
        QCOMPARE(announced.count(), 1);
        QVERIFY(announced.at(0).at(0).toByteArray().isEmpty());
        // The next ask tries again.
        const int before = authRequests().size();
        *failing = false;
        QCOMPARE(config->getBearerAuthentication(), QByteArray("good"));
        QCOMPARE(authRequests().size(), before + 1);
    }

    void tokenIsTrimmed_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("blanks inside the quotes") << QByteArray("\"  tok.en \"");
        QTest::newRow("final line feed") << QByteArray("\"tok.en\"\n");
        QTest::newRow("bare with blanks") << QByteArray(" tok.en\r\n");
    }

    void tokenIsTrimmed()
    {
        QFETCH(QByteArray, body);
        PlayerApiClientConfig *config = makeConfig();
        m_server->enqueue(VqHttpTestServer::Answer::withHeaders(200, { { "Content-Type", "application/json" } }, body));
        QCOMPARE(config->getBearerAuthentication(), QByteArray("tok.en"));
    }

    void noAnswerInTimeIsAFailure()
    {
        PlayerApiClientConfig *config = makeConfig();
        config->setBearerWaitTimeout(300);
        m_server->enqueue(VqHttpTestServer::Answer::silent());
        LogCapture log(kCategories);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(config->getBearerAuthentication().isEmpty());
        QVERIFY(timer.elapsed() >= 250 && timer.elapsed() < 5000);
        QVERIFY(log.containsText(QStringLiteral("Failed to retrieve bearer token: no answer in time")));
        config->setBearerWaitTimeout(10000);
        m_server->enqueue(tokenAnswer("after"));
        QCOMPARE(config->getBearerAuthentication(), QByteArray("after"));
    }

    void lateAnswerTouchesNothing()
    {
        PlayerApiClientConfig *config = makeConfig();
        config->setBearerWaitTimeout(200);
        std::atomic<int> calls { 0 };
        m_server->setHandler([&calls](const VqHttpTestServer::Request &) {
            if (calls++ == 0)
                QThread::msleep(700); // answers after the asker gave up
            return tokenAnswer("late-or-not");
        });
        QVERIFY(config->getBearerAuthentication().isEmpty());
        // The late answer arrives while the asker has moved on.
        QTest::qWait(1000);
        QVERIFY(config->bearerDropDeadline().isForever());
        config->setBearerWaitTimeout(10000);
        QCOMPARE(config->getBearerAuthentication(), QByteArray("late-or-not"));
    }

    // The answer lands just after the asker gave up, while the configuration's thread runs
    // its event loop and releases the ended bearer thread: the asker must not touch that
    // thread object any more.
    void answerAtTheTimeOutOnAnotherThread()
    {
        PlayerApiClientConfig *config = makeConfig();
        config->setBearerWaitTimeout(200);
        std::atomic<bool> answered { false };
        m_server->setHandler([&answered](const VqHttpTestServer::Request &) {
            QThread::msleep(300);
            answered = true;
            return tokenAnswer("at-the-time-out");
        });
        // Holds the asker between its time-out and ending the bearer thread until the answer
        // was sent and the bearer thread had time to end (or, when the hand-over is guarded,
        // for a bounded time).
        PlayerApiClientConfigTesting::setAfterWaitTimedOut([&answered] {
            QDeadlineTimer limit(2000);
            while (!answered && !limit.hasExpired())
                QThread::msleep(5);
            QThread::msleep(300);
        });
        std::atomic<bool> done { false };
        QByteArray result = "unset";
        std::thread asker([&] {
            result = config->getBearerAuthentication();
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
        asker.join();
        PlayerApiClientConfigTesting::setAfterWaitTimedOut({});
        QVERIFY(result.isEmpty());
    }

    // A test may set the time-out hook on one thread while an asker on another runs out of
    // time and runs the hook: every asker runs one whole hook.
    void timeOutHookSetWhileAskersRunIt()
    {
        PlayerApiClientConfig *config = makeConfig();
        config->setBearerWaitTimeout(20);
        m_server->setHandler([](const VqHttpTestServer::Request &) { return VqHttpTestServer::Answer::silent(); });
        std::atomic<int> runs { 0 };
        const auto countRun = [&runs] { ++runs; };
        PlayerApiClientConfigTesting::setAfterWaitTimedOut(countRun);
        std::atomic<bool> stop { false };
        std::thread setter([&] {
            while (!stop) {
                PlayerApiClientConfigTesting::setAfterWaitTimedOut(countRun);
                std::this_thread::yield();
            }
        });
        constexpr int askers = 8;
        int answered = 0;
        for (int i = 0; i < askers; ++i) {
            if (!config->getBearerAuthentication().isEmpty())
                ++answered;
        }
        stop = true;
        setter.join();
        PlayerApiClientConfigTesting::setAfterWaitTimedOut({});
        QCOMPARE(answered, 0);
        QCOMPARE(runs.load(), askers);
    }

    void concurrentAskersShareOneFetch()
    {
        PlayerApiClientConfig *config = makeConfig();
        m_server->setHandler([](const VqHttpTestServer::Request &) {
            QThread::msleep(300);
            return tokenAnswer("shared");
        });
        QSignalSpy announced(config, &PlayerApiClientConfig::newBearerAvailable);
        QByteArray results[4];
        std::vector<std::thread> threads;
        for (auto &result : results)
            threads.emplace_back([config, &result]() { result = config->getBearerAuthentication(); });
        for (auto &t : threads)
            t.join();
        for (const auto &result : results)
            QCOMPARE(result, QByteArray("shared"));
        QCOMPARE(authRequests().size(), 1);
        QCOMPARE(announced.count(), 1);
    }

    void requireConfirmedKeySwitch()
    {
        PlayerApiClientConfig *config = makeConfig();
        m_server->setHandler([](const VqHttpTestServer::Request &) { return tokenAnswer("t"); });
        QCOMPARE(config->getBearerAuthentication(), QByteArray("t"));
        config->setRequireConfirmedKey(false); // the same value keeps the token
        QCOMPARE(config->getBearerAuthentication(), QByteArray("t"));
        QCOMPARE(authRequests().size(), 1);

        config->setRequireConfirmedKey(true); // another value drops it
        LogCapture log(kCategories);
        QVERIFY(config->getBearerAuthentication().isEmpty());
        QVERIFY(log.containsText(QStringLiteral("No verified key found within ClientVerificationProvider")));
        QCOMPARE(authRequests().size(), 1);

        m_provider->setKeyConfimed();
        QCOMPARE(config->getBearerAuthentication(), QByteArray("t"));
        QCOMPARE(authRequests().size(), 2);

        config->invalidateBearer();
        QCOMPARE(config->getBearerAuthentication(), QByteArray("t"));
        QCOMPARE(authRequests().size(), 3);
    }

    void tls_data()
    {
        QTest::addColumn<bool>("ignoreErrors");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("unknown CA, errors not ignored") << false << false << false;
        QTest::newRow("unknown CA, errors ignored") << true << false << true;
        QTest::newRow("trusted CA") << false << true << true;
    }

    void tls()
    {
        QFETCH(bool, ignoreErrors);
        QFETCH(bool, trustCa);
        QFETCH(bool, succeeds);

        QFile certFile(m_tlsDir + QStringLiteral("/leaf.pem"));
        QFile keyFile(m_tlsDir + QStringLiteral("/leaf.key"));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        const QSslCertificate cert(&certFile, QSsl::Pem);
        const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
        m_server = std::make_unique<ServerThread>();
        QVERIFY(m_server->listenTls(cert, key));

        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        if (trustCa) {
            QSslConfiguration trusting = original;
            trusting.addCaCertificates(m_tlsDir + QStringLiteral("/ca.pem"));
            QSslConfiguration::setDefaultConfiguration(trusting);
        }

        PlayerApiClientConfig *config = makeConfig(QStringLiteral("valid"), QStringLiteral("https"));
        LogCapture log(kCategories);
        config->setIgnoreSslErrors(ignoreErrors);
        QCOMPARE(log.containsText(QStringLiteral("TLS certificate errors of the Player API are ignored")), ignoreErrors);
        m_server->setHandler([](const VqHttpTestServer::Request &) { return tokenAnswer("tls-token"); });

        QCOMPARE(config->getBearerAuthentication(), succeeds ? QByteArray("tls-token") : QByteArray());

        // The shared manager follows the same switch.
        QNetworkReply *reply = config->manager()->get(QNetworkRequest(m_server->url(QStringLiteral("/any"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error() == QNetworkReply::NoError, succeeds);
        delete reply;

        QSslConfiguration::setDefaultConfiguration(original);
    }
};

VQ_TEST_MAIN(TestPlayerApiClientConfig)
#include "tst_playerapiclientconfig.moc"
