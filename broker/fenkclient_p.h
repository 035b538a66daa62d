#pragma once
// Private part of FenkClient. Not part of the service's interface; tests use
// the payload mapping and the channel set-up directly.

#include "fenkclient.h"

#include "fenk.grpc.pb.h"
#include "fenk.pb.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>

#include <grpcpp/grpcpp.h>

#include <memory>

class GrpcReader;
class PublishStreamHandler;
class QThread;

namespace PlayerAPI {
class PlHttpRequestWorker;
}

extern const char FENK_SERVICE_NAME[];

class FenkClientPrivate : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxFailedPublishes = 500;

    explicit FenkClientPrivate(FenkClient *client);
    ~FenkClientPrivate() override;

    grpc::CompletionQueue *cq();
    QString getBearerToken();
    void ping();

    // Maps a message of the Listen stream and emits FenkClient::receivedMessage.
    void processFenkMessage(const fenk::v1::Message &message);

    // Wire payload of a message to the service's JSON object.
    static QJsonObject fenkPayloadToJson(const fenk::v1::Message &message);
    // The service's JSON object to the bytes of a wire payload.
    static QByteArray jsonPayloadToFenk(const QJsonObject &payload, bool &isBinary);
    // The "grpc.http_proxy" value for an application proxy; empty when none applies.
    static QString grpcProxyUrl(const QNetworkProxy &proxy);
    // Channel arguments of every connection.
    static grpc::ChannelArguments channelArguments(const QNetworkProxy &proxy);

    void handleDiscoveryReply(PlayerAPI::PlHttpRequestWorker *worker, QObject *api);
    void storeFailedCommit(const FenkCommitMessage &message);
    // A commit that could not be sent: logged, stored and sent again later.
    void commitFailed(const FenkCommitMessage &message);
    // Whether a record may still be sent. An in-progress report is dropped once
    // a final outcome of its message is stored or being sent; a final outcome
    // drops the in-progress report stored for its message.
    bool admitCommit(const FenkCommitMessage &message);
    // The end of a Commit call that sent message.
    void commitFinished(const FenkCommitMessage &message, bool success);
    // Gives a Commit or Publish call its deadline.
    void setDeadline(grpc::ClientContext *context) const;
    void storeFailedPublish(const FenkPublishMessage &message);
    void ensurePublishStreamHandler();
    void cancelAllCalls();

    FenkClient *client;
    QMap<QString, FenkCommitMessage> failedCommits;
    // State of the record of each message whose Commit call is in flight; one
    // call per message at a time, so that the server gets its records in order.
    QHash<QString, MessageState> commitsInFlight;
    QList<FenkPublishMessage> failedPublishes;
    QThread *grpcThread = nullptr;
    GrpcReader *grpcReader = nullptr;
    QString hostname;
    unsigned port = 50001;
    bool useSsl = true;
    std::shared_ptr<fenk::v1::Fenk::Stub> stub;
    std::shared_ptr<grpc::Channel> channel;
    PublishStreamHandler *publishStreamHandler = nullptr;
    QSharedPointer<PlayerAPI::PlayerApiClientConfig> clientConfig;
    QTimer *endpointRetryTimer = nullptr;
    QTimer *reconnectTimer = nullptr;
    QTimer *resendCommitsTimer = nullptr;
    QTimer *resendPublishesTimer = nullptr;
    QTimer *pingTimer = nullptr;
    int publishStreamIdleInterval = 10000;
    int callDeadline = 30000;

public slots:
    void listen();
    void handleDisconnect();
    void resendFailedCommits();
    void resendFailedPublishes();

signals:
    void connectionClosed();
};
