#pragma once
// Owner of the program's end: SIGINT and SIGTERM quit the event loop, SIGSEGV
// and SIGABRT write a crash report and ask the riduvovu for a restart, SIGPIPE
// is ignored, and every quit is guarded by two watchdogs.

#include <QString>

#include <atomic>
#include <functional>

class ShutdownHelper
{
public:
    static void initialize(const QString &name);
    // Null before initialize (with an error line) and after the process-wide
    // instance is gone.
    static ShutdownHelper *Instance();

    void registerSignals();
    static void sigCatcher(int signal);

    void quitGracefully();
    void stop();
    void setStopFunction(const std::function<void()> &function);

    bool isShuttingDown() const;
    bool isInitialized() const;

    // The frame name of one symbol line of a backtrace.
    static QString frameName(const QString &symbolLine);

    ~ShutdownHelper();

private:
    ShutdownHelper();
    static ShutdownHelper *self();
    void watch();
    void crashReport(int signal);

    std::function<void()> m_stopFunction;
    QString m_toolName;
    bool m_initialized = false;
};
