#pragma once
// The box's configuration of the Player API client and keeper of the bearer
// token that authorises the box towards the server.
//
// Asked for the token while none is cached, it signs a client-verification
// request with the box key (ClientVerificationProvider), runs the server's
// authenticateByClientVerification on a short-lived thread "Bearer_HH:mm:ss"
// and waits for the answer at most 61 s. At most one such fetch runs at a
// time; callers that ask meanwhile wait for its result. The token is cached
// and dropped 10 s before the JWT's "exp"; one whose drop time has passed is
// dropped at once. The token is never written to a log.
//
// Every member may be called from any thread; scheme, authority and the TLS
// switch are set once at start-up before the first request.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "PlTokenAccessLevel.h"

class ClientVerificationProvider;

Q_DECLARE_LOGGING_CATEGORY(lcPlayerApiClientConfig)
Q_DECLARE_LOGGING_CATEGORY(lcPlayerApiClientConfigData)

namespace PlayerAPI {

class PlayerApiClientConfig : public QObject
{
    Q_OBJECT

public:
    static constexpr int TransferTimeoutMs = 60000;
    static constexpr int BearerWaitMs = 61000;
    static constexpr qint64 ExpiryMarginSecs = 10;
    // The latest drop time of a token (100 years); an "exp" further ahead counts as this far.
    static constexpr qint64 MaxDropSecs = qint64(100) * 365 * 24 * 60 * 60;

    // provider: the key holder to sign with; null means ClientVerificationProvider::Instance().
    explicit PlayerApiClientConfig(QObject *parent = nullptr, ClientVerificationProvider *provider = nullptr);
    ~PlayerApiClientConfig() override;

    void setScheme(const QString &scheme);
    void setAuthority(const QString &authority);
    QUrl serverUrl() const;

    void setIgnoreSslErrors(bool ignore);
    bool ignoreSslErrors() const;

    QNetworkAccessManager *manager() const;

    void setBoxId(const QString &boxId);
    QString getBoxId() const;

    void setRequireConfirmedKey(bool require);
    bool requireConfirmedKey() const;

    // The cached token, or a newly fetched one; empty when none could be had.
    // May block the calling thread for up to 61 s.
    QByteArray getBearerAuthentication();
    // Fetches a new token (no caching); empty on any failure.
    QByteArray requestBearer(const PlTokenAccessLevel &level, bool requireConfirmed);
    // Reads the cached token's expiry and arms the timer that drops it 10 s
    // before; a token without a usable "exp" is kept until invalidated.
    void parseBearer();
    void invalidateBearer();

    // How long a caller waits for the server's answer (61000 ms); tests shorten it.
    void setBearerWaitTimeout(int ms);
    // The drop time of the cached token; forever when it has no usable "exp".
    QDeadlineTimer bearerDropDeadline() const;

Q_SIGNALS:
    void newBearerAvailable(const QByteArray &bearer);

private:
    void storeBearer(const QByteArray &token);
    // Sets the drop time of the cached token; the caller holds the write lock.
    void updateBearerDrop();
    void armExpiryTimer();
    void onExpiryTimer();
    QByteArray cachedBearer() const;

    mutable QReadWriteLock lock { QReadWriteLock::Recursive };
    ClientVerificationProvider *provider = nullptr;
    QString boxId;
    QByteArray bearer;
    QDeadlineTimer bearerDrop { QDeadlineTimer::Forever };
    QUrl m_serverUrl;
    std::atomic<bool> m_ignoreSslErrors { false };
    bool m_requireConfirmedKey = true;
    QNetworkAccessManager *m_manager = nullptr;
    QTimer *expiryTimer = nullptr;
    std::atomic<int> bearerWaitMs { BearerWaitMs };

    // One fetch at a time; the others wait for its result.
    std::mutex fetchMutex;
    std::condition_variable fetchDone;
    bool fetchInFlight = false;
    quint64 fetchGeneration = 0;
    QByteArray lastFetchResult;
};

// The parts of a JWT the client reads: the expiry ("exp", seconds since the
// epoch) when the header says "typ" "JWT"; false when there is none.
bool plJwtExpiry(const QByteArray &token, qint64 *expirySecs);

} // namespace PlayerAPI
