/*
 * Default back-end that does nothing: setExecInfo and writeLog ignore their arguments, so a
 * subclass overrides only what it uses.
 */
#include "logging/loggingbackend.h"

LoggingBackend::LoggingBackend(QObject *parent)
    : QObject(parent)
{
}

LoggingBackend::~LoggingBackend() = default;

void LoggingBackend::setExecInfo(const QString &name, Logger::ExecType type)
{
    Q_UNUSED(name);
    Q_UNUSED(type);
}

void LoggingBackend::writeLog(const LoggerCore::LogMessage &message)
{
    Q_UNUSED(message);
}
