// Child process for the logging and shutdown tests: every scenario that
// installs a message handler, signal handlers or ends the process runs here,
// never in the test runner.
//
//   vqlogchild facade <level> [rule|rule...]   facade, levels, rules, queue
//   vqlogchild fatal                           qFatal after init
//   vqlogchild common                          Common::initialize, prints the outcome
//   vqlogchild shutdown <variant>              signal handling; prints READY
//       variants: run, slowquit, hangloop, hangexit, segv, abort, sigpipe

#include "config/config.h"
#include "logging/common.h"
#include "logging/logger.h"
#include "logging/shutdownhelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <unistd.h>

// Two categories let rules passed on the command line be checked for one category against the
// other.
Q_LOGGING_CATEGORY(lcChild, "test.child")
Q_LOGGING_CATEGORY(lcOther, "test.other")

namespace {

// READY is flushed at once because stdout going to a pipe is buffered, and the parent waits for
// this line.
void ready()
{
    std::printf("READY\n");
    std::fflush(stdout);
}

// Writes through a pointer to a tiny fixed address to raise SIGSEGV. Sanitizer instrumentation is
// disabled so the signal itself reaches the installed handler, and noinline keeps the write in its
// own function.
__attribute__((no_sanitize("address", "undefined"), noinline)) void faultNow()
{
    volatile int *bad = reinterpret_cast<volatile int *>(std::uintptr_t(0x10));
    *bad = 1;
}

// Registered with atexit in the hangexit variant, so exit blocks here for 20 seconds.
void hangAtExit()
{
    QThread::sleep(20);
}

int facade(QCoreApplication &, const QStringList &args)
{
    const Logger::Loglevel level = Logger::parseLoglevel(args.value(2));
    const QList<QString> rules =
        args.size() > 3 ? args.at(3).split(QLatin1Char('|')) : QList<QString>();

    // These messages are emitted before Logger::init, and the MAXLEVEL-BEFORE line shows the level
    // in force before init.
    Logger::write(Logger::DEBUG, QStringLiteral("queued debug"));
    Logger::write(Logger::ERROR, QStringLiteral("queued error"));
    qCWarning(lcChild) << "queued warning";
    std::printf("MAXLEVEL-BEFORE %d\n", int(Logger::maxLogLevel()));
    std::fflush(stdout);

    // Log output goes to stdout, the same stream the parent reads for the MAXLEVEL lines.
    Logger::init(QStringLiteral("vqChild"), QStringLiteral("1.2"), Logger::Tool, level, rules,
                 Logger::StdOut);

    // One line per level in each category, plus plain qDebug and the write facade, so the parent
    // can see which of them the level and the rules let through.
    qCDebug(lcChild) << "debug line";
    qCInfo(lcChild) << "info line";
    qCWarning(lcChild) << "warning line";
    qCCritical(lcChild) << "critical line";
    qCDebug(lcOther) << "other debug line";
    qCInfo(lcOther) << "other info line";
    qDebug("plain debug line");
    Logger::write(Logger::INFO, QStringLiteral("write info"));
    Logger::write(Logger::WARNING, QStringLiteral("write warning"));
    std::printf("MAXLEVEL-AFTER %d\n", int(Logger::maxLogLevel()));
    std::fflush(stdout);
    return 0;
}

int shutdown(QCoreApplication &app, const QString &variant)
{
    // ShutdownHelper is initialised before the logger. Every variant except sigpipe then prints
    // READY and enters the event loop, and EXEC-RETURNED shows whether exec returned and with what
    // code.
    ShutdownHelper::initialize(QStringLiteral("vqTestChild"));
    Logger::init(QStringLiteral("vqTestChild"), QString(), Logger::Tool, Logger::DEBUG,
                 Logger::StdOut);

    if (variant == QLatin1String("slowquit")) {
        // An aboutToQuit handler delays or blocks the quit, so the parent can observe a slow or
        // hanging shutdown.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { QThread::msleep(500); });
    } else if (variant == QLatin1String("hangloop")) {
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { QThread::sleep(20); });
    } else if (variant == QLatin1String("hangexit")) {
        std::atexit(hangAtExit);
    } else if (variant == QLatin1String("segv")) {
        QTimer::singleShot(0, [] { faultNow(); });
    } else if (variant == QLatin1String("abort")) {
        QTimer::singleShot(0, [] { std::abort(); });
    } else if (variant == QLatin1String("sigpipe")) {
        // Writing to a pipe whose read end is closed raises SIGPIPE. The process lives to print
        // EPIPE only if that signal is ignored or handled; otherwise the default action ends it.
        int fds[2];
        if (::pipe(fds) != 0)
            return 3;
        ::close(fds[0]);
        const ssize_t written = ::write(fds[1], "x", 1);
        std::printf("%s\n", written < 0 && errno == EPIPE ? "EPIPE" : "NO-EPIPE");
        std::fflush(stdout);
        return 0;
    }
    ready();
    const int result = app.exec();
    std::printf("EXEC-RETURNED %d\n", result);
    std::fflush(stdout);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString scenario = args.value(1);
    if (scenario == QLatin1String("facade"))
        return facade(app, args);
    if (scenario == QLatin1String("fatal")) {
        Logger::init(QStringLiteral("vqChild"), QString(), Logger::Tool, Logger::DEBUG, Logger::StdOut);
        // qFatal does not return, so this branch never falls through to the later scenarios.
        qFatal("fatal line");
    }
    if (scenario == QLatin1String("common")) {
        Common::initialize(QStringLiteral("vqCommonChild"));
        // cleanPath normalises each path so the parent can match it against an exact string.
        for (const QString &path : QCoreApplication::libraryPaths())
            std::printf("LIBPATH %s\n", qPrintable(QDir::cleanPath(path)));
        std::printf("QTDIR %s\n", qgetenv("QTDIR").constData());
        std::printf("DISPLAY %s\n", qgetenv("DISPLAY").constData());
        std::printf("CONFIG %s\n", Config::Instance() ? "ok" : "missing");
        std::printf("SHUTDOWNHELPER %s\n",
                    ShutdownHelper::Instance() && ShutdownHelper::Instance()->isInitialized() ? "ok" : "missing");
        std::fflush(stdout);
        return 0;
    }
    if (scenario == QLatin1String("shutdown"))
        return shutdown(app, args.value(2));
    // An unknown scenario exits with 2.
    return 2;
}
