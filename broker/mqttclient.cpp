/*
 * Carries commands to the local receivers and turns what comes back into broker types.
 * createMessage opens one command endpoint per topic on first use, and releaseTopic closes it once
 * no message of that topic is left. messageTopics maps each id in flight to its topic and
 * messagesPerTopic counts those ids per topic, so the two must always change together. Receiver
 * answers go to processMessage and status reports to processFenkRecevierStatus; publish requests
 * lose their topic prefix and are emitted again.
 */
#include "mqttclient.h"

#include "pluginipc/ipcmessage.h"
#include "pluginipc/vqipcendpoint.h"
#include "pluginipc/vqipcmessage.h"
#include "pluginipc/vqipctopic.h"

#include <QDateTime>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMqttClient, "mqtt.client")

using vq::pluginIpc::VqIpcEndpoint;
using vq::pluginIpc::VqIpcMessage;
using vq::pluginIpc::VqIpcTopic;

namespace {
const QString ToolName = QStringLiteral("fenk");

bool isSuccessCode(int statusCode)
{
    // Any 2xx code counts as success, e.g. 204; 199 and 300 do not.
    return statusCode >= 200 && statusCode <= 299;
}

// A message command to the receivers of a topic; a cancellation adds "cancel".
QJsonObject messageCommand(const QString &msgId, const QJsonObject &payload)
{
    // Every command carries the API version and the message id; processMessage in turn drops any
    // answer that lacks either.
    QJsonObject command;
    command.insert(QStringLiteral("payload"), payload);
    command.insert(QStringLiteral("fenkApiVersion"), FENK_API_VERSION);
    command.insert(QStringLiteral("msgId"), msgId);
    return command;
}
}

MqttClient::MqttClient(QObject *parent)
    : QObject(parent)
{
    // sendUpdateInfoRequest publishes on this endpoint, and the replies come back as responses
    // that go through the 2xx check to processFenkRecevierStatus.
    updateInfoCommandEndpoint = new VqIpcEndpoint(ToolName, VqIpcTopic::Command,
                                                  {QStringLiteral("global"), QStringLiteral("updateInfo")}, this);
    updateInfoCommandEndpoint->subscribe();
    connectResponses(updateInfoCommandEndpoint, &MqttClient::processFenkRecevierStatus, "a status request");

    // Reports on the matching event topic reach the same parser without any status code check.
    updateInfoEventEndpoint = new VqIpcEndpoint(ToolName, VqIpcTopic::Event,
                                                {QStringLiteral("global"), QStringLiteral("updateInfo")}, this);
    updateInfoEventEndpoint->subscribe();
    connect(updateInfoEventEndpoint, &VqIpcEndpoint::receivedMsg, this,
            [this](const QJsonObject &data, quint16) { processFenkRecevierStatus(data); });

    // Both publish kinds share one subscription path and differ only in the signal that is
    // emitted.
    publishEndpoint = subscribePublishRequests(QStringLiteral("publish"), &MqttClient::receivedPublishMessage);
    publishStreamEndpoint =
        subscribePublishRequests(QStringLiteral("publishStream"), &MqttClient::receivedPublishStreamMessage);
}

void MqttClient::connectResponses(VqIpcEndpoint *endpoint, void (MqttClient::*process)(const QJsonObject &),
                                  const char *request)
{
    connect(endpoint, &VqIpcEndpoint::receivedResponse, this,
            [this, process, request](quint16, int statusCode, const QJsonObject &data, const QString &errorMessage) {
                // Only 2xx replies are parsed; any other is logged with the request's name and
                // dropped.
                if (isSuccessCode(statusCode))
                    (this->*process)(data);
                else
                    qCCritical(lcMqttClient, "Receiver replied with error to %s: '%s'", request,
                               qPrintable(errorMessage));
            });
}

VqIpcEndpoint *MqttClient::subscribePublishRequests(const QString &kind,
                                                    void (MqttClient::*received)(const FenkPublishMessage &))
{
    // chopped(1) removes the trailing '#', leaving the prefix that toPublishMessage strips, so a
    // message on <prefix>a/b is emitted with topic a/b.
    const VqIpcTopic topic(ToolName, VqIpcTopic::Event, {kind, QStringLiteral("#")});
    const QString prefix = topic.toString().chopped(1);
    auto *endpoint = new VqIpcEndpoint(topic, this);
    endpoint->subscribe();
    connect(endpoint, &VqIpcEndpoint::receivedMsgObj, this, [this, prefix, received](const VqIpcMessage &message) {
        // The member signal pointer chooses which of the two publish signals fires.
        emit(this->*received)(toPublishMessage(message, prefix));
    });
    return endpoint;
}

FenkPublishMessage MqttClient::toPublishMessage(const VqIpcMessage &message, const QString &prefix) const
{
    FenkPublishMessage msg;
    const QString topic = message.topic();
    // The prefix is compared ignoring case; a topic that does not start with it is passed on
    // whole.
    if (topic.startsWith(prefix, Qt::CaseInsensitive))
        msg.topic = topic.mid(prefix.size());
    else
        msg.topic = topic;
    msg.payload = message.getData();
    return msg;
}

void MqttClient::createMessage(const QString &topic, QString msgId, const QJsonObject &payload)
{
    // QMap::value gives nullptr for a topic without an endpoint, which opens a new one whose
    // answers go to processMessage.
    VqIpcEndpoint *endpoint = endpoints.value(topic);
    if (!endpoint) {
        endpoint = new VqIpcEndpoint(ToolName, VqIpcTopic::Command, {QStringLiteral("message"), topic}, this);
        endpoint->subscribe();
        connectResponses(endpoint, &MqttClient::processMessage, "a message command");
        endpoints.insert(topic, endpoint);
    }

    // A try again of a message in flight keeps its entry; a new message under
    // the id of one in flight takes the id over.
    const auto known = messageTopics.find(msgId);
    // A new id records its topic and adds one to that topic's count.
    if (known == messageTopics.end()) {
        messageTopics.insert(msgId, topic);
        ++messagesPerTopic[topic];
    } else if (known.value() != topic) {
        const QString previous = known.value();
        known.value() = topic;
        ++messagesPerTopic[topic];
        releaseTopic(previous);
    }

    // A retry under the same id on the same topic leaves the counts as they are and only publishes
    // again.
    endpoint->publish(messageCommand(msgId, payload));
}

void MqttClient::cancelMessage(QString msgId, const QJsonObject &payload)
{
    const auto topic = messageTopics.constFind(msgId);
    // Ids never sent or already finished are ignored, so a cancellation goes only to the topic the
    // message was last sent on.
    if (topic == messageTopics.constEnd())
        return;
    VqIpcEndpoint *endpoint = endpoints.value(*topic);
    if (!endpoint)
        return;

    QJsonObject command = messageCommand(msgId, payload);
    // The cancel command is the message command plus cancel set to true.
    command.insert(QStringLiteral("cancel"), true);
    endpoint->publish(command);

    // A cancelled id is released at once, like a finished one.
    markMessageFinished(msgId);
}

void MqttClient::markMessageFinished(QString msgId)
{
    const auto found = messageTopics.find(msgId);
    // An unknown id returns here, so finishing or cancelling one id twice lowers its topic's count
    // only once.
    if (found == messageTopics.end())
        return;
    const QString topic = found.value();
    messageTopics.erase(found);
    releaseTopic(topic);
}

void MqttClient::releaseTopic(const QString &topic)
{
    // The endpoint stays while another message of its topic is in flight.
    if (--messagesPerTopic[topic] > 0)
        return;
    messagesPerTopic.remove(topic);

    const auto endpoint = endpoints.find(topic);
    if (endpoint == endpoints.end())
        return;
    qCDebug(lcMqttClient, "Closing endpoint for '%s'", qPrintable(topic));
    // deleteLater defers the deletion to the event loop, so an endpoint whose signal is still
    // being handled is not freed beneath it.
    endpoint.value()->deleteLater();
    endpoints.erase(endpoint);
}

void MqttClient::sendUpdateInfoRequest()
{
    // An empty object serves as the request.
    updateInfoCommandEndpoint->publish(QJsonObject());
}

void MqttClient::processFenkRecevierStatus(const QJsonObject &data)
{
    // id and state are required; version is optional.
    if (!data.contains(QLatin1String("id"))) {
        qCCritical(lcMqttClient, "Fenk receiver replied without returning its own id");
        return;
    }
    if (!data.contains(QLatin1String("state"))) {
        qCCritical(lcMqttClient, "Fenk receiver replied without returning its own state");
        return;
    }

    FenkReceiver receiver;
    receiver.lastSeen = QDateTime::currentDateTime();
    receiver.id = data.value(QLatin1String("id")).toString();
    if (data.contains(QLatin1String("version")))
        receiver.version = data.value(QLatin1String("version")).toString();

    // The state is matched ignoring case: ready gives 2, loading 1, error 3. Any other string,
    // including the empty one that a missing or non-string value yields, also gives 3 with a
    // warning.
    const QString state = data.value(QLatin1String("state")).toString();
    if (state.compare(QLatin1String("ready"), Qt::CaseInsensitive) == 0) {
        receiver.state = 2;
    } else if (state.compare(QLatin1String("loading"), Qt::CaseInsensitive) == 0) {
        receiver.state = 1;
    } else if (state.compare(QLatin1String("error"), Qt::CaseInsensitive) == 0) {
        receiver.state = 3;
        if (data.contains(QLatin1String("statusMessage")))
            qCWarning(lcMqttClient, "FenkReceiver with id '%s' returned error: '%s'", qPrintable(receiver.id),
                      qPrintable(data.value(QLatin1String("statusMessage")).toString()));
        else
            qCWarning(lcMqttClient, "FenkReceiver with id '%s' returned error.", qPrintable(receiver.id));
    } else {
        receiver.state = 3;
        qCWarning(lcMqttClient, "FenkReceiver with id '%s' returned unexpected state '%s'", qPrintable(receiver.id),
                  qPrintable(state));
    }

    emit receiverUpdate(receiver);
}

void MqttClient::processMessage(const QJsonObject &data)
{
    // All four keys must be present, or the answer is dropped with a critical log; fenkApiVersion
    // is checked for presence only, not for its value.
    if (!data.contains(QLatin1String("receiverId"))) {
        qCCritical(lcMqttClient, "Response object does not contain receiverId");
        return;
    }
    const QString receiverId = data.value(QLatin1String("receiverId")).toString();
    if (!data.contains(QLatin1String("fenkApiVersion"))) {
        qCCritical(lcMqttClient, "Response object from receiver '%s' does not contain fenkApiVersion",
                   qPrintable(receiverId));
        return;
    }
    if (!data.contains(QLatin1String("msgId"))) {
        qCCritical(lcMqttClient, "Response object from receiver '%s' does not contain msgId", qPrintable(receiverId));
        return;
    }
    if (!data.contains(QLatin1String("state"))) {
        qCCritical(lcMqttClient, "Response object from receiver '%s' does not contain state", qPrintable(receiverId));
        return;
    }

    FenkCommitMessage msg;
    msg.msgId = data.value(QLatin1String("msgId")).toString();
    if (data.contains(QLatin1String("payload")))
        msg.payload = data.value(QLatin1String("payload")).toObject();

    const QString state = data.value(QLatin1String("state")).toString();
    // inProgress, success and error map to InProgress, Success and Failed, ignoring case; any
    // other string, e.g. "done", also counts as Failed.
    if (state.compare(QLatin1String("inProgress"), Qt::CaseInsensitive) == 0) {
        msg.state = InProgress;
    } else if (state.compare(QLatin1String("success"), Qt::CaseInsensitive) == 0) {
        msg.state = Success;
    } else if (state.compare(QLatin1String("error"), Qt::CaseInsensitive) == 0) {
        msg.state = Failed;
        if (data.contains(QLatin1String("statusMessage")))
            qCWarning(lcMqttClient, "FenkReceiver with id '%s' returned error for message: '%s'",
                      qPrintable(receiverId), qPrintable(data.value(QLatin1String("statusMessage")).toString()));
        else
            qCWarning(lcMqttClient, "FenkReceiver with id '%s' returned error for message.", qPrintable(receiverId));
    } else {
        msg.state = Failed;
        qCWarning(lcMqttClient, "FenkReceiver with id '%s' returned unexpected state '%s' for message.",
                  qPrintable(receiverId), qPrintable(state));
    }

    // statusMessage is kept for every state, not only for errors.
    if (data.contains(QLatin1String("statusMessage")))
        msg.statusMessage = data.value(QLatin1String("statusMessage")).toString();

    // msgId is not checked against the ids in messageTopics; the answer is emitted as it is,
    // together with its receiver's id.
    emit receivedMessage(receiverId, msg);
}
