#pragma once
// State, gRPC service and HTTP front of the fenk-test-server. See main.cpp for
// the command line and README.md for the control protocol and the records.

#include "fenk.grpc.pb.h"
#include "fenk.pb.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

typedef struct evp_pkey_st EVP_PKEY;

struct Failure
{
    grpc::StatusCode code = grpc::StatusCode::UNAVAILABLE;
    std::string message;
    int httpCode = 0;
};

struct ListenSession
{
    std::deque<fenk::v1::Message> queue;
    bool breakRequested = false;
    grpc::StatusCode breakCode = grpc::StatusCode::UNAVAILABLE;
};

struct StreamSession
{
    bool breakRequested = false;
    grpc::StatusCode breakCode = grpc::StatusCode::UNAVAILABLE;
};

class ServerState
{
public:
    ServerState();
    ~ServerState();

    // Writes one JSON record line to stdout and to the record file.
    void record(QJsonObject object);
    bool openRecordFile(const QString &path);

    bool loadPublicKey(const QString &path, QString *error);
    bool verifySignature(const QByteArray &data, const QByteArray &signature) const;

    QByteArray issueToken(const QString &boxId);
    bool tokenValid(const QByteArray &token) const;
    // Checks the "authorization" metadata of a call; fills authCount.
    bool authorize(const grpc::ServerContext *context, int &authCount) const;

    // Takes the next injected failure of a method, if any.
    bool takeFailure(const std::string &method, Failure &failure);
    // Blocks while calls of the method are held; false when the call was cancelled.
    bool waitWhileHeld(const std::string &method, grpc::ServerContext *context);

    // Runs one control command; returns the ack record.
    QJsonObject runCommand(const QString &line);

    std::mutex mutex;
    std::condition_variable cv;
    bool shuttingDown = false;
    bool authCheck = true;
    int tokenLifetime = 3600;
    int clockSkew = 300;
    QString boxId;
    QByteArray secret;
    int tokenSerial = 0;
    std::map<std::string, std::deque<Failure>> failures;
    std::set<std::string> held;
    std::set<ListenSession *> listeners;
    std::set<StreamSession *> streams;
    std::deque<fenk::v1::Message> pendingPushes;
    QString discoveryEndpoint;   // empty: the default
    bool discoveryEndpointSet = false;
    quint16 grpcPort = 0;
    std::function<void()> quitRequested;

private:
    std::mutex m_recordMutex;
    FILE *m_recordFile = nullptr;
    EVP_PKEY *m_publicKey = nullptr;
};

class FenkServiceImpl final : public fenk::v1::Fenk::Service
{
public:
    explicit FenkServiceImpl(ServerState *state) : m_state(state) {}

    grpc::Status Ping(grpc::ServerContext *context, const fenk::v1::PingRequest *request,
                      fenk::v1::PingResponse *response) override;
    grpc::Status Listen(grpc::ServerContext *context, const fenk::v1::ListenRequest *request,
                        grpc::ServerWriter<fenk::v1::Message> *writer) override;
    grpc::Status Commit(grpc::ServerContext *context, const fenk::v1::CommitRequest *request,
                        fenk::v1::CommitResponse *response) override;
    grpc::Status Publish(grpc::ServerContext *context, const fenk::v1::PublishRequest *request,
                         fenk::v1::PublishResponse *response) override;
    grpc::Status PublishStream(grpc::ServerContext *context,
                               grpc::ServerReader<fenk::v1::PublishRequest> *reader,
                               fenk::v1::PublishResponse *response) override;

private:
    grpc::Status precheck(const char *method, grpc::ServerContext *context, QJsonObject &record);
    // precheck, then waits while calls of the method are held.
    grpc::Status precheckHeld(const char *method, grpc::ServerContext *context, QJsonObject &record);
    // precheck of a streaming call under its open event; a refused call's
    // record is written here, an accepted call writes it once registered.
    grpc::Status precheckStream(const char *method, const char *openEvent, grpc::ServerContext *context,
                                QJsonObject &open);
    ServerState *m_state;
};

// The Player API operations and the control endpoint, over plain HTTP/1.1.
class HttpFront : public QObject
{
    Q_OBJECT
public:
    explicit HttpFront(ServerState *state, QObject *parent = nullptr);
    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void handle(QTcpSocket *socket, const QByteArray &method, const QByteArray &path,
                const QHash<QByteArray, QByteArray> &headers, const QByteArray &body);
    void reply(QTcpSocket *socket, int code, const QByteArray &body,
               const QByteArray &contentType = "application/json");
    void replyProblem(QTcpSocket *socket, int code, const QString &title, const QString &detail);

    ServerState *m_state;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

QJsonObject messageFromJson(const QJsonObject &object, fenk::v1::Message &message, QString *error);
