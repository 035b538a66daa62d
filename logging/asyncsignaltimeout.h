#pragma once
// A one-shot time-out for an awaited signal; the object deletes itself once it
// has finished.

#include <QMetaObject>
#include <QObject>
#include <QTimer>

class AsyncSignalTimeout : public QObject
{
    Q_OBJECT
public:
    explicit AsyncSignalTimeout(QObject *parent = nullptr);

    void setTimeout(int milliseconds);
    void startTimer();
    bool hasTimedout() const;

signals:
    void finished();
    void timedOut();

private:
    void expired();

    QTimer *m_timer;
    bool m_timedOut = false;
    QMetaObject::Connection m_first;
    QMetaObject::Connection m_second;
};
