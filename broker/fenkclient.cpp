/*
 * Connects to the messaging service over gRPC and keeps that connection alive.
 * FenkClient::requestEndpointAndConnect asks the REST service discovery for an endpoint,
 * handleDiscoveryReply stores host, port and TLS choice, and startConnection builds the channel
 * and stub, opens the Listen stream and prepares the publish stream. Incoming messages pass from
 * the Listen handler through processFenkMessage to the receivedMessage signal. Commits and
 * publications are single async calls whose completions a GrpcReader reads on its own thread;
 * failed ones are kept in failedCommits and failedPublishes and resent by single-shot timers.
 * commitsInFlight allows one Commit call per message at a time.
 */
#include "fenkclient.h"
#include "fenkclient_p.h"

#include "asynchandler.h"
#include "grpcreader.h"
#include "listenhandler.h"
#include "publishstreamhandler.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QThread>
#include <QUrl>

#include <chrono>

#include "playerapiclientconfig.h"
#include "PlServiceDiscoveryApi.h"
#include "PlServiceInfo.h"
#include "PlProblemDetails.h"

Q_LOGGING_CATEGORY(lcFenkClient, "fenk.client")

const char FENK_SERVICE_NAME[] = "Fenk";

namespace {

void addAuthorization(grpc::ClientContext *context, const QString &token)
{
    context->AddMetadata("authorization", QStringLiteral("Bearer %1").arg(token).toStdString());
}

// Two records count as the same only if id, state, status message and payload all match;
// commitFinished uses this to tell whether a newer record replaced the one just sent.
bool sameCommit(const FenkCommitMessage &a, const FenkCommitMessage &b)
{
    return a.msgId == b.msgId && a.state == b.state && a.statusMessage == b.statusMessage
           && a.payload == b.payload;
}

// Fills the payload of a Publish or Commit request: the bytes from jsonPayloadToFenk go to
// binarypayload when the object carried "base64", otherwise to textpayload.
template<typename Request>
void setPayload(Request &request, const QJsonObject &payload)
{
    bool isBinary = false;
    const QByteArray bytes = FenkClientPrivate::jsonPayloadToFenk(payload, isBinary);
    if (isBinary)
        request.set_binarypayload(bytes.constData(), static_cast<size_t>(bytes.size()));
    else
        request.set_textpayload(bytes.constData(), static_cast<size_t>(bytes.size()));
}

fenk::v1::PublishRequest toPublishRequest(const FenkPublishMessage &msg)
{
    fenk::v1::PublishRequest request;
    request.set_topic(msg.topic.toStdString());
    setPayload(request, msg.payload);
    return request;
}

} // namespace

// ---------------------------------------------------------------------------
// FenkClientPrivate

FenkClientPrivate::FenkClientPrivate(FenkClient *owner)
    : QObject(owner)
    , client(owner)
{
    // Every timer is a child of this object and is deleted with it.
    auto makeTimer = [this](int interval, bool singleShot) {
        auto *timer = new QTimer(this);
        timer->setInterval(interval);
        timer->setSingleShot(singleShot);
        return timer;
    };
    // Defaults are 60000 ms for the four single-shot retry timers and 1200000 ms (20 minutes)
    // between pings on the repeating ping timer; the FenkClient setters change them.
    endpointRetryTimer = makeTimer(60000, true);
    reconnectTimer = makeTimer(60000, true);
    resendCommitsTimer = makeTimer(60000, true);
    resendPublishesTimer = makeTimer(60000, true);
    pingTimer = makeTimer(1200000, false);
    // A reconnect reuses the stored host, port and TLS choice, while a discovery retry fetches
    // them again before connecting.
    connect(endpointRetryTimer, &QTimer::timeout, client, &FenkClient::requestEndpointAndConnect);
    connect(reconnectTimer, &QTimer::timeout, client, &FenkClient::startConnection);
    connect(resendCommitsTimer, &QTimer::timeout, this, &FenkClientPrivate::resendFailedCommits);
    connect(resendPublishesTimer, &QTimer::timeout, this, &FenkClientPrivate::resendFailedPublishes);
    connect(pingTimer, &QTimer::timeout, this, &FenkClientPrivate::ping);

    // The reader lives on its own thread and starts reading the completion queue as soon as that
    // thread starts; cq() hands this queue to every async call.
    grpcThread = new QThread(this);
    grpcThread->setObjectName(QStringLiteral("GrpcThread"));
    grpcReader = new GrpcReader();
    grpcReader->moveToThread(grpcThread);
    connect(grpcThread, &QThread::started, grpcReader, &GrpcReader::readFromCompletionQueue);
    grpcThread->start(QThread::InheritPriority);
}

FenkClientPrivate::~FenkClientPrivate()
{
    // Every live call is cancelled first, so that the queue drains at once
    // even while unary calls wait for the server.
    cancelAllCalls();
    // The reader is deleted only after wait() returns, so no completion is still being handled
    // when it goes.
    grpcReader->shutdown();
    grpcThread->quit();
    grpcThread->wait();
    delete grpcReader;
    grpcReader = nullptr;
}

void FenkClientPrivate::cancelAllCalls()
{
    // findChildren searches recursively, so handlers parented to this private object, such as the
    // Listen and ping handlers, are cancelled as well as those parented to the FenkClient.
    const auto handlers = client->findChildren<AsyncHandlerInterface *>();
    for (AsyncHandlerInterface *handler : handlers)
        handler->cancel();
}

grpc::CompletionQueue *FenkClientPrivate::cq()
{
    return grpcReader->cq();
}

QString FenkClientPrivate::getBearerToken()
{
    // Returns an empty token when no configuration has been set.
    if (!clientConfig)
        return QString();
    return QString::fromUtf8(clientConfig->getBearerAuthentication());
}

void FenkClientPrivate::listen()
{
    qCDebug(lcFenkClient) << "Trying to listen to server messages...";
    // Pings run only while a Listen stream exists: the timer starts here and handleDisconnect
    // stops it.
    pingTimer->start();
    auto *handler = new ListenHandler(this);
    addAuthorization(handler->context(), getBearerToken());
    handler->start(stub->PrepareAsyncListen(handler->context(), fenk::v1::ListenRequest(), cq()));
    // With a direct connection processFenkMessage runs in the thread that emits receivedMessage,
    // without going through this object's event loop.
    connect(handler, &ListenHandler::receivedMessage, this, &FenkClientPrivate::processFenkMessage,
            Qt::DirectConnection);
    // However the stream ends, only the reconnect timer is started; the new connection comes when
    // it fires.
    connect(handler, &AsyncHandlerInterface::finished, this, &FenkClientPrivate::handleDisconnect);
    // Cancelling on aboutToQuit ends the long-lived Listen call when the application quits.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, handler,
                &ListenHandler::cancel);
}

void FenkClientPrivate::handleDisconnect()
{
    reconnectTimer->start();
    pingTimer->stop();
}

void FenkClientPrivate::ping()
{
    // Skipped before the first connection, when there is no stub.
    if (!stub)
        return;
    qCDebug(lcFenkClient) << "Pinging server";
    auto *handler = new AsyncHandler<fenk::v1::PingResponse>(this);
    addAuthorization(&handler->context, getBearerToken());
    handler->start(stub->AsyncPing(&handler->context, fenk::v1::PingRequest(), cq()));
    // Only success is logged; a failed ping does not start a reconnect by itself.
    connect(handler, &AsyncHandlerInterface::finished, this, [handler]() {
        if (handler->success)
            qCDebug(lcFenkClient) << "Server still reachable";
    });
}

void FenkClientPrivate::ensurePublishStreamHandler()
{
    // Created once and kept across reconnects; startConnection passes each new stub to it through
    // init.
    if (publishStreamHandler)
        return;
    publishStreamHandler = new PublishStreamHandler(client);
    publishStreamHandler->setIdleInterval(publishStreamIdleInterval);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, publishStreamHandler,
                &PublishStreamHandler::cancel);
}

QString FenkClientPrivate::grpcProxyUrl(const QNetworkProxy &proxy)
{
    // Only HTTP proxies give a URL; any other proxy type yields an empty string, and
    // channelArguments then sets no proxy.
    if (proxy.type() != QNetworkProxy::HttpProxy)
        return QString();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(proxy.hostName());
    if (proxy.port() != 0)
        url.setPort(proxy.port());
    if (!proxy.user().isEmpty()) {
        // Credentials go percent-encoded, so that ':', '@' or '/' in them
        // cannot change where the URL points.
        url.setUserName(proxy.user(), QUrl::DecodedMode);
        // A password is only added when there is also a user name.
        if (!proxy.password().isEmpty())
            url.setPassword(proxy.password(), QUrl::DecodedMode);
    }
    return QString::fromLatin1(url.toEncoded());
}

grpc::ChannelArguments FenkClientPrivate::channelArguments(const QNetworkProxy &proxy)
{
    grpc::ChannelArguments args;
    // Keepalive pings go out every 120 s even while no call is active, with at least 60 s between
    // pings, so an idle connection is still probed.
    args.SetInt("grpc.keepalive_permit_without_calls", 1);
    args.SetInt("grpc.http2.max_pings_without_data", 0);
    args.SetInt("grpc.keepalive_time_ms", 120000);
    args.SetInt("grpc.http2.min_time_between_pings_ms", 60000);
    const QString proxyUrl = grpcProxyUrl(proxy);
    if (!proxyUrl.isEmpty())
        args.SetString("grpc.http_proxy", proxyUrl.toStdString());
    return args;
}

QJsonObject FenkClientPrivate::fenkPayloadToJson(const fenk::v1::Message &message)
{
    // Text that parses as a JSON array becomes {"entries": [...]}, a JSON object is returned as it
    // is, and any other text, such as invalid JSON, becomes {"data": text}. Binary payloads become
    // {"base64": ...}.
    switch (message.payload_case()) {
    case fenk::v1::Message::kTextPayload: {
        const std::string &text = message.textpayload();
        const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (error.error == QJsonParseError::NoError && doc.isArray())
            return QJsonObject{{QStringLiteral("entries"), doc.array()}};
        if (error.error == QJsonParseError::NoError && doc.isObject())
            return doc.object();
        return QJsonObject{{QStringLiteral("data"), QString::fromUtf8(bytes)}};
    }
    case fenk::v1::Message::kBinaryPayload: {
        const std::string &data = message.binarypayload();
        const QByteArray bytes(data.data(), static_cast<qsizetype>(data.size()));
        return QJsonObject{{QStringLiteral("base64"), QString::fromLatin1(bytes.toBase64())}};
    }
    default:
        qCWarning(lcFenkClient) << "Message contains neither string nor binary payload";
        // A message without either payload gives an empty object.
        return QJsonObject();
    }
}

QByteArray FenkClientPrivate::jsonPayloadToFenk(const QJsonObject &payload, bool &isBinary)
{
    // Reverse of fenkPayloadToJson. "entries" wins over "base64" when both are present, and any
    // other object is sent whole as compact JSON text; for example {"entries":[1,2]} goes out as
    // the text [1,2].
    isBinary = false;
    if (payload.contains(QLatin1String("entries")))
        return QJsonDocument(payload.value(QLatin1String("entries")).toArray())
            .toJson(QJsonDocument::Compact);
    if (payload.contains(QLatin1String("base64"))) {
        isBinary = true;
        // The decoded bytes are sent, not the base64 text.
        return QByteArray::fromBase64(payload.value(QLatin1String("base64")).toString().toLatin1());
    }
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

void FenkClientPrivate::processFenkMessage(const fenk::v1::Message &message)
{
    FenkMessage msg;
    msg.msgId = QString::fromStdString(message.msgid());
    msg.topic = QString::fromStdString(message.topic());
    msg.dependsOnMsgId = QString::fromStdString(message.dependsonmsgid());
    msg.cancel = message.cancel();
    msg.timeout = message.timeout();
    msg.retryCounter = message.retrycounter();
    msg.retryInterval = message.retryinterval();
    qCInfo(lcFenkClient, "Received message #%s for \"%s\"", qUtf8Printable(msg.msgId),
           qUtf8Printable(msg.topic));
    // Empty identifiers are skipped, so they never join the receiver list a message item waits
    // for.
    for (const std::string &id : message.validcommitidentifier()) {
        if (id.empty()) {
            qCWarning(lcFenkClient) << "Ignoring empty commit identifier";
            continue;
        }
        msg.validCommitIdentifier.append(QString::fromStdString(id));
    }
    msg.payload = fenkPayloadToJson(message);
    emit client->receivedMessage(msg);
}

void FenkClientPrivate::storeFailedCommit(const FenkCommitMessage &message)
{
    // Example: stored Success and new InProgress keeps Success; stored InProgress and new Success
    // is replaced; otherwise the newer record replaces the older one.
    const auto it = failedCommits.constFind(message.msgId);
    // A stored final outcome is never replaced by an in-progress report.
    if (it != failedCommits.constEnd() && it->state != InProgress && message.state == InProgress)
        return;
    failedCommits.insert(message.msgId, message);
}

void FenkClientPrivate::commitFailed(const FenkCommitMessage &message)
{
    qCWarning(lcFenkClient, "Could not commit message with id '%s', Trying again later.",
              qUtf8Printable(message.msgId));
    storeFailedCommit(message);
    // Started only when idle, so later failures do not push an already planned resend further
    // back.
    if (!resendCommitsTimer->isActive())
        resendCommitsTimer->start();
}

bool FenkClientPrivate::admitCommit(const FenkCommitMessage &message)
{
    const auto stored = failedCommits.find(message.msgId);
    // In-progress reports are refused once a final outcome is stored, or while a call for that
    // message carries a final state.
    if (message.state == InProgress) {
        if (stored != failedCommits.end() && stored->state != InProgress)
            return false;
        const auto inFlight = commitsInFlight.constFind(message.msgId);
        return inFlight == commitsInFlight.constEnd() || *inFlight == InProgress;
    }
    // A final outcome erases a stored in-progress report, so resendFailedCommits cannot send that
    // report after the outcome.
    if (stored != failedCommits.end() && stored->state == InProgress)
        failedCommits.erase(stored);
    return true;
}

void FenkClientPrivate::commitFinished(const FenkCommitMessage &message, bool success)
{
    // Removed first so that commitFailed's resend or the newer record below is not held back as in
    // flight.
    commitsInFlight.remove(message.msgId);
    if (!success) {
        commitFailed(message);
        return;
    }
    const auto stored = failedCommits.constFind(message.msgId);
    // Success with nothing stored means the message is done.
    if (stored == failedCommits.constEnd())
        return;
    // Example: InProgress is in flight, Success arrives and is stored; when the InProgress call
    // succeeds, the stored Success differs and is sent now, and its own success later finds an
    // equal record and removes it.
    if (sameCommit(*stored, message)) {
        failedCommits.remove(message.msgId);
        return;
    }
    // A newer record of the message waited for this call to end.
    const FenkCommitMessage newer = *stored;
    client->commitMessage(newer);
}

void FenkClientPrivate::setDeadline(grpc::ClientContext *context) const
{
    // The deadline counts from the call's start; with the default 30000 ms a call started at time
    // t fails if no answer has come by t plus 30 s.
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(callDeadline));
}

void FenkClientPrivate::storeFailedPublish(const FenkPublishMessage &message)
{
    // Kept in order of failure; once the list passes MaxFailedPublishes (500) the oldest entry is
    // dropped, so the 501st failure discards the first.
    failedPublishes.append(message);
    if (failedPublishes.size() > MaxFailedPublishes) {
        qCWarning(lcFenkClient)
            << "Maximum cache size for publish messages reached. Discarding oldest unsent message";
        failedPublishes.removeFirst();
    }
}

void FenkClientPrivate::resendFailedCommits()
{
    // Iterates a copy, since commitMessage can insert into or erase from failedCommits.
    const auto commits = failedCommits;
    for (auto it = commits.cbegin(); it != commits.cend(); ++it) {
        // Still on its way: its end decides what happens to the entry.
        if (commitsInFlight.contains(it.key()))
            continue;
        qCDebug(lcFenkClient, "Trying to resend commit with id %s", qUtf8Printable(it.key()));
        client->commitMessage(it.value());
    }
}

void FenkClientPrivate::resendFailedPublishes()
{
    // The list is emptied before resending because publishMessage stores each message that fails
    // again; without this, every message would be listed twice.
    const QList<FenkPublishMessage> publishes = std::exchange(failedPublishes, {});
    for (const FenkPublishMessage &msg : publishes) {
        qCDebug(lcFenkClient, "Trying to resend publish message with topic %s", qUtf8Printable(msg.topic));
        client->publishMessage(msg);
    }
}

void FenkClientPrivate::handleDiscoveryReply(PlayerAPI::PlHttpRequestWorker *worker, QObject *api)
{
    // The cast relies on the worker being the GetByName reply created in
    // requestEndpointAndConnect.
    auto *reply = static_cast<PlayerAPI::PlServiceDiscoveryApi::GetByNameReply *>(worker);
    // Every path except a usable 200 reply leaves retry set and restarts the discovery timer.
    bool retry = true;
    switch (reply->getResponseCode()) {
    case 200: {
        const QString endpoint = reply->result().getEndpoint();
        const QUrl url(endpoint, QUrl::TolerantMode);
        if (!url.isValid() || endpoint.isEmpty()) {
            qCWarning(lcFenkClient, "Could not parse received endpoint: %s", qUtf8Printable(endpoint));
            break;
        }
        qCDebug(lcFenkClient, "Connection to endpoint: %s", qUtf8Printable(endpoint));
        const QString host = url.host(QUrl::FullyDecoded);
        if (host.isEmpty()) {
            // Without a host nothing can be reached; ask the discovery again.
            qCCritical(lcFenkClient) << "No hostname specified";
            break;
        }
        const bool plain = url.scheme().toLower() == QLatin1String("http");
        hostname = host;
        useSsl = !plain;
        port = static_cast<unsigned>(url.port(plain ? 5000 : 50001));
        retry = false;
        // Host, TLS choice and port are set before this call because startConnection reads them.
        client->startConnection();
        break;
    }
    case 0:
        qCCritical(lcFenkClient, "Unable to retrieve FENK service endpoint - %s",
                   qUtf8Printable(reply->error_str));
        break;
    case 401:
        qCCritical(lcFenkClient)
            << "Server replied with 'Unauthorized' when sending requesting FENK service endpoint.";
        break;
    case 403:
        qCCritical(lcFenkClient)
            << "Server replied with 'Forbidden' when sending requesting FENK service endpoint.";
        break;
    case 404:
        qCCritical(lcFenkClient, "Server does not have configured a valid FENK service endpoint - %s",
                   qUtf8Printable(reply->result_404().getDetail()));
        break;
    default:
        qCCritical(lcFenkClient, "Unexpected response code %d when requesting FENK service endpoint",
                   reply->getHttpResponseCode());
        break;
    }
    if (retry)
        endpointRetryTimer->start();
    // Both the reply and the API object are freed after every reply; deleteLater is used since
    // this runs inside the reply's own signal.
    reply->deleteLater();
    api->deleteLater();
}

// ---------------------------------------------------------------------------
// FenkClient

FenkClient::FenkClient(QObject *parent)
    : QObject(parent)
    , d(new FenkClientPrivate(this))
{
}

FenkClient::~FenkClient()
{
    // The private part stops the completion queue before the call handlers,
    // which are children of this object, are destroyed.
    delete d;
    d = nullptr;
}

void FenkClient::setHostname(const QString &hostname)
{
    d->hostname = hostname;
}

QString FenkClient::hostname() const
{
    return d->hostname;
}

void FenkClient::setPort(const unsigned &port)
{
    d->port = port;
}

unsigned FenkClient::port() const
{
    return d->port;
}

void FenkClient::setUseSsl(bool useSsl)
{
    d->useSsl = useSsl;
}

bool FenkClient::useSsl() const
{
    return d->useSsl;
}

void FenkClient::setPlayerApiClientConfig(PlayerAPI::PlayerApiClientConfig *config)
{
    // The new QSharedPointer takes ownership and releases any configuration set before.
    d->clientConfig = QSharedPointer<PlayerAPI::PlayerApiClientConfig>(config);
}

void FenkClient::requestEndpointAndConnect()
{
    // Only sends the GetByName request; the connection follows asynchronously in
    // handleDiscoveryReply.
    qCDebug(lcFenkClient) << "Retrieving endpoint...";
    if (!d->clientConfig) {
        qCCritical(lcFenkClient) << "No REST client configuration set";
        return;
    }
    // Parented to this client; handleDiscoveryReply deletes it once the reply arrives.
    auto *api = new PlayerAPI::PlServiceDiscoveryApi(this, 0);
    api->setNewServerForAllOperations(d->clientConfig->serverUrl(), QString(),
                                      QMap<QString, PlayerAPI::PlServerVariable>());
    api->setNetworkAccessManager(d->clientConfig->manager());
    api->setBearerToken(d->getBearerToken());
    auto *reply = api->getByName(QString::fromLatin1(FENK_SERVICE_NAME));
    connect(reply, &PlayerAPI::PlHttpRequestWorker::on_execution_finished, this,
            [this, api](PlayerAPI::PlHttpRequestWorker *worker) { d->handleDiscoveryReply(worker, api); });
}

void FenkClient::startConnection()
{
    // Without a host it falls back to discovery only when a REST configuration exists; otherwise
    // nothing happens until a host is set and this is called again.
    if (d->hostname.isEmpty()) {
        qCCritical(lcFenkClient) << "No hostname specified";
        if (d->clientConfig)
            d->endpointRetryTimer->start();
        return;
    }
    qCDebug(lcFenkClient) << "Connecting to FENK service...";
    std::shared_ptr<grpc::ChannelCredentials> credentials = d->useSsl
        ? grpc::SslCredentials(grpc::SslCredentialsOptions())
        : grpc::InsecureChannelCredentials();
    const QString target = QStringLiteral("%1:%2").arg(d->hostname).arg(d->port);
    // Every call builds a new channel and stub in place of the old ones, and reads the application
    // proxy at that moment; the target has the form host:port, e.g. h:50001.
    d->channel = grpc::CreateCustomChannel(target.toStdString(), credentials,
                                           FenkClientPrivate::channelArguments(QNetworkProxy::applicationProxy()));
    d->stub = fenk::v1::Fenk::NewStub(d->channel);
    d->listen();
    d->ensurePublishStreamHandler();
    // Messages already queued on the stream get the current token before the handler is given the
    // new stub.
    if (d->publishStreamHandler->queuedCount() > 0)
        d->publishStreamHandler->refreshContext(d->getBearerToken());
    d->publishStreamHandler->init(d->stub, d->cq());
    // Publications that came before there was a connection go out now.
    if (!d->failedPublishes.isEmpty() && !d->resendPublishesTimer->isActive())
        d->resendFailedPublishes();
}

void FenkClient::commitMessage(const FenkCommitMessage &message)
{
    qCDebug(lcFenkClient, "Committing message with id %s", qUtf8Printable(message.msgId));
    // Order: cancelled records are never sent, admitCommit drops stale in-progress reports,
    // without a stub the record waits for the resend timer, and a record whose message already has
    // a call in flight is parked for commitFinished.
    if (message.state == Cancelled || !d->admitCommit(message))
        return;
    if (!d->stub) {
        d->commitFailed(message);
        return;
    }
    if (d->commitsInFlight.contains(message.msgId)) {
        // Goes out when the call of the same message in flight has ended.
        d->storeFailedCommit(message);
        return;
    }
    fenk::v1::CommitRequest request;
    request.set_msgid(message.msgId.toStdString());
    request.set_apiversion(FENK_API_VERSION.toStdString());
    // The cast requires MessageState to use the same numbers as the wire status enum.
    request.set_status(static_cast<fenk::v1::CommitRequest_Status>(message.state));
    request.set_statusmessage(message.statusMessage.toStdString());
    setPayload(request, message.payload);

    auto *handler = new AsyncHandler<fenk::v1::CommitResponse>(this);
    addAuthorization(&handler->context, d->getBearerToken());
    d->setDeadline(&handler->context);
    // Recorded before the call starts so later commits of the same message see it as in flight.
    d->commitsInFlight.insert(message.msgId, message.state);
    handler->start(d->stub->AsyncCommit(&handler->context, request, d->cq()));
    connect(handler, &AsyncHandlerInterface::finished, this, [this, handler, message]() {
        // The payload is dropped only once: the bare record has an empty payload, so a second
        // RESOURCE_EXHAUSTED takes the normal failure path.
        if (!handler->success && handler->status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED
            && !message.payload.isEmpty()) {
            // Larger than the server takes: sent again as it is, it would fail
            // for ever. The outcome goes out without the receivers' payload.
            qCWarning(lcFenkClient, "Commit of message with id '%s' is too large for the server, committing it without its payload.",
                      qUtf8Printable(message.msgId));
            // Cleared before the recursive call, which would otherwise see the message in flight
            // and only park the bare record.
            d->commitsInFlight.remove(message.msgId);
            FenkCommitMessage bare = message;
            bare.payload = QJsonObject();
            commitMessage(bare);
            return;
        }
        d->commitFinished(message, handler->success);
    });
}

bool FenkClient::hasUnsentOutcome(const QString &msgId) const
{
    // Example: a stored Timeout or an in-flight Success counts as unsent; a stored or in-flight
    // InProgress does not.
    const auto stored = d->failedCommits.constFind(msgId);
    if (stored != d->failedCommits.constEnd() && stored->state != InProgress)
        return true;
    const auto inFlight = d->commitsInFlight.constFind(msgId);
    return inFlight != d->commitsInFlight.constEnd() && *inFlight != InProgress;
}

void FenkClient::publishMessage(const FenkPublishMessage &msg)
{
    qCInfo(lcFenkClient, "Publishing message with topic '%s'", qUtf8Printable(msg.topic));
    if (!d->stub) {
        // Not connected yet: kept and sent once the first connection stands.
        d->storeFailedPublish(msg);
        return;
    }
    const fenk::v1::PublishRequest request = toPublishRequest(msg);
    auto *handler = new AsyncHandler<fenk::v1::PublishResponse>(this);
    addAuthorization(&handler->context, d->getBearerToken());
    d->setDeadline(&handler->context);
    handler->start(d->stub->AsyncPublish(&handler->context, request, d->cq()));
    // Success needs nothing further; a failure is stored and the resend timer started if it is
    // idle.
    connect(handler, &AsyncHandlerInterface::finished, this, [this, handler, msg]() {
        if (handler->success)
            return;
        qCWarning(lcFenkClient, "Could not publish message for topic '%s', Trying again later.",
                  qUtf8Printable(msg.topic));
        d->storeFailedPublish(msg);
        if (!d->resendPublishesTimer->isActive())
            d->resendPublishesTimer->start();
    });
}

void FenkClient::publishStreamMessage(const FenkPublishMessage &msg)
{
    d->ensurePublishStreamHandler();
    // The token is refreshed before every message is added, so a renewed token reaches the stream.
    d->publishStreamHandler->refreshContext(d->getBearerToken());
    d->publishStreamHandler->addMessage(toPublishRequest(msg));
}

void FenkClient::setEndpointRetryInterval(int ms)
{
    d->endpointRetryTimer->setInterval(ms);
}

void FenkClient::setReconnectInterval(int ms)
{
    d->reconnectTimer->setInterval(ms);
}

void FenkClient::setResendCommitsInterval(int ms)
{
    d->resendCommitsTimer->setInterval(ms);
}

void FenkClient::setResendPublishesInterval(int ms)
{
    d->resendPublishesTimer->setInterval(ms);
}

void FenkClient::setPingInterval(int ms)
{
    d->pingTimer->setInterval(ms);
}

void FenkClient::setPublishStreamIdleInterval(int ms)
{
    // Kept for a handler created later and applied at once to an existing one.
    d->publishStreamIdleInterval = ms;
    if (d->publishStreamHandler)
        d->publishStreamHandler->setIdleInterval(ms);
}

void FenkClient::setCallDeadline(int ms)
{
    // Read by setDeadline when a call starts, so only later calls use a new value.
    d->callDeadline = ms;
}
