/*
 * The count lives in one atomic, and add, release and count are virtual, so a subclass can replace
 * the counting.
 */
#pragma once
// A thread-safe counter that announces every change.

#include <QObject>

#include <atomic>

class SharedRefCounter : public QObject
{
    Q_OBJECT
public:
    explicit SharedRefCounter(QObject *parent = nullptr);

    virtual void addReference();
    virtual void release();
    virtual int count();

signals:
    void concurrentDownloadsChanged(int count);

private:
    std::atomic<qint32> m_count{0};
};
