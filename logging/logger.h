#pragma once
// The process-wide logging facade. Every Qt message (qCDebug, qCInfo, ...) of
// every subsystem reaches the logger core through the message handler that the
// facade installs; code without a category writes through Logger::write.

#include <QFlags>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

class QMessageLogContext;

class Logger
{
    Q_GADGET
public:
    enum Loglevel : int {
        ERROR = 0,
        WARNING = 1,
        NOTICE = 2,
        INFO = 3,
        DEBUG = 4,
    };
    Q_ENUM(Loglevel)

    enum Backend {
        StdOut = 1,
        File = 2,
        FileThreaded = 4,
        Journal = 8,
    };
    Q_ENUM(Backend)
    Q_DECLARE_FLAGS(Backends, Backend)

    enum ExecType {
        Tool = 0,
        Addon = 1,
    };
    Q_ENUM(ExecType)

    // Sets up logging once; the rules are extra Qt filter rules that win over
    // the defaults of the level. VQ_DISABLE_LOGGER in the environment leaves
    // the back-end set empty.
    static void init(const QString &name, const QString &version, Logger::ExecType type,
                     Logger::Loglevel level, const QList<QString> &rules,
                     QFlags<Logger::Backend> backends);
    static void init(const QString &name, const QString &version, Logger::ExecType type,
                     Logger::Loglevel level, QFlags<Logger::Backend> backends);

    // Writes a line without category. Before init every line is queued.
    static void write(Logger::Loglevel level, const QString &text);

    // The configured level (DEBUG before init and after the logger is gone).
    static Logger::Loglevel maxLogLevel();
    static bool isInitialized();

    // "DEBUG", "INFO", "NOTICE", "WARNING", "ERROR" in any case; anything else is DEBUG.
    static Logger::Loglevel parseLoglevel(const QString &text);

    // The Qt message handler.
    static void qtWrite(QtMsgType type, const QMessageLogContext &context, const QString &text);

    // Level of a Qt message type (info is NOTICE, critical and fatal are ERROR).
    static Logger::Loglevel levelOfMessageType(QtMsgType type);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Logger::Backends)
