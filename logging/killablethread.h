#pragma once
// A thread whose event loop is watched: when it stops turning (and no
// heartbeat event arrives) for the watchdog time-out, the thread is terminated.

#include <QPointer>
#include <QThread>
#include <QTimer>

class KillableThread : public QThread
{
    Q_OBJECT
public:
    KillableThread();
    ~KillableThread() override;

    // Shorter intervals for tests; production keeps 10000 ms and 240000 ms.
    void setIntervals(int heartbeatMs, qint64 watchdogMs);

signals:
    void threadDone();

public slots:
    void init();
    void deinit();
    void doTerminate();

protected:
    void customEvent(QEvent *event) override;
    void run() override;

private:
    void restartWatchdog();

    QPointer<QTimer> m_heartbeat; // lives on the thread; null once released
    QTimer m_watchdog;
    qint64 m_watchdogTimeout = 240000;
    int m_heartbeatInterval = 10000;
};
