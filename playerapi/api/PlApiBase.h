#pragma once
// The frame shared by every operation class of the Player API client.
//
// An operation class (generated from the operation tables in this folder)
// derives from PlApiBase and adds one member function, one result class and
// four signals per operation. Everything else lives here once: the server
// configurations per operation, credentials and settings, default headers,
// the parameter-style helpers, abort and completion, the OAuth re-send slot
// and the request sequence that every operation runs (send()).
//
// The bearer token is put into the request of a secured operation only; it
// is never kept in the default headers, so unsecured operations never carry
// it and a cleared token is gone from the next request.
//
// An operation class object, its result objects and their signals belong to
// the thread that created the object; nothing here is locked.

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "OptionalParam.h"
#include "PlHttpRequest.h"
#include "PlOauth.h"
#include "PlServerConfiguration.h"
#include "PlServerVariable.h"

namespace PlayerAPI {

// The encoded body of one request; absent when the operation has none or
// its optional argument holds no value.
struct PlRequestBody
{
    bool present = false;
    QByteArray bytes;

    static PlRequestBody of(const QString &text) { return PlRequestBody { true, text.toUtf8() }; }
};

class PlApiBase : public QObject
{
    Q_OBJECT

public:
    ~PlApiBase() override;

    void setServerIndex(const QString &operation, int serverIndex);
    int setDefaultServerValue(int serverIndex, const QString &operation, const QString &variable,
                              const QString &value);
    void setApiKey(const QString &apiKeyName, const QString &apiKey);
    void setBearerToken(const QString &token);
    void setUsername(const QString &username);
    void setPassword(const QString &password);
    void setTimeOut(int timeOut);
    void setWorkingDirectory(const QString &path);
    void setNetworkAccessManager(QNetworkAccessManager *manager);
    int addServerConfiguration(const QString &operation, const QUrl &url, const QString &description = QString(),
                               const QMap<QString, PlServerVariable> &variables = {});
    void setNewServerForAllOperations(const QUrl &url, const QString &description = QString(),
                                      const QMap<QString, PlServerVariable> &variables = {});
    void setNewServer(const QString &operation, const QUrl &url, const QString &description = QString(),
                      const QMap<QString, PlServerVariable> &variables = {});
    void addHeaders(const QString &key, const QString &value);
    void enableRequestCompression();
    void enableResponseCompression();
    void abortRequests();

    QString getParamStylePrefix(const QString &style) const;
    QString getParamStyleSuffix(const QString &style) const;
    QString getParamStyleDelimiter(const QString &style, const QString &name, bool isExplode) const;

    // Read access to the frame's state.
    QStringList operationNames() const { return m_serverIndices.keys(); }
    int serverIndex(const QString &operation) const { return m_serverIndices.value(operation, -1); }
    QList<PlServerConfiguration> serverConfigurations(const QString &operation) const
    {
        return m_serverConfigurations.value(operation);
    }
    QMap<QString, QString> defaultHeaders() const { return m_defaultHeaders; }
    QString bearerToken() const { return m_bearerToken; }
    int timeOut() const { return m_timeOut; }
    QString workingDirectory() const { return m_workingDirectory; }
    QNetworkAccessManager *networkAccessManager() const { return m_manager; }

    // The URL an operation's request goes to before its path is appended.
    // Never throws: a configuration whose variables hold values outside
    // their allowed lists is refused when it is added (addServerConfiguration
    // returns -1), so every stored configuration has a URL.
    QString serverUrl(const QString &operation) const;

Q_SIGNALS:
    void abortRequestsSignal();
    void allPendingRequestsCompleted();

public Q_SLOTS:
    void tokenAvailable();

protected:
    using CategoryFunction = const QLoggingCategory &(*)();

    // operations: the class's operation names; category: its logging category.
    PlApiBase(QObject *parent, int timeOut, const QStringList &operations, CategoryFunction category);

    void initializeServerConfigs();

    // OAuth re-send: what tokenAvailable() sends again once the selected
    // flow holds a token for the scope. No operation records a request here;
    // a user of the class that drives an OAuth flow does.
    // method: 0 none, 1 implicit, 2 authorization code, 3 client
    // credentials, 4 password. The worker is not owned.
    void setOauthRequest(int method, const PlHttpRequestInput &input, PlHttpRequestWorker *worker,
                         const QStringList &scope);
    // The flow of an OAuth method (1 to 4), null for any other value.
    OauthBase *oauthFlow(int method);

    // Request sequence, in the order an operation calls it.
    QString operationUrl(const QString &operation, const QString &pathTemplate) const;
    void putPathParameter(QString &url, const QString &name, const QString &valueText) const;
    void appendQueryParameter(QString &url, const QString &name, const QString &valueText) const;
    // The same for the URL of the log line, with the value of a secret
    // parameter shown as "***".
    void maskPathParameter(QString &logUrl, const QString &name) const;
    void maskQueryParameter(QString &logUrl, const QString &name) const;
    // Gives the result object its settings, builds the input, logs (the
    // info line shows logUrl), adds the body and the headers, wires abort and
    // completion and starts it. A logged body goes through bodyForLog();
    // logBody false keeps it out of the log altogether.
    void send(PlHttpRequestWorker *reply, const QString &method, const QString &url, const QString &logUrl,
              bool secured, const PlRequestBody &body, const QMap<QString, QString> &headerParameters,
              bool logBody);

    // Body encodings.
    static QString indentedJson(const QJsonValue &value);

private:
    void checkPendingRequests();

    QMap<QString, int> m_serverIndices;
    QMap<QString, QList<PlServerConfiguration>> m_serverConfigurations;
    QMap<QString, QString> m_apiKeys;
    QString m_bearerToken;
    QString m_username;
    QString m_password;
    int m_timeOut = 0;
    QString m_workingDirectory;
    QNetworkAccessManager *m_manager = nullptr;
    QMap<QString, QString> m_defaultHeaders;
    bool m_responseCompressionEnabled = false;
    bool m_requestCompressionEnabled = false;
    PlHttpRequestInput m_latestInput;
    // Guarded: a result object deleted meanwhile is never used again.
    QPointer<PlHttpRequestWorker> m_latestWorker;
    QStringList m_latestScope;
    OauthCode m_codeFlow;
    OauthImplicit m_implicitFlow;
    OauthCredentials m_credentialsFlow;
    OauthPassword m_passwordFlow;
    int m_oauthMethod = 0;
    QStringList m_operations;
    CategoryFunction m_category;
};

} // namespace PlayerAPI
