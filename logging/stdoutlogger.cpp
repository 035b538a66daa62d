/*
 * Writes each log record as one UTF-8 line to a stdio stream. formatLine builds the text from a
 * level letter, the category unless it is empty or "default", the message, and the function name
 * when VQ_LOG_FUNCTIONS is set.
 */
#include "logging/stdoutlogger.h"

StdOutLogger::StdOutLogger(QObject *parent)
    : LoggingBackend(parent)
    , m_stream(stdout)
{
}

void StdOutLogger::setStream(FILE *stream)
{
    m_stream = stream;
}

QString StdOutLogger::formatLine(const LoggerCore::LogMessage &message)
{
    QString line;
    switch (message.level) {
    case Logger::ERROR:
        line = QStringLiteral("E: ");
        break;
    case Logger::WARNING:
        line = QStringLiteral("W: ");
        break;
    case Logger::NOTICE:
        line = QStringLiteral("N: ");
        break;
    case Logger::INFO:
        line = QStringLiteral("I: ");
        break;
    case Logger::DEBUG:
        line = QStringLiteral("D: ");
        break;
    }
    if (!message.category.isEmpty() && message.category != QLatin1String("default"))
        line += message.category + QLatin1String(": ");
    line += message.text;
    // For example, WARNING, category net, text "down" and function f give "W: net: down [f]".
    if (qEnvironmentVariableIsSet("VQ_LOG_FUNCTIONS") && !message.function.isEmpty())
        line += QLatin1String(" [") + message.function + QLatin1Char(']');
    return line;
}

void StdOutLogger::writeLog(const LoggerCore::LogMessage &message)
{
    const QByteArray bytes = formatLine(message).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream);
    // Flushing every line keeps it out of the stdio buffer, where an _exit or a fatal signal would
    // lose it.
    std::fflush(m_stream);
}
