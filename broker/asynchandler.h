#pragma once
// Base of every gRPC call handler and the handler of a unary call.
//
// A handler is the tag of every operation of its call on the shared completion
// queue. The completion-queue reader posts each finished operation back to the
// handler's onNext(ok) on the main thread. A handler counts its outstanding
// operations and frees itself only once all of them have been delivered.

#include <QLoggingCategory>
#include <QObject>

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/async_unary_call.h>

#include <exception>
#include <memory>

class AsyncHandlerInterface : public QObject
{
    Q_OBJECT
public:
    explicit AsyncHandlerInterface(QObject *parent = nullptr);
    ~AsyncHandlerInterface() override;

    // One step of the call: called once for each finished operation, on the
    // handler's thread. Returns true while further operations are expected.
    virtual bool onNext(bool ok) = 0;
    // Asks for the call to be cancelled.
    virtual void cancel() = 0;

    // Operations issued on the completion queue and not yet delivered.
    int outstandingOperations() const { return m_outstanding; }

    grpc::Status status;

signals:
    void finished();

protected:
    // Runs one step of the call. An exception thrown inside it is logged as
    // critical ("Exception occurred while <activity>: <what>") and ends the call
    // through endCall; the step then counts as expecting further operations.
    template<typename Step, typename EndCall>
    static bool runGuarded(const QLoggingCategory &category, const char *activity, Step step, EndCall endCall)
    {
        try {
            return step();
        } catch (const std::exception &e) {
            qCCritical(category, "Exception occurred while %s: %s", activity, e.what());
        } catch (...) {
            qCCritical(category, "Unkown exception occurred while %s", activity);
        }
        endCall();
        return true;
    }

    // Book-keeping of operations issued with this handler as tag.
    void operationIssued() { ++m_outstanding; }
    void operationDelivered()
    {
        if (m_outstanding > 0)
            --m_outstanding;
    }

private:
    int m_outstanding = 0;
};

// Handler of one unary call with response type T.
template<typename T>
class AsyncHandler : public AsyncHandlerInterface
{
public:
    explicit AsyncHandler(QObject *parent = nullptr)
        : AsyncHandlerInterface(parent)
    {
    }

    // Takes the started call's reader and asks for its finish with this
    // handler as tag.
    void start(std::unique_ptr<grpc::ClientAsyncResponseReader<T>> callReader)
    {
        reader = std::move(callReader);
        operationIssued();
        reader->Finish(&response, &status, static_cast<AsyncHandlerInterface *>(this));
    }

    ~AsyncHandler() override
    {
        // The reader lives in the call's arena, which the context frees.
        reader.reset();
    }

    bool onNext(bool ok) override
    {
        operationDelivered();
        success = ok && status.ok();
        if (!m_done) {
            m_done = true;
            emit finished();
        }
        if (outstandingOperations() == 0)
            deleteLater();
        return false;
    }

    void cancel() override { context.TryCancel(); }

    std::unique_ptr<grpc::ClientAsyncResponseReader<T>> reader;
    grpc::ClientContext context;
    T response;
    bool success = false;

private:
    bool m_done = false;
};
