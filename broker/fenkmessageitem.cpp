/*
 * Follows one received message through its tries until it ends. Each try publishes the message to
 * the bus and waits for a final answer from every valid commit identifier. Three timers,
 * dispatched in timerEvent, end a try by timeout, start the next try after the retry interval, and
 * report once that the message is still in progress. A failed answer leads to a retry while tries
 * remain; otherwise markFinished stops the timers, stores the result record and emits
 * messageItemCompleted, whereas markSuperseded ends the item without that signal.
 */
#include "fenkmessageitem.h"

#include <QLoggingCategory>
#include <QTimerEvent>

Q_LOGGING_CATEGORY(lcMessageItem, "fenk.messageitem")

FenkMessageItem::FenkMessageItem(FenkMessage message, QObject *parent)
    : QObject(parent)
    , m_message(std::move(message))
{
    // Retries need both a positive interval and a positive counter; a timeout of 0 or less falls
    // back to DefaultTimeout.
    m_canRetry = m_message.retryInterval > 0 && m_message.retryCounter > 0;
    m_timeoutInterval = m_message.timeout > 0 ? m_message.timeout : DefaultTimeout;
}

void FenkMessageItem::timerEvent(QTimerEvent *event)
{
    // Each timer is stopped before its action, since these timers repeat until stopped.
    const int id = event->timerId();
    if (id == m_timeoutTimer.timerId()) {
        m_timeoutTimer.stop();
        markTimeout();
    } else if (id == m_retryTimer.timerId()) {
        m_retryTimer.stop();
        startTry();
    } else if (id == m_pendingTimer.timerId()) {
        m_pendingTimer.stop();
        markPending();
    } else {
        QObject::timerEvent(event);
    }
}

bool FenkMessageItem::isFailedState(MessageState state)
{
    // States whose numeric value is above 1 count as failed, so this depends on the order of
    // MessageState.
    return static_cast<unsigned>(state) > 1u;
}

FenkCommitMessage FenkMessageItem::ownRecord(MessageState state) const
{
    // Only id and state are set; status message and payload stay empty.
    FenkCommitMessage record;
    record.msgId = m_message.msgId;
    record.state = state;
    return record;
}

void FenkMessageItem::startTry()
{
    if (m_finished)
        return;

    ++m_tries;
    qCDebug(lcMessageItem, "Starting try #%d for message %s", m_tries, qPrintable(m_message.msgId));
    // Every try waits for the full receiver list again, so answers from an earlier try do not
    // count.
    m_pendingReceivers = m_message.validCommitIdentifier;
    m_timeoutTimer.start(m_timeoutInterval, Qt::CoarseTimer, this);
    // The server hears once that a slow message is being worked on.
    if (m_tries == 1)
        m_pendingTimer.start(m_pendingInterval, Qt::CoarseTimer, this);
    emit publishMessageToBus(m_message.topic, m_message.msgId, m_message.payload);
}

void FenkMessageItem::receivedResponse(const QString &receiverId, FenkCommitMessage commitMsg)
{
    // In-progress answers neither advance nor end a try.
    if (commitMsg.state == InProgress)
        return;

    if (m_finished) {
        qCInfo(lcMessageItem, "Ignoring received message from receiver '%s', as message is already marked finished",
               qPrintable(receiverId));
        return;
    }

    if (isFailedState(commitMsg.state)) {
        qCWarning(lcMessageItem, "Received failed state from receiver '%s' for message id %s.", qPrintable(receiverId),
                  qPrintable(m_message.msgId));
        // When no retry is left, the failing receiver's record becomes the result.
        if (!planRetry())
            markFinished(false, commitMsg);
        return;
    }

    // Example: waiting for A and B, success from A leaves B; success from B finishes with B's
    // record. A repeated or unknown receiver changes nothing.
    m_pendingReceivers.removeAll(receiverId);
    if (m_pendingReceivers.isEmpty()) {
        markFinished(true, commitMsg);
    } else {
        qCDebug(lcMessageItem, "Still waiting for messages from %d receivers for msgId %s",
                static_cast<int>(m_pendingReceivers.size()), qPrintable(m_message.msgId));
    }
}

bool FenkMessageItem::planRetry()
{
    // Example: with retryCounter 2, tries 1 and 2 may plan a retry and try 3 may not, so at most
    // retryCounter + 1 tries run.
    if (m_tries > m_message.retryCounter || m_message.retryInterval <= 0 || !m_canRetry)
        return false;

    m_retryTimer.start(m_message.retryInterval, Qt::CoarseTimer, this);
    // The timeout stops so the wait before the next try does not count as a timeout.
    m_timeoutTimer.stop();
    qCInfo(lcMessageItem, "Planning retry for message with id '%s' in %d ms", qPrintable(m_message.msgId),
           m_message.retryInterval);
    return true;
}

void FenkMessageItem::markTimeout()
{
    if (m_finished)
        return;

    qCWarning(lcMessageItem, "Message with id '%s timed out", qPrintable(m_message.msgId));
    markFinished(false, ownRecord(Timeout));
}

void FenkMessageItem::cancelMessage(const QJsonObject &payload)
{
    if (m_finished)
        return;

    // The cancel goes to the bus before the item finishes with a Cancelled record.
    emit publishCancelMessageToBus(m_message.msgId, payload);
    markFinished(false, ownRecord(Cancelled));
}

void FenkMessageItem::markUnavailable()
{
    qCWarning(lcMessageItem, "Message with id '%s' is missing at least one necessary receiver",
              qPrintable(m_message.msgId));
    qCInfo(lcMessageItem, "Message requires the following receivers: %s",
           qPrintable(m_message.validCommitIdentifier.join(QStringLiteral(", "))));
    markFinished(false, ownRecord(Unavailable));
}

void FenkMessageItem::markDependencyFailed()
{
    qCWarning(lcMessageItem, "Message with id '%s' does not meet its dependency '%s'", qPrintable(m_message.msgId),
              qPrintable(m_message.dependsOnMsgId));
    markFinished(false, ownRecord(DependencyFailed));
}

void FenkMessageItem::markWaitingForDependency()
{
    qCDebug(lcMessageItem, "Message with id '%s' is still wating for its dependency '%s'",
            qPrintable(m_message.msgId), qPrintable(m_message.dependsOnMsgId));
}

void FenkMessageItem::markSuperseded()
{
    qCInfo(lcMessageItem, "Message with id '%s' was sent again; this run of it ends without an outcome",
           qPrintable(m_message.msgId));
    // Marked finished without emitting messageItemCompleted, so no result is reported; later
    // answers and timers are ignored.
    m_finished = true;
    stopTimers();
}

void FenkMessageItem::markPending()
{
    emit sendMessagePending(ownRecord(InProgress));
}

void FenkMessageItem::markFinished(bool success, const FenkCommitMessage &commitMessage)
{
    qCDebug(lcMessageItem, "Marking message with id '%s' finished, success: %s", qPrintable(m_message.msgId),
            success ? "true" : "false");

    m_success = success;
    m_result = commitMessage;
    m_finished = true;
    stopTimers();

    // Emitted last, after the result, success flag and timers are settled.
    emit messageItemCompleted(this);
}

void FenkMessageItem::stopTimers()
{
    m_retryTimer.stop();
    m_pendingTimer.stop();
    m_timeoutTimer.stop();
}
