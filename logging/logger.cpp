/*
 * Forwards every logging call to one LoggerCore held in a function-local static, which is created
 * on first use. The Qt message handler is installed at that moment unless VQ_DISABLE_LOGGER is
 * set. Before init, write and qtWrite pass each line to the core, which queues it. After init they
 * drop lines above the configured level. Once static destruction has run, the accessor returns
 * null, and each entry point then does nothing or returns a default.
 */
#include "logging/logger.h"

#include "logging/loggercore.h"

#include <QMessageLogContext>

#include <atomic>
#include <cstdlib>

namespace {

// Set once the process-wide instance is gone (static destruction at exit).
std::atomic<bool> g_loggerDestroyed{false};

class LoggerInstance
{
public:
    LoggerInstance()
        : core(new LoggerCore(nullptr))
    {
        qRegisterMetaType<Logger::Loglevel>("Logger::Loglevel");
        if (!qEnvironmentVariableIsSet("VQ_DISABLE_LOGGER"))
            qInstallMessageHandler(Logger::qtWrite);
    }

    // Writes the closing line while the core still exists, then marks the instance gone before
    // deleting the core. A message during exit then finds no instance instead of a deleted core.
    ~LoggerInstance()
    {
        core->write(Logger::NOTICE, QStringLiteral("**** End of log ****"));
        g_loggerDestroyed.store(true);
        delete core;
        core = nullptr;
    }

    LoggerCore *core;
};

// Checked before the static is touched: once its destructor has run, returning it would hand out a
// destroyed object.
LoggerInstance *loggerInstance()
{
    if (g_loggerDestroyed.load())
        return nullptr;
    static LoggerInstance instance;
    return &instance;
}

} // namespace

void Logger::init(const QString &name, const QString &version, Logger::ExecType type,
                  Logger::Loglevel level, const QList<QString> &rules,
                  QFlags<Logger::Backend> backends)
{
    LoggerInstance *instance = loggerInstance();
    if (!instance)
        return;
    if (instance->core->isInitialized()) {
        // A second init is not supported; the first set-up stays.
        instance->core->write(Logger::WARNING,
                              QStringLiteral("Logger is already initialized, ignoring a second init"));
        return;
    }
    // With the variable set, the core is still initialised and writes its banner, but into no
    // back-end.
    if (qEnvironmentVariableIsSet("VQ_DISABLE_LOGGER"))
        backends = {};
    instance->core->init(name, version, type, level, rules, backends, false);
}

void Logger::init(const QString &name, const QString &version, Logger::ExecType type,
                  Logger::Loglevel level, QFlags<Logger::Backend> backends)
{
    init(name, version, type, level, QList<QString>(), backends);
}

void Logger::write(Logger::Loglevel level, const QString &text)
{
    LoggerInstance *instance = loggerInstance();
    if (!instance)
        return;
    LoggerCore *core = instance->core;
    // The comparison relies on ERROR being 0 and DEBUG 4: with level INFO (3), a NOTICE (2) line
    // passes and a DEBUG (4) line is dropped.
    if (!core->isInitialized() || level <= core->loglevel())
        core->write(level, text);
}

Logger::Loglevel Logger::maxLogLevel()
{
    LoggerInstance *instance = loggerInstance();
    return instance ? instance->core->loglevel() : Logger::DEBUG;
}

bool Logger::isInitialized()
{
    LoggerInstance *instance = loggerInstance();
    return instance && instance->core->isInitialized();
}

// For example, "warning" and "Warning" both give WARNING, while "verbose" falls through to DEBUG.
Logger::Loglevel Logger::parseLoglevel(const QString &text)
{
    static const struct
    {
        const char *name;
        Logger::Loglevel level;
    } levels[] = {
        {"DEBUG", Logger::DEBUG},     {"INFO", Logger::INFO},   {"NOTICE", Logger::NOTICE},
        {"WARNING", Logger::WARNING}, {"ERROR", Logger::ERROR},
    };
    for (const auto &entry : levels) {
        if (text.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.level;
    }
    return Logger::DEBUG;
}

Logger::Loglevel Logger::levelOfMessageType(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return Logger::DEBUG;
    case QtWarningMsg:
        return Logger::WARNING;
    case QtCriticalMsg:
    case QtFatalMsg:
        return Logger::ERROR;
    case QtInfoMsg:
        return Logger::NOTICE;
    }
    return Logger::DEBUG;
}

void Logger::qtWrite(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const Logger::Loglevel level = levelOfMessageType(type);
    LoggerInstance *instance = loggerInstance();
    if (!instance)
        return;
    LoggerCore *core = instance->core;
    if (!core->isInitialized() || level <= core->loglevel())
        core->write(context, level, text);
    // A fatal message is written first and then still ends the process.
    if (type == QtFatalMsg)
        std::abort();
}
