#pragma once
// The service's side of the local message bus: hands server messages to the
// local receivers of their topic, withdraws cancelled ones, asks the receivers
// for their status and turns their reports, their answers and the publish
// requests of local programs into the broker's value types.

#include "fenktypes.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

namespace vq {
namespace pluginIpc {
class VqIpcEndpoint;
class VqIpcMessage;
}
}

class MqttClient : public QObject
{
    Q_OBJECT

public:
    explicit MqttClient(QObject *parent);

    void createMessage(const QString &topic, QString msgId, const QJsonObject &payload);
    void cancelMessage(QString msgId, const QJsonObject &payload);
    void markMessageFinished(QString msgId);
    void sendUpdateInfoRequest();

    void processFenkRecevierStatus(const QJsonObject &data);
    void processMessage(const QJsonObject &data);

signals:
    void receiverUpdate(FenkReceiver receiver);
    void receivedMessage(const QString &receiverId, const FenkCommitMessage &msg);
    void receivedPublishMessage(const FenkPublishMessage &msg);
    void receivedPublishStreamMessage(const FenkPublishMessage &msg);

private:
    // Hands a receiver's answers on a command endpoint to process; failed ones are
    // logged as replies with error to the request named.
    void connectResponses(vq::pluginIpc::VqIpcEndpoint *endpoint, void (MqttClient::*process)(const QJsonObject &),
                          const char *request);
    // Subscribes to the publish requests of one kind (vq/fenk/event/<kind>/#)
    // and emits each as received.
    vq::pluginIpc::VqIpcEndpoint *subscribePublishRequests(const QString &kind,
                                                           void (MqttClient::*received)(const FenkPublishMessage &));
    // One message fewer on topic; the last one gone closes its endpoint.
    void releaseTopic(const QString &topic);
    FenkPublishMessage toPublishMessage(const vq::pluginIpc::VqIpcMessage &message, const QString &prefix) const;

    QMap<QString, vq::pluginIpc::VqIpcEndpoint *> endpoints;
    QHash<QString, QString> messageTopics;
    // How many entries of messageTopics name each topic.
    QHash<QString, int> messagesPerTopic;
    vq::pluginIpc::VqIpcEndpoint *updateInfoCommandEndpoint = nullptr;
    vq::pluginIpc::VqIpcEndpoint *updateInfoEventEndpoint = nullptr;
    vq::pluginIpc::VqIpcEndpoint *publishEndpoint = nullptr;
    vq::pluginIpc::VqIpcEndpoint *publishStreamEndpoint = nullptr;
};
