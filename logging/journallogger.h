#pragma once
// Log back-end that sends each line to the systemd journal.

#include "logging/loggingbackend.h"

#include <QByteArrayList>

struct iovec;

class JournalLogger : public LoggingBackend
{
    Q_OBJECT
public:
    // Sends one journal entry; sd_journal_sendv unless replaced.
    using SendFunction = int (*)(const struct iovec *fields, int count);

    explicit JournalLogger(QObject *parent = nullptr);

    void setExecInfo(const QString &name, Logger::ExecType type) override;

    // The fields of one entry, in the order they are sent.
    QByteArrayList fields(const LoggerCore::LogMessage &message) const;

    static int priorityOf(Logger::Loglevel level);

    // Replaces the journal call for the whole process (nullptr restores it).
    static void setSendFunction(SendFunction function);

public slots:
    void writeLog(const LoggerCore::LogMessage &message) override;

private:
    QString m_toolName;
};
