/*
 * Ties one VqIpcTopic to the process-wide IpcManager. subscribe and both publish calls reach the
 * manager on its thread through callManager. The manager's receivedVq and receivedRaw signals are
 * filtered against the topic before being re-emitted as the endpoint's own signals. The manager is
 * looked up once, at construction; when it is null, subscribe does nothing and both publish calls
 * return 0.
 */
#include "pluginipc/vqipcendpoint.h"

#include "pluginipc/ipclogging.h"
#include "pluginipc/ipcmanager.h"

#include <QMetaObject>
#include <QThread>

namespace vq {
namespace pluginIpc {

class VqIpcEndpointPrivate : public QObject
{
    Q_OBJECT
public:
    VqIpcEndpointPrivate(VqIpcEndpoint *endpoint, const VqIpcTopic &topic)
        : QObject(endpoint), q(endpoint), manager(IpcManager::Instance()), topic(topic)
    {
    }

    // Runs fn on the manager's thread and hands back its result.
    template <typename Fn>
    quint16 callManager(Fn fn);

    quint16 publishMessage(const VqIpcMessage &message);
    void onReceivedVq(const VqIpcMessage &message);
    void onReceivedRaw(const IpcMessage &message);

    VqIpcEndpoint *q;
    IpcManager *manager;
    const VqIpcTopic topic;
};

template <typename Fn>
quint16 VqIpcEndpointPrivate::callManager(Fn fn)
{
    if (!manager)
        return 0;
    quint16 result = 0;
    // Called from another thread, this blocks until the manager has run fn; on the manager's own
    // thread, fn runs directly, because a blocking queued call there would deadlock. Capturing
    // result by reference relies on both paths finishing before invokeMethod returns.
    const Qt::ConnectionType type = manager->thread() == QThread::currentThread() ? Qt::DirectConnection
                                                                                    : Qt::BlockingQueuedConnection;
    QMetaObject::invokeMethod(manager, [&result, fn] { result = fn(); }, type);
    return result;
}

quint16 VqIpcEndpointPrivate::publishMessage(const VqIpcMessage &message)
{
    // The manager pointer and a copy of the message are captured by value, so the lambda needs
    // nothing from this object while it runs on the manager's thread.
    IpcManager *m = manager;
    return callManager([m, message] { return m->publishVq(message); });
}

void VqIpcEndpointPrivate::onReceivedVq(const VqIpcMessage &message)
{
    // Messages on the endpoint's own topic come out as receivedMsg. For command and response
    // topics, messages on the matching response topic come out as receivedResponse instead.
    // receivedMsgObj fires in both cases.
    if (topic.matchesTopic(message.topic())) {
        emit q->receivedMsg(message.getData(), message.id());
        emit q->receivedMsgObj(message);
    } else if ((topic.type() == VqIpcTopic::Command || topic.type() == VqIpcTopic::Response)
               && topic.matchesResponseTopic(message.topic())) {
        // replyToMessageId is an int that defaults to -1, and it is truncated to 16 bits here, so
        // a missing id arrives as 65535.
        emit q->receivedResponse(quint16(message.getReplyToMessageId()), message.getStatusCode(),
                                 message.getData(), message.getErrorMessage());
        emit q->receivedMsgObj(message);
    }
}

void VqIpcEndpointPrivate::onReceivedRaw(const IpcMessage &message)
{
    // Raw messages on the topic are answered with 400 on its response topic; subscribe connects
    // this handler only for command topics.
    if (topic.matchesTopic(message.topic()))
        q->publishResponse(message.id(), 400, QJsonObject(), QStringLiteral("Missing vq syntax"));
}

VqIpcEndpoint::VqIpcEndpoint(QObject *parent)
    : QObject(parent), d(new VqIpcEndpointPrivate(this, VqIpcTopic()))
{
}

VqIpcEndpoint::VqIpcEndpoint(const VqIpcTopic &topic, QObject *parent)
    : QObject(parent), d(new VqIpcEndpointPrivate(this, topic))
{
}

VqIpcEndpoint::VqIpcEndpoint(const QString &toolName, VqIpcTopic::TopicType type,
                             std::initializer_list<QVariant> parts, QObject *parent)
    : QObject(parent), d(new VqIpcEndpointPrivate(this, VqIpcTopic(toolName, type, parts)))
{
}

VqIpcEndpoint::~VqIpcEndpoint()
{
    delete d;
}

VqIpcTopic VqIpcEndpoint::topic() const
{
    return d->topic;
}

void VqIpcEndpoint::subscribe()
{
    IpcManager *m = d->manager;
    if (!m)
        return;
    // The topic is copied, so the lambda holds no reference into d while it runs on the manager's
    // thread.
    const VqIpcTopic topic = d->topic;
    d->callManager([m, topic] {
        m->subscribe(topic, true, 0);
        return quint16(0);
    });
    // With the endpoint as receiver, these handlers run in the endpoint's thread and are
    // disconnected when it is destroyed.
    connect(m, &IpcManager::receivedVq, this,
            [this](IpcManager::Backend, const VqIpcMessage &message) { d->onReceivedVq(message); });
    if (d->topic.type() == VqIpcTopic::Command) {
        connect(m, &IpcManager::receivedRaw, this,
                [this](IpcManager::Backend, const IpcMessage &message) { d->onReceivedRaw(message); });
    }
}

quint16 VqIpcEndpoint::publish(const QJsonObject &data)
{
    // A topic containing + or # cannot be a publish target; 0 signals the refusal.
    if (d->topic.containsWildcards()) {
        qCWarning(lcPluginIpcManager).noquote() << "Cannot publish to topic with wildcards:" << d->topic.toString();
        return 0;
    }
    VqIpcMessage message;
    message.setTopic(d->topic.toString());
    message.setData(data);
    switch (d->topic.type()) {
    // State messages are retained at QoS 1, so a late subscriber receives the last state. Events,
    // commands and responses are not retained and use QoS 2. Any other type keeps the message
    // defaults.
    case VqIpcTopic::State:
        message.setRetain(true);
        message.setQos(IpcMessage::QoS1);
        break;
    case VqIpcTopic::Event:
    case VqIpcTopic::Command:
    case VqIpcTopic::Response:
        message.setRetain(false);
        message.setQos(IpcMessage::QoS2);
        break;
    default:
        break;
    }
    return d->publishMessage(message);
}

quint16 VqIpcEndpoint::publishResponse(quint16 replyToMsgId, int statusCode, const QJsonObject &data,
                                       const QString &errMsg)
{
    if (d->topic.containsWildcards()) {
        qCWarning(lcPluginIpcManager).noquote() << "Cannot publish to topic with wildcards:" << d->topic.toString();
        return 0;
    }
    // Only command topics have a response string, so responses are refused for every other type;
    // the reply goes to toResponseString.
    if (d->topic.type() != VqIpcTopic::Command) {
        qCWarning(lcPluginIpcManager, "Sending response is only valid for command topic type");
        return 0;
    }
    VqIpcMessage message;
    message.setTopic(d->topic.toResponseString());
    message.setReplyToMessageId(replyToMsgId);
    message.setStatusCode(statusCode);
    message.setErrorMessage(errMsg);
    message.setData(data);
    message.setRetain(false);
    message.setQos(IpcMessage::QoS2);
    return d->publishMessage(message);
}

} // namespace pluginIpc
} // namespace vq

#include "vqipcendpoint.moc"
