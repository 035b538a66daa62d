/*
 * Routes log lines from any thread to the back-ends chosen at init. Before init, write queues each
 * line under the recursive mutex. init creates the back-ends, marks itself initialised under that
 * mutex, writes the four-line banner and replays the queue. Direct back-ends are written on the
 * caller's thread under the mutex. Threaded file loggers live on a low-priority thread and get
 * their lines through a lock-free stack, which that thread drains in arrival order. When the
 * thread finishes, the lines still handed over are written and the threaded back-ends are deleted.
 */
#include "logging/loggercore.h"
#include "logging/loggercore_testing.h"

#include "logging/filelogger.h"
#include "logging/journallogger.h"
#include "logging/loggingbackend.h"
#include "logging/stdoutlogger.h"

#include <QCoreApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageLogContext>
#include <QMutexLocker>
#include <QThread>
#include <QTimeZone>

namespace {
// Test hook that runs just before a pre-init write takes the lock; it is atomic because any thread
// may write.
std::atomic<void (*)()> g_beforeQueueing{nullptr};
}

void LoggerCoreTesting::setBeforeQueueing(void (*hook)())
{
    g_beforeQueueing.store(hook);
}

LoggerCore::LoggerCore(QObject *parent)
    : QObject(parent)
    , m_thread(new QThread(this))
{
    m_thread->setObjectName(QStringLiteral("LoggerThread"));
    // Direct connection: finished is emitted on the logger thread itself, so the threaded
    // back-ends are drained and deleted on the thread they live on.
    connect(m_thread, &QThread::finished, this, &LoggerCore::deleteThreadedBackends,
            Qt::DirectConnection);
    qRegisterMetaType<Logger::Loglevel>("Logger::Loglevel");
    qRegisterMetaType<LoggerCore::LogMessage>("LoggerCore::LogMessage");
}

LoggerCore::~LoggerCore()
{
    // A running thread is stopped and joined, and its finished signal does the clean-up. When no
    // thread ever ran, the clean-up is done here.
    if (m_thread->isRunning()) {
        m_thread->quit();
        m_thread->wait();
    } else {
        deleteThreadedBackends();
    }
}

void LoggerCore::deleteThreadedBackends()
{
    // Lines handed over after the thread's last turn are written before the back-ends go.
    drainHandOver();
    const QList<LoggingBackend *> backends = m_threaded;
    m_threaded.clear();
    qDeleteAll(backends);
}

void LoggerCore::init(const QString &name, const QString &version, Logger::ExecType type,
                      Logger::Loglevel level, const QList<QString> &rules,
                      QFlags<Logger::Backend> backends, bool skipRules)
{
    // A second call changes nothing, so the first level, name and back-ends stay.
    if (m_initialized.load())
        return;
    m_name = name;
    m_version = version;
    m_level.store(level);
    m_execType = type;

    // Defaults come first and the caller's rules last, because a later matching Qt filter rule
    // takes precedence.
    if (!skipRules) {
        QList<QString> all = getDefaultLoggingRules();
        all += rules;
        QLoggingCategory::setFilterRules(all.join(QLatin1Char('\n')));
    }

    // Created before the flag is set, so a warning from createBackends is queued and appears after
    // the banner.
    createBackends(backends);
    // Marked initialised under the queue's lock (see write()); held through the replay, so
    // that other threads' lines reach the direct back-ends after the banner and early lines.
    QMutexLocker locker(&m_mutex);
    m_initialized.store(true);
    // The mutex is recursive, so the locking inside printAppInfo and processQueue, done while init
    // holds it, does not deadlock.
    printAppInfo();
    processQueue();
}

QList<QString> LoggerCore::getDefaultLoggingRules() const
{
    QList<QString> rules;
    // For example, at WARNING the default and qml categories keep warnings, and info and debug are
    // switched off for every category. Warnings of other categories keep Qt's own setting.
    switch (loglevel()) {
    case Logger::ERROR:
        rules << QStringLiteral("*.warning=false") << QStringLiteral("*.info=false")
              << QStringLiteral("*.debug=false");
        break;
    case Logger::WARNING:
        rules << QStringLiteral("default.warning=true") << QStringLiteral("qml.warning=true")
              << QStringLiteral("*.info=false") << QStringLiteral("*.debug=false");
        break;
    case Logger::NOTICE:
    case Logger::INFO:
        rules << QStringLiteral("default.warning=true") << QStringLiteral("qml.warning=true")
              << QStringLiteral("default.info=true") << QStringLiteral("qml.info=true")
              << QStringLiteral("*.debug=false");
        break;
    case Logger::DEBUG:
    default:
        rules << QStringLiteral("default.warning=true") << QStringLiteral("qml.warning=true")
              << QStringLiteral("default.info=true") << QStringLiteral("qml.info=true")
              << QStringLiteral("default.debug=true") << QStringLiteral("qml.debug=true");
        break;
    }
    // networkmanager-qt output is silenced unless VQ_NETWORKMANAGER_LOG is set. These rules come
    // after the level rules, so they win over them, but the caller's extra rules still win over
    // them.
    if (!qEnvironmentVariableIsSet("VQ_NETWORKMANAGER_LOG")) {
        rules << QStringLiteral("networkmanager-qt.warning=false")
              << QStringLiteral("networkmanager-qt.info=false")
              << QStringLiteral("networkmanager-qt.debug=false");
    }
    return rules;
}

void LoggerCore::createBackends(QFlags<Logger::Backend> requested)
{
    // Each pair of variables switches one back-end on or off, in this order; switching
    // one file logger on switches the other one off.
    static const struct
    {
        const char *enable;
        const char *disable;
        Logger::Backend backend;
        Logger::Backends excluded;
    } switches[] = {
        {"VQ_LOG_ENABLE_STDOUT", "VQ_LOG_DISABLE_STDOUT", Logger::StdOut, {}},
        {"VQ_LOG_ENABLE_FILE", "VQ_LOG_DISABLE_FILE", Logger::File, Logger::FileThreaded},
        {"VQ_LOG_ENABLE_FILE_THREADED", "VQ_LOG_DISABLE_FILE_THREADED", Logger::FileThreaded, Logger::File},
        {"VQ_LOG_ENABLE_JOURNAL", "VQ_LOG_DISABLE_JOURNAL", Logger::Journal, {}},
    };

    QFlags<Logger::Backend> set = requested;
    // Within one entry, disable is checked after enable, so disable wins. A trace: with both file
    // ENABLE variables set, the File entry gives File, then the FileThreaded entry adds
    // FileThreaded and removes File, leaving FileThreaded only.
    for (const auto &entry : switches) {
        if (qEnvironmentVariableIsSet(entry.enable)) {
            set |= entry.backend;
            set &= ~entry.excluded;
        }
        if (qEnvironmentVariableIsSet(entry.disable))
            set &= ~QFlags<Logger::Backend>(entry.backend);
    }

    // Both flags can still be set when the caller requested both; the direct file logger is kept.
    if (set.testFlag(Logger::File) && set.testFlag(Logger::FileThreaded)) {
        write(Logger::WARNING,
              QStringLiteral("Cannot initizialze both threaded and direct logfile-loggers. "
                             "Disabling threaded logger"));
        set &= ~QFlags<Logger::Backend>(Logger::FileThreaded);
    }

    if (set.testFlag(Logger::StdOut))
        m_direct.append(new StdOutLogger(this));
    if (set.testFlag(Logger::File)) {
        auto *file = new FileLogger(this);
        file->setExecInfo(m_name, m_execType);
        m_direct.append(file);
    }
    if (set.testFlag(Logger::FileThreaded)) {
        // Created without a parent because Qt refuses to move an object that has one, and this
        // logger must live on the logger thread.
        auto *file = new FileLogger(nullptr);
        file->setExecInfo(m_name, m_execType);
        file->moveToThread(m_thread);
        m_threaded.append(file);
    }
    if (set.testFlag(Logger::Journal)) {
        auto *journal = new JournalLogger(this);
        journal->setExecInfo(m_name, m_execType);
        m_direct.append(journal);
    }
    // The thread starts only when a threaded back-end exists.
    if (!m_threaded.isEmpty())
        m_thread->start(QThread::LowPriority);
}

void LoggerCore::write(const LogMessage &message)
{
    // Lock-free fast check; the hook lets tests act between it and the locked re-check below.
    if (!m_initialized.load()) {
        if (auto hook = g_beforeQueueing.load())
            hook();
        // init() marks the logger initialised under this lock before it replays the
        // queue: looked at again here, a line is either queued in time or written below.
        QMutexLocker locker(&m_mutex);
        if (!m_initialized.load()) {
            m_queue.append(message);
            return;
        }
    }
    // Replayed lines also pass this filter against the level set by init, so a queued DEBUG line
    // is dropped when init chose NOTICE.
    if (message.level > loglevel())
        return;

    // The hand-over is used only while an application object exists; otherwise each threaded
    // back-end is written synchronously below.
    if (!m_threaded.isEmpty() && QCoreApplication::instance()) {
        handToThread(message);
    } else {
        for (LoggingBackend *backend : std::as_const(m_threaded)) {
            if (m_thread->isRunning() && QThread::currentThread() != m_thread) {
                // No application (process exit): the thread's loop still runs, so
                // hand the line over and wait, keeping it off two threads at once.
                QMetaObject::invokeMethod(
                    backend, [backend, message]() { backend->writeLog(message); },
                    Qt::BlockingQueuedConnection);
            } else {
                // This branch runs when the logger thread has not started or has finished. It also
                // runs on the logger thread itself, where a blocking queued call would wait on its
                // own thread.
                QMutexLocker locker(&m_mutex);
                if (!m_thread->isRunning())
                    drainHandOver(); // lines handed over earlier come first
                backend->writeLog(message);
            }
        }
    }

    if (m_direct.isEmpty())
        return;
    // Holding the mutex keeps lines from different threads from interleaving inside one back-end.
    // It also holds them back during init until the banner and replay are done.
    QMutexLocker locker(&m_mutex);
    for (LoggingBackend *backend : std::as_const(m_direct))
        backend->writeLog(message);
}

void LoggerCore::handToThread(const LogMessage &message)
{
    // Pushed onto the head with compare-and-swap; a failed exchange reloads the current head into
    // line->next and retries. Only the caller that turns m_drainScheduled from false to true posts
    // a drain to the first threaded back-end, which runs it on the logger thread. For example,
    // three lines arriving before the thread wakes cause one drain that writes all three.
    auto *line = new HandOver{message, m_handOver.load()};
    while (!m_handOver.compare_exchange_weak(line->next, line)) {
    }
    // One wake-up of the logger thread for all lines that arrive before it takes them.
    if (!m_drainScheduled.exchange(true))
        QMetaObject::invokeMethod(m_threaded.constFirst(), [this]() { drainHandOver(); }, Qt::QueuedConnection);
}

void LoggerCore::drainHandOver()
{
    // Cleared before taking the lines: a line pushed after the take schedules a new drain.
    m_drainScheduled.store(false);
    // Takes the whole stack at once. It is newest first, so the loop reverses it: pushes A, B, C
    // are taken as C→B→A and rebuilt as A→B→C.
    HandOver *newestFirst = m_handOver.exchange(nullptr);
    HandOver *line = nullptr;
    while (newestFirst) {
        HandOver *next = newestFirst->next;
        newestFirst->next = line;
        line = newestFirst;
        newestFirst = next;
    }
    // Each line goes to every threaded back-end before its node is freed.
    while (line) {
        for (LoggingBackend *backend : std::as_const(m_threaded))
            backend->writeLog(line->message);
        HandOver *done = line;
        line = line->next;
        delete done;
    }
}

void LoggerCore::write(Logger::Loglevel level, const QString &text)
{
    LogMessage message;
    message.text = text;
    message.time = QDateTime::currentDateTimeUtc();
    message.level = level;
    message.line = -1;
    write(message);
}

void LoggerCore::write(const QMessageLogContext &context, Logger::Loglevel level,
                       const QString &text)
{
    LogMessage message;
    message.text = text;
    message.time = QDateTime::currentDateTimeUtc();
    message.level = level;
    // Context fields can be null, so each is checked before conversion; a null category ends up as
    // an empty string.
    message.category = context.category ? QString::fromUtf8(context.category) : QString();
    message.file = context.file ? QString::fromUtf8(context.file) : QString();
    message.line = context.line;
    message.function = context.function ? QString::fromUtf8(context.function) : QString();
    write(message);
}

Logger::Loglevel LoggerCore::loglevel() const
{
    return static_cast<Logger::Loglevel>(m_level.load());
}

bool LoggerCore::isInitialized() const
{
    return m_initialized.load();
}

QString LoggerCore::buildLine(const QString &name, const QString &version)
{
    // __DATE__ and __TIME__ give when this file was compiled. For example, name "tool" with
    // version "1.2" gives "**** tool, version 1.2 (Build: <date> <time>) ****"; with an empty
    // name, the version is left out as well.
    const QString date = QString::fromLatin1(__DATE__);
    const QString time = QString::fromLatin1(__TIME__);
    if (name.isEmpty())
        return QStringLiteral("**** (Build: %1 %2) ****").arg(date, time);
    if (!version.isEmpty())
        return QStringLiteral("**** %1, version %2 (Build: %3 %4) ****").arg(name, version, date, time);
    return QStringLiteral("**** %1 (Build: %2 %3) ****").arg(name, date, time);
}

void LoggerCore::printAppInfo()
{
    write(Logger::NOTICE, QString(111, QLatin1Char('-')));

    const QDateTime now = QDateTime::currentDateTime();
    const QTimeZone zone = now.timeZone();
    // Converted to a fixed UTC offset, so the ISO text carries the numeric offset next to the
    // time.
    const QString stamp = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
    write(Logger::NOTICE,
          QStringLiteral("**** Current time: %1 using timezone '%2' (%3: '%4')")
              .arg(stamp, QString::fromUtf8(zone.id()), zone.abbreviation(now),
                   zone.displayName(now, QTimeZone::DefaultName, QLocale::c())));

    write(Logger::NOTICE,
          QStringLiteral("**** Program (%1) built with Qt %2 running on %3.")
              .arg(QString::number(QCoreApplication::applicationPid()),
                   QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion())));

    write(Logger::NOTICE, buildLine(m_name, m_version));
}

void LoggerCore::processQueue()
{
    // Each line goes back through write(), now on the initialised path, so the level filter and
    // back-end routing apply to it; init already holds the recursive mutex.
    QMutexLocker locker(&m_mutex);
    while (!m_queue.isEmpty()) {
        const LogMessage message = m_queue.takeFirst();
        write(message);
    }
}

QList<LoggingBackend *> LoggerCore::directBackends() const
{
    return m_direct;
}

QList<LoggingBackend *> LoggerCore::threadedBackends() const
{
    return m_threaded;
}

bool LoggerCore::isThreadRunning() const
{
    return m_thread->isRunning();
}
