#pragma once
// Records the Qt log lines of chosen categories (of every category when none
// are named) from any thread while it lives, and passes every line on to the
// handler installed before it. One capture at a time.
//
//   LogCapture log("common.system");
//   ... code under test ...
//   QVERIFY(log.contains(QtWarningMsg, QStringLiteral("exact line")));
//   QVERIFY(log.containsText(QStringLiteral("part of a line")));
//
// Qt Test installs its own handler when the test run starts: a capture that
// lives for a whole test case is made in initTestCase(), not in the test
// object's constructor.

#include <QList>
#include <QMessageLogContext>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    // Every category.
    LogCapture() { install(); }
    explicit LogCapture(const QStringList &categories)
        : m_categories(categories)
    {
        install();
    }
    explicit LogCapture(const char *category)
        : LogCapture(QStringList { QString::fromLatin1(category) })
    {
    }
    ~LogCapture()
    {
        QMutexLocker locker(&guard());
        // Put back what came before, unless someone else has replaced this capture since.
        const QtMessageHandler current = qInstallMessageHandler(previous());
        if (current != &LogCapture::handler)
            qInstallMessageHandler(current);
        active() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Line> lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    QStringList texts() const
    {
        QStringList result;
        for (const Line &line : lines())
            result.append(line.text);
        return result;
    }
    QList<Line> linesOf(const QString &category) const
    {
        QList<Line> result;
        for (const Line &line : lines()) {
            if (line.category == category)
                result.append(line);
        }
        return result;
    }
    QStringList textsOf(const QString &category) const
    {
        QStringList result;
        for (const Line &line : linesOf(category))
            result.append(line.text);
        return result;
    }
    // How many lines of the category read exactly text.
    int count(const QString &category, const QString &text) const { return textsOf(category).count(text); }
    // The texts, one line each.
    QString all() const { return texts().join(QLatin1Char('\n')); }

    // A line of that type reads exactly text.
    bool contains(QtMsgType type, const QString &text) const
    {
        for (const Line &line : lines()) {
            if (line.type == type && line.text == text)
                return true;
        }
        return false;
    }
    // Some line contains part.
    bool containsText(const QString &part) const { return all().contains(part); }

    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

private:
    void install()
    {
        QMutexLocker locker(&guard());
        Q_ASSERT(!active());
        active() = this;
        previous() = qInstallMessageHandler(&LogCapture::handler);
    }

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler next = nullptr;
        {
            // Held while the line is recorded: the capture cannot end meanwhile.
            QMutexLocker locker(&guard());
            if (LogCapture *self = active()) {
                const QString category = QString::fromLatin1(context.category ? context.category : "");
                if (self->m_categories.isEmpty() || self->m_categories.contains(category)) {
                    QMutexLocker linesLocker(&self->m_mutex);
                    self->m_lines.append({ type, category, text });
                }
            }
            next = previous();
        }
        if (next && next != &LogCapture::handler)
            next(type, context, text);
    }

    static QMutex &guard()
    {
        static QMutex m;
        return m;
    }
    static LogCapture *&active()
    {
        static LogCapture *c = nullptr;
        return c;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }

    QStringList m_categories;
    mutable QMutex m_mutex;
    QList<Line> m_lines;
};
