/*
 * Runs the generated PlayerAPI client classes against a local HTTP test server and checks what
 * they send, which signals they emit and how they read each answer. init() gives each test
 * function a fresh server and network access manager, and cleanup() removes them, so answers
 * queued with enqueue() or setDefaultAnswer() never carry over from one function to the next. The
 * apiCatalog() table lets data-driven tests run the same checks over every catalogued operation
 * through entry.create() and entry.call(). PlFrameTestApi covers request-building and
 * answer-reading cases that the catalogued services do not have. finish() waits for a reply's
 * on_execution_finished signal, and SignalRecorder logs the order of the operation signals
 * together with that end signal.
 */
#include "vqtest.h"
#include "logcapture.h"

#include "apicatalog.h"
#include "vqhttptestserver.h"

#include "PlAuthenticationApi.h"
#include "PlFrameTestApi.h"
#include "PlServiceDiscoveryApi.h"
#include "PlStatusApi.h"
#include "PlVersionApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>

using namespace PlayerAPI;

namespace {

// Server path that every test API is pointed at. Each expected request target is this prefix plus
// the operation path, so the client must keep the server's own path and append to it.
const QString kBase = QStringLiteral("/xw2/webservices/playerapi");

// Builds a JSON problem answer whose status field repeats the HTTP status. With 404 and the
// default detail, the body is {"title":"t","status":404,"detail":"why"}. detail is pasted in
// without escaping.
VqHttpTestServer::Answer problem(int status, const QByteArray &detail = "why")
{
    return VqHttpTestServer::Answer::json(
        status, QByteArray(R"({"title":"t","status":)") + QByteArray::number(status) + R"(,"detail":")" + detail + R"("})");
}

// Always labels the body application/json, even when it is not valid JSON. This lets tests feed
// bare text, empty bodies or malformed values to the answer readers.
VqHttpTestServer::Answer text(int status, const QByteArray &body)
{
    return VqHttpTestServer::Answer::withHeaders(status, { { "Content-Type", "application/json" } }, body);
}

} // namespace

// Records, in order, the operation signals of one object and the replies' end.
class SignalRecorder : public QObject
{
    Q_OBJECT

public:
    // Holds the caught signal names and "on_execution_finished" entries in firing order. Tests
    // compare the whole list, so both the order and the count matter.
    QStringList events;

    // Connects to record() every signal of api whose name starts with the operation name followed
    // by "Signal". For getList this catches getListSignal, getListSignalFull, getListSignalE and
    // getListSignalEFull. The match is a prefix test, so an operation whose name extends op would
    // be caught too.
    void watch(QObject *api, const QString &operation)
    {
        const QMetaObject *mo = api->metaObject();
        // The QMetaMethod overload of connect() needs a meta-method on both ends, so the slot is
        // looked up by its normalized signature instead of being passed as a member pointer.
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("record()"));
        for (int i = 0; i < mo->methodCount(); ++i) {
            const QMetaMethod method = mo->method(i);
            if (method.methodType() == QMetaMethod::Signal
                && QString::fromLatin1(method.name()).startsWith(operation + QLatin1String("Signal")))
                connect(api, method, this, slot);
        }
    }
    // Puts the reply's end into the same list, so the recorded order shows whether the API's
    // signals fire before or after the worker finishes.
    void watchReply(PlHttpRequestWorker *reply)
    {
        connect(reply, &PlHttpRequestWorker::on_execution_finished, this,
                [this]() { events << QStringLiteral("on_execution_finished"); });
    }

public slots:
    // sender() and senderSignalIndex() are only valid while the slot runs from a signal. The index
    // is resolved on the sender's own meta-object to get the signal's name.
    void record() { events << QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name()); }
};

// The frame's OAuth re-send members, which no operation fills, opened for tests.
class OauthFrameApi : public PlFrameTestApi
{
public:
    using PlFrameTestApi::PlFrameTestApi;
    using PlFrameTestApi::oauthFlow;
    using PlFrameTestApi::setOauthRequest;
};

// Each private slot is one QtTest function, and each slot ending in _data supplies the rows for
// the function of the same name.
class TestPlayerApiFrame : public QObject
{
    Q_OBJECT

private:
    // Both pointers are created in init() and deleted in cleanup(), and they are null between test
    // functions.
    VqHttpTestServer *m_server = nullptr;
    QNetworkAccessManager *m_nam = nullptr;

    // Creates an API of a known class under parent, points all of its operations at the test
    // server under kBase, and gives it the shared network access manager.
    template<typename Api>
    Api *makeApi(QObject *parent)
    {
        auto *api = new Api(parent);
        api->setNewServerForAllOperations(m_server->url(kBase), QString(), {});
        api->setNetworkAccessManager(m_nam);
        return api;
    }

    // Does the same setup for an API built by a catalogue entry, where the concrete class is known
    // only from the table.
    PlApiBase *makeApi(const ApiOperationEntry &entry, QObject *parent)
    {
        PlApiBase *api = entry.create(parent);
        api->setNewServerForAllOperations(m_server->url(kBase), QString(), {});
        api->setNetworkAccessManager(m_nam);
        return api;
    }

    // Sends one request and waits for its end; the answer must be queued before.
    template<typename Reply>
    bool finish(Reply *reply)
    {
        // The spy is connected before control returns to the event loop, so a fast answer is still
        // counted. wait() returns false if no end signal arrives within ten seconds.
        QSignalSpy spy(reply, &PlHttpRequestWorker::on_execution_finished);
        return spy.wait(10000);
    }

private slots:
    // Runs before every test function. Because the server is new, requests() only holds requests
    // made by the current function.
    void init()
    {
        m_server = new VqHttpTestServer(this);
        // If the server cannot listen, the test function fails before it runs.
        QVERIFY(m_server->listen());
        m_nam = new QNetworkAccessManager(this);
    }

    // QtTest runs this after every test function, including failed ones. The members are reset to
    // null so no pointer to a deleted object survives.
    void cleanup()
    {
        delete m_nam;
        m_nam = nullptr;
        delete m_server;
        m_server = nullptr;
    }

    // ---- every operation of the tables -----------------------------------

    void catalogueHasTheServicesOperations()
    {
        // Builds "Class::operation" keys from the catalogue and checks that each listed service
        // operation is among them. Extra catalogue entries are allowed.
        QStringList names;
        for (const ApiOperationEntry &entry : apiCatalog())
            names << QString::fromLatin1(entry.apiClass) + QLatin1String("::") + QString::fromLatin1(entry.operation);
        for (const char *expected : { "PlAuthenticationApi::authenticateByClientVerification", "PlServiceDiscoveryApi::getByName",
                                      "PlServiceDiscoveryApi::getList", "PlStatusApi::getServerTime",
                                      "PlVersionApi::getGlobalVersion", "PlVersionApi::getSupportedVersions",
                                      "PlVersionApi::getVersion" })
            QVERIFY2(names.contains(QLatin1String(expected)), expected);
    }

    void serverBookkeeping_data()
    {
        // Adds one row per catalogue entry, named Class::operation, carrying only the entry's
        // index. Several other tests reuse this as their own _data function.
        QTest::addColumn<int>("index");
        for (int i = 0; i < apiCatalog().size(); ++i) {
            const ApiOperationEntry &e = apiCatalog().at(i);
            QTest::addRow("%s::%s", e.apiClass, e.operation) << i;
        }
    }

    void serverBookkeeping()
    {
        QFETCH(int, index);
        const ApiOperationEntry &entry = apiCatalog().at(index);
        const QString op = QString::fromLatin1(entry.operation);
        // The API gets no server or manager because only the server bookkeeping is checked here.
        // unique_ptr deletes the object at the end of each row.
        std::unique_ptr<PlApiBase> api(entry.create(nullptr));

        // A fresh object is expected to hold one configuration per operation, selected at index 0,
        // whose URL is kBase alone with the default description.
        QVERIFY(api->operationNames().contains(op));
        QCOMPARE(api->serverIndex(op), 0);
        QCOMPARE(api->serverConfigurations(op).size(), 1);
        QCOMPARE(api->serverConfigurations(op).first().description, QStringLiteral("No description provided"));
        QCOMPARE(api->serverUrl(op), kBase);

        // With only one configuration, index 1 is out of range and the index stays 0. Adding to an
        // unknown operation returns -1 and does not create the operation.
        api->setServerIndex(op, 1);
        QCOMPARE(api->serverIndex(op), 0);
        QCOMPARE(api->addServerConfiguration(QStringLiteral("noSuchOperation"), QUrl(QStringLiteral("http://x"))), -1);
        QVERIFY(!api->operationNames().contains(QStringLiteral("noSuchOperation")));

        // Each call appends one configuration to every operation and selects it. After two calls
        // there are 3 configurations (0 built in, 1 a.example, 2 c.example), and index 2 is
        // selected.
        api->setNewServerForAllOperations(QUrl(QStringLiteral("http://a.example/b")), QString(), {});
        api->setNewServerForAllOperations(QUrl(QStringLiteral("http://c.example/d")), QString(), {});
        for (const QString &name : api->operationNames()) {
            QCOMPARE(api->serverConfigurations(name).size(), 3);
            QCOMPARE(api->serverIndex(name), 2);
        }
        QCOMPARE(api->serverUrl(op), QStringLiteral("http://c.example/d"));
        // Both -1 and 3 (equal to the size) are refused and leave index 2 selected. Index 1 then
        // selects the first added URL.
        api->setServerIndex(op, -1);
        QCOMPARE(api->serverIndex(op), 2);
        api->setServerIndex(op, 3);
        QCOMPARE(api->serverIndex(op), 2);
        api->setServerIndex(op, 1);
        QCOMPARE(api->serverUrl(op), QStringLiteral("http://a.example/b"));
        // addServerConfiguration appends at index 3 but keeps index 1 selected. setNewServer
        // appends at index 4 and also selects it.
        QCOMPARE(api->addServerConfiguration(op, QUrl(QStringLiteral("http://e.example"))), 3);
        QCOMPARE(api->serverIndex(op), 1);
        api->setNewServer(op, QUrl(QStringLiteral("http://f.example")));
        QCOMPARE(api->serverIndex(op), 4);
    }

    // Reuses the one-row-per-operation table.
    void requestShape_data() { serverBookkeeping_data(); }

    void requestShape()
    {
        QFETCH(int, index);
        const ApiOperationEntry &entry = apiCatalog().at(index);
        // owner deletes the API at the end of the row, and the API in turn owns every reply it
        // creates.
        QObject owner;
        PlApiBase *api = makeApi(entry, &owner);
        api->setBearerToken(QStringLiteral("tok-1"));

        // The answer is queued before the call because the server replies in queue order.
        m_server->enqueue(text(200, ""));
        // entry.call runs the operation with fixed arguments and returns its worker. The worker
        // must already be a child of the API when it is returned.
        PlHttpRequestWorker *reply = entry.call(api);
        QVERIFY(reply);
        QCOMPARE(reply->parent(), api);
        QVERIFY(finish(reply));

        // Exactly one request must arrive, using the entry's HTTP method and the target kBase plus
        // the entry's expected path.
        QCOMPARE(m_server->requests().size(), 1);
        const auto request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray(entry.method));
        QCOMPARE(QString::fromUtf8(request.target), kBase + QString::fromLatin1(entry.expectedPath));
        // Every request is expected to carry the generator's fixed User-Agent string.
        QCOMPARE(request.header("User-Agent"), QByteArray("OpenAPI-Generator/1.0.0/cpp-qt"));
        // The token goes to secured operations only.
        QCOMPARE(request.header("Authorization"), entry.secured ? QByteArray("Bearer tok-1") : QByteArray());

        // A cleared token is gone from the next request of the same object.
        api->setBearerToken(QString());
        // The second request also checks that clearing the token leaves no Authorization entry
        // behind in the default headers.
        m_server->enqueue(text(200, ""));
        QVERIFY(finish(entry.call(api)));
        QVERIFY(!m_server->requests().last().hasHeader("Authorization"));
        QVERIFY(api->defaultHeaders().isEmpty());
    }

    void answers_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("status");
        for (int i = 0; i < apiCatalog().size(); ++i) {
            const ApiOperationEntry &e = apiCatalog().at(i);
            // Each entry's rows are its documented statuses plus 502 and 500, with 500 added only
            // once. For documented codes {200, 404}, the rows are 200, 404, 502 and 500.
            QList<int> statuses = e.documentedCodes;
            statuses << 502;
            if (!statuses.contains(500))
                statuses << 500;
            for (int status : statuses)
                QTest::addRow("%s::%s %d", e.apiClass, e.operation, status) << i << status;
        }
    }

    void answers()
    {
        QFETCH(int, index);
        QFETCH(int, status);
        const ApiOperationEntry &entry = apiCatalog().at(index);
        const QString op = QString::fromLatin1(entry.operation);
        QObject owner;
        PlApiBase *api = makeApi(entry, &owner);
        SignalRecorder recorder;
        // The recorder is attached before the call so that no operation signal can be missed.
        recorder.watch(api, op);

        // A 200 gets an empty body labelled JSON, and any other status gets a problem body.
        m_server->enqueue(status == 200 ? text(200, "") : problem(status));
        PlHttpRequestWorker *reply = entry.call(api);
        recorder.watchReply(reply);
        QVERIFY(finish(reply));

        // Statuses from 400 up take the error path. For getVersion with 404, the expected order is
        // getVersionSignalE, then getVersionSignalEFull, then on_execution_finished. Below 400,
        // the plain pair fires instead, and the API's two signals always precede the worker's end.
        const bool error = status >= 400;
        const QStringList expected { op + (error ? QLatin1String("SignalE") : QLatin1String("Signal")),
                                     op + (error ? QLatin1String("SignalEFull") : QLatin1String("SignalFull")),
                                     QStringLiteral("on_execution_finished") };
        QCOMPARE(recorder.events, expected);
        // getHttpResponseCode keeps the raw status. The entry's responseCode maps undocumented
        // statuses to -1, so 502 gives -1 while a documented 404 gives 404.
        QCOMPARE(reply->getHttpResponseCode(), status);
        QCOMPARE(entry.responseCode(reply), entry.documentedCodes.contains(status) ? status : -1);
    }

    void timeOutEmitsOnlyTheEnd_data() { serverBookkeeping_data(); }

    void timeOutEmitsOnlyTheEnd()
    {
        QFETCH(int, index);
        const ApiOperationEntry &entry = apiCatalog().at(index);
        QObject owner;
        PlApiBase *api = makeApi(entry, &owner);
        // Sets a 100 ms time-out against a silent answer, so the request can only end by timing
        // out.
        api->setTimeOut(100);
        SignalRecorder recorder;
        recorder.watch(api, QString::fromLatin1(entry.operation));
        m_server->enqueue(VqHttpTestServer::Answer::silent());
        PlHttpRequestWorker *reply = entry.call(api);
        recorder.watchReply(reply);
        QVERIFY(finish(reply));
        // A timed-out reply emits none of the operation's signals, only the worker's end, and its
        // mapped response code reads 0.
        QCOMPARE(recorder.events, QStringList { QStringLiteral("on_execution_finished") });
        QCOMPARE(reply->error_type, QNetworkReply::TimeoutError);
        QCOMPARE(reply->error_str, QStringLiteral("Timed out waiting for response"));
        QCOMPARE(entry.responseCode(reply), 0);
    }

    void abortDeletesPendingAndCompletesOnce_data() { serverBookkeeping_data(); }

    void abortDeletesPendingAndCompletesOnce()
    {
        QFETCH(int, index);
        const ApiOperationEntry &entry = apiCatalog().at(index);
        QObject owner;
        PlApiBase *api = makeApi(entry, &owner);
        SignalRecorder recorder;
        recorder.watch(api, QString::fromLatin1(entry.operation));
        // Counts emissions of allPendingRequestsCompleted.
        QSignalSpy completed(api, &PlApiBase::allPendingRequestsCompleted);

        // Without any pending result nothing is emitted.
        api->abortRequests();
        // processEvents delivers any queued emission before the count is read.
        QCoreApplication::processEvents();
        QCOMPARE(completed.count(), 0);

        // A silent default answer keeps both requests open until they are aborted.
        m_server->setDefaultAnswer(VqHttpTestServer::Answer::silent());
        QPointer<PlHttpRequestWorker> first = entry.call(api);
        QPointer<PlHttpRequestWorker> second = entry.call(api);
        recorder.watchReply(first);
        recorder.watchReply(second);
        // QTRY_COMPARE waits until the server has received both requests, so the abort hits
        // requests that are actually in flight.
        QTRY_COMPARE(m_server->requests().size(), 2);
        // Aborting is expected to delete both pending workers and emit allPendingRequestsCompleted
        // exactly once. No operation signal and no on_execution_finished may fire. The 50 ms wait
        // checks that no late second emission follows.
        api->abortRequests();
        QTRY_VERIFY(first.isNull() && second.isNull());
        QCOMPARE(completed.count(), 1);
        QTest::qWait(50);
        QCOMPARE(completed.count(), 1);
        QVERIFY(recorder.events.isEmpty());
    }

    // ---- request building --------------------------------------------------

    void pathAndQuery_data()
    {
        QTest::addColumn<QString>("serverPath");
        QTest::addColumn<bool>("withQuery");
        QTest::addColumn<QString>("expected");
        // Path values are percent-encoded per segment: "a b/c" becomes a%20b%2Fc, so the slash
        // stays inside one segment. Query values encode & and =, so x&y=z becomes x%26y%3Dz.
        QTest::newRow("no query") << kBase << false << kBase + "/api/test/items/7/a%20b%2Fc";
        QTest::newRow("three queries") << kBase << true
                                       << kBase + "/api/test/items/7/a%20b%2Fc?count=5&filter=x%26y%3Dz&flag=true";
        // When the server URL already ends in ?v=1, the operation path is appended after it as
        // plain text, and the first query parameter joins with & instead of ?.
        QTest::newRow("server url has a query") << kBase + "?v=1" << true
                                                << kBase + "?v=1/api/test/items/7/a%20b%2Fc&count=5&filter=x%26y%3Dz&flag=true";
    }

    void pathAndQuery()
    {
        QFETCH(QString, serverPath);
        QFETCH(bool, withQuery);
        QFETCH(QString, expected);
        PlFrameTestApi api;
        api.setNetworkAccessManager(m_nam);
        // Only getItem is moved to the test server, which is the only operation this test calls.
        api.setNewServer(QStringLiteral("getItem"), QUrl(m_server->url().toString() + serverPath));
        m_server->enqueue(text(200, "{}"));
        // The empty braces leave the optional arguments unset, so no query part and no X-Trace
        // header are expected.
        auto *reply = withQuery
            ? api.getItem(7, QStringLiteral("a b/c"), 5, QStringLiteral("x&y=z"), true, QStringLiteral("trace-1"))
            : api.getItem(7, QStringLiteral("a b/c"), {}, {}, {}, {});
        QVERIFY(finish(reply));
        const auto request = m_server->requests().first();
        QCOMPARE(QString::fromUtf8(request.target), expected);
        QCOMPARE(request.header("X-Trace"), withQuery ? QByteArray("trace-1") : QByteArray());
    }

    void bodies_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("expectedBody");
        QTest::addColumn<QByteArray>("contentType");
        PlServiceInfo info;
        info.setName(QStringLiteral("Fenk"));
        // The expected model body is the serializer's own indented output, so the row follows the
        // model's JSON form instead of spelling it out.
        const QByteArray infoJson = QJsonDocument(info.asJsonObject()).toJson(QJsonDocument::Indented);
        QTest::newRow("model") << "postInfo" << infoJson << QByteArray("application/json");
        // An unset model sends no body, and the Content-Type falls back to the form-encoded value,
        // the same as for a JSON null.
        QTest::newRow("absent model") << "postInfoAbsent" << QByteArray() << QByteArray("application/x-www-form-urlencoded");
        QTest::newRow("list of integers") << "postIds" << QByteArray("[\n    1,\n    2\n]\n") << QByteArray("application/json");
        QTest::newRow("list of models") << "putInfos" << QByteArray("[\n    {\n        \"name\": \"Fenk\"\n    }\n]\n")
                                        << QByteArray("application/json");
        // A JSON string value is expected as raw text, without quotes.
        QTest::newRow("json string") << "postJsonString" << QByteArray("abc") << QByteArray("application/json");
        QTest::newRow("json null") << "postJsonNull" << QByteArray() << QByteArray("application/x-www-form-urlencoded");
        QTest::newRow("json object") << "postJsonObject" << QByteArray(R"({"a":1})") << QByteArray("application/json");
        // A Content-Type placed in the default headers replaces the application/json one.
        QTest::newRow("content type from default headers") << "postJsonTyped" << QByteArray("abc") << QByteArray("text/plain");
    }

    void bodies()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, expectedBody);
        QFETCH(QByteArray, contentType);
        // The API is parented to the test object but deleted at the end, so it does not outlive
        // the row.
        PlFrameTestApi *api = makeApi<PlFrameTestApi>(this);
        PlServiceInfo info;
        info.setName(QStringLiteral("Fenk"));
        m_server->enqueue(text(200, ""));
        PlHttpRequestWorker *reply = nullptr;
        if (operation == QLatin1String("postInfo"))
            reply = api->postInfo(info);
        else if (operation == QLatin1String("postInfoAbsent"))
            reply = api->postInfo({});
        else if (operation == QLatin1String("postIds"))
            reply = api->postIds(QList<qint32> { 1, 2 });
        else if (operation == QLatin1String("putInfos"))
            reply = api->putInfos(QList<PlServiceInfo> { info });
        else if (operation == QLatin1String("postJsonString"))
            reply = api->postJson(QJsonValue(QStringLiteral("abc")));
        else if (operation == QLatin1String("postJsonNull"))
            reply = api->postJson(QJsonValue(QJsonValue::Null));
        else if (operation == QLatin1String("postJsonObject"))
            reply = api->postJson(QJsonObject { { QStringLiteral("a"), 1 } });
        else if (operation == QLatin1String("postJsonTyped")) {
            // The default header is added before the call because it has to be in place when the
            // request is built.
            api->addHeaders(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
            reply = api->postJson(QJsonValue(QStringLiteral("abc")));
        }
        QVERIFY(reply);
        QVERIFY(finish(reply));
        const auto request = m_server->requests().first();
        QCOMPARE(request.body, expectedBody);
        QCOMPARE(request.header("Content-Type"), contentType);
        delete api;
    }

    void logging()
    {
        // Enables debug and info levels only for this API's category, and these are the levels the
        // request lines and bodies are expected at.
        QLoggingCategory::setFilterRules(QStringLiteral("PlayerAPI.PlFrameTestApi.debug=true\nPlayerAPI.PlFrameTestApi.info=true"));
        PlFrameTestApi *api = makeApi<PlFrameTestApi>(this);
        LogCapture log({ QStringLiteral("PlayerAPI.PlFrameTestApi") });
        PlServiceInfo info;
        info.setName(QStringLiteral("visible-body"));
        PlClientVerificationRequest secret;
        // The test expects the Base64 form of these signature bytes never to reach the log, while
        // the ordinary model's name does.
        secret.setSignature("secret-signature");
        m_server->setDefaultAnswer(text(200, ""));
        QVERIFY(finish(api->postInfo(info)));
        QVERIFY(finish(api->postSecret(secret)));
        // The rules are reset before the third request, which also keeps them from affecting later
        // test functions.
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(finish(api->getFlag()));

        const QStringList lines = log.texts();
        // Exactly two POST lines are expected, and the first must end in the operation path.
        QCOMPARE(lines.filter(QStringLiteral("POST ")).size(), 2);
        QVERIFY(lines.filter(QStringLiteral("POST ")).first().endsWith(QLatin1String("/api/test/info")));
        QVERIFY(log.containsText(QStringLiteral("visible-body")));
        QVERIFY(!log.containsText(QString::fromLatin1(QByteArray("secret-signature").toBase64())));
        // Without a rule the category stays at warnings: no request line.
        QVERIFY(lines.filter(QStringLiteral("GET ")).isEmpty());
        delete api;
    }

    void bearerOnlyForSecuredOperations()
    {
        PlVersionApi *version = makeApi<PlVersionApi>(this);
        // getVersion is not secured, so the token is expected to be left out.
        version->setBearerToken(QStringLiteral("tok"));
        m_server->setDefaultAnswer(text(200, "\"1\""));
        QVERIFY(finish(version->getVersion()));
        QVERIFY(!m_server->requests().last().hasHeader("Authorization"));
        // A header the caller puts into the default headers is sent as it stands.
        version->addHeaders(QStringLiteral("Authorization"), QStringLiteral("Basic x"));
        // addHeaders replaces an earlier value of the same name, so the second call wins.
        version->addHeaders(QStringLiteral("Authorization"), QStringLiteral("Basic y"));
        QVERIFY(finish(version->getVersion()));
        QCOMPARE(m_server->requests().last().header("Authorization"), QByteArray("Basic y"));

        // A secured operation's token wins over a default header of that name.
        PlServiceDiscoveryApi *discovery = makeApi<PlServiceDiscoveryApi>(this);
        // The default header is set before the token, which shows the token wins regardless of
        // which was set first.
        discovery->addHeaders(QStringLiteral("Authorization"), QStringLiteral("Basic z"));
        discovery->setBearerToken(QStringLiteral("tok"));
        QVERIFY(finish(discovery->getList()));
        QCOMPARE(m_server->requests().last().header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(QString::fromUtf8(m_server->requests().last().target), kBase + "/api/v1.5/ServiceDiscovery");
        delete version;
        delete discovery;
    }

    void deletingTheObjectDeletesItsResults()
    {
        // With no parent, deleting the API is the only way the object goes away, and the pending
        // workers are its children.
        auto *api = makeApi<PlServiceDiscoveryApi>(nullptr);
        m_server->setDefaultAnswer(VqHttpTestServer::Answer::silent());
        QPointer<PlHttpRequestWorker> a = api->getByName(QStringLiteral("Fenk"));
        QPointer<PlHttpRequestWorker> b = api->getList();
        QSignalSpy completed(api, &PlApiBase::allPendingRequestsCompleted);
        // Deleting the API deletes its workers at once, with no allPendingRequestsCompleted
        // emission.
        delete api;
        QVERIFY(a.isNull() && b.isNull());
        QCOMPARE(completed.count(), 0);
    }

    void setDefaultServerValue_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("hostAfter");
        // Expected return codes: -3 for an unknown operation or an index outside 0..1 (the
        // built-in and the added configuration), -1 for an unknown variable, -2 for a variable
        // with no allowed list or a value outside its list, and 0 on success. hostAfter is index
        // 1's host value afterwards, and only the success row changes it from a to b.
        QTest::newRow("unknown operation") << "nope" << 1 << "host" << "b" << -3 << "a";
        QTest::newRow("index equal to size") << "getVersion" << 2 << "host" << "b" << -3 << "a";
        QTest::newRow("negative index") << "getVersion" << -1 << "host" << "b" << -3 << "a";
        QTest::newRow("unknown variable") << "getVersion" << 1 << "port" << "b" << -1 << "a";
        QTest::newRow("no allowed values") << "getVersion" << 1 << "free" << "b" << -2 << "a";
        QTest::newRow("value not allowed") << "getVersion" << 1 << "host" << "c" << -2 << "a";
        QTest::newRow("allowed value") << "getVersion" << 1 << "host" << "b" << 0 << "b";
    }

    void setDefaultServerValue()
    {
        QFETCH(QString, operation);
        QFETCH(int, index);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(int, result);
        QFETCH(QString, hostAfter);
        PlVersionApi api;
        QMap<QString, PlServerVariable> vars;
        // host starts at a and allows a and b. free starts at x and has an empty allowed list.
        vars.insert(QStringLiteral("host"), PlServerVariable(QString(), QStringLiteral("a"), { QStringLiteral("a"), QStringLiteral("b") }));
        vars.insert(QStringLiteral("free"), PlServerVariable(QString(), QStringLiteral("x"), {}));
        // Adds one configuration to every operation, at index 1.
        api.setNewServerForAllOperations(QUrl(QStringLiteral("http://server.example/base")), QString(), vars);
        QCOMPARE(api.setDefaultServerValue(index, operation, variable, value), result);
        const auto configs = api.serverConfigurations(QStringLiteral("getVersion"));
        QCOMPARE(configs.at(1).variables.value(QStringLiteral("host")).value, hostAfter);
        QCOMPARE(configs.at(1).variables.value(QStringLiteral("free")).value, QStringLiteral("x"));
        // Only the one configuration changes.
        QVERIFY(configs.at(0).variables.isEmpty());
        // A second operation's copy at index 1 must keep host at a, which shows the change applies
        // to one operation only.
        QCOMPARE(api.serverConfigurations(QStringLiteral("getGlobalVersion")).at(1).variables.value(QStringLiteral("host")).value,
                 QStringLiteral("a"));
    }

    void serverVariableOutsideItsListIsRefused()
    {
        // A configuration whose variable holds a value outside its allowed
        // list is refused when it is added: the operation keeps its server
        // and never throws (it may be called from a slot).
        PlVersionApi *api = makeApi<PlVersionApi>(this);
        QMap<QString, PlServerVariable> vars;
        // The variable is built with a as its only allowed value, then its value is overwritten
        // with one outside that list.
        PlServerVariable host(QString(), QStringLiteral("a"), { QStringLiteral("a") });
        host.value = QStringLiteral("evil");
        vars.insert(QStringLiteral("host"), host);
        const QUrl bad(QStringLiteral("http://{host}.example"));
        // Both ways of adding the configuration are refused. addServerConfiguration returns -1,
        // and setNewServerForAllOperations leaves 2 entries with index 1, the kBase server from
        // makeApi, still selected.
        QCOMPARE(api->addServerConfiguration(QStringLiteral("getVersion"), bad, QString(), vars), -1);
        api->setNewServerForAllOperations(bad, QString(), vars);
        QCOMPARE(api->serverIndex(QStringLiteral("getVersion")), 1);
        QCOMPARE(api->serverConfigurations(QStringLiteral("getVersion")).size(), 2);

        m_server->enqueue(text(200, "\"1\""));
        // The flag records any exception escaping the call, so a throw shows up as a failed check
        // instead of aborting the test run.
        bool thrown = false;
        try {
            QVERIFY(finish(api->getVersion()));
        } catch (const std::exception &) {
            thrown = true;
        }
        QVERIFY(!thrown);
        // The request still goes to the kBase server.
        QCOMPARE(QString::fromUtf8(m_server->requests().last().target), kBase + "/api/Version");

        // Within the list, or with no list at all, the configuration is taken.
        vars[QStringLiteral("host")].value = QStringLiteral("a");
        // With host back inside its list and free having no list at all, the same URL is accepted
        // at index 2.
        vars.insert(QStringLiteral("free"), PlServerVariable(QString(), QStringLiteral("anything"), {}));
        QCOMPARE(api->addServerConfiguration(QStringLiteral("getVersion"), bad, QString(), vars), 2);
        delete api;
    }

    void paramStyles_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<QString>("delimiterExplode");
        // Each row gives prefix, suffix, value delimiter and exploded delimiter per style name.
        // The exploded delimiter repeats the parameter name for matrix and query styles, as in
        // ;ids= and &ids=.
        QTest::newRow("matrix") << "matrix" << ";" << "=" << "," << ";ids=";
        QTest::newRow("label") << "label" << "." << "" << "," << ".";
        QTest::newRow("form") << "form" << "&" << "=" << "," << "&ids=";
        QTest::newRow("simple") << "simple" << "" << "" << "," << ",";
        QTest::newRow("spaceDelimited") << "spaceDelimited" << "&" << "=" << " " << "&ids=";
        QTest::newRow("pipeDelimited") << "pipeDelimited" << "&" << "=" << "|" << "&ids=";
        // "none" is what an unknown style returns. deepObject has only its exploded form, and
        // because names are case sensitive, "Form" and the empty string are unknown.
        QTest::newRow("deepObject") << "deepObject" << "none" << "none" << "none" << "&";
        QTest::newRow("Form") << "Form" << "none" << "none" << "none" << "none";
        QTest::newRow("empty") << "" << "none" << "none" << "none" << "none";
    }

    void paramStyles()
    {
        QFETCH(QString, style);
        QFETCH(QString, prefix);
        QFETCH(QString, suffix);
        QFETCH(QString, delimiter);
        QFETCH(QString, delimiterExplode);
        PlStatusApi api;
        QCOMPARE(api.getParamStylePrefix(style), prefix);
        QCOMPARE(api.getParamStyleSuffix(style), suffix);
        QCOMPARE(api.getParamStyleDelimiter(style, QStringLiteral("ids"), false), delimiter);
        QCOMPARE(api.getParamStyleDelimiter(style, QStringLiteral("ids"), true), delimiterExplode);
    }

    void tokenAvailableWithoutOauth()
    {
        PlStatusApi api;
        // ignoreMessage also fails the test if the line is not written, so this checks that the
        // debug line is the call's only visible effect.
        QTest::ignoreMessage(QtDebugMsg, "No Oauth method set!");
        api.tokenAvailable();
    }

    void oauthFlowPerMethod()
    {
        OauthFrameApi api;
        // Methods 1 to 4 map to the implicit, code, credentials and password flows. 0 and 5 give
        // null, so the valid range is 1..4.
        QCOMPARE(api.oauthFlow(0), nullptr);
        QVERIFY(qobject_cast<OauthImplicit *>(api.oauthFlow(1)));
        QVERIFY(qobject_cast<OauthCode *>(api.oauthFlow(2)));
        QVERIFY(qobject_cast<OauthCredentials *>(api.oauthFlow(3)));
        QVERIFY(qobject_cast<OauthPassword *>(api.oauthFlow(4)));
        QCOMPARE(api.oauthFlow(5), nullptr);
    }

    // What tokenAvailable() does per OAuth method and stored token. The token
    // is stored in the selected flow only, so a wrong flow reads no token.
    void tokenAvailableResends_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<qint64>("expiresIn"); // 0: no token stored
        QTest::addColumn<bool>("withWorker");
        QTest::addColumn<QString>("debugLine"); // empty: none
        QTest::addColumn<bool>("sent");

        const char *flows[] = { "", "implicit", "code", "credentials", "password" };
        for (int method = 1; method <= 4; ++method) {
            // For methods 1..4, a token valid for 3600 s resends the recorded request. One expired
            // 5 s ago only writes the debug line.
            QTest::addRow("%s, valid token", flows[method]) << method << qint64(3600) << true << QString() << true;
            QTest::addRow("%s, expired token", flows[method])
                << method << qint64(-5) << true << QStringLiteral("Could not retrieve a valid token") << false;
        }
        // These rows cover a missing worker, a missing token, and methods outside 1..4.
        QTest::newRow("valid token, no worker recorded") << 2 << qint64(3600) << false << QString() << false;
        QTest::newRow("no token for the scope")
            << 3 << qint64(0) << true << QStringLiteral("Could not retrieve a valid token") << false;
        QTest::newRow("method 0") << 0 << qint64(3600) << true << QStringLiteral("No Oauth method set!") << false;
        QTest::newRow("method 5") << 5 << qint64(3600) << true << QStringLiteral("No Oauth method set!") << false;
    }

    void tokenAvailableResends()
    {
        QFETCH(int, method);
        QFETCH(qint64, expiresIn);
        QFETCH(bool, withWorker);
        QFETCH(QString, debugLine);
        QFETCH(bool, sent);

        OauthFrameApi api;
        api.setNetworkAccessManager(m_nam);
        const QString scope = QStringLiteral("read write");
        // Without a flow of its own the token goes to the first one, which
        // the method then cannot see.
        OauthBase *flow = api.oauthFlow(method) ? api.oauthFlow(method) : api.oauthFlow(1);
        // expiresIn 0 means no token is added at all.
        if (expiresIn != 0)
            flow->addToken(oauthToken(QStringLiteral("oauth-tok"), expiresIn, scope, QStringLiteral("bearer")));

        // The worker is a child of api, so it lives as long as api does. Passing null in its place
        // is expected to stop the resend.
        auto *worker = new PlHttpRequestWorker(&api, m_nam);
        PlHttpRequestInput input(m_server->url(QStringLiteral("/oauth/again")).toString(), QStringLiteral("GET"));
        input.add_var(QStringLiteral("q"), QStringLiteral("1"));
        // Records the request, worker and scopes that tokenAvailable later resends. The list read,
        // write has to find the token stored under "read write".
        api.setOauthRequest(method, input, withWorker ? worker : nullptr,
                            { QStringLiteral("read"), QStringLiteral("write") });

        m_server->setDefaultAnswer(text(200, "true"));
        QSignalSpy finished(worker, &PlHttpRequestWorker::on_execution_finished);
        if (!debugLine.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, debugLine.toUtf8().constData());
        api.tokenAvailable();

        if (sent) {
            // The resend goes through the same worker, keeps the query, and carries the token as a
            // Bearer header.
            QVERIFY(finished.wait(10000));
            const auto request = m_server->requests().last();
            QCOMPARE(request.target, QByteArray("/oauth/again?q=1"));
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer oauth-tok"));
            // The recorded request is sent the same way again with a later token.
            api.tokenAvailable();
            QVERIFY(finished.wait(10000));
            QCOMPARE(m_server->requests().last().target, QByteArray("/oauth/again?q=1"));
        } else {
            // A request sent after the slot returned arrives, and is the only one.
            QVERIFY(finish(makeApi<PlFrameTestApi>(&api)->getFlag()));
            QCOMPARE(m_server->requests().size(), 1);
            QCOMPARE(m_server->requests().first().target, QByteArray(kBase.toUtf8() + "/api/test/flag"));
            QCOMPARE(finished.count(), 0);
        }
        // An expired token is dropped from its flow.
        if (expiresIn < 0)
            QCOMPARE(flow->getToken(scope).getToken(), QString());
    }

    void tokenAvailableAfterTheWorkerIsGone()
    {
        OauthFrameApi api;
        // Adds a valid password-flow token, so only the missing worker can prevent a resend.
        api.oauthFlow(4)->addToken(oauthToken(QStringLiteral("t"), 3600, QString(), QStringLiteral("bearer")));
        auto *worker = new PlHttpRequestWorker(&api, m_nam);
        api.setOauthRequest(4, PlHttpRequestInput(m_server->url().toString(), QStringLiteral("GET")), worker, {});
        // The recorded worker is deleted before tokenAvailable runs. The single later request
        // shows that nothing else was sent.
        delete worker;
        m_server->setDefaultAnswer(text(200, "true"));
        api.tokenAvailable();
        QVERIFY(finish(makeApi<PlFrameTestApi>(&api)->getFlag()));
        QCOMPARE(m_server->requests().size(), 1);
    }

    void settersReachResults()
    {
        PlStatusApi *api = makeApi<PlStatusApi>(this);
        api->setTimeOut(1234);
        api->setWorkingDirectory(QStringLiteral("/tmp"));
        // Time-out and working directory are read back from the API unchanged.
        QCOMPARE(api->timeOut(), 1234);
        QCOMPARE(api->workingDirectory(), QStringLiteral("/tmp"));
        m_server->enqueue(text(200, "\"2026-01-01T00:00:00Z\""));
        auto *reply = api->getServerTime();
        // The directory reaches each new worker when the worker is created, before the request
        // finishes.
        QCOMPARE(reply->workingDirectoryPath(), QStringLiteral("/tmp"));
        QVERIFY(finish(reply));
        delete api;
    }

    // ---- reading answers ------------------------------------------------------

    void boolResult_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("expected");
        // The rows expect false for False, 0, an empty body, and false wrapped in quotes, blanks
        // or line ends. true and yes both read as true.
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("False") << QByteArray("False") << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("yes") << QByteArray("yes") << true;
        QTest::newRow("quoted false") << QByteArray("\"false\"") << false;
        QTest::newRow("false with line feed") << QByteArray("false\n") << false;
        QTest::newRow("blanks around false") << QByteArray("  false \r\n") << false;
        QTest::newRow("quoted false with blanks") << QByteArray(" \"false\" ") << false;
    }

    void boolResult()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, expected);
        PlFrameTestApi *api = makeApi<PlFrameTestApi>(this);
        m_server->enqueue(text(200, body));
        auto *reply = api->getFlag();
        // The spy is made after the call but before the event loop runs, so it still sees the
        // signal.
        QSignalSpy spy(api, &PlFrameTestApi::getFlagSignal);
        QVERIFY(finish(reply));
        QCOMPARE(reply->result(), expected);
        QCOMPARE(spy.count(), 1);
        // The signal carries the same value that result() holds.
        QCOMPARE(spy.at(0).at(0).toBool(), expected);
        delete api;
    }

    void otherResultKinds()
    {
        PlFrameTestApi *api = makeApi<PlFrameTestApi>(this);

        m_server->enqueue(text(200, "\"full\""));
        auto *level = api->getLevel();
        QVERIFY(finish(level));
        // Enum text is matched without regard to case, so "full" reads as Full.
        QCOMPARE(level->result().getValue(), PlTokenAccessLevel::Full);

        m_server->enqueue(text(200, R"({"b":"Full","a":"player","c":"nope"})"));
        auto *levels = api->getLevels();
        QVERIFY(finish(levels));
        // Keys come back sorted, not in body order. The unknown value "nope" leaves c unset, but
        // the key stays.
        QCOMPARE(levels->result().keys(), (QStringList { "a", "b", "c" }));
        QCOMPARE(levels->result().value("a").getValue(), PlTokenAccessLevel::Player);
        QVERIFY(!levels->result().value("c").isSet());

        m_server->enqueue(text(200, R"([{"name":"x"},5,{"name":"y"}])"));
        auto *infos = api->getInfos();
        QVERIFY(finish(infos));
        QCOMPARE(infos->result().size(), 3);
        QCOMPARE(infos->result().at(0).getName(), QStringLiteral("x"));
        // A non-object element still takes a place in the list as an empty model, so indexes stay
        // aligned with the body.
        QVERIFY(!infos->result().at(1).isNameSet());
        QCOMPARE(infos->result().at(2).getName(), QStringLiteral("y"));

        m_server->enqueue(text(200, R"({"name":"x"})"));
        auto *notList = api->getInfos();
        QSignalSpy listSpy(api, &PlFrameTestApi::getInfosSignal);
        QVERIFY(finish(notList));
        // A body that is not an array reads as an empty list, and the signal still fires once.
        QVERIFY(notList->result().isEmpty());
        QCOMPARE(listSpy.count(), 1);

        m_server->enqueue(text(200, R"(["x", 2.5, true, null])"));
        auto *names = api->getNames();
        QVERIFY(finish(names));
        // Scalars in a string list become text: 2.5 becomes "2.5", true becomes "true", and null
        // becomes an empty string.
        QCOMPARE(names->result(), (QList<QString> { "x", "2.5", "true", "" }));

        m_server->enqueue(text(200, "\"2026-12-17T10:00:00Z\""));
        auto *time = api->getTime();
        QVERIFY(finish(time));
        // A time ending in Z reads as a UTC QDateTime.
        QCOMPARE(time->result(), QDateTime(QDate(2026, 12, 17), QTime(10, 0), Qt::UTC));

        m_server->enqueue(text(200, "no date"));
        auto *badTime = api->getTime();
        QVERIFY(finish(badTime));
        // Text that is not a time gives a null QDateTime.
        QVERIFY(badTime->result().isNull());

        // No Content-Type: the worker keeps no body, the text stays empty.
        m_server->enqueue(VqHttpTestServer::Answer::withHeaders(200, {}, "\"abc\""));
        auto *untyped = api->postJson(QJsonValue());
        QVERIFY(finish(untyped));
        QVERIFY(untyped->result().isEmpty());
        delete api;
    }

    void errorMembersByStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("filled"); // "result", "400", "404", "0" or ""
        QTest::addColumn<int>("code");
        // filled names the reader expected to hold data: result for 200, result_400 for a
        // validation body, result_404 for 404, or result_0 for any undocumented status. In the
        // result_0 case the code is -1, including for 302.
        QTest::newRow("200") << 200 << "result" << 200;
        QTest::newRow("400 validation") << 400 << "400" << 400;
        QTest::newRow("404") << 404 << "404" << 404;
        QTest::newRow("500 default") << 500 << "0" << -1;
        QTest::newRow("302 default") << 302 << "0" << -1;
    }

    void errorMembersByStatus()
    {
        QFETCH(int, status);
        QFETCH(QString, filled);
        QFETCH(int, code);
        PlFrameTestApi *api = makeApi<PlFrameTestApi>(this);
        if (status == 200)
            m_server->enqueue(text(200, R"({"name":"n","endpoint":"e"})"));
        else if (status == 400)
            m_server->enqueue(VqHttpTestServer::Answer::json(400, R"({"detail":"bad","errors":{"a":["x"]}})"));
        else
            m_server->enqueue(problem(status));
        auto *reply = api->getItem(1, QStringLiteral("n"), {}, {}, {}, {});
        QVERIFY(finish(reply));
        QCOMPARE(reply->getResponseCode(), code);
        QCOMPARE(reply->result().isNameSet(), filled == QLatin1String("result"));
        QCOMPARE(reply->result_400().isDetailSet(), filled == QLatin1String("400"));
        QCOMPARE(reply->result_404().isDetailSet(), filled == QLatin1String("404"));
        QCOMPARE(reply->result_0().isDetailSet(), filled == QLatin1String("0"));
        // The validation body's errors map keeps the message list under its field name.
        if (filled == QLatin1String("400"))
            QCOMPARE(reply->result_400().getErrors().value("a"), QList<QString> { "x" });
        delete api;
    }

    void serviceDiscoveryAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("detail404");
        QTest::addColumn<QString>("detail0");
        // Only getByName's documented statuses give their own code. 500 is not documented, so its
        // code is -1 and its detail lands in result_0. 401 and 403 keep their codes but fill
        // neither result_404 nor result_0.
        QTest::newRow("200") << 200 << QByteArray("{\"name\":\"Fenk\",\"endpoint\":\"https:/" "/fenk.example:50001\"}") << 200
                             << "https:/" "/fenk.example:50001" << "" << "";
        QTest::newRow("401") << 401 << QByteArray(R"({"detail":"no"})") << 401 << "" << "" << "";
        QTest::newRow("403") << 403 << QByteArray(R"({"detail":"no"})") << 403 << "" << "" << "";
        QTest::newRow("404 with detail") << 404 << QByteArray(R"({"title":"t","status":404,"detail":"No such service"})") << 404
                                         << "" << "No such service" << "";
        QTest::newRow("500") << 500 << QByteArray(R"({"detail":"boom"})") << -1 << "" << "" << "boom";
    }

    void serviceDiscoveryAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, endpoint);
        QFETCH(QString, detail404);
        QFETCH(QString, detail0);
        PlServiceDiscoveryApi *api = makeApi<PlServiceDiscoveryApi>(this);
        // getByName is expected to be secured, so a token is set as a real caller would.
        api->setBearerToken(QStringLiteral("t"));
        m_server->enqueue(VqHttpTestServer::Answer::json(status, body));
        auto *reply = api->getByName(QStringLiteral("Fenk"));
        QVERIFY(finish(reply));
        QCOMPARE(QString::fromUtf8(m_server->requests().first().target), kBase + "/api/v1.5/ServiceDiscovery/Fenk");
        QCOMPARE(reply->getResponseCode(), code);
        QCOMPARE(reply->result().getEndpoint(), endpoint);
        if (status == 200)
            QCOMPARE(reply->result().getName(), QStringLiteral("Fenk"));
        QCOMPARE(reply->result_404().getDetail(), detail404);
        QCOMPARE(reply->result_0().getDetail(), detail0);
        delete api;
    }

    void unreachableServer()
    {
        PlServiceDiscoveryApi api;
        api.setNetworkAccessManager(m_nam);
        const quint16 port = vqtest::freePort();
        api.setNewServerForAllOperations(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(kBase)), QString(), {});
        QSignalSpy errors(&api, &PlServiceDiscoveryApi::getByNameSignalE);
        // The request goes to a port from vqtest::freePort with no test server behind it. The test
        // expects code 0, an empty result_0, one error signal and a non-empty error text.
        auto *reply = api.getByName(QStringLiteral("Fenk"));
        QVERIFY(finish(reply));
        QCOMPARE(reply->getResponseCode(), 0);
        QVERIFY(!reply->result_0().isDetailSet());
        QCOMPARE(errors.count(), 1);
        QVERIFY(!reply->error_str.isEmpty());
    }

    void statusAndVersion()
    {
        PlStatusApi *status = makeApi<PlStatusApi>(this);
        m_server->enqueue(text(200, "\"2026-12-17T12:00:00+02:00\""));
        auto *time = status->getServerTime();
        QVERIFY(finish(time));
        // A time with a +02:00 offset compares equal to 10:00 UTC and keeps its offset, so
        // offsetFromUtc reads 7200 seconds.
        QCOMPARE(time->result(), QDateTime(QDate(2026, 12, 17), QTime(10, 0), Qt::UTC));
        QCOMPARE(time->result().offsetFromUtc(), 7200);
        QCOMPARE(QString::fromUtf8(m_server->requests().last().target), kBase + "/api/v1.5/Status/serverTime");

        // getServerTime documents 500, so the code stays 500 and the problem detail is found in
        // result_500.
        m_server->enqueue(problem(500, "down"));
        auto *down = status->getServerTime();
        QVERIFY(finish(down));
        QCOMPARE(down->getResponseCode(), 500);
        QCOMPARE(down->result_500().getDetail(), QStringLiteral("down"));

        // 503 is not documented, so the code is -1 and the error signal carries a null time.
        m_server->enqueue(problem(503));
        QSignalSpy errorSpy(status, &PlStatusApi::getServerTimeSignalE);
        auto *unavailable = status->getServerTime();
        QVERIFY(finish(unavailable));
        QCOMPARE(unavailable->getResponseCode(), -1);
        QCOMPARE(errorSpy.count(), 1);
        QVERIFY(errorSpy.at(0).at(0).toDateTime().isNull());

        PlVersionApi *version = makeApi<PlVersionApi>(this);
        m_server->enqueue(text(200, "\"3.0.1\""));
        auto *v = version->getVersion();
        QVERIFY(finish(v));
        QCOMPARE(v->result(), QStringLiteral("3.0.1"));
        QCOMPARE(QString::fromUtf8(m_server->requests().last().target), kBase + "/api/Version");

        // A bare number read as a string result keeps its text, "15".
        m_server->enqueue(text(200, "15"));
        auto *global = version->getGlobalVersion();
        QVERIFY(finish(global));
        QCOMPARE(global->result(), QStringLiteral("15"));
        QCOMPARE(global->getResponseCode(), 200);
        QCOMPARE(QString::fromUtf8(m_server->requests().last().target), kBase + "/api/Version/globalVersion");

        // 404 is not documented for getGlobalVersion, so it gives -1 and an empty result.
        m_server->enqueue(problem(404));
        auto *missing = version->getGlobalVersion();
        QVERIFY(finish(missing));
        QCOMPARE(missing->getResponseCode(), -1);
        QVERIFY(missing->result().isEmpty());

        m_server->enqueue(text(200, R"(["1.4","1.5","2.0"])"));
        auto *supported = version->getSupportedVersions();
        QVERIFY(finish(supported));
        QCOMPARE(supported->result(), (QList<QString> { "1.4", "1.5", "2.0" }));
        QCOMPARE(QString::fromUtf8(m_server->requests().last().target), kBase + "/api/Version/supportedVersions");
        delete status;
        delete version;
    }

    void tokenAnswerForms_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("token");
        // Expected token per body: a JSON string loses its outer quotes, and bare text stays as it
        // is.
        QTest::newRow("json string") << QByteArray("\"abc.def.ghi\"") << true << "abc.def.ghi";
        QTest::newRow("bare text") << QByteArray("abc.def") << true << "abc.def";
        // Without a Content-Type, the token is empty.
        QTest::newRow("no content type") << QByteArray("\"abc\"") << false << "";
        // A quoted body followed by a line feed yields abc plus the line feed. An inner quote is
        // kept, and a lone quote stays a quote.
        QTest::newRow("json string and line feed") << QByteArray("\"abc\"\n") << true << "abc\n";
        QTest::newRow("quote inside") << QByteArray("\"a\"b\"") << true << "a\"b";
        QTest::newRow("one quote") << QByteArray("\"") << true << "\"";
    }

    void tokenAnswerForms()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, typed);
        QFETCH(QString, token);
        PlAuthenticationApi *api = makeApi<PlAuthenticationApi>(this);
        m_server->enqueue(typed ? text(200, body) : VqHttpTestServer::Answer::withHeaders(200, {}, body));
        // The call gets an empty request model, and the test expects no request body.
        auto *reply = api->authenticateByClientVerification({});
        QVERIFY(finish(reply));
        // The token is read the same way for every row, so only the body and its Content-Type
        // decide the result.
        QCOMPARE(reply->result(), token);
        QVERIFY(m_server->requests().first().body.isEmpty());
        delete api;
    }
};

VQ_TEST_MAIN(TestPlayerApiFrame)
#include "tst_playerapiframe.moc"
