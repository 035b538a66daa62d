#pragma once
// The work behind the Logger facade: level, filter rules, back-ends, the queue
// of lines written before initialisation and the start banner.

#include "logging/logger.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>

class LoggingBackend;
class QThread;
class QMessageLogContext;

class LoggerCore : public QObject
{
    Q_OBJECT
public:
    struct LogMessage
    {
        QString text;
        QDateTime time;
        Logger::Loglevel level = Logger::DEBUG;
        QString category;
        QString file;
        int line = -1;
        QString function;
    };

    explicit LoggerCore(QObject *parent = nullptr);
    ~LoggerCore() override;

    // skipRules true leaves Qt's filter rules alone.
    void init(const QString &name, const QString &version, Logger::ExecType type,
              Logger::Loglevel level, const QList<QString> &rules,
              QFlags<Logger::Backend> backends, bool skipRules);

    void write(const LogMessage &message);
    void write(Logger::Loglevel level, const QString &text);
    void write(const QMessageLogContext &context, Logger::Loglevel level, const QString &text);

    Logger::Loglevel loglevel() const;
    bool isInitialized() const;
    QList<QString> getDefaultLoggingRules() const;

    void createBackends(QFlags<Logger::Backend> requested);
    Q_INVOKABLE void printAppInfo();
    void processQueue();

    // What init created (for inspection).
    QList<LoggingBackend *> directBackends() const;
    QList<LoggingBackend *> threadedBackends() const;
    bool isThreadRunning() const;

    // The fourth banner line for the given name and version.
    static QString buildLine(const QString &name, const QString &version);

private:
    void deleteThreadedBackends();
    // Queues a line for the threaded back-ends and wakes their thread when it is not yet due.
    void handToThread(const LogMessage &message);
    // On the logger thread: writes every queued line to the threaded back-ends.
    void drainHandOver();

    std::atomic<int> m_level{Logger::DEBUG};
    QList<LogMessage> m_queue;
    std::atomic<bool> m_initialized{false};
    QString m_name;
    QString m_version;
    Logger::ExecType m_execType = Logger::Tool;
    QList<LoggingBackend *> m_direct;
    QList<LoggingBackend *> m_threaded;
    QThread *m_thread = nullptr;
    mutable QRecursiveMutex m_mutex;
    // Lines for the threaded back-ends, newest first: callers push without a lock, so
    // that none waits for another; the logger thread takes them all at once.
    struct HandOver
    {
        LogMessage message;
        HandOver *next = nullptr;
    };
    std::atomic<HandOver *> m_handOver{nullptr};
    std::atomic<bool> m_drainScheduled{false};
};

Q_DECLARE_METATYPE(LoggerCore::LogMessage)
