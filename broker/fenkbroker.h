#pragma once
// The dispatcher between the messaging client, which receives the server's
// messages and commits their outcomes, and the bus client, which talks to the
// local receivers.

#include "fenktypes.h"

#include <QHash>
#include <QMap>
#include <QMultiMap>
#include <QObject>
#include <QQueue>
#include <QSet>

class FenkClient;
class FenkMessageItem;
class MqttClient;
class QTimer;

class FenkBroker : public QObject
{
    Q_OBJECT

public:
    static constexpr int ReceiverPollInterval = 10000;
    static constexpr int FirstReceiverPollDelay = 100;
    static constexpr int ReceiverStaleAfter = 20000;
    // How many ids of messages that finished with success are remembered for
    // dependency checks; the oldest are forgotten first.
    static constexpr int SuccessHistoryLimit = 10000;

    explicit FenkBroker(QObject *parent);

    void setFenkClient(FenkClient *client);
    void setMqttClient(MqttClient *client);

    // For tests: shorter receiver poll and staleness, a smaller success record.
    void setReceiverPollInterval(int ms);
    void setReceiverStaleAfter(int ms);
    void setSuccessHistoryLimit(int count);

signals:
    // What the broker asks of its two clients. setFenkClient and setMqttClient
    // connect these to the clients' operations; nothing else needs them.
    void commitRequested(const FenkCommitMessage &message);
    void publishRequested(const FenkPublishMessage &msg);
    void publishStreamRequested(const FenkPublishMessage &msg);
    void busMessageRequested(const QString &topic, QString msgId, const QJsonObject &payload);
    void busCancelRequested(QString msgId, const QJsonObject &payload);
    void busMessageFinished(QString msgId);
    void receiverStatusRequested();

private slots:
    void processServerMessage(const FenkMessage &msg);
    void processBusMessage(const QString &receiverId, const FenkCommitMessage &msg);
    void processFinishedMessage(FenkMessageItem *item);
    void processReceiverUpdate(FenkReceiver receiver);
    void processPublishMessage(const FenkPublishMessage &msg);
    void processPublishStreamMessage(const FenkPublishMessage &msg);
    void updateFenkReceivers();

private:
    struct KnownReceiver
    {
        FenkReceiver receiver;
        qint64 seenAt = 0;   // listening-clock ms; 0: never seen (a report without time)
    };

    void startProcessingMessage(FenkMessageItem *item);
    // A newer message with the same id takes over: the earlier run leaves the
    // broker's maps and ends without an outcome.
    void supersede(FenkMessageItem *item);
    void recordSuccess(const QString &msgId);
    qint64 monotonicNow() const;
    // The monotonic clock less the time the thread could not listen (late polls).
    qint64 listeningNow() const;

    // The run that answers for each id: the latest item taken on for it that
    // has not finished, whether in flight, waiting or still being checked.
    QHash<QString, FenkMessageItem *> m_current;
    QHash<QString, FenkMessageItem *> m_inFlight;
    QMultiMap<QString, FenkMessageItem *> m_waiting;
    QSet<QString> m_succeeded;
    QQueue<QString> m_succeededOrder;
    int m_successHistoryLimit = SuccessHistoryLimit;
    QMap<QString, KnownReceiver> m_receivers;
    int m_staleAfter = ReceiverStaleAfter;
    QTimer *m_pollTimer = nullptr;
    qint64 m_lastPollAt = 0;
    qint64 m_notListening = 0;
    FenkClient *m_fenkClient = nullptr;
    MqttClient *m_mqttClient = nullptr;
};
