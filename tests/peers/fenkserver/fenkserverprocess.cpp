/*
 * Runs fenk-test-server as a child process and turns its stdout, one JSON object per line, into a
 * list of records that tests query and wait on. start builds the command line from Options and
 * waits for the first "ready" record to learn the gRPC and HTTP ports. command writes one control
 * line to the server's stdin and waits for the matching ack, which readOutput also keeps in a
 * separate list. waitFor drives both the event loop and QProcess reads, so records arrive even
 * when no event loop is running. stop asks the server to quit and then drains its last output.
 */
#include "fenkserverprocess.h"

#include "vqtest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QThread>

FenkServerProcess::FenkServerProcess(QObject *parent)
    : QObject(parent)
{
    // Only stdout is parsed as records; the server's stderr goes straight to this process's
    // stderr.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setReadChannel(QProcess::StandardOutput);
    // The waitForReadyRead call in waitFor emits this signal too, so parsing does not need a
    // running event loop.
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &FenkServerProcess::readOutput);
}

FenkServerProcess::~FenkServerProcess()
{
    // A server that is still running is sent quit rather than left behind when this object goes
    // away.
    if (isRunning())
        stop();
}

QString FenkServerProcess::program()
{
    return vqtest::peersDir() + QStringLiteral("/fenk-test-server");
}

// Runs openssl twice, each allowed 30 seconds: genrsa writes a 2048-bit private key, then rsa
// -pubout derives the public half from that file. A start failure, a timeout or a non-zero exit
// returns false, and files already written stay in place.
bool FenkServerProcess::createBoxKey(const QString &privateKeyFile, const QString &publicKeyFile)
{
    QProcess genrsa;
    genrsa.start(QStringLiteral("openssl"), {QStringLiteral("genrsa"), QStringLiteral("-out"), privateKeyFile,
                                             QStringLiteral("2048")});
    if (!genrsa.waitForFinished(30000) || genrsa.exitCode() != 0)
        return false;
    QProcess pub;
    pub.start(QStringLiteral("openssl"), {QStringLiteral("rsa"), QStringLiteral("-in"), privateKeyFile,
                                          QStringLiteral("-pubout"), QStringLiteral("-out"), publicKeyFile});
    return pub.waitForFinished(30000) && pub.exitCode() == 0;
}

bool FenkServerProcess::start(const Options &options, int timeoutMs)
{
    // --exit-on-stdin-eof pairs with stop, which closes stdin after sending quit. A grpcPort of 0
    // is passed as "0"; the port actually in use is read from the ready record.
    QStringList args{QStringLiteral("--public-key"), options.publicKeyFile,
                     QStringLiteral("--grpc-port"), QString::number(options.grpcPort),
                     QStringLiteral("--token-lifetime"), QString::number(options.tokenLifetime),
                     QStringLiteral("--exit-on-stdin-eof")};
    if (!options.boxId.isEmpty())
        args << QStringLiteral("--box-id") << options.boxId;
    if (!options.authCheck)
        args << QStringLiteral("--no-auth-check");
    args << options.extraArguments;
    // State from an earlier run is cleared first, so its old ready record cannot satisfy the wait
    // below.
    m_buffer.clear();
    m_records.clear();
    m_acks.clear();
    m_grpcPort = 0;
    m_httpPort = 0;
    m_process.start(program(), args);
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    if (!waitForRecords(QStringLiteral("ready"), 1, timeoutMs))
        return false;
    // Both ports come from the ready record; a missing or zero value makes start return false,
    // even though the process keeps running.
    const QJsonObject ready = records(QStringLiteral("ready")).constFirst();
    m_grpcPort = static_cast<quint16>(ready.value(QStringLiteral("grpcPort")).toInt());
    m_httpPort = static_cast<quint16>(ready.value(QStringLiteral("httpPort")).toInt());
    return m_grpcPort != 0 && m_httpPort != 0;
}

void FenkServerProcess::stop()
{
    if (!isRunning())
        return;
    // quit is sent and stdin is closed; a process still alive after 5 seconds is killed and given
    // 5 more.
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Parses lines the server wrote just before it exited that no signal has delivered yet.
    readOutput();
}

void FenkServerProcess::kill()
{
    if (!isRunning())
        return;
    // Sends no quit and reads no final output, so the server gets no chance to close its calls.
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool FenkServerProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

QString FenkServerProcess::endpoint() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_grpcPort);
}

QString FenkServerProcess::authority() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_httpPort);
}

void FenkServerProcess::readOutput()
{
    // A partial last line stays in m_buffer until the rest of it arrives with a later chunk.
    m_buffer += m_process.readAllStandardOutput();
    int newline;
    while ((newline = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(newline);
        m_buffer.remove(0, newline + 1);
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject())
            continue;
        const QJsonObject record = doc.object();
        // Acks go into both lists: m_acks for command matching and m_records for queries.
        if (record.value(QStringLiteral("event")).toString() == QLatin1String("ack"))
            m_acks.append(record);
        m_records.append(record);
        emit recordReceived(record);
    }
}

QJsonObject FenkServerProcess::command(const QString &line, int timeoutMs)
{
    // The ack count before writing is the index this command's ack will take: with 3 acks already
    // seen, the result is m_acks[3]. On timeout an empty object is returned.
    const int before = m_acks.size();
    m_process.write(line.toUtf8() + '\n');
    if (!waitFor([this, before]() { return m_acks.size() > before; }, timeoutMs))
        return QJsonObject();
    // Acks come in command order.
    return m_acks.value(before);
}

QJsonObject FenkServerProcess::push(const QJsonObject &message, int timeoutMs)
{
    // Compact JSON keeps the message on the single line that the server reads as one command.
    return command(QStringLiteral("push ") + QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)),
                   timeoutMs);
}

QList<QJsonObject> FenkServerProcess::records(const QString &event) const
{
    if (event.isEmpty())
        return m_records;
    return records(event, [](const QJsonObject &) { return true; });
}

QList<QJsonObject> FenkServerProcess::records(const QString &event,
                                              const std::function<bool(const QJsonObject &)> &filter) const
{
    QList<QJsonObject> result;
    for (const QJsonObject &record : m_records) {
        if (record.value(QStringLiteral("event")).toString() == event && filter(record))
            result.append(record);
    }
    return result;
}

QList<QJsonObject> FenkServerProcess::finalCommits(const QString &msgId) const
{
    return records(QStringLiteral("commit"), [&msgId](const QJsonObject &r) {
        // Status 0 marks the in-progress notice, so only the later commit records of the message
        // are returned.
        return r.value(QStringLiteral("msgId")).toString() == msgId && r.value(QStringLiteral("status")).toInt() != 0;
    });
}

bool FenkServerProcess::waitForRecords(const QString &event, int count, int timeoutMs)
{
    return waitFor([this, &event, count]() { return records(event).size() >= count; }, timeoutMs);
}

bool FenkServerProcess::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    // The condition is tested before the deadline, so a condition that already holds returns true
    // at once, even with a zero timeout.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Keeps the caller's event loop running while the records come in.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // While the process runs, a 5 ms read wait lets output arrive; after it exits, a short
        // sleep stands in so the loop does not spin until the deadline.
        if (isRunning())
            m_process.waitForReadyRead(5);
        else
            QThread::msleep(5);
    }
    return true;
}

void FenkServerProcess::clearRecords()
{
    // m_acks is left alone, so command still matches acks by index after a clear.
    m_records.clear();
}
