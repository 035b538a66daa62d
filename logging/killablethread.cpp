/*
 * Runs an event loop that a watchdog timer watches. The watchdog is a member, so it belongs to the
 * thread that created the object. A heartbeat timer created on the worker thread restarts it every
 * heartbeat interval, and so does a heartbeat event delivered to the object. When neither restarts
 * it within the time-out, doTerminate kills the thread. run calls init before the loop and deinit
 * after it; deinit releases the heartbeat and emits threadDone.
 */
#include "logging/killablethread.h"

#include "system/misccommon.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QLoggingCategory>

KillableThread::KillableThread()
    : QThread(nullptr)
{
    m_watchdog.setInterval(int(m_watchdogTimeout));
    connect(&m_watchdog, &QTimer::timeout, this, &KillableThread::doTerminate);
    connect(this, &QThread::finished, &m_watchdog, &QTimer::stop);
}

KillableThread::~KillableThread() = default;

void KillableThread::setIntervals(int heartbeatMs, qint64 watchdogMs)
{
    m_heartbeatInterval = heartbeatMs;
    m_watchdogTimeout = watchdogMs;
    m_watchdog.setInterval(int(watchdogMs));
}

void KillableThread::restartWatchdog()
{
    // Invoked rather than called, because the watchdog timer lives on the creating thread while
    // heartbeats can come from the worker.
    QMetaObject::invokeMethod(&m_watchdog, qOverload<>(&QTimer::start));
}

void KillableThread::run()
{
    init();
    exec();
    // Stopped once the loop has ended normally, so that a finished thread is not killed by a late
    // time-out.
    QMetaObject::invokeMethod(&m_watchdog, &QTimer::stop);
    deinit();
}

void KillableThread::init()
{
    auto *heartbeat = new QTimer();
    m_heartbeat = heartbeat;
    connect(heartbeat, &QTimer::timeout, this, [this] { restartWatchdog(); });
    // A terminated thread never runs the deferred deletion of deinit(); its last act,
    // finishing, deletes the timer on the thread it belongs to.
    connect(this, &QThread::finished, heartbeat, [heartbeat] { delete heartbeat; }, Qt::DirectConnection);
    heartbeat->start(m_heartbeatInterval);
    // Lets the terminate() in doTerminate take effect on this thread.
    QThread::setTerminationEnabled(true);
    restartWatchdog();
}

void KillableThread::customEvent(QEvent *event)
{
    if (event->type() == MiscCommon::getHeartbeatEventType())
        restartWatchdog();
}

void KillableThread::doTerminate()
{
    m_watchdog.stop();
    qCritical("Killing unresponsive thread. This might lead to problems.");
    terminate();
    // Waits up to 2000 ms for the terminated thread to end; deinit runs whether or not it ended.
    if (!wait(QDeadlineTimer(2000, Qt::CoarseTimer)))
        qCritical("Thread could not be killed. Application might crash...");
    deinit();
}

void KillableThread::deinit()
{
    // After termination the timer went with the thread already.
    if (m_heartbeat)
        m_heartbeat->deleteLater();
    // Cleared even when the QPointer already became null because the timer was deleted with the
    // thread.
    m_heartbeat = nullptr;
    emit threadDone();
}
