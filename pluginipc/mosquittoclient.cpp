/*
 * Drives a libmosquitto client from the owning thread's Qt event loop. Each public call,
 * socket-notifier wakeup and timer tick makes one library call and then runs afterLibraryCall.
 * That step flushes output, turns the events queued by the static callbacks into signals, and
 * re-creates or re-arms the notifiers for whatever socket the library now holds. The state, the
 * wantConnected flag and a single-shot reconnect timer keep a wanted connection alive. Packet ids
 * returned by subscribe, unsubscribe and publish key the pending tables that map the library's
 * acknowledgements back to topics and messages.
 */
#include "pluginipc/mosquittoclient.h"

#include "pluginipc/ipclogging.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>

#include <mutex>

namespace vq {
namespace pluginIpc {

namespace {

// The broker drops a client that is silent for one and a half keep-alive
// periods. A client's thread can be held for a minute (the service waits up to
// 61 s for a bearer token) after a quiet spell on the bus; a dropped client
// loses what it was sending and the answers meant for it, so the keep-alive
// leaves room for that.
constexpr int cKeepAliveSeconds = 300;
// Period of mosquitto_loop_misc while a socket is open; that call sends keep-alive pings and
// handles timeouts.
constexpr int cMiscIntervalMs = 1000;
// Delay before a retry unless setAutoReconnectInterval changes it.
constexpr int cDefaultReconnectIntervalMs = 10000;

// Both the constructor and MosquittoClient::initLibrary go through here, so mosquitto_lib_init
// runs at most once per process, even with clients created on several threads.
void initLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

// What a library callback reported; handled after the library call returns.
struct MqttEvent
{
    // ConnectRefused stands for any non-zero CONNACK code; Received is the only kind that fills
    // message.
    enum Kind { Connected, ConnectRefused, Disconnected, Published, Received, Subscribed, Unsubscribed };
    explicit MqttEvent(Kind k) : kind(k) {}
    Kind kind;
    int rc = 0;
    int mid = 0;
    int qos = 0;
    MqttMessage message;
};

class MosquittoClientPrivate
{
public:
    MosquittoClientPrivate(MosquittoClient *q, const QHostAddress &host, quint16 port);
    ~MosquittoClientPrivate();

    void connectToHost();
    void disconnectFromHost();
    quint16 subscribe(const QString &topic, quint8 qos);
    quint16 unsubscribe(const QString &topic);
    quint16 publish(const MqttMessage &message);

    void onReadable();
    void onWritable();
    void onMisc();
    void onReconnectTimer();

    // Runs after every library call: flushes what the call left to write,
    // emits the recorded events and follows the library's socket.
    void afterLibraryCall();
    void dispatchEvents();
    void updateNotifiers();
    void dropNotifiers();
    void scheduleReconnect();

    static void onConnectCb(struct mosquitto *, void *obj, int rc);
    static void onDisconnectCb(struct mosquitto *, void *obj, int rc);
    static void onPublishCb(struct mosquitto *, void *obj, int mid);
    static void onMessageCb(struct mosquitto *, void *obj, const struct mosquitto_message *msg);
    static void onSubscribeCb(struct mosquitto *, void *obj, int mid, int count, const int *granted);
    static void onUnsubscribeCb(struct mosquitto *, void *obj, int mid);

    MosquittoClient *q;
    QHostAddress host;
    quint16 port;
    struct mosquitto *mosq = nullptr;

    MosquittoClient::ConnectionState state = MosquittoClient::StateDisconnected;
    // Set by connectToHost and cleared by disconnectFromHost; retries are scheduled and run only
    // while it is true.
    bool wantConnected = false;
    bool autoReconnect = true;
    int reconnectInterval = cDefaultReconnectIntervalMs;
    // Set first in the destructor, so callbacks fired by the final disconnect neither dispatch
    // signals, re-create notifiers nor schedule a retry.
    bool destroying = false;
    // Blocks re-entrant dispatch. A slot that calls back into the client reaches afterLibraryCall
    // again; the nested call leaves new events to the outer loop, which keeps signals in queue
    // order.
    bool dispatching = false;

    // The socket the notifiers watch, -1 when none; compared with mosquitto_socket to notice a new
    // or closed socket.
    int fd = -1;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QTimer miscTimer;
    QTimer reconnectTimer;

    QList<MqttEvent> events;
    QHash<int, MqttMessage> inflight; // packet id -> message waiting for its confirmation
    // Packet id to topic until the broker's acknowledgement arrives; both tables are emptied on
    // every disconnect.
    QHash<int, QString> pendingSubscriptions;
    QHash<int, QString> pendingUnsubscriptions;
};

MosquittoClientPrivate::MosquittoClientPrivate(MosquittoClient *q, const QHostAddress &host, quint16 port)
    : q(q), host(host), port(port)
{
    initLibraryOnce();
    // The this pointer is the user data through which the static callbacks find this object. Clean
    // session is requested with a null id, so the library picks a client id itself.
    mosq = mosquitto_new(nullptr, true, this);
    // With mosq null every method returns early, so the client stays silent and never connects.
    if (!mosq) {
        qCCritical(lcPluginIpcMqtt) << "Could not create the MQTT client";
        return;
    }
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq, &MosquittoClientPrivate::onConnectCb);
    mosquitto_disconnect_callback_set(mosq, &MosquittoClientPrivate::onDisconnectCb);
    mosquitto_publish_callback_set(mosq, &MosquittoClientPrivate::onPublishCb);
    mosquitto_message_callback_set(mosq, &MosquittoClientPrivate::onMessageCb);
    mosquitto_subscribe_callback_set(mosq, &MosquittoClientPrivate::onSubscribeCb);
    mosquitto_unsubscribe_callback_set(mosq, &MosquittoClientPrivate::onUnsubscribeCb);

    miscTimer.setInterval(cMiscIntervalMs);
    // Both timer slots use q as context object, so they are cut off once the public object is
    // destroyed.
    QObject::connect(&miscTimer, &QTimer::timeout, q, [this] { onMisc(); });
    reconnectTimer.setSingleShot(true);
    QObject::connect(&reconnectTimer, &QTimer::timeout, q, [this] { onReconnectTimer(); });
}

MosquittoClientPrivate::~MosquittoClientPrivate()
{
    destroying = true;
    miscTimer.stop();
    reconnectTimer.stop();
    if (mosq) {
        // DISCONNECT is sent only when a connection exists or is being made.
        if (state != MosquittoClient::StateDisconnected)
            mosquitto_disconnect(mosq);
        // The notifiers go before mosquitto_destroy closes the socket.
        dropNotifiers();
        mosquitto_destroy(mosq);
        mosq = nullptr;
    }
}

void MosquittoClientPrivate::connectToHost()
{
    wantConnected = true;
    // The wish is recorded before the early return, so a connection that is already up or under
    // way and later lost is still retried.
    if (!mosq || state != MosquittoClient::StateDisconnected)
        return;
    if (host.isNull())
        return; // no address literal: the client never connects
    reconnectTimer.stop();
    // Notifiers of an earlier socket are removed before the library opens a new one.
    dropNotifiers();
    state = MosquittoClient::StateConnecting;
    const QByteArray hostText = host.toString().toLatin1();
    // Starts the connection without waiting for the broker; the Connected event comes later
    // through onReadable. On failure the state goes back to Disconnected and a retry is scheduled.
    const int rc = mosquitto_connect_async(mosq, hostText.constData(), port, cKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCDebug(lcPluginIpcMqtt, "Connection attempt to %s:%d failed: %s", hostText.constData(),
                int(port), mosquitto_strerror(rc));
        dropNotifiers();
        state = MosquittoClient::StateDisconnected;
        scheduleReconnect();
    }
    // Attaches notifiers to the socket the library opened, or just dispatches on failure.
    afterLibraryCall();
}

void MosquittoClientPrivate::disconnectFromHost()
{
    wantConnected = false;
    reconnectTimer.stop();
    if (!mosq || state == MosquittoClient::StateDisconnected)
        return;
    // Only a client that had reached Connected reports disconnected; abandoning an attempt emits
    // nothing.
    const bool wasConnected = state == MosquittoClient::StateConnected;
    mosquitto_disconnect(mosq);
    // The library closes the socket once the DISCONNECT packet is written;
    // the client counts as disconnected from here on either way.
    state = MosquittoClient::StateDisconnected;
    // Slots run from afterLibraryCall may delete the client, so q is checked before the signal.
    QPointer<MosquittoClient> guard(q);
    afterLibraryCall();
    if (guard && wasConnected)
        emit q->disconnected();
}

quint16 MosquittoClientPrivate::subscribe(const QString &topic, quint8 qos)
{
    // When not connected, nothing is queued for later and the caller gets 0.
    if (!mosq || state != MosquittoClient::StateConnected)
        return 0;
    int mid = 0;
    const QByteArray t = topic.toUtf8();
    const int rc = mosquitto_subscribe(mosq, &mid, t.constData(), qos);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCWarning(lcPluginIpcMqtt, "Cannot subscribe to '%s': %s", t.constData(), mosquitto_strerror(rc));
        afterLibraryCall();
        return 0;
    }
    // The SUBACK callback carries only the packet id, so the topic is kept under that id for the
    // subscribed signal.
    pendingSubscriptions.insert(mid, topic);
    afterLibraryCall();
    return quint16(mid);
}

quint16 MosquittoClientPrivate::unsubscribe(const QString &topic)
{
    if (!mosq || state != MosquittoClient::StateConnected)
        return 0;
    int mid = 0;
    const QByteArray t = topic.toUtf8();
    const int rc = mosquitto_unsubscribe(mosq, &mid, t.constData());
    if (rc != MOSQ_ERR_SUCCESS) {
        qCWarning(lcPluginIpcMqtt, "Cannot unsubscribe from '%s': %s", t.constData(), mosquitto_strerror(rc));
        afterLibraryCall();
        return 0;
    }
    pendingUnsubscriptions.insert(mid, topic);
    afterLibraryCall();
    return quint16(mid);
}

quint16 MosquittoClientPrivate::publish(const MqttMessage &message)
{
    // Returns 0 without queueing when not connected, even for QoS 1 and 2.
    if (!mosq || state != MosquittoClient::StateConnected)
        return 0;
    int mid = 0;
    const QByteArray t = message.topic().toUtf8();
    const QByteArray payload = message.payload();
    // The DUP flag is the library's business: it sets it on retransmission.
    const int rc = mosquitto_publish(mosq, &mid, t.constData(), int(payload.size()), payload.constData(),
                                     message.qos(), message.retain());
    if (rc != MOSQ_ERR_SUCCESS) {
        qCWarning(lcPluginIpcMqtt, "Cannot publish to '%s': %s", t.constData(), mosquitto_strerror(rc));
        afterLibraryCall();
        return 0;
    }
    // The confirmation of a QoS 0 message may already be recorded; it is
    // matched with the message only when the events are dispatched below.
    inflight.insert(mid, message);
    afterLibraryCall();
    return quint16(mid);
}

void MosquittoClientPrivate::onReadable()
{
    if (!mosq)
        return;
    // Callbacks fired by the read only queue events; afterLibraryCall turns them into signals.
    mosquitto_loop_read(mosq, 1);
    afterLibraryCall();
}

void MosquittoClientPrivate::onWritable()
{
    if (!mosq)
        return;
    mosquitto_loop_write(mosq, 1);
    afterLibraryCall();
}

void MosquittoClientPrivate::onMisc()
{
    if (!mosq)
        return;
    mosquitto_loop_misc(mosq);
    afterLibraryCall();
}

void MosquittoClientPrivate::onReconnectTimer()
{
    // Retries only if the connection is still wanted and no attempt started since the timer was
    // armed.
    if (wantConnected && state == MosquittoClient::StateDisconnected)
        connectToHost();
}

void MosquittoClientPrivate::afterLibraryCall()
{
    if (mosq && mosquitto_socket(mosq) >= 0 && mosquitto_want_write(mosq)
        && state == MosquittoClient::StateConnected) {
        // Answers queued from inside a callback go out now rather than on the
        // next turn of the event loop.
        mosquitto_loop_write(mosq, 1);
    }
    // The guard keeps updateNotifiers from running after a slot deleted the client during
    // dispatch.
    QPointer<MosquittoClient> guard(q);
    dispatchEvents();
    if (guard)
        updateNotifiers();
}

void MosquittoClientPrivate::dispatchEvents()
{
    // A nested call returns at once. The outer loop keeps taking events until the queue is empty,
    // so events added by nested library calls are still dispatched, in order.
    if (dispatching || destroying)
        return;
    dispatching = true;
    QPointer<MosquittoClient> guard(q);
    while (guard && !events.isEmpty()) {
        // The event leaves the queue before its signal, so events queued by slots during emit are
        // handled in this same loop.
        const MqttEvent ev = events.takeFirst();
        switch (ev.kind) {
        case MqttEvent::Connected:
            // A CONNACK arriving after disconnectFromHost has set Disconnected is ignored.
            if (state == MosquittoClient::StateConnecting) {
                state = MosquittoClient::StateConnected;
                reconnectTimer.stop();
                emit q->connected();
            }
            break;
        // The state is not changed here; the client stays Connecting until a Disconnected event or
        // disconnectFromHost resets it.
        case MqttEvent::ConnectRefused:
            qCWarning(lcPluginIpcMqtt, "The broker refused the connection: %s",
                      mosquitto_connack_string(ev.rc));
            break;
        case MqttEvent::Disconnected: {
            const MosquittoClient::ConnectionState previous = state;
            state = MosquittoClient::StateDisconnected;
            // Acknowledgements for these packet ids cannot come on a new connection, so such
            // subscribe and unsubscribe calls end without a signal.
            pendingSubscriptions.clear();
            pendingUnsubscriptions.clear();
            // QoS 0 messages not yet written are dropped with the connection;
            // QoS 1 and 2 messages stay with the library and are sent again.
            for (auto it = inflight.begin(); it != inflight.end();) {
                if (it->qos() == 0)
                    it = inflight.erase(it);
                else
                    ++it;
            }
            if (previous == MosquittoClient::StateDisconnected)
                break; // asked for by disconnectFromHost, already reported
            if (ev.rc != 0)
                qCDebug(lcPluginIpcMqtt, "Connection lost: %s", mosquitto_strerror(ev.rc));
            // A lost connection and a failed attempt both schedule a retry, but only losing an
            // established connection emits disconnected. Example: a refused attempt goes
            // Connecting to Disconnected, a retry is armed, no signal.
            scheduleReconnect();
            if (previous == MosquittoClient::StateConnected)
                emit q->disconnected();
            break;
        }
        case MqttEvent::Published: {
            auto it = inflight.find(ev.mid);
            // An unknown id, such as a QoS 0 message dropped by a disconnect, produces no signal.
            if (it == inflight.end())
                break;
            const MqttMessage message = it.value();
            inflight.erase(it);
            emit q->published(message, quint16(ev.mid));
            break;
        }
        case MqttEvent::Received:
            emit q->received(ev.message);
            break;
        case MqttEvent::Subscribed: {
            const QString topic = pendingSubscriptions.take(ev.mid);
            // QHash::take yields a null string for an unknown id; an empty but known topic still
            // passes.
            if (topic.isNull())
                break;
            // A granted value above 2 means refusal (0x80 is MQTT's failure code, also used by
            // onSubscribeCb when nothing was granted), so no signal is emitted.
            if (ev.qos > 2) {
                qCWarning(lcPluginIpcMqtt) << "The broker refused the subscription of" << topic;
                break;
            }
            emit q->subscribed(topic, quint8(ev.qos));
            break;
        }
        case MqttEvent::Unsubscribed: {
            const QString topic = pendingUnsubscriptions.take(ev.mid);
            if (!topic.isNull())
                emit q->unsubscribed(topic);
            break;
        }
        }
    }
    // If a slot destroyed the client, this member no longer exists and must not be touched.
    if (guard)
        dispatching = false;
}

void MosquittoClientPrivate::dropNotifiers()
{
    // Called before the library closes its socket: a notifier must never
    // watch a closed descriptor.
    if (readNotifier) {
        // deleteLater instead of delete, because this can run inside the notifier's own activated
        // handler through onReadable and the disconnect callback.
        readNotifier->setEnabled(false);
        readNotifier->deleteLater();
        readNotifier = nullptr;
    }
    if (writeNotifier) {
        writeNotifier->setEnabled(false);
        writeNotifier->deleteLater();
        writeNotifier = nullptr;
    }
    fd = -1;
    // The misc timer stops with the notifiers and restarts only when updateNotifiers sees a new
    // socket, so loop_misc runs only while a socket exists.
    miscTimer.stop();
}

void MosquittoClientPrivate::updateNotifiers()
{
    if (!mosq || destroying)
        return;
    const int sock = mosquitto_socket(mosq);
    // A changed socket replaces both notifiers; an unchanged one only has its write notifier
    // re-armed below.
    if (sock != fd) {
        dropNotifiers();
        if (sock < 0)
            return;
        fd = sock;
        readNotifier = new QSocketNotifier(sock, QSocketNotifier::Read, q);
        QObject::connect(readNotifier, &QSocketNotifier::activated, q, [this] { onReadable(); });
        writeNotifier = new QSocketNotifier(sock, QSocketNotifier::Write, q);
        // Starts disabled and is enabled only while the library has output queued; otherwise a
        // writable socket would fire constantly.
        writeNotifier->setEnabled(false);
        QObject::connect(writeNotifier, &QSocketNotifier::activated, q, [this] { onWritable(); });
        miscTimer.start();
    }
    if (writeNotifier)
        writeNotifier->setEnabled(mosquitto_want_write(mosq));
}

void MosquittoClientPrivate::scheduleReconnect()
{
    // Arms the single-shot timer with the interval current at this moment.
    if (autoReconnect && wantConnected && !destroying)
        reconnectTimer.start(reconnectInterval);
}

void MosquittoClientPrivate::onConnectCb(struct mosquitto *, void *obj, int rc)
{
    auto *self = static_cast<MosquittoClientPrivate *>(obj);
    // rc 0 means the broker accepted; any other value is its CONNACK code, logged during dispatch.
    MqttEvent ev(rc == 0 ? MqttEvent::Connected : MqttEvent::ConnectRefused);
    ev.rc = rc;
    self->events.append(ev);
}

void MosquittoClientPrivate::onDisconnectCb(struct mosquitto *, void *obj, int rc)
{
    auto *self = static_cast<MosquittoClientPrivate *>(obj);
    // Notifiers are removed inside the callback, before the library closes the socket, as
    // dropNotifiers requires.
    self->dropNotifiers();
    MqttEvent ev(MqttEvent::Disconnected);
    ev.rc = rc;
    self->events.append(ev);
}

void MosquittoClientPrivate::onPublishCb(struct mosquitto *, void *obj, int mid)
{
    auto *self = static_cast<MosquittoClientPrivate *>(obj);
    MqttEvent ev(MqttEvent::Published);
    ev.mid = mid;
    self->events.append(ev);
}

void MosquittoClientPrivate::onMessageCb(struct mosquitto *, void *obj, const struct mosquitto_message *msg)
{
    auto *self = static_cast<MosquittoClientPrivate *>(obj);
    MqttEvent ev(MqttEvent::Received);
    // The library does not report the DUP flag of a delivery.
    ev.message = MqttMessage(msg->qos > 0 ? quint16(msg->mid) : quint16(0), QString::fromUtf8(msg->topic),
                             QByteArray(static_cast<const char *>(msg->payload), msg->payloadlen),
                             quint8(msg->qos), msg->retain, false);
    self->events.append(ev);
}

void MosquittoClientPrivate::onSubscribeCb(struct mosquitto *, void *obj, int mid, int count, const int *granted)
{
    auto *self = static_cast<MosquittoClientPrivate *>(obj);
    MqttEvent ev(MqttEvent::Subscribed);
    ev.mid = mid;
    // Each subscribe sends one topic, so only the first granted value matters; an empty list
    // counts as refusal.
    ev.qos = count > 0 ? granted[0] : 0x80;
    self->events.append(ev);
}

void MosquittoClientPrivate::onUnsubscribeCb(struct mosquitto *, void *obj, int mid)
{
    auto *self = static_cast<MosquittoClientPrivate *>(obj);
    MqttEvent ev(MqttEvent::Unsubscribed);
    ev.mid = mid;
    self->events.append(ev);
}

MosquittoClient::MosquittoClient(const QHostAddress &host, quint16 port, QObject *parent)
    : QObject(parent), d(new MosquittoClientPrivate(this, host, port))
{
    // Registers MqttMessage once per process, on the first construction, so it can travel through
    // queued connections.
    static const int registered = [] {
        qRegisterMetaType<vq::pluginIpc::MqttMessage>("vq::pluginIpc::MqttMessage");
        return 0;
    }();
    Q_UNUSED(registered);
}

// QScopedPointer deletes the private part, whose destructor disconnects and frees the library
// client.
MosquittoClient::~MosquittoClient() = default;

void MosquittoClient::initLibrary()
{
    initLibraryOnce();
}

QHostAddress MosquittoClient::host() const { return d->host; }
quint16 MosquittoClient::port() const { return d->port; }
bool MosquittoClient::autoReconnect() const { return d->autoReconnect; }
void MosquittoClient::setAutoReconnect(bool enabled) { d->autoReconnect = enabled; }
int MosquittoClient::autoReconnectInterval() const { return d->reconnectInterval; }
// A new interval applies from the next scheduled retry; a timer already running keeps its delay.
void MosquittoClient::setAutoReconnectInterval(int ms) { d->reconnectInterval = ms; }
MosquittoClient::ConnectionState MosquittoClient::connectionState() const { return d->state; }
bool MosquittoClient::isConnectedToHost() const { return d->state == StateConnected; }
void MosquittoClient::connectToHost() { d->connectToHost(); }
void MosquittoClient::disconnectFromHost() { d->disconnectFromHost(); }
quint16 MosquittoClient::subscribe(const QString &topic, quint8 qos) { return d->subscribe(topic, qos); }
quint16 MosquittoClient::unsubscribe(const QString &topic) { return d->unsubscribe(topic); }
quint16 MosquittoClient::publish(const MqttMessage &message) { return d->publish(message); }

} // namespace pluginIpc
} // namespace vq
