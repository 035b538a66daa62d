/*
 * Obtains OAuth 2 access tokens for four grant types through a shared base that keeps one token
 * per scope. The base posts form-encoded token requests, turns the JSON answer into a token and
 * emits tokenReceived. The code and implicit flows use a loopback ReplyServer: link() connects the
 * server's dataReceived to the flow's handler, authenticationNeeded to starting the server, and
 * tokenReceived to stopping it. Handlers accept only replies carrying the configured state. The
 * credentials and password flows post as soon as authenticationNeeded fires, and every flow reads
 * the fields stored by setVariables().
 */
#include "PlOauth.h"

#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrlQuery>

namespace PlayerAPI {

namespace {
// Whole seconds, so token lifetimes are checked at that resolution.
qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}
} // namespace

// ---- oauthToken ---------------------------------------------------------------

oauthToken::oauthToken()
    : m_validUntil(nowSecs() - 1)
{
}

// Validity is counted from construction time: with now 1000 and expiresIn 3600, m_validUntil is
// 4600; an expiresIn of 0 gives a token that is already invalid.
oauthToken::oauthToken(const QString &token, qint64 expiresIn, const QString &scope, const QString &type)
    : m_token(token), m_validUntil(nowSecs() + expiresIn), m_scope(scope), m_type(type)
{
}

QString oauthToken::getToken() const { return m_token; }
QString oauthToken::getScope() const { return m_scope; }
QString oauthToken::getType() const { return m_type; }
qint64 oauthToken::getValidUntil() const { return m_validUntil; }

bool oauthToken::isValid() const
{
    // The comparison is strict, so a token expires at its m_validUntil second. The default token
    // is dated one second back and is never valid.
    return nowSecs() < m_validUntil;
}

// ---- ReplyServer --------------------------------------------------------------

ReplyServer::ReplyServer(QObject *parent)
    : QTcpServer(parent)
{
    connect(this, SIGNAL(newConnection()), this, SLOT(onConnected()));
    // The same page answers every request. Browsers do not send the URL fragment, so the script
    // sends the fragment's values again to "/?" as a query string, where read() can parse them.
    m_reply = "HTTP/1.0 200 Ok\r\n"
              "Content-Type: text/html; charset=\"utf-8\"\r\n"
              "\r\n"
              "<!DOCTYPE html> <html> <head> <script> "
              "window.onload = function hashFunction() { "
              "var query = location.hash.substr(1); "
              "if (query != \"\") { "
              "var xhttp = new XMLHttpRequest(); "
              "xhttp.open(\"GET\", \"/?\" + query, true); "
              "xhttp.send(); } }; "
              "</script> </head> <body> <h2>You can close this window now!</h2> </body> </html>";
}

void ReplyServer::setPort(quint16 port)
{
    m_port = port;
}

quint16 ReplyServer::port() const
{
    return m_port;
}

void ReplyServer::start()
{
    // Loopback only: the redirect carries a code or a token for this box alone.
    if (isListening() || listen(QHostAddress::LocalHost, m_port))
        qDebug() << "Server started!";
    else
        qDebug() << "Server could not start";
}

void ReplyServer::stop()
{
    qDebug() << "Stopping the Server...";
    close();
}

void ReplyServer::onConnected()
{
    QTcpSocket *socket = nextPendingConnection();
    // nextPendingConnection() returns null when no connection is waiting.
    if (!socket)
        return;
    // UniqueConnection keeps a second readyRead connection from being made, and deleteLater on
    // disconnect frees each socket.
    connect(socket, SIGNAL(readyRead()), this, SLOT(read()), Qt::UniqueConnection);
    connect(socket, SIGNAL(disconnected()), socket, SLOT(deleteLater()));
}

void ReplyServer::read()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket) {
        qDebug() << "No socket available";
        return;
    }
    // read() runs again on the next readyRead until a whole line is buffered.
    if (!socket->canReadLine())
        return; // the request line is not complete yet
    qDebug() << "Socket connected";
    // The page is queued before parsing, so the browser gets it whatever the request holds.
    socket->write(m_reply);

    QString line = QString::fromUtf8(socket->readLine());
    line.remove(QStringLiteral("GET"));
    line.remove(QStringLiteral("HTTP/1.1"));
    line.remove(QStringLiteral("\r\n"));
    line.remove(QStringLiteral(" "));
    const QUrl url(QStringLiteral("http://") + line);
    QMap<QString, QString> values;
    for (const auto &item : QUrlQuery(url).queryItems()) {
        // Keys and values are percent-decoded and read as UTF-8. A repeated key keeps its last
        // value, since insert replaces.
        const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(item.first.trimmed().toLatin1()));
        const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(item.second.trimmed().toLatin1()));
        values.insert(key, value);
    }
    socket->close(); // flushes the page first
    // A request without a state item emits nothing, such as the first page load whose values were
    // still in the fragment.
    if (values.contains(QStringLiteral("state")))
        emit dataReceived(values);
}

// ---- OauthBase ----------------------------------------------------------------

OauthBase::OauthBase(QObject *parent)
    : QObject(parent)
{
}

oauthToken OauthBase::getToken(QString scope)
{
    const auto it = oauthTokenMap.constFind(scope);
    // An unknown scope gives a default token, which is never valid.
    return it != oauthTokenMap.cend() ? *it : oauthToken();
}

void OauthBase::addToken(oauthToken token)
{
    // A new token replaces any earlier one of the same scope. tokenReceived fires even when the
    // answer carried no access token.
    oauthTokenMap.insert(token.getScope(), token);
    emit tokenReceived();
}

void OauthBase::removeToken(QString scope)
{
    oauthTokenMap.remove(scope);
}

bool OauthBase::linked() const
{
    return m_linked;
}

QString OauthBase::randomState()
{
    QByteArray bytes(16, Qt::Uninitialized);
    // Sixteen bytes are filled as four 32-bit words and hex-encoded into 32 characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

void OauthBase::postForm(const QList<QPair<QString, QString>> &form)
{
    QByteArray body;
    // Pairs keep their given order. Names and values are percent-encoded, e.g. scope "a b" becomes
    // "scope=a%20b".
    for (const auto &field : form) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(field.first) + '=' + QUrl::toPercentEncoding(field.second);
    }
    QNetworkRequest request(tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // Each request gets its own manager, parented to this object; onFinish() deletes it through
    // sender().
    auto *manager = new QNetworkAccessManager(this);
    connect(manager, SIGNAL(finished(QNetworkReply *)), this, SLOT(onFinish(QNetworkReply *)));
    manager->post(request, body);
}

void OauthBase::linkBrowserFlow(ReplyServer &server, const char *redirectSlot)
{
    // redirectSlot is a SLOT() string naming the subclass handler that receives the parsed
    // redirect values.
    connect(&server, SIGNAL(dataReceived(QMap<QString, QString>)), this, redirectSlot);
    connect(this, SIGNAL(authenticationNeeded()), this, SLOT(authenticationNeededCallback()));
    connect(this, SIGNAL(tokenReceived()), &server, SLOT(stop()));
}

void OauthBase::unlinkBrowserFlow(ReplyServer &server)
{
    // Drops every connection from this object's signals and from the server's signals, including
    // any made outside these classes.
    disconnect(this, nullptr, nullptr, nullptr);
    disconnect(&server, nullptr, nullptr, nullptr);
}

void OauthBase::startBrowserFlow(ReplyServer &server, const char *refusal)
{
    // Without a configured state the server is not started, because hasOwnState() would reject
    // every reply.
    if (state.isEmpty()) {
        qDebug() << refusal;
        return;
    }
    server.start();
}

bool OauthBase::hasOwnState(const QMap<QString, QString> &response) const
{
    const auto received = response.constFind(QStringLiteral("state"));
    // An empty configured state matches nothing, and a reply without a state item is rejected.
    return !state.isEmpty() && received != response.cend() && *received == state;
}

void OauthBase::onFinish(QNetworkReply *reply)
{
    // A body that is not a JSON object reads as an empty object, so the token gets empty strings
    // and an expiresIn of 0.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    if (auto *manager = qobject_cast<QNetworkAccessManager *>(sender()))
        manager->deleteLater();
    const QJsonValue expires = answer.value(QStringLiteral("expires_in"));
    // A missing, non-numeric or fractional expires_in gives 0, so the token is already invalid
    // when stored.
    const qint64 expiresIn = expires.isDouble() ? expires.toInteger(0) : 0;
    addToken(oauthToken(answer.value(QStringLiteral("access_token")).toString(), expiresIn,
                        answer.value(QStringLiteral("scope")).toString(),
                        answer.value(QStringLiteral("token_type")).toString()));
}

// ---- OauthCode ----------------------------------------------------------------

OauthCode::OauthCode(QObject *parent)
    : OauthBase(parent)
{
}

void OauthCode::link()
{
    linkBrowserFlow(server, SLOT(onVerificationReceived(QMap<QString, QString>)));
}

void OauthCode::unlink()
{
    unlinkBrowserFlow(server);
}

void OauthCode::setVariables(QString authUrl, QString tokenUrl, QString scope, QString state, QString redirectUri,
                             QString clientId, QString clientSecret, QString accessType)
{
    this->authUrl = QUrl(authUrl);
    this->tokenUrl = QUrl(tokenUrl);
    this->scope = scope;
    this->state = state;
    this->redirectUri = redirectUri;
    this->clientId = clientId;
    this->clientSecret = clientSecret;
    this->accessType = accessType;
}

void OauthCode::authenticationNeededCallback()
{
    startBrowserFlow(server, "Refusing an authorization code flow without a state");
}

void OauthCode::onVerificationReceived(const QMap<QString, QString> response)
{
    if (!hasOwnState(response))
        return;
    // The code is exchanged at tokenUrl together with the client secret and the same redirect URI.
    postForm({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
              {QStringLiteral("client_id"), clientId},
              {QStringLiteral("client_secret"), clientSecret},
              {QStringLiteral("code"), response.value(QStringLiteral("code"))},
              {QStringLiteral("redirect_uri"), redirectUri}});
}

// ---- OauthImplicit ------------------------------------------------------------

OauthImplicit::OauthImplicit(QObject *parent)
    : OauthBase(parent)
{
}

void OauthImplicit::link()
{
    linkBrowserFlow(server, SLOT(ImplicitTokenReceived(QMap<QString, QString>)));
    m_linked = true;
}

void OauthImplicit::unlink()
{
    unlinkBrowserFlow(server);
    m_linked = false;
}

void OauthImplicit::setVariables(QString authUrl, QString scope, QString state, QString redirectUri, QString clientId,
                                 QString accessType)
{
    this->authUrl = QUrl(authUrl);
    this->scope = scope;
    this->state = state;
    this->redirectUri = redirectUri;
    this->clientId = clientId;
    this->accessType = accessType;
}

void OauthImplicit::authenticationNeededCallback()
{
    startBrowserFlow(server, "Refusing an implicit flow without a state");
}

void OauthImplicit::ImplicitTokenReceived(const QMap<QString, QString> response)
{
    if (!hasOwnState(response))
        return;
    bool ok = false;
    // expires_in is parsed in base 10; text that does not parse gives 0.
    int expiresIn = response.value(QStringLiteral("expires_in")).toInt(&ok, 10);
    if (!ok)
        expiresIn = 0;
    addToken(oauthToken(response.value(QStringLiteral("access_token")), expiresIn,
                        response.value(QStringLiteral("scope")), response.value(QStringLiteral("token_type"))));
}

// ---- OauthCredentials -----------------------------------------------------------

OauthCredentials::OauthCredentials(QObject *parent)
    : OauthBase(parent)
{
}

void OauthCredentials::link()
{
    // There is no browser step, so only authenticationNeeded is connected, and it leads straight
    // to the token request.
    connect(this, SIGNAL(authenticationNeeded()), this, SLOT(authenticationNeededCallback()));
}

void OauthCredentials::unlink()
{
    disconnect(this, nullptr, nullptr, nullptr);
}

void OauthCredentials::setVariables(QString tokenUrl, QString scope, QString clientId, QString clientSecret)
{
    this->tokenUrl = QUrl(tokenUrl);
    this->scope = scope;
    this->clientId = clientId;
    this->clientSecret = clientSecret;
}

void OauthCredentials::authenticationNeededCallback()
{
    // The client authenticates with its own id and secret and asks for the stored scope.
    postForm({{QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
              {QStringLiteral("client_id"), clientId},
              {QStringLiteral("client_secret"), clientSecret},
              {QStringLiteral("scope"), scope}});
}

// ---- OauthPassword --------------------------------------------------------------

OauthPassword::OauthPassword(QObject *parent)
    : OauthBase(parent)
{
}

void OauthPassword::link()
{
    connect(this, SIGNAL(authenticationNeeded()), this, SLOT(authenticationNeededCallback()));
}

void OauthPassword::unlink()
{
    disconnect(this, nullptr, nullptr, nullptr);
}

void OauthPassword::setVariables(QString tokenUrl, QString scope, QString clientId, QString clientSecret,
                                 QString username, QString password)
{
    this->tokenUrl = QUrl(tokenUrl);
    this->scope = scope;
    this->clientId = clientId;
    this->clientSecret = clientSecret;
    this->username = username;
    this->password = password;
}

void OauthPassword::authenticationNeededCallback()
{
    // The user's name and password go in the form body together with the client's id and secret.
    postForm({{QStringLiteral("grant_type"), QStringLiteral("password")},
              {QStringLiteral("username"), username},
              {QStringLiteral("password"), password},
              {QStringLiteral("client_id"), clientId},
              {QStringLiteral("client_secret"), clientSecret},
              {QStringLiteral("scope"), scope}});
}

} // namespace PlayerAPI
