#pragma once
// Log back-end that writes one file a day into the tool's (or addon's) log directory.

#include "logging/loggingbackend.h"

#include <QDate>
#include <QDateTime>

#include <functional>

class QFile;

class FileLogger : public LoggingBackend
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    using OwnershipHandler = std::function<void(const QString &path)>;

    explicit FileLogger(QObject *parent = nullptr);
    ~FileLogger() override;

    void setExecInfo(const QString &name, Logger::ExecType type) override;

    // <log directory of the tool or addon>/yyyyMMdd.log for today.
    QString getLogFilePath() const;
    void open();
    void rotate();

    // The line as written, without the line end.
    static QString formatLine(const LoggerCore::LogMessage &message);
    static QString levelTag(Logger::Loglevel level);

    // Where "today" comes from; the local wall clock unless changed.
    void setClock(const Clock &clock);
    // What hands new files and directories to the box user; the system's
    // ownership change unless changed.
    void setOwnershipHandler(const OwnershipHandler &handler);

    // The path of the file currently open, empty when none is.
    QString currentFilePath() const;

public slots:
    void writeLog(const LoggerCore::LogMessage &message) override;

private:
    void releaseFile();
    void writeLine(const LoggerCore::LogMessage &message);

    QFile *m_file = nullptr;
    QDate m_date;
    QString m_name;
    Logger::ExecType m_execType = Logger::Tool;
    Clock m_clock;
    OwnershipHandler m_ownership;
    bool m_opening = false;
};
