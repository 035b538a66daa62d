#pragma once
// One server message on its way through the local receivers: its tries, the
// time allowed for each try, retries after failed answers, cancellation, and
// the record that is finally committed.

#include "fenktypes.h"

#include <QBasicTimer>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

class FenkMessageItem : public QObject
{
    Q_OBJECT

public:
    // Time allowed for a try when the message gives none (timeout <= 0).
    static constexpr int DefaultTimeout = 10000;
    // Delay after the first try at which the server is told the message is in progress.
    static constexpr int PendingInterval = 2000;

    FenkMessageItem(FenkMessage message, QObject *parent);

    bool isSuccess() const { return m_success; }
    bool isFinished() const { return m_finished; }
    bool hasBeenCancelled() const { return m_result.state == Cancelled; }
    static bool isFailedState(MessageState state);
    const FenkMessage &originalMessage() const { return m_message; }
    const FenkCommitMessage &commitMessage() const { return m_result; }
    int tries() const { return m_tries; }
    int timeoutInterval() const { return m_timeoutInterval; }

    // For tests: a shorter delay of the in-progress notice.
    void setPendingInterval(int ms) { m_pendingInterval = ms; }

    bool planRetry();
    void markUnavailable();
    void markDependencyFailed();
    void markWaitingForDependency();
    // Ends the item without an outcome: a newer message with the same id has
    // taken over, and only that one's outcome goes to the server. Nothing is
    // emitted; the item only waits to be deleted.
    void markSuperseded();

signals:
    void publishMessageToBus(const QString &subTopic, FenkMsgId msgId, const QJsonObject &payload);
    void publishCancelMessageToBus(FenkMsgId msgId, const QJsonObject &payload);
    void messageItemCompleted(FenkMessageItem *item);
    void sendMessagePending(FenkCommitMessage message);

public slots:
    void receivedResponse(const QString &receiverId, FenkCommitMessage commitMsg);
    void startTry();
    void cancelMessage(const QJsonObject &payload);

private slots:
    void markTimeout();
    void markPending();
    void markFinished(bool success, const FenkCommitMessage &commitMessage);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    FenkCommitMessage ownRecord(MessageState state) const;
    void stopTimers();

    FenkMessage m_message;
    FenkCommitMessage m_result;
    bool m_finished = false;
    bool m_success = false;
    QStringList m_pendingReceivers;
    // Single-shot timers of the main event loop; plain timers rather than
    // QTimer objects keep an item small while thousands are in flight.
    QBasicTimer m_retryTimer;      // used only when retries are possible
    QBasicTimer m_timeoutTimer;
    QBasicTimer m_pendingTimer;
    bool m_canRetry = false;
    int m_timeoutInterval = DefaultTimeout;
    int m_pendingInterval = PendingInterval;
    int m_tries = 0;
};
