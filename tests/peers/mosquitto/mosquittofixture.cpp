/*
 * Runs a mosquitto broker as a child process and decides that it has started by trying TCP
 * connections to its port. start() picks the port once, writes the config into the temporary
 * directory, launches the program and then polls until the port accepts, the process ends or the
 * time runs out; any failure after launch goes through stop(), so no half-started broker is left
 * behind. stop() resets m_process, which is why isRunning() checks for null first. The destructor
 * and restart() both rely on stop(), and m_port stays the same across restarts.
 */
#include "mosquittofixture.h"

#include "vqtest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace vqtest {

namespace {

// Connects synchronously, so no event loop is needed, and waits at most 200 ms. abort() drops the
// socket at once rather than closing it gracefully, so the probe leaves no lingering connection.
bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = socket.waitForConnected(200);
    socket.abort();
    return ok;
}

} // namespace

// The XXXXXX part is replaced to make a unique directory for each fixture, so parallel fixtures
// never share a config file.
MosquittoFixture::MosquittoFixture(quint16 port)
    : m_dir(QDir::tempPath() + QStringLiteral("/vqmosquitto-XXXXXX")), m_port(port)
{
}

MosquittoFixture::~MosquittoFixture()
{
    stop();
}

QString MosquittoFixture::configFile() const
{
    return m_dir.filePath(QStringLiteral("mosquitto.conf"));
}

bool MosquittoFixture::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool MosquittoFixture::writeConfig() const
{
    QFile file(configFile());
    // Truncate lets each start() rewrite the file; the port may have been chosen only just before.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << "listener " << m_port << " 127.0.0.1\n"
        << "allow_anonymous true\n"
        << "persistence false\n"
        << "set_tcp_nodelay true\n"
        << "max_queued_messages 0\n"
        << "log_dest stderr\n"
        << "log_type error\n"
        << "log_type warning\n";
    // Running as root the broker would switch to its own system user.
    if (::geteuid() == 0)
        out << "user root\n";
    return true;
}

bool MosquittoFixture::start(int timeoutMs)
{
    if (isRunning())
        return true;
    // Held for this process: no other test can take the port, and restarts
    // get it again.
    if (m_port == 0)
        m_port = vqtest::freePort();
    // A port of 0 here means freePort() found none; an invalid m_dir means the temporary directory
    // could not be made.
    if (m_port == 0 || !m_dir.isValid() || !writeConfig())
        return false;
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(program());
    m_process->setArguments({QStringLiteral("-c"), configFile()});
    // The broker's output goes straight to the test's own streams, so nothing needs to be read
    // from the QProcess.
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The broker must not outlive a test that crashes or is killed.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process->start();
    if (!m_process->waitForStarted(timeoutMs)) {
        // Fails for example when the program is missing; dropping the QProcess makes isRunning()
        // false again.
        m_process.reset();
        return false;
    }
    // Each pass takes at most about 220 ms (a 200 ms connect attempt plus a 20 ms wait), so the
    // default 10000 ms allows some 45 or more tries.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning)
            break;
        if (accepts(m_port))
            return true;
        // Returning true here means the broker exited before it ever accepted, for example because
        // the port was busy or the config was rejected.
        if (m_process->waitForFinished(20))
            break;
    }
    stop();
    return false;
}

bool MosquittoFixture::stop(int timeoutMs)
{
    if (!m_process)
        return true;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(timeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(timeoutMs);
        }
    }
    // This is false only when the process outlived the kill wait as well; m_process is dropped
    // either way.
    const bool stopped = m_process->state() == QProcess::NotRunning;
    m_process.reset();
    return stopped;
}

bool MosquittoFixture::restart(int timeoutMs)
{
    // The result of stop() is ignored; start() keeps m_port because it is no longer 0.
    stop();
    return start(timeoutMs);
}

} // namespace vqtest
