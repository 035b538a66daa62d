#pragma once
// The four OAuth 2 grant flows of the Player API client and the local
// redirect server of the two browser flows. Tokens are kept one per scope.
// The flows never log a token, a code or a secret.

#include <QByteArray>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

namespace PlayerAPI {

class oauthToken
{
public:
    oauthToken();
    oauthToken(const QString &token, qint64 expiresIn, const QString &scope, const QString &type);

    QString getToken() const;
    QString getScope() const;
    QString getType() const;
    qint64 getValidUntil() const;
    // Valid while the current time in seconds is below the expiry time.
    bool isValid() const;

private:
    QString m_token;
    qint64 m_validUntil = 0; // seconds since the epoch
    QString m_scope;
    QString m_type;
};

// Receives the authorization server's redirect on 127.0.0.1 (port 9999 unless
// set otherwise) and answers with a page that sends a URL fragment back as a
// query.
class ReplyServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit ReplyServer(QObject *parent = nullptr);

    static constexpr quint16 DefaultPort = 9999;
    void setPort(quint16 port);
    quint16 port() const;

Q_SIGNALS:
    void dataReceived(QMap<QString, QString>);

public Q_SLOTS:
    void onConnected();
    void read();
    void start();
    void stop();

private:
    QByteArray m_reply;
    quint16 m_port = DefaultPort;
};

class OauthBase : public QObject
{
    Q_OBJECT

public:
    explicit OauthBase(QObject *parent = nullptr);

    oauthToken getToken(QString scope);
    void addToken(oauthToken token);
    void removeToken(QString scope);
    bool linked() const;

    virtual void link() = 0;
    virtual void unlink() = 0;

    // 32 random hexadecimal characters from the system's generator, fit as
    // the "state" of the browser flows.
    static QString randomState();

Q_SIGNALS:
    void authenticationNeeded();
    void tokenReceived();

public Q_SLOTS:
    virtual void authenticationNeededCallback() = 0;
    void onFinish(QNetworkReply *reply);

protected:
    // POSTs the form (percent-encoded, in the given order) to tokenUrl.
    void postForm(const QList<QPair<QString, QString>> &form);

    // The two browser flows: the reply server's redirect goes to
    // redirectSlot, a need for authentication to authenticationNeededCallback()
    // and a received token stops the server.
    void linkBrowserFlow(ReplyServer &server, const char *redirectSlot);
    void unlinkBrowserFlow(ReplyServer &server);
    // Starts the reply server; without a state the flow is refused with the given log text.
    void startBrowserFlow(ReplyServer &server, const char *refusal);
    // Whether a redirect carries this flow's state (never without one).
    bool hasOwnState(const QMap<QString, QString> &response) const;

    QMap<QString, oauthToken> oauthTokenMap;
    QUrl authUrl;
    QUrl tokenUrl;
    QString scope;
    QString accessType;
    QString state;
    QString redirectUri;
    QString clientId;
    QString clientSecret;
    bool m_linked = false;
};

class OauthCode : public OauthBase
{
    Q_OBJECT

public:
    explicit OauthCode(QObject *parent = nullptr);

    void link() override;
    void unlink() override;
    void setVariables(QString authUrl, QString tokenUrl, QString scope, QString state, QString redirectUri,
                      QString clientId, QString clientSecret, QString accessType = QString());
    ReplyServer &replyServer() { return server; }

public Q_SLOTS:
    void authenticationNeededCallback() override;
    void onVerificationReceived(const QMap<QString, QString> response);

private:
    ReplyServer server;
};

class OauthImplicit : public OauthBase
{
    Q_OBJECT

public:
    explicit OauthImplicit(QObject *parent = nullptr);

    void link() override;
    void unlink() override;
    void setVariables(QString authUrl, QString scope, QString state, QString redirectUri, QString clientId,
                      QString accessType = QString());
    ReplyServer &replyServer() { return server; }

public Q_SLOTS:
    void authenticationNeededCallback() override;
    void ImplicitTokenReceived(const QMap<QString, QString> response);

private:
    ReplyServer server;
};

class OauthCredentials : public OauthBase
{
    Q_OBJECT

public:
    explicit OauthCredentials(QObject *parent = nullptr);

    void link() override;
    void unlink() override;
    void setVariables(QString tokenUrl, QString scope, QString clientId, QString clientSecret);

public Q_SLOTS:
    void authenticationNeededCallback() override;
};

class OauthPassword : public OauthBase
{
    Q_OBJECT

public:
    explicit OauthPassword(QObject *parent = nullptr);

    void link() override;
    void unlink() override;
    void setVariables(QString tokenUrl, QString scope, QString clientId, QString clientSecret, QString username,
                      QString password);

public Q_SLOTS:
    void authenticationNeededCallback() override;

private:
    QString username;
    QString password;
};

} // namespace PlayerAPI
