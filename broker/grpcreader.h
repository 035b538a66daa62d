#pragma once
// Owner of the one completion queue shared by all gRPC calls of the messaging
// client, and the loop that waits on it on the thread "GrpcThread".

#include <QObject>

#include <grpcpp/grpcpp.h>

class GrpcReader : public QObject
{
    Q_OBJECT
public:
    explicit GrpcReader(QObject *parent = nullptr);
    ~GrpcReader() override;

    grpc::CompletionQueue *cq() { return &completionQueue; }

    // No new operations are accepted; the loop ends once every outstanding
    // event has been delivered.
    void shutdown();

    static QString grpcStatusToMsg(grpc::StatusCode code, bool &critical);

public slots:
    // Waits for finished operations and posts each to its handler's onNext(ok)
    // on the handler's thread. Returns only after shutdown().
    void readFromCompletionQueue();

signals:
    void terminated();

private:
    grpc::CompletionQueue completionQueue;
};
