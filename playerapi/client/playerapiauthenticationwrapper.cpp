/*
 * Carries out one client-verification request on the bearer thread and hands the token to the
 * asking thread through the shared outcome. start() builds the network objects as children of the
 * wrapper. When the reply completes, complete() records the token, wakes the waiter and quits the
 * thread.
 */
#include "playerapiauthenticationwrapper.h"

#include "playerapiclientconfig.h"

#include "PlAuthenticationApi.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>

Q_LOGGING_CATEGORY(lcPlayerApiAuth, "playerApiAuth")

namespace PlayerAPI {

namespace {

// True when any character is in the Unicode control category, such as a newline or a tab that is
// left inside the token after trimming.
bool hasControlCharacters(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace

// The wrapper gets no parent, since Qt moves only parentless objects to another thread. The shared
// outcome is made here, so the asker can take it before the thread starts.
PlayerApiAuthenticationWrapper::PlayerApiAuthenticationWrapper(PlayerApiClientConfig *config)
    : QObject(nullptr)
    , serverUrl(config->serverUrl())
    , ignoreSslErrors(config->ignoreSslErrors())
    , m_outcome(std::make_shared<Outcome>())
{
}

PlayerApiAuthenticationWrapper::~PlayerApiAuthenticationWrapper() = default;

void PlayerApiAuthenticationWrapper::setRequest(const PlClientVerificationRequest &request)
{
    this->request = request;
}

void PlayerApiAuthenticationWrapper::setOriginalThread(QThread *thread)
{
    originalThread = thread;
}

QString PlayerApiAuthenticationWrapper::token() const
{
    std::lock_guard<std::mutex> locker(m_outcome->mutex);
    return m_outcome->token;
}

PlAuthenticationApiAuthenticateByClientVerificationReply *PlayerApiAuthenticationWrapper::reply() const
{
    return m_reply.data();
}

void PlayerApiAuthenticationWrapper::start()
{
    qCDebug(lcPlayerApiAuth, "Requesting bearer token on thread %s",
            qPrintable(QThread::currentThread()->objectName()));

    // Made in start(), which runs on the bearer thread, so the manager and its replies belong to
    // that thread.
    manager = new QNetworkAccessManager(this);
    manager->setTransferTimeout(PlayerApiClientConfig::TransferTimeoutMs);
    if (ignoreSslErrors) {
        connect(manager, &QNetworkAccessManager::sslErrors, this,
                [](QNetworkReply *reply, const QList<QSslError> &errors) { reply->ignoreSslErrors(errors); });
    }

    api = new PlAuthenticationApi(this, 0);
    api->setNewServerForAllOperations(serverUrl, QString(), {});
    api->setNetworkAccessManager(manager);

    // Both connections fire on completion in the order they were made: the finished() signal
    // first, then complete().
    m_reply = api->authenticateByClientVerification(request);
    connect(m_reply, &PlHttpRequestWorker::on_execution_finished, this, &PlayerApiAuthenticationWrapper::finished);
    connect(m_reply, &PlHttpRequestWorker::on_execution_finished, this, &PlayerApiAuthenticationWrapper::complete);
}

// An invalid reply and a token with control characters both record an empty token.
void PlayerApiAuthenticationWrapper::processResponse()
{
    QString token;
    if (!m_reply->isValid()) {
        qCCritical(lcPlayerApiAuth, "Failed to retrieve bearer token: %s", qPrintable(m_reply->error_str));
    } else {
        token = m_reply->result().trimmed();
        if (hasControlCharacters(token)) {
            qCCritical(lcPlayerApiAuth, "Failed to retrieve bearer token: %s",
                       "the answer holds control characters");
            token.clear();
        }
    }
    std::lock_guard<std::mutex> locker(m_outcome->mutex);
    m_outcome->token = token;
}

// finished is set under the mutex before notify_all(), so a waiter that checks the predicate
// cannot miss the wake-up. Quitting the current thread ends the bearer thread's event loop.
void PlayerApiAuthenticationWrapper::complete()
{
    processResponse();
    {
        std::lock_guard<std::mutex> locker(m_outcome->mutex);
        m_outcome->finished = true;
    }
    m_outcome->done.notify_all();
    // The operation object, its reply and the manager are children of the
    // wrapper and go with it when the thread has finished.
    QThread::currentThread()->quit();
}

} // namespace PlayerAPI
