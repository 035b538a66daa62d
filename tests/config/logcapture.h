/*
 * Copies the Qt messages of one logging category into a list while the object lives, and passes
 * every message, of any category, on to the handler that was installed before it. The static
 * s_current links the free handler to the object, so only one capture is active at a time: the
 * constructor takes over and the destructor restores the previous handler and clears s_current. A
 * mutex guards the list, and lines() returns a copy that contains() and containsText() search.
 */
#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Records every Qt message of one category while it lives, and passes it on.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString text;
    };

    explicit LogCapture(const char *category)
        : m_category(category)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    QList<Line> lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }

    bool contains(QtMsgType type, const QString &text) const
    {
        for (const Line &line : lines()) {
            if (line.type == type && line.text == text)
                return true;
        }
        return false;
    }

    bool containsText(const QString &part) const
    {
        for (const Line &line : lines()) {
            if (line.text.contains(part))
                return true;
        }
        return false;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        LogCapture *self = s_current;
        // Categories are compared by their text with qstrcmp, so a message counts when its
        // category has the same name, whether or not it is the same pointer; messages that come
        // without a category are never recorded.
        if (self && context.category && qstrcmp(context.category, self->m_category) == 0) {
            QMutexLocker locker(&self->m_mutex);
            self->m_lines.append({type, text});
        }
        if (self && self->m_previous)
            self->m_previous(type, context, text);
    }

    const char *m_category;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<Line> m_lines;
    static inline LogCapture *s_current = nullptr;
};
