#include "publishstreamhandler.h"

#include <QLoggingCategory>
#include <QMutexLocker>

Q_LOGGING_CATEGORY(lcPublishStream, "fenk.publishstreamhandler")

PublishStreamHandler::PublishStreamHandler(QObject *parent)
    : AsyncHandlerInterface(parent)
{
    m_idleTimer.setParent(this);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(10000);
    connect(&m_idleTimer, &QTimer::timeout, this, &PublishStreamHandler::quitStream);
    connect(this, &PublishStreamHandler::messageReady, this, &PublishStreamHandler::sendNext);
}

PublishStreamHandler::~PublishStreamHandler()
{
    // The owner drains the completion queue before handlers are destroyed.
    // Writers live in their call's arena, which the context frees: writers go first.
    m_idleTimer.setParent(nullptr);
    m_writer.reset();
    m_context.reset();
    releaseRetired();
}

void PublishStreamHandler::init(std::shared_ptr<fenk::v1::Fenk::Stub> stub,
                                grpc::CompletionQueue *completionQueue)
{
    m_stub = std::move(stub);
    m_completionQueue = completionQueue;
    // Requests that came before there was a connection go out now, with the
    // latest token.
    QMutexLocker locker(&m_mutex);
    if (m_state == NewCall && !m_busy && !m_writer && !m_queue.isEmpty()) {
        prepareContext();
        QMetaObject::invokeMethod(this, &PublishStreamHandler::sendNext, Qt::QueuedConnection);
    }
}

void PublishStreamHandler::prepareContext()
{
    m_context = std::make_unique<grpc::ClientContext>();
    m_context->AddMetadata("authorization", ("Bearer " + m_token).toStdString());
    m_state = NewCall;
    m_busy = false;
}

void PublishStreamHandler::refreshContext(const QString &token)
{
    QMutexLocker locker(&m_mutex);
    m_token = token;
    if (m_state != CallComplete || m_writer || m_callOpen || outstandingOperations() > 0)
        return;
    prepareContext();
}

bool PublishStreamHandler::isClosing() const
{
    return m_state == SendingDone
           || (m_state == CallComplete && (m_callOpen || outstandingOperations() > 0));
}

void PublishStreamHandler::addMessage(const fenk::v1::PublishRequest &request)
{
    QMutexLocker locker(&m_mutex);
    m_queue.append(request);
    if (m_queue.size() > MaxQueueSize) {
        qCWarning(lcPublishStream)
            << "Maximum cache size for publish stream messages reached. Discarding oldest unsent message";
        m_queue.removeFirst();
    }
    if (isClosing())
        m_arrivedWhileClosing = true;
    qCDebug(lcPublishStream, "Received message stream with topic '%s'", request.topic().c_str());
    emit messageReady();
}

void PublishStreamHandler::sendNext()
{
    QMutexLocker locker(&m_mutex);
    if (!m_busy)
        guardedStep(true);
}

bool PublishStreamHandler::onNext(bool ok)
{
    QMutexLocker locker(&m_mutex);
    operationDelivered();
    const bool result = guardedStep(ok);
    if (outstandingOperations() == 0)
        afterDrain();
    return result;
}

bool PublishStreamHandler::guardedStep(bool ok)
{
    return runGuarded(lcPublishStream(), "sending fenk stream messages", [this, ok]() { return step(ok); },
                      [this]() { cancel(); });
}

bool PublishStreamHandler::step(bool ok)
{
    if (ok) {
        m_busy = false;
        switch (m_state) {
        case NewCall:
            newCallStep();
            return true;
        case Ready:
            readyStep();
            return true;
        case Sending:
            m_state = Ready;
            readyStep();
            return true;
        case SendingDone:
            m_busy = true;
            m_state = CallComplete;
            operationIssued();
            m_writer->Finish(&status, static_cast<AsyncHandlerInterface *>(this));
            return true;
        case CallComplete:
            handleCallCompleteState(status.error_code());
            return false;
        default:
            qCWarning(lcPublishStream) << "Handler in unexpected state. Cancelling request.";
            cancel();
            return true;
        }
    }
    if (m_state == CallComplete || !m_callOpen) {
        handleCallCompleteState(status.error_code());
        return false;
    }
    if (m_state == Ready || m_state == Sending || m_state == SendingDone) {
        qCInfo(lcPublishStream) << "Connection shutting down...";
        m_busy = true;
        m_state = CallComplete;
        operationIssued();
        m_writer->Finish(&status, static_cast<AsyncHandlerInterface *>(this));
        return true;
    }
    qCWarning(lcPublishStream) << "Handler in unexpected state. Cancelling request.";
    cancel();
    return true;
}

void PublishStreamHandler::newCallStep()
{
    if (!m_context) {
        qCCritical(lcPublishStream) << "No client context created";
        return;
    }
    if (!m_stub || !m_completionQueue)
        return; // not connected yet: init() sends what is queued
    if (m_queue.isEmpty())
        return; // nothing to send; the call is opened by the next request
    m_writer = m_stub->PrepareAsyncPublishStream(m_context.get(), &m_response, m_completionQueue);
    m_callOpen = true;
    m_busy = true;
    m_state = Ready;
    operationIssued();
    m_writer->StartCall(static_cast<AsyncHandlerInterface *>(this));
}

void PublishStreamHandler::readyStep()
{
    if (m_state != Ready)
        return;
    if (!m_queue.isEmpty()) {
        m_idleTimer.stop();
        const fenk::v1::PublishRequest request = m_queue.takeFirst();
        m_unconfirmed.append(request);
        // A call kept open by steady traffic confirms nothing until it ends:
        // what may have to go again is bounded like the queue.
        if (m_unconfirmed.size() > MaxQueueSize)
            m_unconfirmed.removeFirst();
        m_state = Sending;
        qCInfo(lcPublishStream, "Publishing message stream with topic '%s'", request.topic().c_str());
        m_busy = true;
        operationIssued();
        m_writer->Write(request, static_cast<AsyncHandlerInterface *>(this));
    } else {
        m_idleTimer.start();
    }
}

void PublishStreamHandler::quitStream()
{
    QMutexLocker locker(&m_mutex);
    if (m_state != Ready || m_busy || !m_writer)
        return; // only an open, idle call is closed
    qCDebug(lcPublishStream) << "Disconnecting stream to server";
    m_state = SendingDone;
    m_busy = true;
    operationIssued();
    m_writer->WritesDone(static_cast<AsyncHandlerInterface *>(this));
}

void PublishStreamHandler::handleCallCompleteState(grpc::StatusCode code)
{
    m_idleTimer.stop();
    if (m_callOpen) {
        m_callOpen = false;
        m_retired.emplace_back(std::move(m_writer), std::move(m_context));
        if (code == grpc::StatusCode::OK)
            qCDebug(lcPublishStream) << "Sent message successfully";
        else if (code == grpc::StatusCode::CANCELLED)
            qCInfo(lcPublishStream) << "Sending cancelled";
        else
            qCWarning(lcPublishStream) << "Sending failed";
        // A call the server ended with an error may not have been taken: its
        // requests go again. One this side cancelled (at exit) is not repeated.
        if (code == grpc::StatusCode::OK || code == grpc::StatusCode::CANCELLED)
            m_unconfirmed.clear();
        else
            requeueUnconfirmed();
    }
    m_busy = true;
}

// Every operation issued so far has come back: ended calls can be released,
// and requests that came while the last call was closing get a new call.
void PublishStreamHandler::afterDrain()
{
    if (m_state != CallComplete || m_callOpen)
        return;
    releaseRetired();
    if (m_arrivedWhileClosing && !m_queue.isEmpty()) {
        m_arrivedWhileClosing = false;
        prepareContext();
        QMetaObject::invokeMethod(this, &PublishStreamHandler::sendNext, Qt::QueuedConnection);
    }
    m_arrivedWhileClosing = false;
}

// Requests of a call that did not end well may not have reached the server:
// they go to the front of the queue again and out with the next call (which
// the next request or the next connection opens; a call that failed is not
// opened again by itself, so a server that refuses every call is not hammered).
void PublishStreamHandler::requeueUnconfirmed()
{
    if (m_unconfirmed.isEmpty())
        return;
    m_queue = m_unconfirmed + m_queue;
    m_unconfirmed.clear();
    while (m_queue.size() > MaxQueueSize) {
        qCWarning(lcPublishStream)
            << "Maximum cache size for publish stream messages reached. Discarding oldest unsent message";
        m_queue.removeFirst();
    }
}

void PublishStreamHandler::releaseRetired()
{
    for (auto &call : m_retired) {
        call.first.reset();
        call.second.reset();
    }
    m_retired.clear();
}

void PublishStreamHandler::cancel()
{
    QMutexLocker locker(&m_mutex);
    qCDebug(lcPublishStream) << "Cancelling connection";
    m_state = CallComplete;
    if (m_writer && m_callOpen && !m_busy) {
        operationIssued();
        m_writer->WritesDone(static_cast<AsyncHandlerInterface *>(this));
        operationIssued();
        m_writer->Finish(&status, static_cast<AsyncHandlerInterface *>(this));
    }
    if (m_context)
        m_context->TryCancel();
    // The call's final status is still on its way and is written on the
    // completion-queue thread: it is not read here, the call ends as cancelled.
    handleCallCompleteState(grpc::StatusCode::CANCELLED);
}
