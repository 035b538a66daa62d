/*
 * Counts references atomically and emits the value that each fetch produced, so two concurrent
 * calls never report the same count.
 */
#include "logging/sharedrefcounter.h"

SharedRefCounter::SharedRefCounter(QObject *parent)
    : QObject(parent)
{
}

void SharedRefCounter::addReference()
{
    const qint32 value = m_count.fetch_add(1) + 1;
    emit concurrentDownloadsChanged(value);
}

void SharedRefCounter::release()
{
    const qint32 value = m_count.fetch_sub(1) - 1;
    emit concurrentDownloadsChanged(value);
}

int SharedRefCounter::count()
{
    return m_count.load();
}
