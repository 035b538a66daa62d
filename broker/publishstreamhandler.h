#pragma once
// Carries stream-publish requests to the server over the client-streaming
// PublishStream call: a bounded queue, one call opened on demand, requests
// written one at a time, the call closed after a quiet period.

#include "asynchandler.h"

#include "fenk.grpc.pb.h"
#include "fenk.pb.h"

#include <QList>
#include <QRecursiveMutex>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

class PublishStreamHandler : public AsyncHandlerInterface
{
    Q_OBJECT
public:
    enum State { NewCall = 0, Ready = 1, Sending = 2, SendingDone = 3, CallComplete = 4 };

    static constexpr int MaxQueueSize = 100;

    explicit PublishStreamHandler(QObject *parent = nullptr);
    ~PublishStreamHandler() override;

    // Stub and queue for the next call; an open call keeps its own writer.
    void init(std::shared_ptr<fenk::v1::Fenk::Stub> stub, grpc::CompletionQueue *completionQueue);
    // Prepares the next call with this token when no call is open.
    void refreshContext(const QString &token);
    void addMessage(const fenk::v1::PublishRequest &request);

    bool onNext(bool ok) override;
    void cancel() override;

    void quitStream();

    int state() const { return m_state; }
    int queuedCount() const { return m_queue.size(); }
    int unconfirmedCount() const { return m_unconfirmed.size(); }
    void setIdleInterval(int ms) { m_idleTimer.setInterval(ms); }

public slots:
    void sendNext();

signals:
    void messageReady();

private:
    bool guardedStep(bool ok);
    bool step(bool ok);
    void newCallStep();
    void readyStep();
    // Ends the open call; code is its final status.
    void handleCallCompleteState(grpc::StatusCode code);
    void afterDrain();
    void requeueUnconfirmed();
    void releaseRetired();
    void prepareContext();
    bool isClosing() const;

    int m_state = CallComplete;
    QList<fenk::v1::PublishRequest> m_queue;
    std::shared_ptr<fenk::v1::Fenk::Stub> m_stub;
    grpc::CompletionQueue *m_completionQueue = nullptr;
    std::unique_ptr<grpc::ClientAsyncWriter<fenk::v1::PublishRequest>> m_writer;
    fenk::v1::PublishResponse m_response;
    bool m_busy = false;
    std::unique_ptr<grpc::ClientContext> m_context;
    QTimer m_idleTimer;
    QRecursiveMutex m_mutex;

    // Given-up writers and contexts of ended calls, kept until every operation
    // issued on them has come back.
    std::vector<std::pair<std::unique_ptr<grpc::ClientAsyncWriter<fenk::v1::PublishRequest>>,
                          std::unique_ptr<grpc::ClientContext>>> m_retired;
    QString m_token;
    // Requests written on the open call. The server confirms a stream only as
    // a whole, when the call ends well; until then they may be lost with it.
    QList<fenk::v1::PublishRequest> m_unconfirmed;
    bool m_callOpen = false;
    bool m_arrivedWhileClosing = false;
};
