#pragma once
// A small MQTT client over libmosquitto for the bus back-end.
//
// The client runs entirely on the thread that owns it: the library's socket is
// watched with QSocketNotifiers and a short timer drives the keep-alive; the
// library never starts a thread of its own and no call blocks the event loop.
// Library callbacks only record what happened; the client emits its signals
// after the library call has returned, so slots may call back into the client.

#include <QByteArray>
#include <QHostAddress>
#include <QMetaType>
#include <QObject>
#include <QScopedPointer>
#include <QString>

namespace vq {
namespace pluginIpc {

// One MQTT message as the client sends and receives it.
class MqttMessage
{
public:
    MqttMessage() = default;
    MqttMessage(quint16 id, const QString &topic, const QByteArray &payload, quint8 qos = 0,
                bool retain = false, bool dup = false)
        : m_id(id), m_topic(topic), m_payload(payload), m_qos(qos), m_retain(retain), m_dup(dup)
    {
    }

    quint16 id() const { return m_id; }
    QString topic() const { return m_topic; }
    QByteArray payload() const { return m_payload; }
    quint8 qos() const { return m_qos; }
    bool retain() const { return m_retain; }
    bool dup() const { return m_dup; }

    void setId(quint16 id) { m_id = id; }
    void setTopic(const QString &topic) { m_topic = topic; }
    void setPayload(const QByteArray &payload) { m_payload = payload; }
    void setQos(quint8 qos) { m_qos = qos; }
    void setRetain(bool retain) { m_retain = retain; }
    void setDup(bool dup) { m_dup = dup; }

private:
    quint16 m_id = 0;
    QString m_topic;
    QByteArray m_payload;
    quint8 m_qos = 0;
    bool m_retain = false;
    bool m_dup = false;
};

class MosquittoClientPrivate;

class MosquittoClient : public QObject
{
    Q_OBJECT
public:
    enum ConnectionState {
        StateDisconnected,
        StateConnecting,
        StateConnected,
    };
    Q_ENUM(ConnectionState)

    // The broker is reached at an address literal; a null address never connects.
    MosquittoClient(const QHostAddress &host, quint16 port, QObject *parent = nullptr);
    ~MosquittoClient() override;

    // Initialises libmosquitto, once per process; clients call it themselves.
    static void initLibrary();

    QHostAddress host() const;
    quint16 port() const;

    // Automatic reconnection after a lost connection or a failed attempt.
    bool autoReconnect() const;
    void setAutoReconnect(bool enabled);
    int autoReconnectInterval() const; // milliseconds, 10000 unless changed
    void setAutoReconnectInterval(int ms);

    ConnectionState connectionState() const;
    bool isConnectedToHost() const;

public slots:
    // Starts a connection attempt unless one is under way or the client is connected.
    void connectToHost();
    void disconnectFromHost();
    // Return the packet id, or 0 when nothing was sent.
    quint16 subscribe(const QString &topic, quint8 qos = 0);
    quint16 unsubscribe(const QString &topic);
    // QoS 0 messages are confirmed once written, QoS 1 and 2 when the broker
    // has acknowledged them; the published signal carries the packet id.
    quint16 publish(const vq::pluginIpc::MqttMessage &message);

signals:
    void connected();
    void disconnected();
    void subscribed(const QString &topic, quint8 qos = 0);
    void unsubscribed(const QString &topic);
    void published(const vq::pluginIpc::MqttMessage &message, quint16 msgid = 0);
    // The id is the packet id of the delivery, 0 for QoS 0.
    void received(const vq::pluginIpc::MqttMessage &message);

private:
    friend class MosquittoClientPrivate;
    QScopedPointer<MosquittoClientPrivate> d;
};

} // namespace pluginIpc
} // namespace vq

Q_DECLARE_METATYPE(vq::pluginIpc::MqttMessage)
