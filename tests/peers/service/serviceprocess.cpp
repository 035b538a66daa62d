/*
 * Runs the fenkBroker program against a data root that it builds, and keeps everything the program
 * prints in m_log. start() stores the options, creates the directories, copies the box key, writes
 * fallback.ini, then sets up the environment and launches the program. terminate() measures how
 * long a clean shutdown takes and falls back to kill(); both drain the remaining output into
 * m_log. residentKiB() and openFileDescriptors() read /proc entries for the running pid.
 */
#include "serviceprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <csignal>

ServiceProcess::ServiceProcess(QObject *parent)
    : QObject(parent)
{
    // stdout and stderr arrive as one stream; the readyRead handler appends each chunk, so log()
    // returns everything printed so far.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_process, &QProcess::readyRead, this, [this]() { m_log += m_process.readAll(); });
}

ServiceProcess::~ServiceProcess()
{
    // The destructor kills the program rather than asking it to stop.
    if (isRunning())
        kill();
}

QString ServiceProcess::program()
{
#ifdef FENK_BROKER_BINARY
    return QStringLiteral(FENK_BROKER_BINARY);
#else
    // Without FENK_BROKER_BINARY the path is empty, and start() returns false.
    return QString();
#endif
}

bool ServiceProcess::writeDataRoot()
{
    const QString data = dataRoot();
    // mkpath also succeeds when a directory already exists, so reusing the same root works.
    for (const QString &dir : {data + QStringLiteral("/db"), data + QStringLiteral("/keys"),
                               m_options.root + QStringLiteral("/install"), m_options.root + QStringLiteral("/home")}) {
        if (!QDir().mkpath(dir))
            return false;
    }
    const QString key = data + QStringLiteral("/keys/id_rsa.pem");
    // QFile::copy does not overwrite an existing file, so any old key is removed first.
    QFile::remove(key);
    if (!QFile::copy(m_options.boxKeyFile, key))
        return false;

    // With port 1883 this gives lines like "MQTT_PORT=1883"; the default mqttPort of 0 is written
    // as "MQTT_PORT=0".
    QStringList lines{QStringLiteral("[common]"),
                      QStringLiteral("SERVER=") + m_options.serverAuthority,
                      QStringLiteral("HTTPS=false"),
                      QStringLiteral("BOXID=") + m_options.boxId,
                      QStringLiteral("MQTT_ENABLE=") + (m_options.mqttEnabled ? QStringLiteral("true") : QStringLiteral("false")),
                      QStringLiteral("MQTT_HOST=127.0.0.1"),
                      QStringLiteral("MQTT_PORT=%1").arg(m_options.mqttPort)};
    lines << m_options.commonLines;
    // A blank line separates the [common] section from [fenkBroker]; the caller's extra lines come
    // at the end of each section.
    lines << QString() << QStringLiteral("[fenkBroker]") << QStringLiteral("LOGLEVEL=") + m_options.logLevel;
    lines << m_options.serviceLines;
    QFile ini(data + QStringLiteral("/db/fallback.ini"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return ini.write((lines.join(u'\n') + u'\n').toUtf8()) > 0;
}

bool ServiceProcess::start(const Options &options)
{
    m_options = options;
    // The log is cleared on each start, so it holds only output from this run.
    m_log.clear();
    if (program().isEmpty() || !writeDataRoot())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VQ_DATA_ROOT"), dataRoot());
    env.insert(QStringLiteral("VQ_INSTALL_ROOT"), m_options.root + QStringLiteral("/install"));
    env.insert(QStringLiteral("VARQUILLE_PATH_PREFIX"), m_options.root);
    env.insert(QStringLiteral("HOME"), m_options.root + QStringLiteral("/home"));
    env.insert(QStringLiteral("VQ_LOG_ENABLE_STDOUT"), QStringLiteral("1"));
    if (!m_options.journal)
        env.insert(QStringLiteral("VQ_LOG_DISABLE_JOURNAL"), QStringLiteral("1"));
    // Inserted last, the caller's variables override any of those set above.
    env.insert(m_options.environment);
    m_process.setProcessEnvironment(env);
    m_process.start(program(), {});
    return m_process.waitForStarted();
}

bool ServiceProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

qint64 ServiceProcess::pid() const
{
    return m_process.processId();
}

QByteArray ServiceProcess::log()
{
    m_log += m_process.readAll();
    return m_log;
}

qint64 ServiceProcess::terminate(int timeoutMs)
{
    if (!isRunning())
        return -1;
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(timeoutMs)) {
        // On a time-out the program is force-killed, so it has ended by the time -1 is returned.
        kill();
        return -1;
    }
    log();
    return clock.elapsed();
}

void ServiceProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(5000);
    log();
}

qint64 ServiceProcess::residentKiB() const
{
    // A line such as "VmRSS:  12345 kB" gives "12345 kB" after mid(6) and trimmed(), and the first
    // word, 12345, is returned.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!isRunning() || !status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int ServiceProcess::openFileDescriptors() const
{
    if (!isRunning())
        return -1;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid()));
    // The fd entries are links to pipes, sockets and files; QDir::System lets entries that are not
    // plain files count too.
    return fds.exists() ? int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size()) : -1;
}
