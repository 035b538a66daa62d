#include "listenhandler.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcListenHandler, "fenk.listenhandler")

namespace {
const int messageMetaTypeId = qRegisterMetaType<fenk::v1::Message>("fenk::v1::Message");
}

ListenHandler::ListenHandler(QObject *parent)
    : AsyncHandlerInterface(parent)
{
    Q_UNUSED(messageMetaTypeId);
}

ListenHandler::~ListenHandler()
{
    // The reader lives in the call's arena, which the context frees.
    m_reader.reset();
}

void ListenHandler::start(std::unique_ptr<grpc::ClientAsyncReader<fenk::v1::Message>> &&reader)
{
    m_reader = std::move(reader);
    m_state = Started;
    operationIssued();
    m_reader->StartCall(static_cast<AsyncHandlerInterface *>(this));
}

bool ListenHandler::onNext(bool ok)
{
    operationDelivered();
    return runGuarded(lcListenHandler(), "waiting for fenk messages", [this, ok]() { return step(ok); },
                      [this]() { abortCall(); });
}

bool ListenHandler::step(bool ok)
{
    if (m_state == Closing) {
        // After a cancel two operations may be outstanding (a read and the
        // finish); the final status is there once the last has come back.
        if (outstandingOperations() > 0)
            return true;
        qCDebug(lcListenHandler) << "Connection closed.";
        handleCallComplete();
        return false;
    }
    if (ok) {
        switch (m_state) {
        case Started:
            qCInfo(lcListenHandler) << "Connection established...";
            m_state = Reading;
            operationIssued();
            m_reader->Read(&m_message, static_cast<AsyncHandlerInterface *>(this));
            return true;
        case Reading:
            qCDebug(lcListenHandler) << "Received message.";
            emit receivedMessage(m_message);
            if (m_state != Reading)
                return true; // cancelled while the message was handed over
            operationIssued();
            m_reader->Read(&m_message, static_cast<AsyncHandlerInterface *>(this));
            return true;
        default:
            qCWarning(lcListenHandler) << "Handler in unexpected state. Cancelling request.";
            abortCall();
            return true;
        }
    }
    if (m_state == Started || m_state == Reading) {
        qCInfo(lcListenHandler) << "Connection shutting down...";
        m_state = Closing;
        m_finishRequested = true;
        operationIssued();
        m_reader->Finish(&status, static_cast<AsyncHandlerInterface *>(this));
        // A read can also fail on a message that does not parse while the
        // server keeps the stream open; the call must not live on unread.
        m_context.TryCancel();
        emitFinishedOnce();
        return true;
    }
    qCWarning(lcListenHandler) << "Handler in unexpected state. Cancelling request.";
    abortCall();
    return true;
}

void ListenHandler::cancel()
{
    if (m_state == Created || m_completed)
        return; // no call to end
    m_state = Closing;
    if (!m_finishRequested && m_reader) {
        m_finishRequested = true;
        operationIssued();
        m_reader->Finish(&status, static_cast<AsyncHandlerInterface *>(this));
    }
    m_context.TryCancel();
}

// Ends the call after a fault inside the handler. Unlike the shut-down cancel,
// the owner is told, so that it connects again.
void ListenHandler::abortCall()
{
    cancel();
    emitFinishedOnce();
}

void ListenHandler::emitFinishedOnce()
{
    if (m_finishedEmitted)
        return;
    m_finishedEmitted = true;
    emit finished();
}

void ListenHandler::handleCallComplete()
{
    if (m_completed)
        return;
    m_completed = true;
    if (status.error_code() == grpc::StatusCode::OK)
        qCInfo(lcListenHandler) << "Server requested shutdown of stream";
    else if (status.error_code() == grpc::StatusCode::CANCELLED)
        qCInfo(lcListenHandler) << "Stream cancelled";
    deleteLater();
}
