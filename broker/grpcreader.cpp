/*
 * Drains the one gRPC completion queue shared by the messaging client. Each event's tag is taken
 * as an AsyncHandlerInterface, a non-OK status on it is logged at the level grpcStatusToMsg picks,
 * and the handler's onNext(ok) is posted to the thread the handler lives on. AsyncNext waits
 * without a deadline, so the loop ends only after shutdown() has been called and every outstanding
 * event has come out, and then terminated() is emitted.
 */
#include "grpcreader.h"

#include "asynchandler.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

Q_LOGGING_CATEGORY(lcGrpcReader, "fenk.grpcreader")

GrpcReader::GrpcReader(QObject *parent)
    : QObject(parent)
{
}

GrpcReader::~GrpcReader() = default;

void GrpcReader::shutdown()
{
    completionQueue.Shutdown();
}

QString GrpcReader::grpcStatusToMsg(grpc::StatusCode code, bool &critical)
{
    // Every code counts as critical except CANCELLED, which is logged as info only.
    critical = true;
    switch (code) {
    case grpc::StatusCode::CANCELLED:
        critical = false;
        return QStringLiteral("Operation cancelled");
    case grpc::StatusCode::INVALID_ARGUMENT:
        return QStringLiteral("Client specified an invalid argument");
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        return QStringLiteral("Deadline exceeded");
    case grpc::StatusCode::NOT_FOUND:
        return QStringLiteral("Not found");
    case grpc::StatusCode::ALREADY_EXISTS:
        return QStringLiteral("Already exists");
    case grpc::StatusCode::PERMISSION_DENIED:
        return QStringLiteral("Permission denied");
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
        return QStringLiteral("Resource exhaused");
    case grpc::StatusCode::FAILED_PRECONDITION:
        return QStringLiteral("Failed precondition");
    case grpc::StatusCode::ABORTED:
        return QStringLiteral("Aborted");
    case grpc::StatusCode::OUT_OF_RANGE:
        return QStringLiteral("Out of range");
    case grpc::StatusCode::UNIMPLEMENTED:
        return QStringLiteral("Unimplemented");
    case grpc::StatusCode::INTERNAL:
        return QStringLiteral("Internal server error");
    case grpc::StatusCode::UNAVAILABLE:
        return QStringLiteral("Service unavailable");
    case grpc::StatusCode::DATA_LOSS:
        return QStringLiteral("Data loss");
    case grpc::StatusCode::UNAUTHENTICATED:
        return QStringLiteral("Unauthenticated");
    default:
        // Codes without a case keep their number in the text, e.g. code 42 gives "Unexpected error
        // 42".
        return QStringLiteral("Unexpected error ") + QString::number(static_cast<int>(code));
    }
}

void GrpcReader::readFromCompletionQueue()
{
    void *tag = nullptr;
    bool ok = false;
    for (;;) {
        // With an infinite deadline there is no timeout, so any result other than GOT_EVENT is the
        // end of a shut-down, drained queue.
        const auto result = completionQueue.AsyncNext(&tag, &ok, gpr_inf_future(GPR_CLOCK_REALTIME));
        if (result != grpc::CompletionQueue::GOT_EVENT)
            break;
        if (!tag) {
            qCCritical(lcGrpcReader) << "Invalid tag delivered by notification queue";
            continue;
        }
        auto *handler = static_cast<AsyncHandlerInterface *>(tag);
        // The status is copied here, on the reading thread, before onNext is posted to the
        // handler.
        const grpc::Status status = handler->status;
        if (status.error_code() != grpc::StatusCode::OK) {
            bool critical = true;
            const QString text = grpcStatusToMsg(status.error_code(), critical);
            const QString message = QString::fromStdString(status.error_message());
            if (critical)
                qCCritical(lcGrpcReader, "%s - %s", qUtf8Printable(text), qUtf8Printable(message));
            else
                qCInfo(lcGrpcReader, "%s - %s", qUtf8Printable(text), qUtf8Printable(message));
        }
        // ok is copied into a local so that the posted lambda holds this event's value and not the
        // variable that the next AsyncNext overwrites.
        const bool eventOk = ok;
        // AutoConnection queues the call to the handler's thread whenever that differs from this
        // one; the bool that onNext returns is dropped.
        QMetaObject::invokeMethod(handler, [handler, eventOk]() { handler->onNext(eventOk); },
                                  Qt::AutoConnection);
    }
    qCInfo(lcGrpcReader) << "Completion queue terminated";
    emit terminated();
}
