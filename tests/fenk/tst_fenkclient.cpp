// The messaging client against the test server: payload mapping both ways,
// commits and publications with their stores, reconnection, metadata,
// channel set-up and shut-down.

#include "asynchandler.h"
#include "fenkclient.h"
#include "fenkclient_p.h"

#include "fenktestsupport.h"
#include "vqtest.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>


// Each slot gets a fresh client from init(), which talks to the server process started once in
// initTestCase(); cleanup() deletes the client, turns every failure and hold injection off and
// clears the server's records, so no test sees another's calls.
class TestFenkClient : public QObject
{
    Q_OBJECT
private:
    std::optional<LogCapture> m_log; // every log line from initTestCase on
    QString m_key;
    // Started in initTestCase() and started again in init() if a test left it stopped, as
    // commitSurvivesServerRestart does when it kills it.
    FenkServerProcess *m_server = nullptr;
    // Created in init() and deleted in cleanup(); a test that deletes it itself sets it to
    // nullptr, so the delete in cleanup() does nothing.
    FenkClient *m_client = nullptr;

    // The default port of 0 is passed on unchanged; commitSurvivesServerRestart passes the port of
    // the killed process so that the client's configured port reaches the new one.
    FenkServerProcess::Options serverOptions(quint16 grpcPort = 0) const
    {
        FenkServerProcess::Options options;
        options.publicKeyFile = m_key;
        options.authCheck = false;
        options.grpcPort = grpcPort;
        return options;
    }

    // The 200 ms reconnect and resend intervals and the 300 ms stream idle interval keep retries
    // well inside the default wait of the QTRY macros. Host and port point straight at the test
    // server with SSL off, so no discovery takes place.
    FenkClient *makeClient()
    {
        auto *client = new FenkClient(this);
        client->setReconnectInterval(200);
        client->setResendCommitsInterval(200);
        client->setResendPublishesInterval(200);
        client->setPublishStreamIdleInterval(300);
        client->setHostname(QStringLiteral("127.0.0.1"));
        client->setPort(m_server->grpcPort());
        client->setUseSsl(false);
        return client;
    }

    // Counting the Listen calls first makes the wait end on the call opened by this start, not on
    // one already recorded.
    void connectClient()
    {
        const int before = m_server->records(QStringLiteral("listen-open")).size();
        m_client->startConnection();
        QVERIFY(m_server->waitForRecords(QStringLiteral("listen-open"), before + 1));
    }

    // Injected failures are recorded too, with a nonzero code, so records() counts attempts while
    // this counts only accepted calls. With "fail commit 2" and one commit there are three commit
    // records and one accepted.
    QList<QJsonObject> okRecords(const QString &event)
    {
        return m_server->records(event, [](const QJsonObject &r) { return r.value("code").toInt() == 0; });
    }

    // Statuses of the commits of one message the server accepted, in the order it recorded them.
    QList<int> acceptedStatuses(const QString &msgId)
    {
        QList<int> statuses;
        // Records come in the server's order, so an in-progress report followed by a failure gives
        // {InProgress, Failed}.
        for (const QJsonObject &r : okRecords(QStringLiteral("commit"))) {
            if (r.value("msgId").toString() == msgId)
                statuses.append(r.value("status").toInt());
        }
        return statuses;
    }

    // Call handlers of the client: the Listen call, the publish stream and every unary call in flight.
    int handlers() const { return m_client->findChildren<AsyncHandlerInterface *>().size(); }

    // The payload defaults to an empty object, which goes out as the text "{}" (see
    // outgoingPayload_data).
    static FenkCommitMessage commit(const QString &id, MessageState state, const QJsonObject &payload = {})
    {
        FenkCommitMessage msg;
        msg.msgId = id;
        msg.state = state;
        msg.payload = payload;
        return msg;
    }

private slots:
    // The log capture is set up first so that every line from here on is kept. The key file is
    // made under the temporary root and handed to the server as its public key file.
    void initTestCase()
    {
        m_log.emplace();
        m_key = fenktest::makeKey(vqtest::TempRoots::instance()->root() + QStringLiteral("/key"));
        QVERIFY(!m_key.isEmpty());
        m_server = new FenkServerProcess(this);
        QVERIFY(m_server->start(serverOptions()));
    }

    // Clearing the log here means each test counts only its own lines.
    void init()
    {
        if (!m_server->isRunning())
            QVERIFY(m_server->start(serverOptions()));
        m_log->clear();
        m_client = makeClient();
    }

    // The client goes first, then every failure and hold injection is switched off so held calls
    // end. Waiting until the server has no Listen calls or publish streams keeps the records of
    // this shutdown out of the next test; only then are the records cleared.
    void cleanup()
    {
        delete m_client;
        m_client = nullptr;
        m_server->command(QStringLiteral("fail commit 0"));
        m_server->command(QStringLiteral("fail publish 0"));
        m_server->command(QStringLiteral("hold commit off"));
        m_server->command(QStringLiteral("hold publish off"));
        m_server->waitFor([this]() {
            const QJsonObject status = m_server->command(QStringLiteral("status"));
            return status.value("listeners").toInt() == 0 && status.value("publishStreams").toInt() == 0;
        });
        m_server->clearRecords();
    }

    // Incoming text that parses as a JSON array becomes {"entries": array}, and an object is taken
    // as the payload itself. Any other text becomes {"data": text}: a bare word, the number 42,
    // empty text and broken JSON alike. A binary payload becomes {"base64": its Base64}, and a
    // message with no payload gives an empty object.
    void incomingMessage_data()
    {
        QTest::addColumn<QString>("push");
        QTest::addColumn<QJsonObject>("payload");
        QTest::newRow("array") << "{\"textPayload\":\"[1,\\\"a\\\"]\"}" << QJsonObject{{"entries", QJsonArray{1, "a"}}};
        QTest::newRow("object") << "{\"textPayload\":\"{\\\"k\\\":{\\\"n\\\":1}}\"}" << QJsonObject{{"k", QJsonObject{{"n", 1}}}};
        QTest::newRow("word") << "{\"textPayload\":\"hello\"}" << QJsonObject{{"data", "hello"}};
        QTest::newRow("number") << "{\"textPayload\":\"42\"}" << QJsonObject{{"data", "42"}};
        QTest::newRow("empty text") << "{\"textPayload\":\"\"}" << QJsonObject{{"data", ""}};
        QTest::newRow("invalid JSON") << "{\"textPayload\":\"{\\\"a\\\":\"}" << QJsonObject{{"data", "{\"a\":"}};
        QTest::newRow("binary") << "{\"binaryPayload\":\"AP8Q\"}" << QJsonObject{{"base64", "AP8Q"}};
        QTest::newRow("no payload") << "{}" << QJsonObject();
    }
    // Every other field of the pushed message is copied across; the empty commit identifier among
    // "r1", "", "r2" is dropped, leaving r1 and r2, and is logged once.
    void incomingMessage()
    {
        QFETCH(QString, push);
        QFETCH(QJsonObject, payload);
        QSignalSpy received(m_client, &FenkClient::receivedMessage);
        connectClient();
        QJsonObject message = QJsonDocument::fromJson(push.toUtf8()).object();
        message.insert("msgId", "m-1");
        message.insert("topic", "screen/power");
        message.insert("cancel", true);
        message.insert("timeout", 1500);
        message.insert("retryCounter", 2);
        message.insert("retryInterval", 300);
        message.insert("dependsOnMsgId", "m-0");
        message.insert("validCommitIdentifier", QJsonArray{"r1", "", "r2"});
        m_server->push(message);
        QTRY_COMPARE(received.size(), 1);
        // The first emission of the signal, then its first argument.
        const FenkMessage msg = received.first().first().value<FenkMessage>();
        QCOMPARE(msg.payload, payload);
        QCOMPARE(msg.msgId, QStringLiteral("m-1"));
        QCOMPARE(msg.topic, QStringLiteral("screen/power"));
        QVERIFY(msg.cancel);
        QCOMPARE(msg.timeout, 1500);
        QCOMPARE(msg.retryCounter, 2);
        QCOMPARE(msg.retryInterval, 300);
        QCOMPARE(msg.dependsOnMsgId, QStringLiteral("m-0"));
        QCOMPARE(msg.validCommitIdentifier, (QStringList{"r1", "r2"}));
        QCOMPARE(m_log->count(QStringLiteral("fenk.client"), QStringLiteral("Ignoring empty commit identifier")), 1);
    }

    // The reverse mapping: an "entries" array goes out as the text of the array, and all other
    // keys are dropped. An "entries" that is no array sends "[]", and "entries" wins over
    // "base64". "base64" is decoded to bytes, skipping characters foreign to Base64 ("AP*8Q" gives
    // the bytes of "AP8Q"); a value that is no string gives no bytes. Any other object, the empty
    // one included, goes out as its own JSON text.
    void outgoingPayload_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("payloadCase");
        QTest::addColumn<QString>("wire"); // text, or Base64 of the bytes
        QTest::newRow("entries win, other keys dropped")
            << QJsonObject{{"entries", QJsonArray{1, "a"}}, {"x", 1}} << "text" << "[1,\"a\"]";
        QTest::newRow("entries not an array") << QJsonObject{{"entries", "s"}} << "text" << "[]";
        QTest::newRow("data stays an object") << QJsonObject{{"data", "hello"}} << "text" << "{\"data\":\"hello\"}";
        QTest::newRow("base64 becomes bytes") << QJsonObject{{"base64", "AP8Q"}} << "binary" << "AP8Q";
        QTest::newRow("base64 skips foreign characters") << QJsonObject{{"base64", "AP*8Q"}} << "binary" << "AP8Q";
        QTest::newRow("base64 not a string") << QJsonObject{{"base64", 5}} << "binary" << "";
        QTest::newRow("entries and base64") << QJsonObject{{"entries", QJsonArray{2}}, {"base64", "AA=="}} << "text" << "[2]";
        QTest::newRow("empty object") << QJsonObject() << "text" << "{}";
    }
    // The one payload goes through a commit, a unary publish and the publish stream, and all three
    // must give the same wire form. The commit also carries the message id, API version "1.0", the
    // status number (Failed is 2) and the status message.
    void outgoingPayload()
    {
        QFETCH(QJsonObject, payload);
        QFETCH(QString, payloadCase);
        QFETCH(QString, wire);
        connectClient();
        FenkCommitMessage msg = commit(QStringLiteral("c-1"), Failed, payload);
        msg.statusMessage = QStringLiteral("receiver said no");
        m_client->commitMessage(msg);
        FenkPublishMessage publish;
        publish.topic = QStringLiteral("events/x");
        publish.payload = payload;
        m_client->publishMessage(publish);
        m_client->publishStreamMessage(publish);
        QVERIFY(m_server->waitForRecords(QStringLiteral("commit"), 1));
        QVERIFY(m_server->waitForRecords(QStringLiteral("publish"), 1));
        QVERIFY(m_server->waitForRecords(QStringLiteral("publish-stream-message"), 1));
        // The server reports a binary payload as Base64, which is why the wire column holds Base64
        // for the binary rows.
        const QString key = payloadCase == QLatin1String("text") ? QStringLiteral("textPayload")
                                                                 : QStringLiteral("binaryPayload");
        for (const QString &event : {QStringLiteral("commit"), QStringLiteral("publish"),
                                     QStringLiteral("publish-stream-message")}) {
            const QJsonObject r = m_server->records(event).first();
            QCOMPARE(r.value("payloadCase").toString(), payloadCase);
            QCOMPARE(r.value(key).toString(), wire);
        }
        const QJsonObject c = m_server->records(QStringLiteral("commit")).first();
        QCOMPARE(c.value("msgId").toString(), QStringLiteral("c-1"));
        QCOMPARE(c.value("apiVersion").toString(), QStringLiteral("1.0"));
        QCOMPARE(c.value("status").toInt(), 2);
        QCOMPARE(c.value("statusMessage").toString(), QStringLiteral("receiver said no"));
        QCOMPARE(m_server->records(QStringLiteral("publish")).first().value("topic").toString(), QStringLiteral("events/x"));
    }

    // A 100 ms ping interval makes a ping happen during the test, so that the ping, the Listen
    // call, a commit, a unary publish and the stream opening are all checked for exactly one
    // authorization entry each.
    void everyCallCarriesOneAuthorizationEntry()
    {
        m_client->setPingInterval(100);
        connectClient();
        m_client->commitMessage(commit(QStringLiteral("a"), Success));
        FenkPublishMessage publish;
        publish.topic = QStringLiteral("t");
        m_client->publishMessage(publish);
        m_client->publishStreamMessage(publish);
        QVERIFY(m_server->waitForRecords(QStringLiteral("ping"), 1));
        QVERIFY(m_server->waitForRecords(QStringLiteral("commit"), 1));
        QVERIFY(m_server->waitForRecords(QStringLiteral("publish"), 1));
        QVERIFY(m_server->waitForRecords(QStringLiteral("publish-stream-open"), 1));
        for (const QString &event : {QStringLiteral("listen-open"), QStringLiteral("ping"), QStringLiteral("commit"),
                                     QStringLiteral("publish"), QStringLiteral("publish-stream-open")}) {
            for (const QJsonObject &r : m_server->records(event))
                QCOMPARE(r.value("authCount").toInt(), 1);
        }
        // The client logs this line once a ping is answered.
        QTRY_VERIFY(m_log->textsOf(QStringLiteral("fenk.client")).contains(QStringLiteral("Server still reachable")));
    }

    // Nothing goes out for a cancelled commit: y, committed after x, is the first commit the
    // server records.
    void cancelledCommitSendsNothing()
    {
        connectClient();
        m_client->commitMessage(commit(QStringLiteral("x"), Cancelled));
        m_client->commitMessage(commit(QStringLiteral("y"), Success));
        QVERIFY(m_server->waitForRecords(QStringLiteral("commit"), 1));
        QCOMPARE(m_server->records(QStringLiteral("commit")).first().value("msgId").toString(), QStringLiteral("y"));
    }

    // With two injected failures the first call and the first resend fail and the second resend is
    // accepted: three records, two warnings, and status 3, which is Timeout.
    void failedCommitIsResentUntilItSucceeds()
    {
        connectClient();
        m_server->command(QStringLiteral("fail commit 2"));
        m_client->commitMessage(commit(QStringLiteral("r-1"), Timeout));
        QTRY_COMPARE(okRecords(QStringLiteral("commit")).size(), 1);
        QCOMPARE(m_server->records(QStringLiteral("commit")).size(), 3);
        QCOMPARE(okRecords(QStringLiteral("commit")).first().value("status").toInt(), 3);
        QCOMPARE(m_log->count(QStringLiteral("fenk.client"),
                                   QStringLiteral("Could not commit message with id 'r-1', Trying again later.")),
                 2);
        // Nothing more is sent once it went through.
        QTest::qWait(500);
        QCOMPARE(m_server->records(QStringLiteral("commit")).size(), 3);
    }

    void finalCommitIsNotReplacedByInProgress()
    {
        connectClient();
        // At 600 ms the in-progress report below comes well before the resend pass for the stored
        // failure.
        m_client->setResendCommitsInterval(600);
        m_server->command(QStringLiteral("fail commit 1"));
        m_client->commitMessage(commit(QStringLiteral("f-1"), Failed));
        QVERIFY(m_server->waitForRecords(QStringLiteral("commit"), 1));
        // An in-progress report after the stored final outcome is not sent and
        // leaves the final outcome in the store.
        m_client->commitMessage(commit(QStringLiteral("f-1"), InProgress));
        QTRY_COMPARE(okRecords(QStringLiteral("commit")).size(), 1);
        QCOMPARE(acceptedStatuses(QStringLiteral("f-1")), QList<int>{int(Failed)});
        // The failed first call plus the accepted resend; the in-progress report never reached the
        // server.
        QCOMPARE(m_server->records(QStringLiteral("commit")).size(), 2);
    }

    void failedInProgressDoesNotReplaceFinal()
    {
        connectClient();
        // Both the Success commit and the in-progress one meet an injected failure; the stored
        // Success must survive the failed in-progress call, so the accepted resend carries status
        // 1, which is Success.
        m_client->setResendCommitsInterval(600);
        m_server->command(QStringLiteral("fail commit 2"));
        m_client->commitMessage(commit(QStringLiteral("g-1"), Success));
        m_client->commitMessage(commit(QStringLiteral("g-1"), InProgress));
        QTRY_COMPARE(okRecords(QStringLiteral("commit")).size(), 1);
        QCOMPARE(okRecords(QStringLiteral("commit")).first().value("status").toInt(), 1);
    }

    void inProgressDoesNotOutliveFinalOutcome()
    {
        connectClient();
        // The in-progress report fails and is stored; the Timeout outcome for the same id is then
        // accepted directly, and the stored in-progress report must not be resent after it.
        m_client->setResendCommitsInterval(300);
        m_server->command(QStringLiteral("fail commit 1"));
        m_client->commitMessage(commit(QStringLiteral("o-1"), InProgress));
        QTRY_VERIFY(m_log->textsOf(QStringLiteral("fenk.client"))
                        .contains(QStringLiteral("Could not commit message with id 'o-1', Trying again later.")));
        m_client->commitMessage(commit(QStringLiteral("o-1"), Timeout));
        QTRY_COMPARE(acceptedStatuses(QStringLiteral("o-1")), QList<int>{int(Timeout)});
        // Another message's failure: its resend shows that the pass for the stored
        // in-progress report has come and gone.
        m_server->command(QStringLiteral("fail commit 1"));
        m_client->commitMessage(commit(QStringLiteral("o-2"), Success));
        QTRY_COMPARE(acceptedStatuses(QStringLiteral("o-2")), QList<int>{int(Success)});
        QCOMPARE(m_log->count(QStringLiteral("fenk.client"), QStringLiteral("Trying to resend commit with id o-1")), 0);
        QCOMPARE(acceptedStatuses(QStringLiteral("o-1")), QList<int>{int(Timeout)});
    }

    // An outcome counts as unsent while its first call is under way, while it waits in the store
    // and until a resend is accepted.
    void outcomeCountsAsUnsentUntilAccepted()
    {
        connectClient();
        m_client->setResendCommitsInterval(300);
        m_server->command(QStringLiteral("fail commit 1"));
        m_client->commitMessage(commit(QStringLiteral("u-1"), Failed));
        QVERIFY(m_client->hasUnsentOutcome(QStringLiteral("u-1"))); // under way
        QTRY_VERIFY(m_log->textsOf(QStringLiteral("fenk.client"))
                        .contains(QStringLiteral("Could not commit message with id 'u-1', Trying again later.")));
        QVERIFY(m_client->hasUnsentOutcome(QStringLiteral("u-1"))); // stored for the next pass
        QTRY_COMPARE(acceptedStatuses(QStringLiteral("u-1")), QList<int>{int(Failed)});
        QTRY_VERIFY(!m_client->hasUnsentOutcome(QStringLiteral("u-1")));

        // A report that a message is being worked on is no outcome.
        m_server->command(QStringLiteral("fail commit 1"));
        // An in-progress report does not count, whether its call is running or has failed and been
        // stored.
        m_client->commitMessage(commit(QStringLiteral("u-2"), InProgress));
        QVERIFY(!m_client->hasUnsentOutcome(QStringLiteral("u-2")));
        QTRY_VERIFY(m_log->textsOf(QStringLiteral("fenk.client"))
                        .contains(QStringLiteral("Could not commit message with id 'u-2', Trying again later.")));
        QVERIFY(!m_client->hasUnsentOutcome(QStringLiteral("u-2")));
        // An id the client never committed does not count either.
        QVERIFY(!m_client->hasUnsentOutcome(QStringLiteral("never-seen")));
    }

    // The injected failure is used up before the hold, so q-1's first call fails and its first
    // resend is held at the server; q-2 then fails and waits for a pass. The next pass must resend
    // q-2 while leaving q-1, whose resend is still in flight, so q-1's resend line appears only
    // once.
    void resendLeavesCommitInFlightAlone()
    {
        connectClient();
        m_server->command(QStringLiteral("hold commit on"));
        m_server->command(QStringLiteral("fail commit 1")); // a failure goes before the hold
        m_client->commitMessage(commit(QStringLiteral("q-1"), Success));
        QVERIFY(m_server->waitForRecords(QStringLiteral("held"), 1)); // the first resend waits at the server
        m_server->command(QStringLiteral("fail commit 1"));
        m_client->commitMessage(commit(QStringLiteral("q-2"), Success));
        // The next pass sends q-2 again, but not q-1 a second time.
        QTRY_VERIFY(m_log->textsOf(QStringLiteral("fenk.client"))
                        .contains(QStringLiteral("Trying to resend commit with id q-2")));
        QCOMPARE(m_log->count(QStringLiteral("fenk.client"), QStringLiteral("Trying to resend commit with id q-1")), 1);
        m_server->command(QStringLiteral("hold commit off"));
        QTRY_COMPARE(acceptedStatuses(QStringLiteral("q-2")), QList<int>{int(Success)});
        QTRY_COMPARE(acceptedStatuses(QStringLiteral("q-1")), QList<int>{int(Success)});
    }

    // The in-progress call is held at the server. The Failed outcome for the same id must wait for
    // it, so it starts no call handler until the held call is answered, and it arrives second.
    void outcomeWaitsForInProgressCallInFlight()
    {
        connectClient();
        m_server->command(QStringLiteral("hold commit on"));
        m_client->commitMessage(commit(QStringLiteral("w-1"), InProgress));
        QVERIFY(m_server->waitForRecords(QStringLiteral("held"), 1));
        const int before = handlers();
        // Sent only once the server has answered the in-progress report, so
        // that it cannot overtake it.
        m_client->commitMessage(commit(QStringLiteral("w-1"), Failed));
        QCOMPARE(handlers(), before);
        m_server->command(QStringLiteral("hold commit off"));
        QTRY_COMPARE(acceptedStatuses(QStringLiteral("w-1")), (QList<int>{int(InProgress), int(Failed)}));
        // Only the in-progress call was held; the outcome went out after the hold was switched
        // off.
        QCOMPARE(m_server->records(QStringLiteral("held")).size(), 1);
    }

    // For a publish the warning names the topic, so the topic is set to the same text the commit
    // uses as its id.
    void unansweredCallsFailAfterDeadline_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("warning");
        QTest::newRow("commit") << "commit" << "Could not commit message with id 'd-1', Trying again later.";
        QTest::newRow("publish") << "publish" << "Could not publish message for topic 'd-1', Trying again later.";
    }

    // With a 300 ms deadline the client gives up on the held call, logs the failure and stores the
    // message; once the hold is off a resend is accepted.
    void unansweredCallsFailAfterDeadline()
    {
        QFETCH(QString, method);
        QFETCH(QString, warning);
        connectClient();
        m_client->setCallDeadline(300);
        m_server->command(QStringLiteral("hold %1 on").arg(method));
        if (method == QLatin1String("commit")) {
            m_client->commitMessage(commit(QStringLiteral("d-1"), Success));
        } else {
            FenkPublishMessage msg;
            msg.topic = QStringLiteral("d-1");
            m_client->publishMessage(msg);
        }
        QVERIFY(m_server->waitForRecords(QStringLiteral("held"), 1));
        // The server never answers: the call fails and is stored for resending.
        QTRY_VERIFY(m_log->textsOf(QStringLiteral("fenk.client")).contains(warning));
        m_server->command(QStringLiteral("hold %1 off").arg(method));
        QTRY_COMPARE(okRecords(method).size(), 1);
    }

    // The commit fails while the server is down and is stored. The server starts again on the same
    // port, so the client's resend and reconnect reach it; the 15 s waits leave room for the
    // restart.
    void commitSurvivesServerRestart()
    {
        connectClient();
        const quint16 port = m_server->grpcPort();
        m_server->kill();
        m_client->commitMessage(commit(QStringLiteral("s-1"), Success));
        QTRY_VERIFY(m_log->textsOf(QStringLiteral("fenk.client"))
                        .contains(QStringLiteral("Could not commit message with id 's-1', Trying again later.")));
        QVERIFY(m_server->start(serverOptions(port)));
        QVERIFY(m_server->waitFor([this]() { return okRecords(QStringLiteral("commit")).size() == 1; }, 15000));
        QCOMPARE(okRecords(QStringLiteral("commit")).first().value("msgId").toString(), QStringLiteral("s-1"));
        // The Listen call came back on the same target.
        QVERIFY(m_server->waitForRecords(QStringLiteral("listen-open"), 1, 15000));
    }

    // The server breaks the Listen call with UNAVAILABLE; the client opens a second one on the
    // same host and port, and a push over it still reaches the client.
    void listenBreakReconnectsToSameTarget()
    {
        QSignalSpy received(m_client, &FenkClient::receivedMessage);
        connectClient();
        m_server->command(QStringLiteral("break-listen UNAVAILABLE"));
        QVERIFY(m_server->waitForRecords(QStringLiteral("listen-open"), 2));
        QCOMPARE(m_client->hostname(), QStringLiteral("127.0.0.1"));
        QCOMPARE(m_client->port(), unsigned(m_server->grpcPort()));
        m_server->command(QStringLiteral("push {\"msgId\":\"after\",\"textPayload\":\"{}\"}"));
        QTRY_COMPARE(received.size(), 1);
    }

    // With a 60 s resend interval no pass runs while the 501 failures come in, and all 501 first
    // calls fail. The store holds 500, so one message is dropped and this is logged once.
    void publishStoreKeepsNewest500()
    {
        connectClient();
        m_client->setResendPublishesInterval(60000);
        m_server->command(QStringLiteral("fail publish 501"));
        for (int i = 0; i < 501; ++i) {
            FenkPublishMessage msg;
            msg.topic = QStringLiteral("p%1").arg(i);
            m_client->publishMessage(msg);
        }
        QVERIFY(m_server->waitForRecords(QStringLiteral("publish"), 501, 30000));
        // The calls end in any order; the store keeps them in the order their
        // failures came in, so the first failure is the one dropped.
        const QString failurePrefix = QStringLiteral("Could not publish message for topic '");
        const auto failures = [&]() { return m_log->textsOf(QStringLiteral("fenk.client")).filter(failurePrefix); };
        QTRY_COMPARE_WITH_TIMEOUT(failures().size(), 501, 30000);
        QCOMPARE(m_log->count(QStringLiteral("fenk.client"),
                                   QStringLiteral("Maximum cache size for publish messages reached. "
                                                  "Discarding oldest unsent message")),
                 1);
        // From "Could not publish message for topic 'p7', Trying again later." this takes the text
        // after the prefix up to the next quote, here p7.
        const QString dropped = failures().first().mid(failurePrefix.size()).section(QLatin1Char('\''), 0, 0);
        m_client->setResendPublishesInterval(10); // restarts the running timer
        QVERIFY(m_server->waitFor([this]() { return okRecords(QStringLiteral("publish")).size() >= 500; }, 30000));
        const QList<QJsonObject> ok = okRecords(QStringLiteral("publish"));
        // Exactly 500 accepted, all with distinct topics, none of them the dropped one.
        QCOMPARE(ok.size(), 500);
        QSet<QString> topics;
        for (const QJsonObject &r : ok)
            topics.insert(r.value("topic").toString());
        QCOMPARE(topics.size(), 500);
        QVERIFY2(!topics.contains(dropped), qPrintable(dropped));
    }

    // 101 stream messages and one unary publish are queued before any connection. After connecting
    // the stream sends s1 first and s100 last, so the oldest, s0, does not go out; the unary
    // publish is still sent.
    void publicationsBeforeFirstConnection()
    {
        for (int i = 0; i < 101; ++i) {
            FenkPublishMessage msg;
            msg.topic = QStringLiteral("s%1").arg(i);
            m_client->publishStreamMessage(msg);
        }
        FenkPublishMessage unary;
        unary.topic = QStringLiteral("u");
        m_client->publishMessage(unary);
        connectClient();
        QVERIFY(m_server->waitForRecords(QStringLiteral("publish-stream-message"), 100));
        QVERIFY(m_server->waitForRecords(QStringLiteral("publish"), 1));
        const QList<QJsonObject> stream = m_server->records(QStringLiteral("publish-stream-message"));
        QCOMPARE(stream.first().value("topic").toString(), QStringLiteral("s1"));
        QCOMPARE(stream.last().value("topic").toString(), QStringLiteral("s100"));
        QCOMPARE(m_server->records(QStringLiteral("publish")).first().value("topic").toString(), QStringLiteral("u"));
    }

    // A commit is held at the server and the publish stream is open; deleting the client must
    // still return within 2 s instead of waiting for the held call.
    void shutdownEndsOutstandingCallsQuickly()
    {
        connectClient();
        m_server->command(QStringLiteral("hold commit on"));
        m_client->commitMessage(commit(QStringLiteral("h-1"), Success));
        FenkPublishMessage msg;
        msg.topic = QStringLiteral("t");
        m_client->publishStreamMessage(msg);
        QVERIFY(m_server->waitForRecords(QStringLiteral("publish-stream-message"), 1));
        QVERIFY(m_server->waitForRecords(QStringLiteral("held"), 1));
        QElapsedTimer timer;
        timer.start();
        delete m_client;
        m_client = nullptr;
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    }

    // Only an HTTP proxy gives a URL: no proxy, the default proxy and SOCKS give an empty string.
    // Port 0 is left out. A user without a password gives "user@", and a password without a user
    // is dropped. In the user '@', ':', '/' and '%' are percent-encoded, as %40, %3A, %2F and %25;
    // in the password ':' stays as it is.
    void proxyUrl_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("url");
        QTest::newRow("no proxy") << int(QNetworkProxy::NoProxy) << "p" << 1 << "" << "" << "";
        QTest::newRow("default") << int(QNetworkProxy::DefaultProxy) << "" << 0 << "" << "" << "";
        QTest::newRow("socks") << int(QNetworkProxy::Socks5Proxy) << "p" << 1080 << "u" << "w" << "";
        QTest::newRow("host and port") << int(QNetworkProxy::HttpProxy) << "proxy.lan" << 3128 << "" << ""
                                       << "http://proxy.lan:3128";
        QTest::newRow("port 0 left out") << int(QNetworkProxy::HttpProxy) << "proxy.lan" << 0 << "" << ""
                                         << "http://proxy.lan";
        QTest::newRow("user without password") << int(QNetworkProxy::HttpProxy) << "proxy.lan" << 3128 << "bob" << ""
                                               << "http://bob@proxy.lan:3128";
        QTest::newRow("password without user") << int(QNetworkProxy::HttpProxy) << "proxy.lan" << 3128 << "" << "pw"
                                               << "http://proxy.lan:3128";
        QTest::newRow("user and password") << int(QNetworkProxy::HttpProxy) << "proxy.lan" << 3128 << "bob" << "pw"
                                           << "http://bob:pw@proxy.lan:3128";
        QTest::newRow("credentials are encoded")
            << int(QNetworkProxy::HttpProxy) << "proxy.lan" << 8080 << "a@b:c/d" << "p@s:s/w%rd"
            << "http://a%40b%3Ac%2Fd:p%40s:s%2Fw%25rd@proxy.lan:8080";
    }
    void proxyUrl()
    {
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, url);
        const QNetworkProxy proxy(static_cast<QNetworkProxy::ProxyType>(type), host, static_cast<quint16>(port), user,
                                  password);
        QCOMPARE(FenkClientPrivate::grpcProxyUrl(proxy), url);
        // The URL points at the proxy host whatever the credentials hold.
        if (!url.isEmpty())
            QCOMPARE(QUrl(url).host(), host);
    }

    // gRPC channel arguments are read back as text: integers in decimal, strings as they are, any
    // other type as empty text. Keepalive pings go every 120 s, even without calls, with at least
    // 60 s between pings and no limit on pings without data.
    void channelArguments()
    {
        grpc::ChannelArguments args = FenkClientPrivate::channelArguments(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.lan"), 3128));
        QMap<QString, QString> values;
        const grpc_channel_args c = args.c_channel_args();
        for (size_t i = 0; i < c.num_args; ++i) {
            const grpc_arg &arg = c.args[i];
            values.insert(QString::fromLatin1(arg.key), arg.type == GRPC_ARG_INTEGER
                                                            ? QString::number(arg.value.integer)
                                                            : QString::fromLatin1(arg.type == GRPC_ARG_STRING ? arg.value.string : ""));
        }
        QCOMPARE(values.value("grpc.keepalive_permit_without_calls"), QStringLiteral("1"));
        QCOMPARE(values.value("grpc.http2.max_pings_without_data"), QStringLiteral("0"));
        QCOMPARE(values.value("grpc.keepalive_time_ms"), QStringLiteral("120000"));
        QCOMPARE(values.value("grpc.http2.min_time_between_pings_ms"), QStringLiteral("60000"));
        QCOMPARE(values.value("grpc.http_proxy"), QStringLiteral("http://proxy.lan:3128"));
        // Without a proxy the proxy key must be absent, not merely empty.
        grpc::ChannelArguments plain = FenkClientPrivate::channelArguments(QNetworkProxy(QNetworkProxy::NoProxy));
        const grpc_channel_args p = plain.c_channel_args();
        for (size_t i = 0; i < p.num_args; ++i)
            QVERIFY(QByteArray(p.args[i].key) != "grpc.http_proxy");
    }

    // Without a hostname startConnection() only logs; a publish and a commit given after that must
    // not crash.
    void noHostnameDoesNotConnect()
    {
        m_client->setHostname(QString());
        m_client->startConnection();
        QVERIFY(m_log->textsOf(QStringLiteral("fenk.client")).contains(QStringLiteral("No hostname specified")));
        FenkPublishMessage msg;
        msg.topic = QStringLiteral("kept");
        m_client->publishMessage(msg); // kept, no crash
        m_client->commitMessage(commit(QStringLiteral("k"), Success));
    }
};

VQ_TEST_MAIN(TestFenkClient)
#include "tst_fenkclient.moc"
