#pragma once
// Log back-end that writes each line to standard output.

#include "logging/loggingbackend.h"

#include <cstdio>

class StdOutLogger : public LoggingBackend
{
    Q_OBJECT
public:
    explicit StdOutLogger(QObject *parent = nullptr);

    // The line as written, without the line end.
    static QString formatLine(const LoggerCore::LogMessage &message);

    // Where lines go; standard output unless changed.
    void setStream(FILE *stream);

public slots:
    void writeLog(const LoggerCore::LogMessage &message) override;

private:
    FILE *m_stream;
};
