/*
 * Runs a fenk-test-receiver child process and turns its standard output into lines that tests
 * count and wait on. readOutput(), connected in the constructor, gathers output and stores each
 * complete line; waitFor() spins the event loop so that slot can run. start() clears the lines, so
 * counts begin at zero for each run.
 */
#include "receiverprocess.h"

#include "vqtest.h"

#include <QDeadlineTimer>

#include <csignal>
#include <sys/prctl.h>

ReceiverProcess::ReceiverProcess(QObject *parent)
    : QObject(parent)
{
    // Only standard error is forwarded to the test's stderr; standard output stays readable here
    // for readOutput().
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The receiver ends with whoever started it, even when that one is killed.
    m_process.setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ReceiverProcess::readOutput);
}

ReceiverProcess::~ReceiverProcess()
{
    stop();
}

QString ReceiverProcess::program()
{
    return vqtest::peersDir() + QStringLiteral("/fenk-test-receiver");
}

bool ReceiverProcess::start(quint16 port, const QString &id, const QStringList &options, int timeoutMs)
{
    m_id = id;
    m_lines.clear();
    QStringList args{QStringLiteral("--port"), QString::number(port), QStringLiteral("--id"), id};
    args << options;
    // --port and --id come first, so the extra options follow them on the command line.
    m_process.start(program(), args);
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    return waitFor(QStringLiteral("ready"), 1, timeoutMs);
}

void ReceiverProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // terminate() and kill() each get up to 3 s.
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool ReceiverProcess::isRunning() const
{
    // A process that is still starting counts as not running.
    return m_process.state() == QProcess::Running;
}

bool ReceiverProcess::waitFor(const QString &line, int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // count() matches whole lines exactly, so "command 7" never counts as "command". Each pass
    // gives the event loop and the pipe up to 20 ms each, and it gives up as soon as the process
    // has ended.
    while (m_lines.count(line) < count) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_process.waitForReadyRead(20);
    }
    return true;
}

void ReceiverProcess::readOutput()
{
    m_buffer += m_process.readAllStandardOutput();
    int end;
    // With a buffer of "ready\ncomm", "ready" is stored and "comm" waits for the rest of its line.
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        m_lines << QString::fromUtf8(m_buffer.left(end));
        m_buffer.remove(0, end + 1);
    }
}
