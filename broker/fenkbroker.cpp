#include "fenkbroker.h"

#include "fenkclient.h"
#include "fenkmessageitem.h"
#include "mqttclient.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcBroker, "fenk.broker")

FenkBroker::FenkBroker(QObject *parent)
    : QObject(parent)
{
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(ReceiverPollInterval);
    connect(m_pollTimer, &QTimer::timeout, this, &FenkBroker::updateFenkReceivers);
    m_pollTimer->start();
    QTimer::singleShot(FirstReceiverPollDelay, this, &FenkBroker::updateFenkReceivers);
}

void FenkBroker::setFenkClient(FenkClient *client)
{
    m_fenkClient = client;
    if (!client)
        return;
    connect(client, &FenkClient::receivedMessage, this, &FenkBroker::processServerMessage);
    connect(this, &FenkBroker::commitRequested, client, &FenkClient::commitMessage);
    connect(this, &FenkBroker::publishRequested, client, &FenkClient::publishMessage);
    connect(this, &FenkBroker::publishStreamRequested, client, &FenkClient::publishStreamMessage);
}

void FenkBroker::setMqttClient(MqttClient *client)
{
    m_mqttClient = client;
    if (!client)
        return;
    connect(client, &MqttClient::receivedMessage, this, &FenkBroker::processBusMessage);
    connect(client, &MqttClient::receiverUpdate, this, &FenkBroker::processReceiverUpdate);
    connect(client, &MqttClient::receivedPublishMessage, this, &FenkBroker::processPublishMessage);
    connect(client, &MqttClient::receivedPublishStreamMessage, this, &FenkBroker::processPublishStreamMessage);
    connect(this, &FenkBroker::busMessageRequested, client, &MqttClient::createMessage);
    connect(this, &FenkBroker::busCancelRequested, client, &MqttClient::cancelMessage);
    connect(this, &FenkBroker::busMessageFinished, client, &MqttClient::markMessageFinished);
    connect(this, &FenkBroker::receiverStatusRequested, client, &MqttClient::sendUpdateInfoRequest);
}

void FenkBroker::setReceiverPollInterval(int ms)
{
    m_pollTimer->setInterval(ms);
}

void FenkBroker::setReceiverStaleAfter(int ms)
{
    m_staleAfter = ms;
}

void FenkBroker::setSuccessHistoryLimit(int count)
{
    m_successHistoryLimit = qMax(1, count);
    while (m_succeededOrder.size() > m_successHistoryLimit)
        m_succeeded.remove(m_succeededOrder.dequeue());
}

qint64 FenkBroker::monotonicNow() const
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    // Never 0, so that 0 can stand for "never seen".
    return clock.elapsed() + 1;
}

qint64 FenkBroker::listeningNow() const
{
    return monotonicNow() - m_notListening;
}

void FenkBroker::processServerMessage(const FenkMessage &msg)
{
    if (msg.cancel) {
        // Cancellations for ids not in flight (never seen, waiting, finished) are dropped.
        if (FenkMessageItem *item = m_inFlight.value(msg.msgId))
            item->cancelMessage(msg.payload);
        return;
    }

    // The server sends a message again when it has not heard its outcome, for
    // example after it was restarted. While that outcome is still on its way
    // the message is not run a second time: another run could end differently
    // and the server would get two outcomes for one message.
    if (m_fenkClient && m_fenkClient->hasUnsentOutcome(msg.msgId)) {
        qCInfo(lcBroker, "Message with id '%s' has already finished; its outcome is still on its way to the server",
               qPrintable(msg.msgId));
        return;
    }

    // Sent again while an earlier run is still under way: the newer run takes
    // the id over, so that the server hears one outcome for it, the newer
    // run's. Messages that wait for the id follow that outcome too.
    if (FenkMessageItem *earlier = m_current.value(msg.msgId))
        supersede(earlier);

    auto *item = new FenkMessageItem(msg, this);
    m_current.insert(msg.msgId, item);
    connect(item, &FenkMessageItem::publishMessageToBus, this, &FenkBroker::busMessageRequested);
    connect(item, &FenkMessageItem::publishCancelMessageToBus, this, &FenkBroker::busCancelRequested);
    connect(item, &FenkMessageItem::messageItemCompleted, this, &FenkBroker::processFinishedMessage);
    connect(item, &FenkMessageItem::sendMessagePending, this, &FenkBroker::commitRequested);
    startProcessingMessage(item);
}

void FenkBroker::startProcessingMessage(FenkMessageItem *item)
{
    const FenkMessage &msg = item->originalMessage();

    for (const QString &receiverId : msg.validCommitIdentifier) {
        if (!m_receivers.contains(receiverId)) {
            item->markUnavailable();
            return;
        }
    }

    if (!msg.dependsOnMsgId.isEmpty()) {
        if (m_inFlight.contains(msg.dependsOnMsgId)) {
            item->markWaitingForDependency();
            // Goes in front of the items already waiting for the same message.
            m_waiting.insert(msg.dependsOnMsgId, item);
            return;
        }
        if (!m_succeeded.contains(msg.dependsOnMsgId)) {
            item->markDependencyFailed();
            return;
        }
    }

    m_inFlight.insert(msg.msgId, item);
    item->startTry();
}

void FenkBroker::processBusMessage(const QString &receiverId, const FenkCommitMessage &msg)
{
    if (FenkMessageItem *item = m_inFlight.value(msg.msgId))
        item->receivedResponse(receiverId, msg);
}

void FenkBroker::processFinishedMessage(FenkMessageItem *item)
{
    // Only the current run of an id ends here: a superseded one never reports
    // its end, so the entry, the waiters and what the bus client holds for the
    // id all belong to this item.
    const QString msgId = item->originalMessage().msgId;
    m_current.remove(msgId);
    m_inFlight.remove(msgId);

    if (item->isSuccess())
        recordSuccess(msgId);

    // Newest waiter first, taken out before they run.
    const QList<FenkMessageItem *> waiters = m_waiting.values(msgId);
    m_waiting.remove(msgId);
    for (FenkMessageItem *waiter : waiters)
        startProcessingMessage(waiter);

    if (!item->hasBeenCancelled()) {
        emit commitRequested(item->commitMessage());
        emit busMessageFinished(msgId);
    }

    item->deleteLater();
}

void FenkBroker::supersede(FenkMessageItem *item)
{
    const FenkMessage &msg = item->originalMessage();
    if (m_inFlight.value(msg.msgId) == item)
        m_inFlight.remove(msg.msgId);
    else
        m_waiting.remove(msg.dependsOnMsgId, item);
    // No cancellation goes to the bus: it would withdraw the newer run's
    // command, which has the same id. The bus client's entry for the id passes
    // to the newer run as well.
    item->markSuperseded();
    item->deleteLater();
}

void FenkBroker::recordSuccess(const QString &msgId)
{
    if (m_succeeded.contains(msgId))
        return;
    m_succeeded.insert(msgId);
    m_succeededOrder.enqueue(msgId);
    while (m_succeededOrder.size() > m_successHistoryLimit)
        m_succeeded.remove(m_succeededOrder.dequeue());
}

void FenkBroker::processReceiverUpdate(FenkReceiver receiver)
{
    KnownReceiver &known = m_receivers[receiver.id];
    known.seenAt = receiver.lastSeen.isValid() ? listeningNow() : 0;
    known.receiver = std::move(receiver);
}

void FenkBroker::processPublishMessage(const FenkPublishMessage &msg)
{
    emit publishRequested(msg);
}

void FenkBroker::processPublishStreamMessage(const FenkPublishMessage &msg)
{
    emit publishStreamRequested(msg);
}

void FenkBroker::updateFenkReceivers()
{
    emit receiverStatusRequested();

    // A poll that comes late means the thread was held (a long wait for a token,
    // a stalled disk): nobody could hear the receivers' reports meanwhile, so
    // that time does not count towards their silence.
    const qint64 polledAt = monotonicNow();
    if (m_lastPollAt != 0) {
        const qint64 late = polledAt - m_lastPollAt - m_pollTimer->interval();
        if (late > 0)
            m_notListening += late;
    }
    m_lastPollAt = polledAt;

    const qint64 now = listeningNow();
    for (auto it = m_receivers.begin(); it != m_receivers.end();) {
        if (it->seenAt == 0 || now - it->seenAt > m_staleAfter) {
            qCDebug(lcBroker, "Removed stale fenk receiver with id '%s'", qPrintable(it.key()));
            it = m_receivers.erase(it);
        } else {
            ++it;
        }
    }
}
