/*
 * Keeps the message fields in a reference-counted data class behind a QSharedDataPointer, so
 * copying an IpcMessage only bumps a count and storage is shared until one copy is changed. The
 * metatype declaration at the end lets the message be held in a QVariant.
 */
#pragma once
// One MQTT message as the local bus sees it: id, topic, payload and the three
// MQTT header flags.

#include <QByteArray>
#include <QMetaType>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>

namespace vq {
namespace pluginIpc {

class IpcMessageData : public QSharedData
{
public:
    quint16 id = 0;
    // A default-constructed message asks for QoS 2 with the dup flag set, unlike MqttMessage,
    // whose defaults are QoS 0 and no dup.
    quint8 qos = 2;
    bool retain = false;
    bool dup = true;
    QString topic;
    QByteArray payload;
};

class IpcMessage
{
public:
    enum QoS : quint8 {
        QoS0 = 0,
        QoS1 = 1,
        QoS2 = 2,
    };

    IpcMessage();
    IpcMessage(quint16 id, const QString &topic, const QByteArray &payload, quint8 qos, bool retain,
               bool dup);
    IpcMessage(const IpcMessage &other);
    IpcMessage &operator=(const IpcMessage &other);
    virtual ~IpcMessage();

    quint16 id() const;
    quint8 qos() const;
    bool retain() const;
    bool dup() const;
    QString topic() const;
    QByteArray rawPayload() const;

    void setId(quint16 id);
    // Takes the enum, whereas the full constructor and qos() deal in a plain byte.
    void setQos(QoS qos);
    void setRetain(bool retain);
    void setDup(bool dup);
    void setTopic(const QString &topic);
    void setRawPayload(const QByteArray &payload);

    bool operator==(const IpcMessage &other) const;
    bool operator!=(const IpcMessage &other) const { return !(*this == other); }

private:
    QSharedDataPointer<IpcMessageData> d;
};

} // namespace pluginIpc
} // namespace vq

Q_DECLARE_METATYPE(vq::pluginIpc::IpcMessage)
