#pragma once
// Base of the log back-ends: each turns one log record into output.

#include "logging/logger.h"
#include "logging/loggercore.h"

#include <QObject>

class LoggingBackend : public QObject
{
    Q_OBJECT
public:
    explicit LoggingBackend(QObject *parent = nullptr);
    ~LoggingBackend() override;

    virtual void setExecInfo(const QString &name, Logger::ExecType type);

public slots:
    virtual void writeLog(const LoggerCore::LogMessage &message);
};
