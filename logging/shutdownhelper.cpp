/*
 * Turns signals into an orderly end of the process. sigCatcher only writes the signal number as
 * one byte into a wake pipe. A detached thread running watch reads that byte and does what a
 * handler must not: quitting for SIGINT and SIGTERM, and a crash report for SIGSEGV and SIGABRT.
 * During the report the handler waits on a done pipe, then returns with the default action
 * restored. quitGracefully runs once: it calls the stop function, queues a quit to the event loop
 * and starts two watchdog threads.
 */
#include "logging/shutdownhelper.h"

#include "logging/logger.h"
#include "logging/riduvovucomm.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcShutdown, "shutdownhelper")
Q_LOGGING_CATEGORY(lcStack, "stack")

namespace {

// Depth of the captured stack; deeper frames of a crash are not reported.
constexpr int kMaxFrames = 50;
// How long a crashing thread waits for its report before it lets the signal
// end the process.
constexpr int kReportWaitMs = 3000;
// How long the crash report waits for the restart request to be delivered.
constexpr int kRestartRequestWaitMs = 1000;
constexpr auto kQuitTimeout = std::chrono::seconds(2);
constexpr auto kKillTimeout = std::chrono::seconds(5);

// Everything the signal handler touches: lock-free atomics, the two pipes and
// the frame buffer.
std::atomic<bool> g_shuttingDown{false};
// Set by whoever ends the process first (normal exit path, first watchdog,
// crash during a quit), so that only one of them does.
std::atomic<bool> g_processEnding{false};
// Claimed by the first crashing thread and cleared when its report is finished.
std::atomic<bool> g_crashReporting{false};
// Set by the destructor, so self and watch stop using the static instance once it is gone at exit.
std::atomic<bool> g_destroyed{false};
// The wake pipe carries signal numbers from the handler to watch; the done pipe carries one byte
// back when a crash report ends. Both pairs start at -1.
int g_wakePipe[2] = {-1, -1};
int g_donePipe[2] = {-1, -1};
void *g_frames[kMaxFrames];
std::atomic<int> g_frameCount{0};

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free flags");

void markProcessEnding()
{
    g_processEnding.store(true);
}

void writeOut(const char *text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

ShutdownHelper::ShutdownHelper() = default;

ShutdownHelper::~ShutdownHelper()
{
    g_destroyed.store(true);
}

ShutdownHelper *ShutdownHelper::self()
{
    // The flag is checked before the static is touched, so a call during static destruction gets
    // null rather than the destroyed object.
    if (g_destroyed.load())
        return nullptr;
    static ShutdownHelper instance;
    return &instance;
}

void ShutdownHelper::initialize(const QString &name)
{
    ShutdownHelper *helper = self();
    // A repeated call keeps the first name, the pipes and the thread.
    if (!helper || helper->m_initialized)
        return;
    helper->m_toolName = name;

    // The wake pipe's write end is non-blocking so the handler cannot block on a full pipe. The
    // done pipe's read end is non-blocking so the handler's final read returns at once after a
    // poll timeout.
    if (::pipe2(g_wakePipe, O_CLOEXEC) == 0)
        ::fcntl(g_wakePipe[1], F_SETFL, ::fcntl(g_wakePipe[1], F_GETFL) | O_NONBLOCK);
    if (::pipe2(g_donePipe, O_CLOEXEC) == 0)
        ::fcntl(g_donePipe[0], F_SETFL, ::fcntl(g_donePipe[0], F_GETFL) | O_NONBLOCK);

    // The first capture loads the unwinder, so captures in the handler allocate nothing.
    g_frameCount.store(::backtrace(g_frames, kMaxFrames));
    g_frameCount.store(0);

    // watch blocks on the wake pipe for the life of the process; if the pipe could not be made,
    // its read fails and the thread returns.
    std::thread([helper] { helper->watch(); }).detach();

    // From here on the normal exit path runs; the first watchdog must not end
    // the process underneath it.
    std::atexit(markProcessEnding);
    // qAddPostRoutine runs when the application object is destroyed, before the atexit routines,
    // so the first watchdog stands down from that point too.
    if (QCoreApplication::instance())
        qAddPostRoutine(markProcessEnding);

    // Handlers are installed last, once the pipes and the watcher they rely on exist.
    helper->registerSignals();
    helper->m_initialized = true;
}

ShutdownHelper *ShutdownHelper::Instance()
{
    ShutdownHelper *helper = self();
    if (helper && !helper->m_initialized) {
        Logger::write(Logger::ERROR,
                      QStringLiteral("ShutdownHelper must be initialized before calling instance()."));
        return nullptr;
    }
    return helper;
}

void ShutdownHelper::registerSignals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = &ShutdownHelper::sigCatcher;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR. Ignoring SIGPIPE makes a write to a closed pipe or socket return an error instead of
    // ending the process.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGSEGV, SIGINT, SIGTERM, SIGABRT})
        ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void ShutdownHelper::sigCatcher(int signal)
{
    // write, poll and read inside the handler may change errno under the interrupted code, so it
    // is restored on the way out.
    const int savedErrno = errno;
    switch (signal) {
    case SIGINT:
    case SIGTERM: {
        // A signal number fits in one byte: SIGTERM (15) is written as 15, and watch switches on
        // that value.
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] ssize_t written = ::write(g_wakePipe[1], &byte, 1);
        break;
    }
    case SIGSEGV:
    case SIGABRT: {
        ::signal(signal, SIG_DFL);
        // A crash while already quitting skips the report and exits at once, claiming the end so
        // the quit watchdog does not act as well.
        if (g_shuttingDown.load()) {
            g_processEnding.store(true);
            ::_exit(1);
        }
        // One report at a time; a second crashing thread lets its signal end
        // the process.
        if (g_crashReporting.exchange(true))
            break;
        g_frameCount.store(::backtrace(g_frames, kMaxFrames));
        const unsigned char byte = static_cast<unsigned char>(signal);
        // Only if the byte reached watch does the handler wait, up to kReportWaitMs, for the done
        // byte; EINTR restarts the poll with the full timeout.
        if (::write(g_wakePipe[1], &byte, 1) == 1) {
            struct pollfd waitFor;
            waitFor.fd = g_donePipe[0];
            waitFor.events = POLLIN;
            waitFor.revents = 0;
            int result;
            do {
                result = ::poll(&waitFor, 1, kReportWaitMs);
            } while (result < 0 && errno == EINTR);
            unsigned char done;
            // Drains the done byte; because the read end is non-blocking, this returns at once
            // after a timeout.
            [[maybe_unused]] ssize_t got = ::read(g_donePipe[0], &done, 1);
        }
        break;
    }
    default:
        break;
    }
    errno = savedErrno;
}

void ShutdownHelper::watch()
{
    for (;;) {
        unsigned char byte = 0;
        // got 0 means every write end is closed; that, or any error other than EINTR (such as a -1
        // descriptor), ends the thread.
        const ssize_t got = ::read(g_wakePipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        if (g_destroyed.load())
            return;
        const int signal = byte;
        switch (signal) {
        case SIGINT:
            qCWarning(lcShutdown) << "Interrupt signal received.";
            qCDebug(lcShutdown) << "SIGINT SIGINT SIGINT SIGINT SIGINT SIGINT SIGINT SIGINT SIGINT "
                                   "SIGINT SIGINT";
            quitGracefully();
            break;
        case SIGTERM:
            qCWarning(lcShutdown) << "Terminate signal received.";
            qCDebug(lcShutdown) << "SIGTERM SIGTERM SIGTERM SIGTERM SIGTERM SIGTERM SIGTERM "
                                   "SIGTERM SIGTERM SIGTERM";
            quitGracefully();
            break;
        case SIGSEGV:
        case SIGABRT:
            crashReport(signal);
            break;
        default:
            break;
        }
    }
}

// Takes the mangled name between '(' and '+' or ')'. For example, "./app(_ZN3Foo3barEv+0x12)
// [0x4005d6]" gives "Foo::bar()".
QString ShutdownHelper::frameName(const QString &symbolLine)
{
    const QByteArray line = symbolLine.toLocal8Bit();
    const int open = line.indexOf('(');
    if (open >= 0) {
        const int start = line.indexOf('_', open);
        if (start >= 0) {
            int end = start;
            // Both scans stop after 127 bytes, which bounds the name.
            while (end < line.size() && end - start < 127 && line.at(end) != ')'
                   && line.at(end) != '+')
                ++end;
            const QByteArray mangled = line.mid(start, end - start);
            if (!mangled.isEmpty()) {
                int status = -1;
                char *demangled = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
                // The buffer from __cxa_demangle is freed on both paths; a name that does not
                // demangle (status not 0) falls through to the first word of the line.
                if (status == 0 && demangled) {
                    const QString name = QString::fromLocal8Bit(demangled);
                    std::free(demangled);
                    return name;
                }
                std::free(demangled);
            }
        }
    }
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.isEmpty()) {
        int end = 0;
        // For example, "./app() [0x4005d6]" has no '_' after '(' and gives "./app()".
        while (end < trimmed.size() && end < 127 && trimmed.at(end) != ' ')
            ++end;
        return QString::fromLocal8Bit(trimmed.left(end));
    }
    // An empty or all-blank line comes back unchanged.
    return symbolLine;
}

void ShutdownHelper::crashReport(int signal)
{
    if (signal == SIGSEGV)
        qCCritical(lcShutdown) << "Segmentation fault found, please send log files to support!";
    else
        qCCritical(lcShutdown) << "abort() has been called, please send log files to support!";

    const int count = g_frameCount.load();
    // backtrace_symbols returns one allocated block holding every string, so a single free
    // releases it.
    char **symbols = count > 0 ? ::backtrace_symbols(g_frames, count) : nullptr;
    if (!symbols) {
        qCCritical(lcStack) << "No stacktrace found";
    } else {
        for (int i = 0; i < count; ++i)
            qCCritical(lcStack, "%s", qUtf8Printable(frameName(QString::fromLocal8Bit(symbols[i]))));
        std::free(symbols);
    }

    if (RiduvovuComm *riduvovu = RiduvovuComm::Instance()) {
        // The request must be on the wire before the crash signal ends the
        // process, so wait a little for its answer.
        QDBusPendingCall call = riduvovu->restartToolNameCall(m_toolName, kRestartRequestWaitMs);
        call.waitForFinished();
    }

    // The crash also quits the program; g_shuttingDown is now set, so any later SIGSEGV or SIGABRT
    // exits at once inside the handler.
    quitGracefully();

    // The done byte releases the waiting handler; g_crashReporting is cleared only after it, so a
    // later crash can report again.
    const unsigned char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(g_donePipe[1], &byte, 1);
    g_crashReporting.store(false);
}

void ShutdownHelper::quitGracefully()
{
    if (g_shuttingDown.exchange(true))
        return;

    // First watchdog: after kQuitTimeout it calls _exit(1), unless the normal exit path or a crash
    // has already claimed the end.
    std::thread([] {
        std::this_thread::sleep_for(kQuitTimeout);
        if (g_processEnding.exchange(true))
            return; // the process is already on its way out; the second watchdog guards that
        writeOut("Terminating due to force quit timeout!\n");
        ::_exit(1);
    }).detach();
    // The second watchdog always sends SIGKILL after kKillTimeout, covering an exit path that
    // hangs.
    std::thread([] {
        std::this_thread::sleep_for(kKillTimeout);
        writeOut("Killing process due to exit timeout!\n");
        ::kill(::getpid(), SIGKILL);
    }).detach();

    // stop runs on the calling thread, which is watch's thread for signals, before the event loop
    // is asked to quit.
    stop();

    if (QCoreApplication *app = QCoreApplication::instance()) {
        qCDebug(lcShutdown) << "Sending quit to Qt Event Handler";
        // Queued, so quit runs in the application's event loop instead of on this thread.
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

void ShutdownHelper::stop()
{
    qCInfo(lcShutdown, "Exiting %s", qUtf8Printable(m_toolName));
    // Without a stop function, only the exit line is logged.
    if (m_stopFunction)
        m_stopFunction();
}

void ShutdownHelper::setStopFunction(const std::function<void()> &function)
{
    m_stopFunction = function;
}

bool ShutdownHelper::isShuttingDown() const
{
    return g_shuttingDown.load();
}

bool ShutdownHelper::isInitialized() const
{
    return m_initialized;
}
