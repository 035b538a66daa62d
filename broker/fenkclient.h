#pragma once
// Client of the server's messaging service: finds the endpoint through the
// REST service discovery, holds the Listen stream, commits outcomes and
// forwards publications.

#include "fenktypes.h"

#include <QObject>
#include <QString>

namespace PlayerAPI {
class PlayerApiClientConfig;
}

class FenkClientPrivate;

class FenkClient : public QObject
{
    Q_OBJECT
public:
    explicit FenkClient(QObject *parent = nullptr);
    ~FenkClient() override;

    void setHostname(const QString &hostname);
    QString hostname() const;
    void setPort(const unsigned &port);
    unsigned port() const;
    void setUseSsl(bool useSsl);
    bool useSsl() const;

    // Takes ownership of the configuration; one set before is deleted.
    void setPlayerApiClientConfig(PlayerAPI::PlayerApiClientConfig *config);

    // Channel, stub, Listen call and publish stream for the current endpoint.
    void startConnection();

    // Sends the outcome of a message; failed commits are sent again later.
    void commitMessage(const FenkCommitMessage &message);
    // True while a final outcome of the message has not yet been accepted by
    // the server: it waits to be sent again or its Commit call is under way.
    bool hasUnsentOutcome(const QString &msgId) const;

    // Timer intervals in milliseconds, for tests only.
    void setEndpointRetryInterval(int ms);
    void setReconnectInterval(int ms);
    void setResendCommitsInterval(int ms);
    void setResendPublishesInterval(int ms);
    void setPingInterval(int ms);
    void setPublishStreamIdleInterval(int ms);
    // Time a Commit or Publish call may take before it counts as failed.
    void setCallDeadline(int ms);

public slots:
    void requestEndpointAndConnect();
    void publishMessage(const FenkPublishMessage &msg);
    void publishStreamMessage(const FenkPublishMessage &msg);

signals:
    void receivedMessage(FenkMessage msg);

private:
    friend class FenkClientPrivate;
    FenkClientPrivate *d;
};
