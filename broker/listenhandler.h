#pragma once
// Drives the server-streaming Listen call through which the server pushes its
// messages.

#include "asynchandler.h"

#include "fenk.grpc.pb.h"
#include "fenk.pb.h"

#include <QMetaType>

#include <memory>

Q_DECLARE_METATYPE(fenk::v1::Message)

class ListenHandler : public AsyncHandlerInterface
{
    Q_OBJECT
public:
    enum State { Created = 0, Started = 1, Reading = 2, Closing = 3 };

    explicit ListenHandler(QObject *parent = nullptr);
    ~ListenHandler() override;

    grpc::ClientContext *context() { return &m_context; }

    // Takes the prepared, not yet started reader and starts the call.
    void start(std::unique_ptr<grpc::ClientAsyncReader<fenk::v1::Message>> &&reader);

    bool onNext(bool ok) override;
    // Ends the call from the service's side; never emits finished().
    void cancel() override;

    fenk::v1::Message lastResponse() const { return m_message; }
    int state() const { return m_state; }

signals:
    void receivedMessage(fenk::v1::Message message);

private:
    bool step(bool ok);
    void abortCall();
    void handleCallComplete();
    void emitFinishedOnce();

    int m_state = Created;
    std::unique_ptr<grpc::ClientAsyncReader<fenk::v1::Message>> m_reader;
    grpc::ClientContext m_context;
    fenk::v1::Message m_message;
    bool m_finishRequested = false;
    bool m_finishedEmitted = false;
    bool m_completed = false;
};
