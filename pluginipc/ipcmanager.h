#pragma once
// The process-wide bus manager: owns the back-ends and the subscriptions,
// stamps message ids and the default sender id on outgoing messages, keeps
// the back-ends' connections as wanted and answers unhandled commands.

#include "pluginipc/ipcmessage.h"
#include "pluginipc/vqipcmessage.h"
#include "pluginipc/vqipctopic.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace vq {
namespace pluginIpc {

class IpcManagerPrivate;

class IpcManager : public QObject
{
    Q_OBJECT
public:
    enum Backend : int {
        MQTT = 1,
    };
    Q_ENUM(Backend)

    // The manager of this process, created on first use; null once destroyed at exit.
    static IpcManager *Instance();

    explicit IpcManager(QObject *parent = nullptr);
    ~IpcManager() override;

    void initialize(const Backend &backend, const QVariantMap &settings);
    void connectToHost();
    void disconnectFromHost();
    void end();

    void subscribe(const QString &topic, quint8 qos);
    void unsubscribe(const QString &topic);
    void subscribe(const VqIpcTopic &topic, bool withResponse, quint8 qos);
    void enableFallback(const QList<VqIpcTopic> &topics);

    quint16 publishRaw(const IpcMessage &message);
    quint16 publishVq(const VqIpcMessage &message);

    QString defaultSenderId() const;
    void setDefaultSenderId(const QString &senderId);

    // Shortens the connection check for tests (20000 ms otherwise).
    void setReconnectCheckInterval(int ms);

signals:
    void connected(vq::pluginIpc::IpcManager::Backend backend);
    void disconnected(vq::pluginIpc::IpcManager::Backend backend);
    void subscribed(vq::pluginIpc::IpcManager::Backend backend, const QString &topic, quint8 qos = 0);
    void unsubscribed(vq::pluginIpc::IpcManager::Backend backend, const QString &topic);
    void publishedRaw(vq::pluginIpc::IpcManager::Backend backend, const vq::pluginIpc::IpcMessage &message,
                      quint16 msgid = 0);
    void publishedVq(vq::pluginIpc::IpcManager::Backend backend, const vq::pluginIpc::VqIpcMessage &message,
                     quint16 msgid = 0);
    void receivedRaw(vq::pluginIpc::IpcManager::Backend backend, const vq::pluginIpc::IpcMessage &message);
    void receivedVq(vq::pluginIpc::IpcManager::Backend backend, const vq::pluginIpc::VqIpcMessage &message);
    void pingresp(vq::pluginIpc::IpcManager::Backend backend);

private:
    friend class IpcManagerPrivate;
    IpcManagerPrivate *d;
};

} // namespace pluginIpc
} // namespace vq

Q_DECLARE_METATYPE(vq::pluginIpc::IpcManager::Backend)
