#include "logging/filelogger.h"

#include "config/pathbuilder.h"
#include "system/systemspecifics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

void defaultOwnership(const QString &path)
{
    SystemSpecifics::chownToUser(path);
}

QString logDirectory(const QString &name, Logger::ExecType type)
{
    const std::string tool = name.toStdString();
    const std::string dir = type == Logger::Addon ? PathBuilder::getAddonLogDirectory(tool)
                                                  : PathBuilder::getLogDirectory(tool);
    return QString::fromStdString(dir);
}

} // namespace

FileLogger::FileLogger(QObject *parent)
    : LoggingBackend(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_ownership(defaultOwnership)
{
}

FileLogger::~FileLogger() = default;

void FileLogger::setClock(const Clock &clock)
{
    m_clock = clock;
}

void FileLogger::setOwnershipHandler(const OwnershipHandler &handler)
{
    m_ownership = handler;
}

void FileLogger::setExecInfo(const QString &name, Logger::ExecType type)
{
    m_name = name;
    m_execType = type;
    if (m_file && m_file->isOpen())
        releaseFile();
}

void FileLogger::releaseFile()
{
    if (!m_file)
        return;
    m_file->close();
    m_file->deleteLater();
    m_file = nullptr;
}

QString FileLogger::getLogFilePath() const
{
    const QString fileName = m_clock().date().toString(QStringLiteral("yyyyMMdd'.log'"));
    return QDir::toNativeSeparators(logDirectory(m_name, m_execType) + fileName);
}

QString FileLogger::currentFilePath() const
{
    return m_file && m_file->isOpen() ? m_file->fileName() : QString();
}

void FileLogger::rotate()
{
    const QDate today = m_clock().date();
    if (m_date.isValid() && m_date == today)
        return;
    releaseFile();
    m_date = today;
    open();
}

void FileLogger::open()
{
    if (m_file && m_file->isOpen())
        return;

    // Handing a path to the box user may log (a failed change is reported at
    // critical level), and that line comes back here: while opening, such
    // lines must not start another opening attempt.
    m_opening = true;
    const QString path = getLogFilePath();
    const QString dirPath = QFileInfo(path).absolutePath();
    QDir dir(dirPath);
    if (!dir.exists()) {
        if (QDir().mkpath(dirPath))
            m_ownership(dir.absolutePath());
    }

    if (m_file) {
        m_file->deleteLater();
        m_file = nullptr;
    }
    m_file = new QFile(path, this);
    const bool opened = m_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    if (opened)
        m_ownership(m_file->fileName());
    m_opening = false;
}

QString FileLogger::levelTag(Logger::Loglevel level)
{
    switch (level) {
    case Logger::ERROR:
        return QStringLiteral("ERROR: ");
    case Logger::WARNING:
        return QStringLiteral("WARNING: ");
    case Logger::NOTICE:
        return QStringLiteral("INFO 3: ");
    case Logger::INFO:
        return QStringLiteral("INFO 4: ");
    case Logger::DEBUG:
        break;
    }
    return QStringLiteral("INFO 5: ");
}

QString FileLogger::formatLine(const LoggerCore::LogMessage &message)
{
    // Callers stamp their lines in UTC (no time zone look-up on their side); the file shows
    // local time.
    QString line = message.time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss:zzz"));
    line += QLatin1String(" - ");
    line += levelTag(message.level);
    if (!message.category.isEmpty() && message.category != QLatin1String("default"))
        line += message.category + QLatin1String(": ");
    line += message.text;
    return line;
}

void FileLogger::writeLine(const LoggerCore::LogMessage &message)
{
    if (!m_file || !m_file->isOpen())
        return;
    m_file->write(formatLine(message).toUtf8() + '\n');
    m_file->flush();
}

void FileLogger::writeLog(const LoggerCore::LogMessage &message)
{
    if (m_opening) {
        // A line logged while the file is being opened (by the ownership
        // change): write it when the file is already usable, never reopen.
        writeLine(message);
        return;
    }
    rotate();
    open();
    writeLine(message);
}
