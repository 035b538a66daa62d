#pragma once
// Runs one authenticateByClientVerification request on the bearer thread.
//
// The wrapper is created in the asking thread, moved to the bearer thread and
// started there; it makes its own network access manager and operation
// object, and when the reply is done it records the token in its outcome,
// which the asking thread waits on, and ends the thread. The wrapper and all
// it made are deleted in the bearer thread when that thread finishes, so an
// asker that stopped waiting never touches them again.

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "PlClientVerificationRequest.h"

Q_DECLARE_LOGGING_CATEGORY(lcPlayerApiAuth)

class QNetworkAccessManager;

namespace PlayerAPI {

class PlAuthenticationApi;
class PlAuthenticationApiAuthenticateByClientVerificationReply;
class PlayerApiClientConfig;

class PlayerApiAuthenticationWrapper : public QObject
{
    Q_OBJECT

public:
    // What the asking thread waits for; shared, so it outlives either side.
    struct Outcome
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        QString token;
    };

    // Takes the server URL and the TLS switch from the configuration now; the
    // bearer thread never reads the configuration.
    explicit PlayerApiAuthenticationWrapper(PlayerApiClientConfig *config);
    ~PlayerApiAuthenticationWrapper() override;

    void setRequest(const PlClientVerificationRequest &request);
    void setOriginalThread(QThread *thread);

    std::shared_ptr<Outcome> outcome() const { return m_outcome; }
    QString token() const;
    PlAuthenticationApiAuthenticateByClientVerificationReply *reply() const;

public Q_SLOTS:
    void start();

Q_SIGNALS:
    void finished();

private:
    void processResponse();
    void complete();

    PlClientVerificationRequest request;
    QUrl serverUrl;
    bool ignoreSslErrors = false;
    QPointer<PlAuthenticationApiAuthenticateByClientVerificationReply> m_reply;
    QThread *originalThread = nullptr;
    QString m_token;
    QNetworkAccessManager *manager = nullptr;
    PlAuthenticationApi *api = nullptr;
    std::shared_ptr<Outcome> m_outcome;
};

} // namespace PlayerAPI
