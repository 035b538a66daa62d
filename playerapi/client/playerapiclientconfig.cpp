/*
 * Holds the Player API server address, the shared network access manager and a cached bearer token
 * for the box. getBearerAuthentication() returns the cached token while its drop time lies ahead;
 * otherwise it lets one thread at a time fetch a new one. requestBearer() signs a timestamp with
 * the box key and runs the request on a fresh bearer thread, waiting only a bounded time. The
 * token's JWT "exp", less a margin, sets the drop time, and a single-shot timer on the
 * configuration's thread clears the token when that time comes. One read-write lock guards the box
 * id, the token and its drop time; a separate mutex serializes fetches.
 */
#include "playerapiclientconfig.h"
#include "playerapiclientconfig_testing.h"

#include "clientverificationprovider.h"
#include "playerapiauthenticationwrapper.h"

#include "PlClientVerificationRequest.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSslError>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>

Q_LOGGING_CATEGORY(lcPlayerApiClientConfig, "playerApiClientConfig")
Q_LOGGING_CATEGORY(lcPlayerApiClientConfigData, "playerApiClientConfig.data", QtInfoMsg)

namespace PlayerAPI {

namespace {

// Path only; the scheme and the authority come from setScheme() and setAuthority().
const char kBasePath[] = "/xw2/webservices/playerapi";

// Longest single run of the expiry timer; a later drop time re-arms it.
constexpr qint64 kMaxTimerMs = qint64(24) * 60 * 60 * 1000;

// Decodes base64url and then JSON. Input that cannot be decoded, or that is no object, gives an
// empty object, which the callers reject.
QJsonObject decodeJwtPart(const QByteArray &part)
{
    const QByteArray json = QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding);
    return QJsonDocument::fromJson(json).object();
}

// The hook of the test seam: a test sets it while an asker on another thread may be
// about to run it.
struct AfterWaitTimedOutHook
{
    std::mutex mutex;
    std::function<void()> hook;
};

AfterWaitTimedOutHook &afterWaitTimedOut()
{
    static AfterWaitTimedOutHook h;
    return h;
}

// The hook is copied under its mutex and run after the mutex is released, so a hook may itself set
// a new hook without blocking on that mutex.
void runAfterWaitTimedOut()
{
    std::function<void()> hook;
    {
        AfterWaitTimedOutHook &h = afterWaitTimedOut();
        std::lock_guard<std::mutex> locker(h.mutex);
        hook = h.hook;
    }
    if (hook)
        hook();
}

} // namespace

// Reads the "exp" claim of a token in the three-part form header.payload.signature without
// checking the signature. The header must decode and name "JWT" as its "typ". "exp" may be a
// number, which is truncated toward zero (1700000000.9 gives 1700000000), or a string of decimal
// digits only, so "-5" and "1e9" are refused. *expirySecs is written only on success.
bool plJwtExpiry(const QByteArray &token, qint64 *expirySecs)
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() < 3)
        return false;
    const QJsonObject header = decodeJwtPart(parts.at(0));
    if (header.isEmpty() || header.value(QLatin1String("typ")) != QJsonValue(QStringLiteral("JWT")))
        return false;
    const QJsonObject payload = decodeJwtPart(parts.at(1));
    if (payload.isEmpty() || !payload.contains(QLatin1String("exp")))
        return false;
    const QJsonValue exp = payload.value(QLatin1String("exp"));
    bool ok = false;
    qint64 value = 0;
    if (exp.isDouble()) {
        // Whole seconds within the 64-bit range; a number beyond it is no usable expiry.
        const double seconds = exp.toDouble();
        // The bound stays just below the largest qint64 (about 9.22e18), so the conversion cannot
        // overflow.
        ok = std::isfinite(seconds) && seconds >= -9.2e18 && seconds <= 9.2e18;
        if (ok)
            value = qint64(seconds);
    } else if (exp.isString()) {
        const QString text = exp.toString();
        // A digit string too long for qint64 fails in toLongLong() and is refused.
        ok = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); });
        if (ok)
            value = text.toLongLong(&ok);
    }
    if (!ok)
        return false;
    *expirySecs = value;
    return true;
}

// Without a given provider the process-wide one is used. A failed init is only logged;
// requestBearer() later refuses while no usable key is held.
PlayerApiClientConfig::PlayerApiClientConfig(QObject *parent, ClientVerificationProvider *keyProvider)
    : QObject(parent)
    , provider(keyProvider ? keyProvider : ClientVerificationProvider::Instance())
{
    if (!provider || !provider->init())
        qCCritical(lcPlayerApiClientConfig, "Could not initialize ClientVerificationProvider");

    m_serverUrl = QUrl(QString::fromLatin1(kBasePath), QUrl::TolerantMode);

    m_manager = new QNetworkAccessManager(this);
    m_manager->setTransferTimeout(TransferTimeoutMs);
    // The flag is read at each error, so setIgnoreSslErrors() also applies to later errors of
    // replies already started.
    connect(m_manager, &QNetworkAccessManager::sslErrors, this,
            [this](QNetworkReply *reply, const QList<QSslError> &errors) {
                if (m_ignoreSslErrors.load())
                    reply->ignoreSslErrors(errors);
            });

    expiryTimer = new QTimer(this);
    expiryTimer->setSingleShot(true);
    connect(expiryTimer, &QTimer::timeout, this, &PlayerApiClientConfig::onExpiryTimer);
}

PlayerApiClientConfig::~PlayerApiClientConfig() = default;

void PlayerApiClientConfig::setScheme(const QString &scheme)
{
    m_serverUrl.setScheme(scheme);
}

void PlayerApiClientConfig::setAuthority(const QString &authority)
{
    m_serverUrl.setAuthority(authority, QUrl::TolerantMode);
}

QUrl PlayerApiClientConfig::serverUrl() const
{
    return m_serverUrl;
}

// Warns only when the switch turns on. A bearer thread takes the value once, when its wrapper is
// built.
void PlayerApiClientConfig::setIgnoreSslErrors(bool ignore)
{
    if (ignore && !m_ignoreSslErrors.load())
        qCWarning(lcPlayerApiClientConfig, "TLS certificate errors of the Player API are ignored (IGNORE_SSL_ERRORS)");
    m_ignoreSslErrors = ignore;
}

bool PlayerApiClientConfig::ignoreSslErrors() const
{
    return m_ignoreSslErrors.load();
}

QNetworkAccessManager *PlayerApiClientConfig::manager() const
{
    return m_manager;
}

void PlayerApiClientConfig::setBoxId(const QString &id)
{
    QWriteLocker locker(&lock);
    boxId = id;
}

QString PlayerApiClientConfig::getBoxId() const
{
    QReadLocker locker(&lock);
    return boxId;
}

// A token fetched under the other key rule is dropped along with its drop time. The timer is armed
// after the write lock is released, since the armed code takes the lock itself and may run at once
// on this thread.
void PlayerApiClientConfig::setRequireConfirmedKey(bool require)
{
    bool changed = false;
    {
        QWriteLocker locker(&lock);
        changed = m_requireConfirmedKey != require;
        if (changed) {
            m_requireConfirmedKey = require;
            bearer.clear();
            bearerDrop = QDeadlineTimer(QDeadlineTimer::Forever);
        }
    }
    if (changed)
        armExpiryTimer();
}

bool PlayerApiClientConfig::requireConfirmedKey() const
{
    QReadLocker locker(&lock);
    return m_requireConfirmedKey;
}

// Takes effect for the next wait. Threads that wait for another thread's fetch allow one more
// second.
void PlayerApiClientConfig::setBearerWaitTimeout(int ms)
{
    bearerWaitMs = ms;
}

QDeadlineTimer PlayerApiClientConfig::bearerDropDeadline() const
{
    QReadLocker locker(&lock);
    return bearerDrop;
}

// A forever drop time means the token gave no usable expiry; such a token is returned until
// something clears it.
QByteArray PlayerApiClientConfig::cachedBearer() const
{
    QReadLocker locker(&lock);
    if (bearer.isEmpty() || (!bearerDrop.isForever() && bearerDrop.hasExpired()))
        return QByteArray();
    return bearer;
}

// Example: three threads find no cached token. The first sets fetchInFlight and fetches without
// holding the fetch lock. The other two wait for fetchGeneration to move on and then return the
// same result, even when it is empty. A waiter gets an empty result once its wait, one second
// longer than the fetcher's own, runs out.
QByteArray PlayerApiClientConfig::getBearerAuthentication()
{
    QByteArray cached = cachedBearer();
    if (!cached.isEmpty())
        return cached;

    std::unique_lock<std::mutex> fetchLock(fetchMutex);
    if (fetchInFlight) {
        // Another thread is fetching: wait for its result.
        const quint64 generation = fetchGeneration;
        const bool done = fetchDone.wait_for(fetchLock, std::chrono::milliseconds(bearerWaitMs.load() + 1000),
                                             [&] { return fetchGeneration != generation; });
        return done ? lastFetchResult : QByteArray();
    }
    // A fetch may have ended between the first look and taking the fetch lock.
    cached = cachedBearer();
    if (!cached.isEmpty())
        return cached;
    fetchInFlight = true;
    fetchLock.unlock();

    PlTokenAccessLevel level;
    level.setValue(PlTokenAccessLevel::Player);
    const QByteArray result = requestBearer(level, requireConfirmedKey());

    // The token is cached, announced and timed before the waiters are released, so a waiter that
    // looks at the cache afterwards finds it.
    storeBearer(result);
    emit newBearerAvailable(result);
    armExpiryTimer();

    fetchLock.lock();
    fetchInFlight = false;
    lastFetchResult = result;
    // The generation, not the result, marks the end of a fetch, so an empty result still wakes the
    // waiters.
    ++fetchGeneration;
    fetchLock.unlock();
    fetchDone.notify_all();
    return result;
}

// Each refusal returns an empty token before any thread starts. With requireConfirmed only a
// confirmed key counts; otherwise a valid key is enough.
QByteArray PlayerApiClientConfig::requestBearer(const PlTokenAccessLevel &level, bool requireConfirmed)
{
    if (!provider) {
        qCWarning(lcPlayerApiClientConfig, "No valid key found within ClientVerificationProvider");
        return QByteArray();
    }
    if (requireConfirmed) {
        if (!provider->hasConfimedKey()) {
            qCWarning(lcPlayerApiClientConfig, "No verified key found within ClientVerificationProvider");
            return QByteArray();
        }
    } else if (!provider->hasValidKey()) {
        qCWarning(lcPlayerApiClientConfig, "No valid key found within ClientVerificationProvider");
        return QByteArray();
    }

    const QString id = getBoxId();
    if (id.isEmpty()) {
        qCCritical(lcPlayerApiClientConfig, "No boxId set");
        return QByteArray();
    }

    qCInfo(lcPlayerApiClientConfig, "Requesting new bearer token for API communication with accesslevel %s",
           qPrintable(level.asJson()));

    // The local time at its own fixed offset, so that the text carries the offset;
    // timestamp and signature come from the same moment.
    const QDateTime local = QDateTime::currentDateTime();
    const QDateTime time = local.toOffsetFromUtc(local.offsetFromUtc());

    PlClientVerificationRequest request;
    request.setBoxId(id);
    request.setTimestamp(provider->getVerificationTimestamp(time));
    request.setSignature(provider->getVerificationSignature(time));
    request.setTokenAccessLevel(level);

    // The wrapper copies what it needs from the configuration in its constructor and never touches
    // the configuration on the bearer thread.
    auto *wrapper = new PlayerApiAuthenticationWrapper(this);
    wrapper->setRequest(request);
    wrapper->setOriginalThread(QThread::currentThread());
    const std::shared_ptr<PlayerApiAuthenticationWrapper::Outcome> outcome = wrapper->outcome();

    auto *thread = new QThread();
    // The name carries the start time as hours, minutes and seconds, and the log line in start()
    // shows it.
    thread->setObjectName(QStringLiteral("Bearer_") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    wrapper->moveToThread(thread);
    connect(thread, &QThread::started, wrapper, &PlayerApiAuthenticationWrapper::start);
    // Deferred deletions still run in a thread after it finished.
    connect(thread, &QThread::finished, wrapper, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The thread object is released by the configuration's thread, whose event loop runs.
    thread->moveToThread(this->thread());
    thread->start(QThread::InheritPriority);

    QString token;
    bool answered = false;
    {
        std::unique_lock<std::mutex> outcomeLock(outcome->mutex);
        // Waits at most bearerWaitMs for the outcome. The predicate guards against spurious
        // wake-ups and against an answer that came before the wait began.
        answered = outcome->done.wait_for(outcomeLock, std::chrono::milliseconds(bearerWaitMs.load()),
                                          [&] { return outcome->finished; });
        if (answered) {
            token = outcome->token;
        } else {
            runAfterWaitTimedOut();
            // The bearer thread is ended; what it still holds goes with it there. It ends on
            // its own only after marking the outcome finished under this lock, and its object
            // is released on the configuration's thread once it has ended: while this lock is
            // held without an answer, the thread object is still there to be told to quit.
            thread->quit();
        }
    }
    if (!answered)
        qCCritical(lcPlayerApiAuth, "Failed to retrieve bearer token: %s", "no answer in time");

    const QByteArray result = token.toLatin1();
    // The data category logs only whether a token came, never the token itself.
    qCDebug(lcPlayerApiClientConfigData, "Received bearer token (%s)", result.isEmpty() ? "empty" : "not empty");
    return result;
}

void PlayerApiClientConfig::storeBearer(const QByteArray &token)
{
    QWriteLocker locker(&lock);
    bearer = token;
    updateBearerDrop();
}

void PlayerApiClientConfig::parseBearer()
{
    {
        QWriteLocker locker(&lock);
        updateBearerDrop();
    }
    armExpiryTimer();
}

// Callers hold the write lock. Example: a token whose exp lies an hour ahead is dropped
// ExpiryMarginSecs before that hour ends. A token whose exp has passed gets a secondsLeft of zero
// and an already expired deadline, so cachedBearer() returns nothing at once. A token without a
// usable exp keeps a forever drop time.
void PlayerApiClientConfig::updateBearerDrop()
{
    bearerDrop = QDeadlineTimer(QDeadlineTimer::Forever);
    qint64 expiry = 0;
    if (bearer.isEmpty() || !plJwtExpiry(bearer, &expiry))
        return;

    const QDateTime expires = QDateTime::fromSecsSinceEpoch(expiry, Qt::UTC);
    qCDebug(lcPlayerApiClientConfig, "Received bearer token will expire at '%s'",
            qPrintable(expires.toLocalTime().toString(Qt::ISODateWithMs)));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 secondsLeft = now < expiry ? expiry - now : 0;
    // Held at the longest drop time, so that no far "exp" overflows the arithmetic below.
    const qint64 dropInSecs = std::clamp<qint64>(secondsLeft - ExpiryMarginSecs, 0, MaxDropSecs);
    const qint64 dropInMs = dropInSecs * 1000;
    bearerDrop = QDeadlineTimer(dropInMs);
}

// May be called from any thread. AutoConnection runs the code at once on the configuration's
// thread and queues it from other threads. The state is read when the code runs, so a queued call
// uses the latest token.
void PlayerApiClientConfig::armExpiryTimer()
{
    // The timer lives in the configuration's thread.
    QMetaObject::invokeMethod(this, [this]() {
        QDeadlineTimer drop;
        bool cached = false;
        {
            QReadLocker locker(&lock);
            drop = bearerDrop;
            cached = !bearer.isEmpty();
        }
        if (!cached || drop.isForever()) {
            expiryTimer->stop();
            return;
        }
        // A passed drop time fires at once; a far one is reached in steps.
        const qint64 remaining = std::max<qint64>(0, drop.remainingTime());
        // Example: a drop time three days ahead starts the timer for 24 hours. onExpiryTimer()
        // then finds the time not yet passed and arms the timer again, until the last step. 24
        // hours in milliseconds fit in an int.
        expiryTimer->start(int(std::min(remaining, kMaxTimerMs)));
    }, Qt::AutoConnection);
}

// A timer run may be stale, because the token may have been replaced, cleared or given a later
// drop time since arming. Each case is checked again before the token is cleared.
void PlayerApiClientConfig::onExpiryTimer()
{
    const QDeadlineTimer drop = bearerDropDeadline();
    if (drop.isForever())
        return;
    if (!drop.hasExpired()) {
        armExpiryTimer();
        return;
    }
    bool had = false;
    {
        QReadLocker locker(&lock);
        had = !bearer.isEmpty();
    }
    if (!had)
        return;
    qCDebug(lcPlayerApiClientConfig, "Bearer token is about to expire");
    invalidateBearer();
}

// Resetting the drop time to forever makes the re-arm stop the timer.
void PlayerApiClientConfig::invalidateBearer()
{
    qCDebug(lcPlayerApiClientConfig, "Invalidated bearer token");
    {
        QWriteLocker locker(&lock);
        bearer.clear();
        bearerDrop = QDeadlineTimer(QDeadlineTimer::Forever);
    }
    armExpiryTimer();
}

} // namespace PlayerAPI

// Installs the hook that requestBearer() runs after its wait runs out. It is set under the same
// mutex the asker uses to copy it.
void PlayerApiClientConfigTesting::setAfterWaitTimedOut(std::function<void()> hook)
{
    PlayerAPI::AfterWaitTimedOutHook &h = PlayerAPI::afterWaitTimedOut();
    std::lock_guard<std::mutex> locker(h.mutex);
    h.hook = std::move(hook);
}
