// OAuth flows and the local redirect server.

#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrlQuery>

#include "PlOauth.h"
#include "vqhttptestserver.h"
#include "vqtest.h"

using namespace PlayerAPI;

namespace {

// Sends one request line to the redirect server and returns the whole answer
// (the server closes the connection after it).
QByteArray browse(quint16 port, const QByteArray &requestLine)
{
    QTcpSocket socket;
    QByteArray answer;
    // The request is written only after the connection is up, and the blank line after the Host
    // header ends the HTTP request so the server can answer; both lambdas capture locals by
    // reference, which holds because the function does not return before the socket closes or the
    // wait times out.
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [&] { socket.write(requestLine + "\r\nHost: localhost\r\n\r\n"); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { answer += socket.readAll(); });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    // On a five-second timeout whatever arrived is still returned, so the callers' content checks
    // fail rather than the test hanging.
    closed.wait(5000);
    // Picks up bytes still buffered at disconnect that readyRead had not yet delivered.
    answer += socket.readAll();
    return answer;
}

// Decodes an urlencoded body into a key-value map; '+' is not turned into a space, so "user+1"
// only comes back unchanged if the sender encoded it. A pair without '=' has index -1, so left and
// mid both return the whole pair and it becomes both key and value.
QMap<QString, QString> formOf(const QByteArray &body)
{
    QMap<QString, QString> form;
    for (const QByteArray &pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        form.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(eq))),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1))));
    }
    return form;
}

// Keeps the keys in the order they were sent, so comparisons check field order too; for example
// "a=1&b=2" gives "a,b".
QByteArray keysOf(const QByteArray &body)
{
    QByteArrayList keys;
    for (const QByteArray &pair : body.split('&'))
        keys << pair.left(pair.indexOf('='));
    return keys.join(',');
}

} // namespace

class TestPlOauth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void tokens();
    void tokenAnswers_data();
    void tokenAnswers();
    void passwordForm();
    void codeFlow_data();
    void codeFlow();
    void codeFlowWithoutState();
    void implicitFlow();
    void pageWithoutQuery();

private:
    // Fake token endpoint, recreated for every test function; tests queue or set its answers and
    // inspect the requests it recorded.
    VqHttpTestServer *tokenServer = nullptr;
};

void TestPlOauth::init()
{
    tokenServer = new VqHttpTestServer(this);
    // Every token request in these tests goes to this server, so a test cannot proceed if it fails
    // to listen.
    QVERIFY(tokenServer->listen());
}

void TestPlOauth::cleanup()
{
    // Deleted per test even though it is parented to the test object, so each test starts with an
    // empty request log and fresh answers.
    delete tokenServer;
}

void TestPlOauth::tokens()
{
    OauthCredentials flow;
    // Asking for an unknown scope yields an invalid token with an empty string rather than
    // failing.
    QVERIFY(!flow.getToken("never").isValid());
    QVERIFY(flow.getToken("never").getToken().isEmpty());

    QSignalSpy received(&flow, &OauthBase::tokenReceived);
    // Each addToken emits tokenReceived, and a second token for the same scope replaces the first.
    flow.addToken(oauthToken("first", 60, "s", "Bearer"));
    flow.addToken(oauthToken("second", 60, "s", "Bearer"));
    QCOMPARE(received.size(), 2);
    QCOMPARE(flow.getToken("s").getToken(), QString("second"));
    QVERIFY(flow.getToken("s").isValid());
    flow.removeToken("s");
    QVERIFY(!flow.getToken("s").isValid());
    // A lifetime of zero seconds gives a token that is invalid from the start.
    QVERIFY(!oauthToken("t", 0, "s", "Bearer").isValid());

    // The state is 32 characters long and two calls differ.
    QCOMPARE(OauthBase::randomState().size(), 32);
    QVERIFY(OauthBase::randomState() != OauthBase::randomState());
}

void TestPlOauth::tokenAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("valid");

    // Only a numeric expires_in makes the token valid; a missing or textual expiry still stores
    // the token, but as invalid, and an error answer stores nothing.
    QTest::newRow("expires in 60") << QByteArray(R"({"access_token":"T1","expires_in":60,"scope":"read write","token_type":"Bearer"})")
                                   << "T1" << true;
    QTest::newRow("no expiry") << QByteArray(R"({"access_token":"T2","scope":"read write"})") << "T2" << false;
    QTest::newRow("expiry as text") << QByteArray(R"({"access_token":"T3","expires_in":"60","scope":"read write"})")
                                    << "T3" << false;
    QTest::newRow("error answer") << QByteArray(R"({"error":"invalid_client"})") << "" << false;
}

void TestPlOauth::tokenAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, token);
    QFETCH(bool, valid);

    tokenServer->enqueue(VqHttpTestServer::Answer::json(200, answer));
    OauthCredentials flow;
    // The client id has a space and the secret holds '&', '=', ' ' and '%', so the expected body
    // shows each of them percent-encoded.
    flow.setVariables(tokenServer->url("/token").toString(), "read write", "client 1", "s&cr=t %");
    flow.link();
    QSignalSpy received(&flow, &OauthBase::tokenReceived);
    // The request is driven by this signal only because link connected the flow to it; the
    // password test shows unlink stops it.
    emit flow.authenticationNeeded();
    QVERIFY(received.wait(5000));

    const VqHttpTestServer::Request sent = tokenServer->requests().first();
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(sent.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // Checks the order of the form fields as well as their names.
    QCOMPARE(keysOf(sent.body), QByteArray("grant_type,client_id,client_secret,scope"));
    QCOMPARE(sent.body, QByteArray("grant_type=client_credentials&client_id=client%201"
                                   "&client_secret=s%26cr%3Dt%20%25&scope=read%20write"));

    // Tokens are stored under the scope from the answer; the error answer has none, so the empty
    // scope is looked up and an empty, invalid token is expected.
    const QString scope = token.isEmpty() ? QString() : QString("read write");
    QCOMPARE(flow.getToken(scope).getToken(), token);
    QCOMPARE(flow.getToken(scope).isValid(), valid);
}

void TestPlOauth::passwordForm()
{
    tokenServer->enqueue(VqHttpTestServer::Answer::json(200, R"({"access_token":"P","expires_in":5,"scope":"x"})"));
    OauthPassword flow;
    // A username with '+' and a password with a space and '&' check that both survive encoding and
    // decoding unchanged.
    flow.setVariables(tokenServer->url("/token").toString(), "x", "id", "secret", "user+1", "pa ss&word");
    flow.link();
    QSignalSpy received(&flow, &OauthBase::tokenReceived);
    emit flow.authenticationNeeded();
    QVERIFY(received.wait(5000));
    const QByteArray body = tokenServer->requests().first().body;
    QCOMPARE(keysOf(body), QByteArray("grant_type,username,password,client_id,client_secret,scope"));
    QCOMPARE(formOf(body).value("password"), QString("pa ss&word"));
    QCOMPARE(formOf(body).value("username"), QString("user+1"));
    QVERIFY(flow.getToken("x").isValid());

    // Unlinked, the flow no longer reacts.
    flow.unlink();
    emit flow.authenticationNeeded();
    // Gives any stray request time to reach the server before the count is checked.
    QTest::qWait(200);
    QCOMPARE(tokenServer->requests().size(), 1);
}

void TestPlOauth::codeFlow_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<bool>("posted");

    // Only the state matching the one passed to setVariables leads to a token request; the code
    // A%2FB is expected in the form decoded as A/B.
    QTest::newRow("matching state") << QByteArray("code=A%2FB&state=S1x") << true;
    QTest::newRow("other state") << QByteArray("code=A&state=evil") << false;
    QTest::newRow("no state") << QByteArray("code=A") << false;
}

void TestPlOauth::codeFlow()
{
    QFETCH(QByteArray, query);
    QFETCH(bool, posted);

    tokenServer->setDefaultAnswer(VqHttpTestServer::Answer::json(200, R"({"access_token":"C","expires_in":60,"scope":"api"})"));
    OauthCode flow;
    // A free port keeps the redirect server from clashing with other listeners.
    flow.replyServer().setPort(vqtest::freePort());
    flow.setVariables("https://auth.invalid/authorize", tokenServer->url("/token").toString(), "api", "S1x",
                      "http://127.0.0.1/cb", "client", "secret");
    flow.link();
    // The signal starts the redirect server, which must bind to localhost only.
    emit flow.authenticationNeeded();
    QVERIFY(flow.replyServer().isListening());
    QCOMPARE(flow.replyServer().serverAddress(), QHostAddress(QHostAddress::LocalHost));

    const QByteArray page = browse(flow.replyServer().port(), "GET /?" + query + " HTTP/1.1");
    // The same closing page is served whether or not the state matched, so the page alone does not
    // show the redirect was accepted.
    QVERIFY(page.startsWith("HTTP/1.0 200 Ok\r\n"));
    QVERIFY(page.contains("<h2>You can close this window now!</h2> </body> </html>"));

    if (posted) {
        QTRY_COMPARE(tokenServer->requests().size(), 1);
        const QMap<QString, QString> form = formOf(tokenServer->requests().first().body);
        QCOMPARE(form.value("grant_type"), QString("authorization_code"));
        QCOMPARE(form.value("code"), QString("A/B"));
        QCOMPARE(form.value("redirect_uri"), QString("http://127.0.0.1/cb"));
        QTRY_VERIFY(flow.getToken("api").isValid());
        // Receiving the token shuts the redirect server down.
        QTRY_VERIFY(!flow.replyServer().isListening()); // stopped by the token
    } else {
        QTest::qWait(200);
        QCOMPARE(tokenServer->requests().size(), 0);
        // A rejected redirect leaves the server listening for another one.
        QVERIFY(flow.replyServer().isListening());
    }
}

void TestPlOauth::codeFlowWithoutState()
{
    OauthCode flow;
    flow.replyServer().setPort(vqtest::freePort());
    // With a null state the flow does not start its redirect server at all.
    flow.setVariables("https://auth.invalid/a", tokenServer->url("/token").toString(), "api", QString(),
                      "http://127.0.0.1/cb", "client", "secret");
    flow.link();
    emit flow.authenticationNeeded();
    QVERIFY(!flow.replyServer().isListening());

    // Even a redirect delivered some other way is not accepted with an empty state.
    flow.onVerificationReceived({{"state", ""}, {"code", "A"}});
    QTest::qWait(100);
    QCOMPARE(tokenServer->requests().size(), 0);
}

void TestPlOauth::implicitFlow()
{
    OauthImplicit flow;
    flow.replyServer().setPort(vqtest::freePort());
    // The implicit flow has no token URL or secret; the token arrives in the redirect query
    // itself.
    flow.setVariables("https://auth.invalid/a", "api", "st4te", "http://127.0.0.1/cb", "client");
    flow.link();
    QVERIFY(flow.linked());
    QSignalSpy received(&flow, &OauthBase::tokenReceived);
    emit flow.authenticationNeeded();
    QVERIFY(flow.replyServer().isListening());

    // The redirect with the wrong state is ignored, so only the second one produces a
    // tokenReceived.
    browse(flow.replyServer().port(), "GET /?access_token=I%20T&state=wrong&expires_in=60&scope=api HTTP/1.1");
    browse(flow.replyServer().port(), "GET /?access_token=I%20T&state=st4te&expires_in=60&scope=api&token_type=Bearer HTTP/1.1");
    QTRY_COMPARE(received.size(), 1);
    // The %20 in the query comes back as a space in the stored token.
    QCOMPARE(flow.getToken("api").getToken(), QString("I T"));
    QVERIFY(flow.getToken("api").isValid());

    flow.ImplicitTokenReceived({{"state", "st4te"}, {"scope", "b"}, {"expires_in", "99999999999"}});
    QVERIFY(!flow.getToken("b").isValid()); // does not fit in 32 bits: 0
    flow.unlink();
    QVERIFY(!flow.linked());
}

void TestPlOauth::pageWithoutQuery()
{
    // The redirect server works on its own, without a flow.
    ReplyServer server;
    server.setPort(vqtest::freePort());
    QSignalSpy data(&server, &ReplyServer::dataReceived);
    server.start();
    QVERIFY(server.isListening());
    // A request without a query gets the HTML page back and emits no dataReceived.
    const QByteArray page = browse(server.port(), "GET / HTTP/1.1");
    QVERIFY(page.contains("<!DOCTYPE html>"));
    QVERIFY(page.contains("hashFunction"));
    QTest::qWait(100);
    QCOMPARE(data.size(), 0);
    server.stop();
    QVERIFY(!server.isListening());
}

VQ_TEST_MAIN(TestPlOauth)
#include "tst_ploauth.moc"
