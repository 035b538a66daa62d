/*
 * Abstract QObject transport: subclasses implement the connect, subscribe and publish slots and
 * report outcomes through the signals, which the manager re-emits tagged with the back-end kind.
 * The manager calls initialize with its settings before connecting.
 */
#pragma once
// The transport that the bus manager drives.

#include "pluginipc/ipcmessage.h"
#include "pluginipc/vqipcmessage.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace vq {
namespace pluginIpc {

class IpcBackend : public QObject
{
    Q_OBJECT
public:
    explicit IpcBackend(QObject *parent);
    ~IpcBackend() override;

    // The manager's reconnect timer compares this with its wanted state at each tick to decide
    // whether to reconnect or disconnect.
    virtual bool isConnectedToHost() const = 0;
    virtual void initialize(const QVariantMap &settings);

public slots:
    virtual void connectToHost() = 0;
    virtual void disconnectFromHost() = 0;
    virtual void subscribe(const QString &topic, quint8 qos = 0) = 0;
    virtual void unsubscribe(const QString &topic) = 0;
    // Both publish slots return a message id, which the manager does not read.
    virtual quint16 publishRaw(const vq::pluginIpc::IpcMessage &message) = 0;
    virtual quint16 publishVq(const vq::pluginIpc::VqIpcMessage &message) = 0;

signals:
    void connected();
    void disconnected();
    void subscribed(const QString &topic, quint8 qos = 0);
    void unsubscribed(const QString &topic);
    void publishedRaw(const vq::pluginIpc::IpcMessage &message, quint16 msgid = 0);
    void publishedVq(const vq::pluginIpc::VqIpcMessage &message, quint16 msgid = 0);
    // The manager listens to both received signals to answer unhandled commands with 404.
    void receivedRaw(const vq::pluginIpc::IpcMessage &message);
    void receivedVq(const vq::pluginIpc::VqIpcMessage &message);
    void pingresp();
};

} // namespace pluginIpc
} // namespace vq
