#pragma once
// One server message on its way through the local receivers: its tries, the
// time allowed for each try, retries after failed answers, cancellation, and
// the record that is finally committed.

#include "fenktypes.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>

class QTimer;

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
    FenkMessage originalMessage() const { return m_message; }
    FenkCommitMessage commitMessage() const { return m_result; }
    int tries() const { return m_tries; }

    bool planRetry();
    void markUnavailable();
    void markDependencyFailed();
    void markWaitingForDependency();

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

private:
    FenkCommitMessage ownRecord(MessageState state) const;

    FenkMessage m_message;
    FenkCommitMessage m_result;
    bool m_finished = false;
    bool m_success = false;
    QStringList m_pendingReceivers;
    QTimer *m_retryTimer = nullptr;
    QTimer *m_timeoutTimer = nullptr;
    QTimer *m_pendingTimer = nullptr;
    int m_tries = 0;
};
