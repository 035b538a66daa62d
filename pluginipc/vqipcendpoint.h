#pragma once
// The object through which a program talks on one bus topic.
//
// An endpoint may live in any thread: its calls reach the bus manager on the
// manager's thread (blocking until the manager has run them when called from
// another thread), and it emits its signals in its own thread.

#include "pluginipc/vqipcmessage.h"
#include "pluginipc/vqipctopic.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include <initializer_list>

namespace vq {
namespace pluginIpc {

class VqIpcEndpointPrivate;

class VqIpcEndpoint : public QObject
{
    Q_OBJECT
public:
    explicit VqIpcEndpoint(QObject *parent);
    VqIpcEndpoint(const VqIpcTopic &topic, QObject *parent);
    VqIpcEndpoint(const QString &toolName, VqIpcTopic::TopicType type, std::initializer_list<QVariant> parts,
                  QObject *parent);
    ~VqIpcEndpoint() override;

    VqIpcTopic topic() const;

    // Subscribes the topic (and a command topic's answers); every call
    // connects the handlers once more.
    void subscribe();

signals:
    void receivedMsg(const QJsonObject &data, quint16 msgId);
    void receivedResponse(quint16 replyToMsgId, int statusCode, const QJsonObject &data,
                          const QString &errMsg = QString());
    void receivedMsgObj(const vq::pluginIpc::VqIpcMessage &message);

public:
    // Return the message id, or 0 when the message was refused.
    Q_INVOKABLE quint16 publish(const QJsonObject &data);
    Q_INVOKABLE quint16 publishResponse(quint16 replyToMsgId, int statusCode, const QJsonObject &data,
                                        const QString &errMsg = QString());

private:
    friend class VqIpcEndpointPrivate;
    VqIpcEndpointPrivate *d;
};

} // namespace pluginIpc
} // namespace vq
