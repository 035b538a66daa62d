/*
 * Bridges the bus to an MQTT client. Outgoing IpcMessage values pass through as they are, and
 * VqIpcMessage values are serialized into a compact JSON envelope. Messages the client receives or
 * publishes are sorted by parseEnvelope and re-emitted through the backend's Vq or raw signals.
 * MqttBackend owns a private QObject that holds the client, the queue of unsent messages and a
 * back pointer. initialize must run first: until it does, connect, subscribe and unsubscribe do
 * nothing, and publications only go to the queue, which the client's connected signal later drains
 * in order.
 */
#include "pluginipc/qmqttbackend.h"

#include "pluginipc/ipclogging.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace vq {
namespace pluginIpc {

namespace {

// Keys of the JSON envelope, used both when writing in toBackendMessage and when reading in
// fromEnvelope, so renaming one changes the wire format in both directions.
const QString cKeyVersion = QStringLiteral("vqMqttVersion");
const QString cKeySender = QStringLiteral("senderId");
const QString cKeyReplyTo = QStringLiteral("replyToMessageId");
const QString cKeyStatus = QStringLiteral("statusCode");
const QString cKeyError = QStringLiteral("errorMessage");
const QString cKeyData = QStringLiteral("data");

// An envelope number: an integral JSON number within 32 bits, else 0.
int envelopeInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // Rejects NaN, infinities, fractions and values outside int, so the cast below cannot
    // overflow; for example 3.0 gives 3, while 2.5 and 3e10 both give 0.
    if (!std::isfinite(d) || std::floor(d) != d || d < double(std::numeric_limits<int>::min())
        || d > double(std::numeric_limits<int>::max()))
        return 0;
    return int(value.toInteger());
}

// Reads a payload once: true, with its object in envelope when given, when
// the payload is a JSON object holding "vqMqttVersion".
bool parseEnvelope(const QByteArray &payload, QJsonObject *envelope)
{
    // An empty payload counts as raw and skips the parser.
    if (payload.isEmpty())
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    // Arrays, scalars and malformed text all count as raw payloads.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject obj = doc.object();
    // Only the presence of the version key marks an envelope; its value is not checked, so
    // {"vqMqttVersion": 5} counts as enveloped and fromEnvelope reads its version as an empty
    // string.
    if (!obj.contains(cKeyVersion))
        return false;
    // A null envelope pointer lets isVqMessage ask only the yes/no question.
    if (envelope)
        *envelope = obj;
    return true;
}

// Copies the MQTT header fields unchanged, then reads only the envelope keys that are present.
// Absent keys keep VqIpcMessage's defaults: -1 for the reply id and status, empty strings and
// empty data. A data value that is not an object becomes an empty object.
VqIpcMessage fromEnvelope(const MqttMessage &message, const QJsonObject &obj)
{
    VqIpcMessage result;
    result.setId(message.id());
    result.setTopic(message.topic());
    result.setQos(IpcMessage::QoS(message.qos()));
    result.setRetain(message.retain());
    result.setDup(message.dup());

    result.setVqProtocolVersion(obj.value(cKeyVersion).toString());
    if (obj.contains(cKeySender))
        result.setSenderId(obj.value(cKeySender).toString());
    if (obj.contains(cKeyReplyTo))
        result.setReplyToMessageId(envelopeInt(obj.value(cKeyReplyTo)));
    if (obj.contains(cKeyStatus))
        result.setStatusCode(envelopeInt(obj.value(cKeyStatus)));
    if (obj.contains(cKeyError))
        result.setErrorMessage(obj.value(cKeyError).toString());
    if (obj.contains(cKeyData))
        result.setData(obj.value(cKeyData).toObject());
    return result;
}

} // namespace

// The private object is a QObject child of the backend and the parent of the client, so the client
// goes with it; the backend's destructor deletes it before QObject cleanup runs.
MqttBackendPrivate::MqttBackendPrivate(MqttBackend *backend)
    : QObject(backend), q(backend)
{
}

MqttBackendPrivate::~MqttBackendPrivate() = default;

bool MqttBackendPrivate::isVqMessage(const QByteArray &payload)
{
    return parseEnvelope(payload, nullptr);
}

VqIpcMessage MqttBackendPrivate::toVqIpcMessage(const MqttMessage &message)
{
    // Parses the payload again and ignores any parse error: a payload that is not an object yields
    // an empty object, leaving the version empty and every other envelope field at its default.
    return fromEnvelope(message, QJsonDocument::fromJson(message.payload()).object());
}

IpcMessage MqttBackendPrivate::toIpcMessage(const MqttMessage &message)
{
    return IpcMessage(message.id(), message.topic(), message.payload(), message.qos(), message.retain(),
                      message.dup());
}

MqttMessage MqttBackendPrivate::toBackendMessage(const IpcMessage &message)
{
    return MqttMessage(message.id(), message.topic(), message.rawPayload(), message.qos(), message.retain(),
                       message.dup());
}

MqttMessage MqttBackendPrivate::toBackendMessage(const VqIpcMessage &message)
{
    MqttMessage result(message.id(), message.topic(), QByteArray(), message.qos(), message.retain(),
                       message.dup());
    QJsonObject obj;
    // The version is always written, because its presence is what makes parseEnvelope on the
    // receiving side treat the payload as an envelope.
    obj.insert(cKeyVersion, message.getVqProtocolVersion());
    if (!message.getSenderId().isEmpty())
        obj.insert(cKeySender, message.getSenderId());
    // -1 is the default in VqIpcMessageData, so an unset reply id or status code is left out, and
    // fromEnvelope restores -1 when the key is absent.
    if (message.getReplyToMessageId() != -1)
        obj.insert(cKeyReplyTo, message.getReplyToMessageId());
    if (message.getStatusCode() != -1)
        obj.insert(cKeyStatus, message.getStatusCode());
    if (!message.getErrorMessage().isEmpty())
        obj.insert(cKeyError, message.getErrorMessage());
    if (!message.getData().isEmpty())
        obj.insert(cKeyData, message.getData());
    // Compact form keeps indentation and newlines out of the payload.
    result.setPayload(QJsonDocument(obj).toJson(QJsonDocument::Compact));
    return result;
}

// When connected, publishes at once and returns the client's result; otherwise the message is
// queued and the id the message already carries is returned.
quint16 MqttBackendPrivate::publishMessage(const MqttMessage &message)
{
    if (client && client->isConnectedToHost())
        return client->publish(message);
    qCDebug(lcPluginIpcMqtt, "Queueing message for topic \"%s\"", qUtf8Printable(message.topic()));
    // The queue is bounded: once it holds cMaxQueuedMessages, the oldest entry is dropped before
    // appending, so after a long outage the newest 10000 remain.
    if (queue.size() >= MqttBackend::cMaxQueuedMessages) {
        const MqttMessage dropped = queue.takeFirst();
        qCWarning(lcPluginIpcMqtt, "Queue of unsent messages is full (%d), dropping the oldest one for topic \"%s\"",
                  MqttBackend::cMaxQueuedMessages, qUtf8Printable(dropped.topic()));
    }
    queue.append(message);
    return message.id();
}

// Drains in order and rechecks the connection before each publish, so a disconnect partway through
// leaves the rest queued for the next connected signal; the ids that publish returns are
// discarded.
void MqttBackendPrivate::sendQueuedMessages()
{
    while (!queue.isEmpty() && client && client->isConnectedToHost())
        client->publish(queue.takeFirst());
}

// Both run once per message: the payload is parsed once, not once to tell
// the envelope and again to read it.
void MqttBackendPrivate::processReceivedMessage(const MqttMessage &message)
{
    QJsonObject envelope;
    // Anything that is not a JSON object holding the version key is emitted as receivedRaw with
    // its payload untouched.
    if (parseEnvelope(message.payload(), &envelope))
        emit q->receivedVq(fromEnvelope(message, envelope));
    else
        emit q->receivedRaw(toIpcMessage(message));
}

// Same split for the client's published signal, with msgid passed through unchanged.
void MqttBackendPrivate::processPublishedMessage(const MqttMessage &message, quint16 msgid)
{
    QJsonObject envelope;
    if (parseEnvelope(message.payload(), &envelope))
        emit q->publishedVq(fromEnvelope(message, envelope), msgid);
    else
        emit q->publishedRaw(toIpcMessage(message), msgid);
}

MqttBackend::MqttBackend(QObject *parent)
    : IpcBackend(parent), d(new MqttBackendPrivate(this))
{
}

MqttBackend::~MqttBackend()
{
    delete d;
}

bool MqttBackend::isConnectedToHost() const
{
    return d->client && d->client->isConnectedToHost();
}

void MqttBackend::initialize(const QVariantMap &settings)
{
    // Defaults to the local host. A host setting must be a literal IP address, since QHostAddress
    // does not resolve names; a text it cannot parse gives a null address, which is logged and
    // still handed to the client.
    QHostAddress host(QHostAddress::LocalHost);
    if (settings.contains(QStringLiteral("host"))) {
        const QString text = settings.value(QStringLiteral("host")).toString();
        host = QHostAddress(text);
        if (host.isNull())
            qCCritical(lcPluginIpcMqtt, "MQTT host \"%s\" is not an IP address; the bus will not connect",
                       qUtf8Printable(text));
    }
    quint16 port = 1883;
    // Not range-checked: toInt is truncated to 16 bits, so 70000 becomes 4464 and non-numeric text
    // becomes 0.
    if (settings.contains(QStringLiteral("port")))
        port = quint16(settings.value(QStringLiteral("port")).toInt());

    qCDebug(lcPluginIpcMqtt, "Connecting to mqtt host %s:%d", qUtf8Printable(host.toString()), int(port));
    // Calling initialize again replaces the client; deleting the old one also removes its
    // connections, so the signals below are not wired twice.
    delete d->client;
    d->client = new MosquittoClient(host, port, d);
    d->client->setAutoReconnect(true);
    d->client->setAutoReconnectInterval(10000);

    // The client's connection and subscription signals are relayed unchanged as the backend's own.
    connect(d->client, &MosquittoClient::connected, this, &IpcBackend::connected);
    connect(d->client, &MosquittoClient::disconnected, this, &IpcBackend::disconnected);
    connect(d->client, &MosquittoClient::subscribed, this, &IpcBackend::subscribed);
    connect(d->client, &MosquittoClient::unsubscribed, this, &IpcBackend::unsubscribed);
    // The queue is flushed on every connected signal, which includes automatic reconnects.
    connect(d->client, &MosquittoClient::connected, d, &MqttBackendPrivate::sendQueuedMessages);
    connect(d->client, &MosquittoClient::published, d, &MqttBackendPrivate::processPublishedMessage);
    connect(d->client, &MosquittoClient::received, d, &MqttBackendPrivate::processReceivedMessage);
}

void MqttBackend::connectToHost()
{
    // Does nothing before initialize, and while a connection attempt is already in progress.
    if (!d->client || d->client->connectionState() == MosquittoClient::StateConnecting)
        return;
    d->client->connectToHost();
}

void MqttBackend::disconnectFromHost()
{
    if (d->client)
        d->client->disconnectFromHost();
}

void MqttBackend::subscribe(const QString &topic, quint8 qos)
{
    if (d->client)
        d->client->subscribe(topic, qos);
}

void MqttBackend::unsubscribe(const QString &topic)
{
    if (d->client)
        d->client->unsubscribe(topic);
}

quint16 MqttBackend::publishRaw(const IpcMessage &message)
{
    return d->publishMessage(MqttBackendPrivate::toBackendMessage(message));
}

quint16 MqttBackend::publishVq(const VqIpcMessage &message)
{
    return d->publishMessage(MqttBackendPrivate::toBackendMessage(message));
}

MosquittoClient *MqttBackend::client() const
{
    return d->client;
}

} // namespace pluginIpc
} // namespace vq
