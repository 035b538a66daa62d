/*
 * Shared base of the player API clients. For each operation it keeps a list of server
 * configurations and the chosen index, along with authentication settings and default headers.
 * Requests are built and started through PlHttpRequestWorker objects. A caller builds the address
 * with operationUrl, putPathParameter and appendQueryParameter, builds a parallel log address with
 * the mask functions, then calls send. OAuth requests recorded by setOauthRequest are replayed by
 * tokenAvailable. abortRequests deletes running workers, and allPendingRequestsCompleted fires
 * once no worker child remains.
 */
#include "PlApiBase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <stdexcept>

#include "PlHelpers.h"

namespace PlayerAPI {

namespace {

// Every operation starts on this single server, a relative path with no variables.
const char kDefaultServerUrl[] = "/xw2/webservices/playerapi";
const char kDefaultServerDescription[] = "No description provided";
// Stands in for secret values in log addresses.
const char kSecretMask[] = "***";

} // namespace

PlApiBase::PlApiBase(QObject *parent, int timeOut, const QStringList &operations, CategoryFunction category)
    : QObject(parent)
    , m_timeOut(timeOut)
    , m_operations(operations)
    , m_category(category)
{
    initializeServerConfigs();
}

PlApiBase::~PlApiBase() = default;

void PlApiBase::initializeServerConfigs()
{
    const QList<PlServerConfiguration> defaults {
        PlServerConfiguration(QUrl(QString::fromLatin1(kDefaultServerUrl), QUrl::TolerantMode),
                              QString::fromLatin1(kDefaultServerDescription), {})
    };
    QStringList names = m_operations;
    names.sort();
    // Each operation gets its own copy of the default configuration, selected at index 0.
    for (const QString &name : std::as_const(names)) {
        m_serverConfigurations.insert(name, defaults);
        m_serverIndices.insert(name, 0);
    }
}

void PlApiBase::setServerIndex(const QString &operation, int serverIndex)
{
    // Unknown operations and out-of-range indices are ignored, so a -1 from addServerConfiguration
    // leaves the current choice in place.
    if (m_serverIndices.contains(operation) && serverIndex >= 0
        && serverIndex < m_serverConfigurations.value(operation).size()) {
        m_serverIndices[operation] = serverIndex;
    }
}

int PlApiBase::setDefaultServerValue(int serverIndex, const QString &operation, const QString &variable,
                                     const QString &value)
{
    auto it = m_serverConfigurations.find(operation);
    // Returns -3 for an unknown operation or index, -1 for an unknown variable, -2 for a value
    // outside the allowed list and 0 after the change. For example, value "v2" with allowed {"v1"}
    // gives -2.
    if (it == m_serverConfigurations.end() || serverIndex < 0 || serverIndex >= it->size())
        return -3;
    PlServerConfiguration &config = (*it)[serverIndex];
    auto var = config.variables.find(variable);
    if (var == config.variables.end())
        return -1;
    if (!var->allowedValues.contains(value))
        return -2;
    var->value = value;
    return 0;
}

void PlApiBase::setApiKey(const QString &apiKeyName, const QString &apiKey)
{
    // A key of the same name replaces the earlier one.
    m_apiKeys.insert(apiKeyName, apiKey);
}

void PlApiBase::setBearerToken(const QString &token)
{
    m_bearerToken = token;
}

void PlApiBase::setUsername(const QString &username)
{
    m_username = username;
}

void PlApiBase::setPassword(const QString &password)
{
    m_password = password;
}

void PlApiBase::setTimeOut(int timeOut)
{
    m_timeOut = timeOut;
}

void PlApiBase::setWorkingDirectory(const QString &path)
{
    m_workingDirectory = path;
}

void PlApiBase::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    m_manager = manager;
}

int PlApiBase::addServerConfiguration(const QString &operation, const QUrl &url, const QString &description,
                                      const QMap<QString, PlServerVariable> &variables)
{
    auto it = m_serverConfigurations.find(operation);
    if (it == m_serverConfigurations.end())
        return -1;
    PlServerConfiguration config(url, description, variables);
    // A value outside its variable's allowed list would make every later
    // request of the operation fail to build its URL: refuse it here.
    try {
        config.URL();
    } catch (const std::runtime_error &error) {
        qCWarning(m_category, "Server configuration for %s refused: %s", qPrintable(operation), error.what());
        return -1;
    }
    it->append(config);
    // Returns the new index, so the first added configuration gets 1, after the default at 0.
    return int(it->size()) - 1;
}

void PlApiBase::setNewServerForAllOperations(const QUrl &url, const QString &description,
                                             const QMap<QString, PlServerVariable> &variables)
{
    // Each operation receives its own new configuration and selects it; a refused configuration
    // keeps that operation on its previous server.
    const QStringList names = m_serverIndices.keys();
    for (const QString &name : names)
        setServerIndex(name, addServerConfiguration(name, url, description, variables));
}

void PlApiBase::setNewServer(const QString &operation, const QUrl &url, const QString &description,
                             const QMap<QString, PlServerVariable> &variables)
{
    setServerIndex(operation, addServerConfiguration(operation, url, description, variables));
}

void PlApiBase::addHeaders(const QString &key, const QString &value)
{
    m_defaultHeaders.insert(key, value);
}

void PlApiBase::enableRequestCompression()
{
    m_requestCompressionEnabled = true;
}

void PlApiBase::enableResponseCompression()
{
    m_responseCompressionEnabled = true;
}

void PlApiBase::abortRequests()
{
    emit abortRequestsSignal();
}

QString PlApiBase::getParamStylePrefix(const QString &style) const
{
    // Returns "none" for an unknown style and an empty string for simple. For example, matrix
    // gives ";" and form gives "&".
    if (style == QLatin1String("matrix"))
        return QStringLiteral(";");
    if (style == QLatin1String("label"))
        return QStringLiteral(".");
    if (style == QLatin1String("form") || style == QLatin1String("spaceDelimited")
        || style == QLatin1String("pipeDelimited"))
        return QStringLiteral("&");
    if (style == QLatin1String("simple"))
        return QString();
    return QStringLiteral("none");
}

QString PlApiBase::getParamStyleSuffix(const QString &style) const
{
    if (style == QLatin1String("matrix") || style == QLatin1String("form")
        || style == QLatin1String("spaceDelimited") || style == QLatin1String("pipeDelimited"))
        return QStringLiteral("=");
    if (style == QLatin1String("label") || style == QLatin1String("simple"))
        return QString();
    return QStringLiteral("none");
}

QString PlApiBase::getParamStyleDelimiter(const QString &style, const QString &name, bool isExplode) const
{
    // For form and the name ids, this returns "&ids=" when exploded and "," otherwise. deepObject
    // has a delimiter only when exploded.
    if (style == QLatin1String("matrix"))
        return isExplode ? QStringLiteral(";") + name + QStringLiteral("=") : QStringLiteral(",");
    if (style == QLatin1String("label"))
        return isExplode ? QStringLiteral(".") : QStringLiteral(",");
    if (style == QLatin1String("form"))
        return isExplode ? QStringLiteral("&") + name + QStringLiteral("=") : QStringLiteral(",");
    if (style == QLatin1String("simple"))
        return QStringLiteral(",");
    if (style == QLatin1String("spaceDelimited"))
        return isExplode ? QStringLiteral("&") + name + QStringLiteral("=") : QStringLiteral(" ");
    if (style == QLatin1String("pipeDelimited"))
        return isExplode ? QStringLiteral("&") + name + QStringLiteral("=") : QStringLiteral("|");
    if (style == QLatin1String("deepObject"))
        return isExplode ? QStringLiteral("&") : QStringLiteral("none");
    return QStringLiteral("none");
}

void PlApiBase::setOauthRequest(int method, const PlHttpRequestInput &input, PlHttpRequestWorker *worker,
                                 const QStringList &scope)
{
    // Only the latest request is kept; a second call replaces the first.
    m_oauthMethod = method;
    m_latestInput = input;
    m_latestWorker = worker;
    m_latestScope = scope;
}

OauthBase *PlApiBase::oauthFlow(int method)
{
    // Method numbers map 1 to m_implicitFlow, 2 to m_codeFlow, 3 to m_credentialsFlow and 4 to
    // m_passwordFlow; any other gives null.
    switch (method) {
    case 1:
        return &m_implicitFlow;
    case 2:
        return &m_codeFlow;
    case 3:
        return &m_credentialsFlow;
    case 4:
        return &m_passwordFlow;
    default:
        return nullptr;
    }
}

void PlApiBase::tokenAvailable()
{
    OauthBase *flow = oauthFlow(m_oauthMethod);
    if (!flow) {
        qDebug("No Oauth method set!");
        return;
    }
    // The scopes are joined with spaces, so {read, write} becomes "read write", and that string
    // goes to getToken and removeToken.
    const QString scope = m_latestScope.join(QLatin1Char(' '));
    const oauthToken token = flow->getToken(scope);
    if (!token.isValid()) {
        // An invalid token is removed from the flow, and the recorded request is not sent.
        flow->removeToken(scope);
        qDebug("Could not retrieve a valid token");
        return;
    }
    m_latestInput.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token.getToken());
    if (m_latestWorker) {
        // The worker writes into the input it executes (the query of an
        // address layout); a copy keeps the recorded request as it was, so
        // sending it again after a later token gives the same request.
        PlHttpRequestInput input = m_latestInput;
        m_latestWorker->execute(&input);
    }
}

QString PlApiBase::serverUrl(const QString &operation) const
{
    // An operation without configurations, or an index outside them, gives an empty server URL.
    const QList<PlServerConfiguration> configs = m_serverConfigurations.value(operation);
    const int index = m_serverIndices.value(operation, 0);
    if (index < 0 || index >= configs.size())
        return QString();
    try {
        return configs.at(index).URL();
    } catch (const std::runtime_error &error) {
        // Not reachable through this class (values are checked when a
        // configuration is added and when a default value is set); an
        // operation then fails on its empty server URL instead of throwing.
        qCWarning(m_category, "%s", error.what());
        return QString();
    }
}

QString PlApiBase::operationUrl(const QString &operation, const QString &pathTemplate) const
{
    // For example, server /xw2/webservices/playerapi and template /items/{id} give
    // /xw2/webservices/playerapi/items/{id}.
    return serverUrl(operation) + pathTemplate;
}

void PlApiBase::putPathParameter(QString &url, const QString &name, const QString &valueText) const
{
    // For example, name id and value "a/b" turn every {id} into a%2F b without the space, that is
    // a%2Fb; the simple style adds no prefix.
    const QString placeholder = QLatin1Char('{') + name + QLatin1Char('}');
    const QString encoded = getParamStylePrefix(QStringLiteral("simple"))
        + QString::fromLatin1(QUrl::toPercentEncoding(valueText));
    url.replace(placeholder, encoded, Qt::CaseSensitive);
}

void PlApiBase::appendQueryParameter(QString &url, const QString &name, const QString &valueText) const
{
    // The first parameter starts with ?, later ones with &. For example, /items, then q = "a b",
    // then n = 2 gives /items?q=a%20b&n=2.
    url += url.indexOf(QLatin1Char('?')) > 0 ? getParamStylePrefix(QStringLiteral("form")) : QStringLiteral("?");
    url += QString::fromLatin1(QUrl::toPercentEncoding(name));
    url += getParamStyleSuffix(QStringLiteral("form"));
    url += QString::fromLatin1(QUrl::toPercentEncoding(valueText));
}

void PlApiBase::maskPathParameter(QString &logUrl, const QString &name) const
{
    // The log address carries *** where the real address carries the value.
    logUrl.replace(QLatin1Char('{') + name + QLatin1Char('}'), QLatin1String(kSecretMask), Qt::CaseSensitive);
}

void PlApiBase::maskQueryParameter(QString &logUrl, const QString &name) const
{
    // Mirrors appendQueryParameter, so the log address has the same shape with *** as the value.
    logUrl += logUrl.indexOf(QLatin1Char('?')) > 0 ? getParamStylePrefix(QStringLiteral("form")) : QStringLiteral("?");
    logUrl += QString::fromLatin1(QUrl::toPercentEncoding(name));
    logUrl += getParamStyleSuffix(QStringLiteral("form"));
    logUrl += QLatin1String(kSecretMask);
}

QString PlApiBase::indentedJson(const QJsonValue &value)
{
    // Scalars and null give an empty string.
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented));
    return QString();
}

void PlApiBase::send(PlHttpRequestWorker *reply, const QString &method, const QString &url, const QString &logUrl,
                     bool secured, const PlRequestBody &body, const QMap<QString, QString> &headerParameters,
                     bool logBody)
{
    // The worker takes the current timeout and directory, so later changes apply only to requests
    // sent afterwards.
    reply->setTimeOut(m_timeOut);
    reply->setWorkingDirectory(m_workingDirectory);

    PlHttpRequestInput input(url, method);
    const QLoggingCategory &category = m_category();
    if (category.isInfoEnabled())
        qCInfo(m_category, "%s %s", method.toLocal8Bit().constData(), logUrl.toLocal8Bit().constData());

    if (body.present) {
        input.request_body.append(body.bytes);
        if (logBody && category.isDebugEnabled())
            qCDebug(m_category, "%s", bodyForLog(body.bytes).toLocal8Bit().constData());
    }

    // Headers are added in this order: defaults, then per-call headers, then the bearer token on
    // secured calls when one is set.
    for (auto it = m_defaultHeaders.cbegin(); it != m_defaultHeaders.cend(); ++it)
        input.headers.insert(it.key(), it.value());
    for (auto it = headerParameters.cbegin(); it != headerParameters.cend(); ++it)
        input.headers.insert(it.key(), it.value());
    if (secured && !m_bearerToken.isEmpty())
        input.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_bearerToken);

    // abortRequests deletes this worker later, and every worker's destruction rechecks whether any
    // workers remain.
    connect(this, &PlApiBase::abortRequestsSignal, reply, &QObject::deleteLater);
    connect(reply, &QObject::destroyed, this, &PlApiBase::checkPendingRequests);

    reply->execute(&input);
}

void PlApiBase::checkPendingRequests()
{
    // The object being destroyed is no worker any more at this point.
    if (!findChild<PlHttpRequestWorker *>())
        emit allPendingRequestsCompleted();
}

} // namespace PlayerAPI
