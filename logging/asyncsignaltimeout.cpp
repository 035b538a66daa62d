/*
 * A one-shot QTimer, 30 seconds unless setTimeout changes it, marks the object timed out and emits
 * finished, then timedOut. Finished is connected to deleteLater, so the object deletes itself
 * after expiring.
 */
#include "logging/asyncsignaltimeout.h"

AsyncSignalTimeout::AsyncSignalTimeout(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(30000);
    connect(m_timer, &QTimer::timeout, this, &AsyncSignalTimeout::expired);
    connect(this, &AsyncSignalTimeout::finished, this, &QObject::deleteLater);
}

void AsyncSignalTimeout::setTimeout(int milliseconds)
{
    m_timer->setInterval(milliseconds);
}

void AsyncSignalTimeout::startTimer()
{
    m_timer->start();
}

bool AsyncSignalTimeout::hasTimedout() const
{
    return m_timedOut;
}

void AsyncSignalTimeout::expired()
{
    m_timedOut = true;
    // deleteLater only schedules deletion, so timedOut still reaches its receivers.
    emit finished();
    emit timedOut();
    disconnect(m_second);
}
