#pragma once
// The MQTT back-end of the local bus: connects to the broker on the box,
// converts bus messages to MQTT messages and back (the JSON envelope), and
// queues publications made while the broker is away.

#include "pluginipc/ipcbackend.h"
#include "pluginipc/mosquittoclient.h"

#include <QByteArray>
#include <QList>
#include <QObject>

namespace vq {
namespace pluginIpc {

class MqttBackendPrivate;

// Declares no meta-object of its own: its signals are those of IpcBackend.
class MqttBackend : public IpcBackend
{
public:
    explicit MqttBackend(QObject *parent);
    ~MqttBackend() override;

    bool isConnectedToHost() const override;
    void initialize(const QVariantMap &settings) override;

    void connectToHost() override;
    void disconnectFromHost() override;
    void subscribe(const QString &topic, quint8 qos = 0) override;
    void unsubscribe(const QString &topic) override;
    quint16 publishRaw(const IpcMessage &message) override;
    quint16 publishVq(const VqIpcMessage &message) override;

    // The client, null before initialize.
    MosquittoClient *client() const;

    // The most messages held while disconnected; the oldest is dropped past it.
    static constexpr int cMaxQueuedMessages = 10000;

private:
    friend class MqttBackendPrivate;
    MqttBackendPrivate *d;
};

class MqttBackendPrivate : public QObject
{
    Q_OBJECT
public:
    explicit MqttBackendPrivate(MqttBackend *backend);
    ~MqttBackendPrivate() override;

    quint16 publishMessage(const MqttMessage &message);

    // A payload is enveloped when it is a JSON object holding "vqMqttVersion".
    static bool isVqMessage(const QByteArray &payload);
    static VqIpcMessage toVqIpcMessage(const MqttMessage &message);
    static IpcMessage toIpcMessage(const MqttMessage &message);
    static MqttMessage toBackendMessage(const IpcMessage &message);
    static MqttMessage toBackendMessage(const VqIpcMessage &message);

    QList<MqttMessage> queue;
    MosquittoClient *client = nullptr;
    MqttBackend *q;

public slots:
    void sendQueuedMessages();
    void processReceivedMessage(const vq::pluginIpc::MqttMessage &message);
    void processPublishedMessage(const vq::pluginIpc::MqttMessage &message, quint16 msgid);
};

} // namespace pluginIpc
} // namespace vq
