/*
 * Installs a message handler for its own lifetime that keeps the text of every message whose
 * category is in the given list and passes every other message on to the handler that was
 * installed before it. A static pointer names the live capture, and the destructor puts the
 * earlier handler back before clearing that pointer. The collected lines sit behind a mutex, so
 * messages logged from other threads can be stored while a test reads them.
 */
#pragma once
// Collects the log lines of chosen categories while it lives.

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    explicit LogCapture(const QStringList &categories)
        : m_categories(categories)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    QString all() const { return lines().join(QLatin1Char('\n')); }
    bool contains(const QString &text) const { return all().contains(text); }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        LogCapture *self = s_current;
        // The category must match a listed name exactly, and only the message text is kept,
        // without its type or place.
        if (self && context.category && self->m_categories.contains(QString::fromLatin1(context.category))) {
            QMutexLocker locker(&self->m_mutex);
            self->m_lines.append(msg);
            return;
        }
        // Messages of other categories still reach the earlier handler, so they are logged as
        // usual.
        if (self && self->m_previous)
            self->m_previous(type, context, msg);
    }

    static inline LogCapture *s_current = nullptr;
    QStringList m_categories;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
