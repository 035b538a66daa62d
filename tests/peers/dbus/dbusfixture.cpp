/*
 * Runs helper processes for the tests. One is a private dbus-daemon on a socket in a temporary
 * directory, whose printed address is exported as both the system and session bus address. The
 * other is a fake service program given a JSON script file, which records calls to a JSON-lines
 * file that calls() reads back. Both wrap QProcess, read standard output until a marker, and stop
 * by terminate then kill. Each temporary directory lives as long as its owner object and takes the
 * socket, config and record files with it.
 */
#include "dbusfixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

namespace vqtest {

namespace {
// %1 is replaced by the socket path; the policy lets any user own any name and send or receive
// anything.
const char kConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Reads the process's standard output until it holds the marker or 10 s have passed;
// returns what was read.
QByteArray readOutputUntil(QProcess &process, const char *marker)
{
    // One deadline covers every wait, so the whole read takes at most 10 s however the output
    // arrives.
    QDeadlineTimer deadline(10000);
    QByteArray output;
    while (!deadline.hasExpired() && !output.contains(marker)) {
        // False on timeout or when the process ends; the loop then returns whatever was read.
        if (!process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        output += process.readAllStandardOutput();
    }
    return output;
}

// Asks the process to end, then kills it when it has not ended in 3 s.
void endProcess(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}
} // namespace

DBusDaemon::DBusDaemon() = default;

DBusDaemon::~DBusDaemon()
{
    stop();
}

// Returns true at once while running. A later start replaces m_dir, which removes the old
// directory.
bool DBusDaemon::start()
{
    if (isRunning())
        return true;
    // Unix socket paths are short; keep the directory near the root of /tmp.
    m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/vqdbus-XXXXXX"));
    if (!m_dir->isValid())
        return false;
    const QString socket = m_dir->filePath(QStringLiteral("bus"));
    const QString configPath = m_dir->filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(QString::fromLatin1(kConfig).arg(socket).toUtf8());
    config.close();

    m_process.setProgram(QStringLiteral("dbus-daemon"));
    m_process.setArguments({QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                            QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    m_address = QString::fromUtf8(readOutputUntil(m_process, "\n").trimmed());
    if (m_address.isEmpty()) {
        stop();
        return false;
    }
    // Set in this process's environment, so processes started afterwards inherit the private bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

void DBusDaemon::stop()
{
    endProcess(m_process);
}

bool DBusDaemon::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QString DBusDaemon::address() const
{
    return m_address;
}

QString DBusDaemon::configFile() const
{
    // Empty if start() was never called.
    return m_dir ? m_dir->filePath(QStringLiteral("bus.conf")) : QString();
}

FakeDBusService::FakeDBusService(const QStringList &names)
    : m_names(names)
{
}

FakeDBusService::~FakeDBusService()
{
    stop();
}

void FakeDBusService::script(const QString &member, const QJsonObject &answer)
{
    m_script.insert(member, answer);
}

// The script is written once here, so script() calls made after start() do not reach the running
// service.
bool FakeDBusService::start()
{
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return false;
    const QString scriptPath = m_dir->filePath(QStringLiteral("script.json"));
    QFile scriptFile(scriptPath);
    if (!scriptFile.open(QIODevice::WriteOnly))
        return false;
    scriptFile.write(QJsonDocument(m_script).toJson(QJsonDocument::Compact));
    scriptFile.close();

    QStringList arguments{QStringLiteral("--record"), m_dir->filePath(QStringLiteral("calls.jsonl")),
                          QStringLiteral("--script"), scriptPath};
    for (const QString &name : std::as_const(m_names))
        arguments << QStringLiteral("--name") << name;
    m_process.setProgram(QStringLiteral(VQ_FAKE_DBUS_SERVICE));
    m_process.setArguments(arguments);
    // The service's standard error goes to the test's standard error; standard output is kept for
    // the READY marker.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    return readOutputUntil(m_process, "READY").contains("READY");
}

void FakeDBusService::stop()
{
    endProcess(m_process);
}

qint64 FakeDBusService::pid() const
{
    return m_process.processId();
}

// Rereads the whole record file on each call. Blank lines are skipped, and a line that is not
// valid JSON becomes an empty object.
QList<QJsonObject> FakeDBusService::calls() const
{
    QList<QJsonObject> result;
    if (!m_dir)
        return result;
    QFile file(m_dir->filePath(QStringLiteral("calls.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        result.append(QJsonDocument::fromJson(line).object());
    }
    return result;
}

QList<QJsonObject> FakeDBusService::callsOf(const QString &member) const
{
    QList<QJsonObject> result;
    const QList<QJsonObject> all = calls();
    for (const QJsonObject &call : all) {
        if (call.value(QStringLiteral("member")).toString() == member)
            result.append(call);
    }
    return result;
}

// Checks before testing the deadline, so a zero timeout still looks once. Each round processes
// events for up to 20 ms, then sleeps 20 ms.
bool FakeDBusService::waitForCall(const QString &member, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (!callsOf(member).isEmpty())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

} // namespace vqtest
