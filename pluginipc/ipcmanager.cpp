/*
 * A process-wide bus manager, created lazily under a mutex, destroyed by a Qt post routine and
 * never recreated after that. Each call fans out to every back-end, while the private part records
 * raw, topic, response and fallback subscriptions so a back-end that connects or reconnects gets
 * them all replayed. Back-end signals are re-emitted with the back-end kind. A repeating timer, 20
 * s by default, pushes each back-end towards the wanted connection state, and when fallback is on,
 * a command on a topic no subscription matches is answered with status 404.
 */
#include "pluginipc/ipcmanager.h"

#include "pluginipc/ipcbackend.h"
#include "pluginipc/ipclogging.h"
#include "pluginipc/qmqttbackend.h"

#include <QCoreApplication>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

namespace vq {
namespace pluginIpc {

namespace {
QMutex g_instanceMutex;
IpcManager *g_instance = nullptr;
// Set once the instance is torn down, so Instance returns null instead of building a new manager
// during shutdown.
bool g_instanceDestroyed = false;

void destroyInstance()
{
    IpcManager *instance = nullptr;
    {
        QMutexLocker lock(&g_instanceMutex);
        instance = g_instance;
        g_instance = nullptr;
        g_instanceDestroyed = true;
    }
    // The delete happens outside the lock, so a destructor that ends up calling Instance does not
    // deadlock on the mutex.
    delete instance;
}
} // namespace

class IpcManagerPrivate : public QObject
{
    Q_OBJECT
public:
    explicit IpcManagerPrivate(IpcManager *manager);

    // Plain 16-bit counter starting at 1, so ids rise 1, 2, 3 on one thread; it is not locked.
    quint16 nextMessageId();
    void connectBackendSignals(IpcBackend *backend, IpcManager::Backend kind);
    void subscribeFallback(const VqIpcTopic &topic);
    void reactConnected(IpcBackend *backend);
    void reactHandledTopic(IpcBackend *backend, const QString &topic, quint16 id);
    void checkConnections();

    IpcManager *q;
    QString defaultSenderId;
    bool wantConnected = false;
    bool fallbackEnabled = false;
    quint16 messageCounter = 0;
    QList<IpcBackend *> backends;
    QMap<QString, quint8> rawSubscriptions;
    // Subscriptions kept for replay on connect, keyed by topic with their QoS; inserting an
    // existing topic overwrites its QoS.
    QMap<VqIpcTopic, quint8> topicSubscriptions;
    QMap<VqIpcTopic, quint8> responseSubscriptions;
    QMap<VqIpcTopic, quint8> fallbackSubscriptions;
    QTimer reconnectTimer;
};

IpcManagerPrivate::IpcManagerPrivate(IpcManager *manager)
    : QObject(manager), q(manager)
{
    // Default reconnect check period; setReconnectCheckInterval changes it.
    reconnectTimer.setInterval(20000);
    reconnectTimer.setSingleShot(false);
    connect(&reconnectTimer, &QTimer::timeout, this, &IpcManagerPrivate::checkConnections);
}

quint16 IpcManagerPrivate::nextMessageId()
{
    return ++messageCounter;
}

void IpcManagerPrivate::connectBackendSignals(IpcBackend *backend, IpcManager::Backend kind)
{
    connect(backend, &IpcBackend::connected, q, [this, kind] { emit q->connected(kind); });
    // Replays the recorded subscriptions each time this back-end connects, including reconnects.
    connect(backend, &IpcBackend::connected, this, [this, backend] { reactConnected(backend); });
    connect(backend, &IpcBackend::disconnected, q, [this, kind] { emit q->disconnected(kind); });
    connect(backend, &IpcBackend::subscribed, q,
            [this, kind](const QString &topic, quint8 qos) { emit q->subscribed(kind, topic, qos); });
    connect(backend, &IpcBackend::unsubscribed, q,
            [this, kind](const QString &topic) { emit q->unsubscribed(kind, topic); });
    connect(backend, &IpcBackend::publishedRaw, q,
            [this, kind](const IpcMessage &message, quint16 msgid) { emit q->publishedRaw(kind, message, msgid); });
    connect(backend, &IpcBackend::publishedVq, q,
            [this, kind](const VqIpcMessage &message, quint16 msgid) { emit q->publishedVq(kind, message, msgid); });
    connect(backend, &IpcBackend::receivedRaw, q,
            [this, kind](const IpcMessage &message) { emit q->receivedRaw(kind, message); });
    connect(backend, &IpcBackend::receivedVq, q,
            [this, kind](const VqIpcMessage &message) { emit q->receivedVq(kind, message); });
    connect(backend, &IpcBackend::pingresp, q, [this, kind] { emit q->pingresp(kind); });
    // Every received message, raw or vq, goes through the 404 check with the back-end it came in
    // on.
    connect(backend, &IpcBackend::receivedVq, this, [this, backend](const VqIpcMessage &message) {
        reactHandledTopic(backend, message.topic(), message.id());
    });
    connect(backend, &IpcBackend::receivedRaw, this, [this, backend](const IpcMessage &message) {
        reactHandledTopic(backend, message.topic(), message.id());
    });
}

void IpcManagerPrivate::subscribeFallback(const VqIpcTopic &topic)
{
    qCDebug(lcPluginIpcManager, "Subscribing to fallback topic '%s' with qos %d", qUtf8Printable(topic.toString()), 0);
    // Fallback topics always use QoS 0, both when recorded and when replayed.
    fallbackSubscriptions.insert(topic, 0);
    for (IpcBackend *backend : std::as_const(backends))
        backend->subscribe(topic.toSubscriptionString(), 0);
}

void IpcManagerPrivate::reactConnected(IpcBackend *backend)
{
    qCInfo(lcPluginIpcManager).nospace() << "Connected to " << backend->metaObject()->className();
    // Replays raw, topic, response and fallback subscriptions in that order.
    for (auto it = rawSubscriptions.cbegin(); it != rawSubscriptions.cend(); ++it)
        backend->subscribe(it.key(), it.value());
    for (auto it = topicSubscriptions.cbegin(); it != topicSubscriptions.cend(); ++it)
        backend->subscribe(it.key().toSubscriptionString(), it.value());
    for (auto it = responseSubscriptions.cbegin(); it != responseSubscriptions.cend(); ++it)
        backend->subscribe(it.key().toResponseSubscriptionString(), it.value());
    for (auto it = fallbackSubscriptions.cbegin(); it != fallbackSubscriptions.cend(); ++it)
        backend->subscribe(it.key().toSubscriptionString(), 0);
}

void IpcManagerPrivate::reactHandledTopic(IpcBackend *backend, const QString &topic, quint16 id)
{
    // Nothing is answered until enableFallback has run.
    if (!fallbackEnabled)
        return;
    const VqIpcTopic parsed = VqIpcTopic::fromString(topic);
    // Only commands get a 404; events and responses pass silently.
    if (parsed.type() != VqIpcTopic::Command)
        return;
    for (auto it = topicSubscriptions.cbegin(); it != topicSubscriptions.cend(); ++it) {
        // Any subscribed topic matching the command means an endpoint handles it, so no fallback
        // answer is sent.
        if (it.key().matchesTopic(topic))
            return;
    }
    // The 404 reply goes to the command's response topic, refers to the command's id and uses QoS
    // 2 without retain.
    VqIpcMessage answer;
    answer.setTopic(parsed.toResponseString());
    answer.setRetain(false);
    answer.setReplyToMessageId(id);
    answer.setStatusCode(404);
    answer.setErrorMessage(QStringLiteral("Not found"));
    answer.setQos(IpcMessage::QoS2);
    // Published directly on the receiving back-end, bypassing publishVq, so no sender id or
    // message id is filled in.
    backend->publishVq(answer);
}

void IpcManagerPrivate::checkConnections()
{
    for (IpcBackend *backend : std::as_const(backends)) {
        // Back-ends already in the wanted state are left alone.
        if (backend->isConnectedToHost() == wantConnected)
            continue;
        if (wantConnected) {
            qCDebug(lcPluginIpcManager).nospace() << "Reconnecting automatically to "
                                                  << backend->metaObject()->className();
            backend->connectToHost();
        } else {
            qCDebug(lcPluginIpcManager).nospace() << "Disconnecting automatically from "
                                                  << backend->metaObject()->className();
            backend->disconnectFromHost();
        }
    }
}

IpcManager *IpcManager::Instance()
{
    QMutexLocker lock(&g_instanceMutex);
    // After destroyInstance this stays null, so callers must handle a null manager.
    if (!g_instance && !g_instanceDestroyed) {
        // Created without a parent; only the post routine deletes it.
        g_instance = new IpcManager(nullptr);
        // Torn down with the application object, while Qt is still whole.
        qAddPostRoutine(destroyInstance);
    }
    return g_instance;
}

IpcManager::IpcManager(QObject *parent)
    : QObject(parent), d(new IpcManagerPrivate(this))
{
    // Disconnects when the event loop is about to quit; without an application object this hookup
    // is skipped.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &IpcManager::end);
}

IpcManager::~IpcManager()
{
    // Disconnects every back-end before the private part and its timer are deleted.
    end();
    delete d;
    d = nullptr;
}

void IpcManager::initialize(const Backend &backend, const QVariantMap &settings)
{
    if (backend == MQTT) {
        qCDebug(lcPluginIpcManager, "Initializing QMQTT backend");
        auto *mqtt = new MqttBackend(this);
        mqtt->initialize(settings);
        d->connectBackendSignals(mqtt, backend);
        d->backends.append(mqtt);
    } else {
        // Only MQTT is built in; other kinds add nothing, yet the timer below still starts.
        qCCritical(lcPluginIpcManager, "Compiled without support for backend %d", int(backend));
    }
    // The reconnect timer starts on the first initialize and keeps running.
    d->reconnectTimer.start();
}

void IpcManager::connectToHost()
{
    // Recording the wish first lets the reconnect timer restore a lost connection later.
    d->wantConnected = true;
    qCDebug(lcPluginIpcManager, "Connecting to broker");
    for (IpcBackend *backend : std::as_const(d->backends)) {
        if (!backend->isConnectedToHost())
            backend->connectToHost();
    }
}

void IpcManager::disconnectFromHost()
{
    d->wantConnected = false;
    qCDebug(lcPluginIpcManager, "Disconnecting from broker");
    for (IpcBackend *backend : std::as_const(d->backends)) {
        if (backend->isConnectedToHost())
            backend->disconnectFromHost();
    }
}

void IpcManager::end()
{
    disconnectFromHost();
}

void IpcManager::subscribe(const QString &topic, quint8 qos)
{
    qCDebug(lcPluginIpcManager, "Subscribing to topic '%s' with qos %d", qUtf8Printable(topic), int(qos));
    // Recorded before sending so that a back-end not yet connected still gets it on connect.
    d->rawSubscriptions.insert(topic, qos);
    for (IpcBackend *backend : std::as_const(d->backends))
        backend->subscribe(topic, qos);
}

void IpcManager::unsubscribe(const QString &topic)
{
    qCDebug(lcPluginIpcManager, "Unsubscribing from topic '%s'", qUtf8Printable(topic));
    d->rawSubscriptions.remove(topic);
    for (IpcBackend *backend : std::as_const(d->backends))
        backend->unsubscribe(topic);
}

void IpcManager::subscribe(const VqIpcTopic &topic, bool withResponse, quint8 qos)
{
    qCDebug(lcPluginIpcManager, "Subscribing to topic '%s' with qos %d", qUtf8Printable(topic.toString()),
            int(qos));
    d->topicSubscriptions.insert(topic, qos);
    // Response topics are added only for commands and responses when asked for.
    const bool response = withResponse
                          && (topic.type() == VqIpcTopic::Command || topic.type() == VqIpcTopic::Response);
    for (IpcBackend *backend : std::as_const(d->backends)) {
        backend->subscribe(topic.toSubscriptionString(), qos);
        if (response) {
            d->responseSubscriptions.insert(topic, qos);
            backend->subscribe(topic.toResponseSubscriptionString(), qos);
        }
    }
}

void IpcManager::enableFallback(const QList<VqIpcTopic> &topics)
{
    for (const VqIpcTopic &topic : topics)
        d->subscribeFallback(topic);
    // The flag is set after subscribing, so the 404 answers start only once all fallback topics
    // are requested.
    d->fallbackEnabled = true;
}

quint16 IpcManager::publishRaw(const IpcMessage &message)
{
    qCDebug(lcPluginIpcManager, "Publishing raw message to topic '%s'", qUtf8Printable(message.topic()));
    IpcMessage copy(message);
    // An id of 0 counts as unset and gets the next counter value; a caller's own id is kept.
    if (copy.id() == 0)
        copy.setId(d->nextMessageId());
    for (IpcBackend *backend : std::as_const(d->backends))
        backend->publishRaw(copy);
    // The id actually used, so the caller can match replies.
    return copy.id();
}

quint16 IpcManager::publishVq(const VqIpcMessage &message)
{
    qCDebug(lcPluginIpcManager, "Publishing vq message to topic '%s'", qUtf8Printable(message.topic()));
    VqIpcMessage copy(message);
    // An empty sender id is filled with the default one set at Init.
    if (copy.getSenderId().isEmpty())
        copy.setSenderId(d->defaultSenderId);
    if (copy.id() == 0)
        copy.setId(d->nextMessageId());
    for (IpcBackend *backend : std::as_const(d->backends))
        backend->publishVq(copy);
    return copy.id();
}

QString IpcManager::defaultSenderId() const
{
    return d->defaultSenderId;
}

void IpcManager::setDefaultSenderId(const QString &senderId)
{
    d->defaultSenderId = senderId;
}

void IpcManager::setReconnectCheckInterval(int ms)
{
    // Takes effect on the timer's next start, or at once if it is running.
    d->reconnectTimer.setInterval(ms);
}

} // namespace pluginIpc
} // namespace vq

#include "ipcmanager.moc"
