/*
 * Turns each log line into one systemd journal entry. fields builds the KEY=value byte arrays, and
 * writeLog points one iovec at each of them. It passes the array to the process-wide send
 * function, or to sd_journal_sendv when none is set. The tool name given by setExecInfo is the
 * only state kept per back-end.
 */
#include "logging/journallogger.h"

#include <systemd/sd-journal.h>

#include <sys/uio.h>

#include <atomic>
#include <vector>

namespace {
// Atomic, because setSendFunction may replace the function while writeLog on another thread reads
// it; nullptr means the real journal call.
std::atomic<JournalLogger::SendFunction> g_send{nullptr};
}

JournalLogger::JournalLogger(QObject *parent)
    : LoggingBackend(parent)
{
}

void JournalLogger::setExecInfo(const QString &name, Logger::ExecType type)
{
    Q_UNUSED(type);
    m_toolName = name;
}

// Levels map to syslog priorities: ERROR 2 (critical), WARNING 4, NOTICE 5, INFO 6 and DEBUG 7;
// any value outside the enum also gets 7.
int JournalLogger::priorityOf(Logger::Loglevel level)
{
    switch (level) {
    case Logger::ERROR:
        return 2;
    case Logger::WARNING:
        return 4;
    case Logger::NOTICE:
        return 5;
    case Logger::INFO:
        return 6;
    case Logger::DEBUG:
        return 7;
    }
    return 7;
}

QByteArrayList JournalLogger::fields(const LoggerCore::LogMessage &message) const
{
    QByteArrayList result;
    result << QByteArray("MESSAGE=") + message.text.toUtf8();
    result << QByteArray("PRIORITY=") + QByteArray::number(priorityOf(message.level));
    result << QByteArray("CODE_FUNC=") + message.function.toUtf8();
    result << QByteArray("CODE_LINE=") + QByteArray::number(message.line);
    result << QByteArray("CODE_FILE=") + message.file.toUtf8();
    result << QByteArray("QT_CATEGORY=") + message.category.toUtf8();
    // The tool name is added only once it is known, so an entry written before setExecInfo has six
    // fields.
    if (!m_toolName.isEmpty())
        result << QByteArray("VQ_TOOL_NAME=") + m_toolName.toUtf8();
    return result;
}

void JournalLogger::setSendFunction(SendFunction function)
{
    g_send.store(function);
}

void JournalLogger::writeLog(const LoggerCore::LogMessage &message)
{
    const QByteArrayList entry = fields(message);
    std::vector<struct iovec> vectors(size_t(entry.size()));
    for (qsizetype i = 0; i < entry.size(); ++i) {
        // The iovecs point into entry, which lives until the send returns; the const_cast only
        // matches the iovec field type.
        vectors[size_t(i)].iov_base = const_cast<char *>(entry[i].constData());
        vectors[size_t(i)].iov_len = size_t(entry[i].size());
    }
    SendFunction send = g_send.load();
    if (send)
        send(vectors.data(), int(vectors.size()));
    else
        sd_journal_sendv(vectors.data(), int(vectors.size()));
}
