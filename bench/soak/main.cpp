// fenk-soak: the built fenkBroker program under a scripted matrix of faults.
//
// Usage: fenk-soak [--seconds S] [--rate M] [--publish-rate P] [--fault-every F] [--drain D]
//                  [--faults LIST] [--keep-log FILE]
//
// It starts a private mosquitto, the fenk-test-server (short bearer lifetime),
// three test receivers ("steady-1", "steady-2", "flaky") and fenkBroker with a
// temporary data root. For S seconds the server pushes M messages a second of
// every kind (success, failure with retries, time-out, missing receiver,
// dependencies on a success and on a failure, cancellation, success through
// the flaky receiver), a local program publishes P messages a second by each
// of the unary and the stream way, and every F seconds one fault of a cycle
// is injected: the flaky receiver killed mid-answer and restarted, mosquitto
// restarted, the Player API answering 401, 500 or nothing at all for a while
// (tokens revoked at its start), the flaky receiver not answering for a while,
// the Listen stream dropped, the publish stream dropped, the server killed
// and restarted on the same ports (--faults picks some of them, by the
// numbers --help lists). Then it waits up to D seconds for the outstanding
// outcomes and publications and accounts for everything:
//
// - every message has exactly one final outcome (repeats of the same outcome
//   are counted as duplicates, two different ones as conflicts; a cancelled
//   message has none); outside the windows of the faults that can change an
//   outcome it is the one its kind demands;
// - every publication made while the bus was up arrived at the server, or its
//   loss is one the service logged as a drop at a store's limit;
// - resident memory and open descriptors of the service after warm-up and at
//   the end, and its exit code and time on SIGTERM (0, under 2 s).
//
// Exit code 0 when nothing was lost, nothing conflicted, no strict outcome was
// wrong and the service ended cleanly in time; 1 otherwise. Everything runs on
// 127.0.0.1 and stops by itself.

#include "fenkserverprocess.h"
#include "mosquittofixture.h"
#include "pluginipc/mosquittoclient.h"
#include "receiverprocess.h"
#include "serviceprocess.h"
#include "vqtest.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

using vq::pluginIpc::MosquittoClient;
using vq::pluginIpc::MqttMessage;

namespace {

enum Kind { Success, Failure, Timeout, Missing, DependsOnSuccess, DependsOnFailure, Cancel, Flaky, KindCount };
const char *const KindNames[] = {"success", "failure", "timeout", "missing receiver", "depends on success",
                                 "depends on failure", "cancellation", "flaky receiver"};

// In this order, one every F seconds. A silent Player API holds the service's
// main thread for up to a minute (its token wait), so the faults that follow it
// leave the bus and the server alone: a broker restarted while the service
// cannot read loses what it held for the service (clean sessions), which is
// the broker's doing, and the server restart comes well after the wait.
enum Fault {
    FlakyKilled, MosquittoRestarted, ApiSilent, Api401, FlakySilent, Api500, ListenDropped,
    PublishStreamDropped, ServerRestarted, FaultCount
};
const char *const FaultNames[] = {"receiver killed mid-answer", "mosquitto restarted", "Player API silent",
                                  "Player API 401", "receiver stops answering", "Player API 500",
                                  "Listen stream dropped", "publish stream dropped", "server killed and restarted"};

// What the service logs when a bounded store drops a publication.
const char UnaryDropLine[] = "Maximum cache size for publish messages reached";
const char StreamDropLine[] = "Maximum cache size for publish stream messages reached";

// How long the service waits for a bearer token that does not come.
const qint64 TokenWaitMs = 61000;

struct Message
{
    QString id;
    Kind kind = Success;
    QString dependsOn;
    qint64 pushedAt = 0;
    bool accepted = false;   // the server took the push
    bool delivered = false;  // written on a Listen call
    qint64 deliveredAt = -1; // when it was last written to the service
    QList<int> finals;       // final commit statuses
};

struct Window
{
    Fault fault;
    qint64 from = 0;
    qint64 to = 0;
};

struct Publication
{
    qint64 at = 0;
    bool arrived = false;
};

class Soak : public QObject
{
public:
    int seconds = 60;
    double rate = 20;
    double publishRate = 4;
    int faultEvery = 7;
    int drainSeconds = 150;
    QString keepLog;
    QList<Fault> faultCycle;

    int run();

private:
    qint64 now() const { return m_clock.elapsed(); }
    bool startServer();
    bool startFlaky(const QStringList &extra = {});
    void onRecord(const QJsonObject &record);
    void tick();
    void pushBacklog();
    void pushNext();
    void push(Message &message);
    void pushCancel(const QString &id);
    void publishSome();
    void injectFault();
    void endWindow(Fault fault, int afterMs, const std::function<void()> &end = {});
    qint64 heldUntil(const Message &message) const;
    bool relaxed(const Message &message) const;
    bool settled() const;
    bool loosePublication(const Publication &p) const;
    int missingPublications(const QHash<int, Publication> &map) const;
    bool publicationsSettled();
    int report(qint64 stopMs, int exitCode, qint64 residentStart, qint64 residentEnd, int fdsStart, int fdsEnd);

    QElapsedTimer m_clock;
    vqtest::MosquittoFixture m_mosquitto;
    FenkServerProcess m_server;
    FenkServerProcess::Options m_serverOptions;
    ServiceProcess m_service;
    ReceiverProcess m_steady1, m_steady2, m_flaky;
    std::unique_ptr<MosquittoClient> m_publisher;

    QList<Message> m_messages;
    QHash<QString, int> m_index;
    QList<QString> m_backlog; // ids the server has not taken yet, in order
    QList<QString> m_cancelBacklog;
    QHash<int, Publication> m_unary, m_stream;
    int m_unaryNotSent = 0, m_streamNotSent = 0;
    QList<Window> m_windows;
    int m_faults[FaultCount] = {};
    int m_faultIndex = 0;
    bool m_serverDown = false;
    double m_pushCredit = 0, m_publishCredit = 0;
    int m_next = 0, m_nextPublication = 0;
    QString m_lastSuccess, m_lastFailure;
};

bool Soak::startServer()
{
    return m_server.start(m_serverOptions, 30000);
}

bool Soak::startFlaky(const QStringList &extra)
{
    return m_flaky.start(m_mosquitto.port(), QStringLiteral("flaky"), QStringList{QStringLiteral("--delay"), QStringLiteral("50")} + extra);
}

void Soak::onRecord(const QJsonObject &record)
{
    const QString event = record.value(QStringLiteral("event")).toString();
    if (event == QLatin1String("delivered") || event == QLatin1String("commit")) {
        const auto it = m_index.constFind(record.value(QStringLiteral("msgId")).toString());
        if (it == m_index.constEnd())
            return;
        Message &message = m_messages[*it];
        if (event == QLatin1String("delivered")) {
            message.delivered = true;
            message.deliveredAt = now();
        } else if (record.value(QStringLiteral("status")).toInt() != 0 && record.value(QStringLiteral("code")).toInt() == 0)
            message.finals.append(record.value(QStringLiteral("status")).toInt());
    } else if ((event == QLatin1String("publish") && record.value(QStringLiteral("code")).toInt() == 0)
               || event == QLatin1String("publish-stream-message")) {
        const QJsonObject payload = QJsonDocument::fromJson(record.value(QStringLiteral("textPayload")).toString().toUtf8()).object();
        const int n = payload.value(QStringLiteral("n")).toInt(-1);
        auto &map = event == QLatin1String("publish") ? m_unary : m_stream;
        const auto it = map.find(n);
        if (it != map.end())
            it->arrived = true;
    }
}

void Soak::push(Message &message)
{
    if (m_serverDown) {
        m_backlog.append(message.id);
        return;
    }
    QJsonObject json{{"msgId", message.id}, {"topic", QStringLiteral("soak/%1").arg(message.kind)}};
    QJsonObject payload{{"n", m_index.value(message.id)}};
    QJsonArray receivers{QStringLiteral("steady-%1").arg(1 + m_index.value(message.id) % 2)};
    switch (message.kind) {
    case Success:
    case DependsOnSuccess:
    case DependsOnFailure:
        break;
    case Failure:
        payload.insert("receiverAnswer", "error");
        json.insert("retryCounter", 1);
        json.insert("retryInterval", 200);
        break;
    case Timeout:
        payload.insert("receiverAnswer", "silence");
        json.insert("timeout", 500);
        break;
    case Missing:
        receivers = QJsonArray{"absent"};
        break;
    case Cancel:
        payload.insert("receiverAnswer", "silence");
        json.insert("timeout", 8000);
        break;
    case Flaky:
        receivers = QJsonArray{"flaky"};
        json.insert("timeout", 3000);
        break;
    case KindCount:
        break;
    }
    if (!message.dependsOn.isEmpty())
        json.insert("dependsOnMsgId", message.dependsOn);
    json.insert("validCommitIdentifier", receivers);
    json.insert("textPayload", QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
    const QJsonObject ack = m_server.push(json, 3000);
    if (!ack.value(QStringLiteral("ok")).toBool()) {
        m_backlog.append(message.id);
        return;
    }
    message.accepted = true;
    if (message.kind == Cancel) {
        const QString id = message.id;
        QTimer::singleShot(300, this, [this, id]() { pushCancel(id); });
    }
}

void Soak::pushCancel(const QString &id)
{
    if (m_serverDown) {
        m_cancelBacklog.append(id);
        return;
    }
    const QJsonObject ack = m_server.push(QJsonObject{{"msgId", id}, {"topic", "soak/6"}, {"cancel", true}, {"textPayload", "{}"}}, 3000);
    if (!ack.value(QStringLiteral("ok")).toBool())
        m_cancelBacklog.append(id);
}

void Soak::pushNext()
{
    // Kinds in turn, successes more often.
    static const Kind cycle[] = {Success, Failure, Success, Timeout, Success, Missing, DependsOnSuccess,
                                 Success, DependsOnFailure, Cancel, Flaky, Success};
    Message message;
    message.kind = cycle[m_next % int(sizeof(cycle) / sizeof(cycle[0]))];
    message.id = QStringLiteral("soak-%1").arg(m_next++);
    message.pushedAt = now();
    if (message.kind == DependsOnSuccess)
        message.dependsOn = m_lastSuccess;
    if (message.kind == DependsOnFailure)
        message.dependsOn = m_lastFailure;
    if (message.dependsOn.isEmpty() && (message.kind == DependsOnSuccess || message.kind == DependsOnFailure))
        message.kind = Success;
    m_index.insert(message.id, m_messages.size());
    m_messages.append(message);
    Message &stored = m_messages.last();
    push(stored);
    if (stored.kind == Success)
        m_lastSuccess = stored.id;
    if (stored.kind == Failure)
        m_lastFailure = stored.id;
}

void Soak::publishSome()
{
    for (const bool stream : {false, true}) {
        const int n = m_nextPublication;
        auto &map = stream ? m_stream : m_unary;
        if (!m_publisher->isConnectedToHost()) {
            ++(stream ? m_streamNotSent : m_unaryNotSent);
            continue;
        }
        const QString topic = QStringLiteral("vq/fenk/event/%1/soak/%2").arg(stream ? "publishStream" : "publish").arg(n);
        const QJsonObject envelope{{"vqMqttVersion", "1.0"}, {"senderId", "soak-publisher"}, {"data", QJsonObject{{"n", n}}}};
        m_publisher->publish(MqttMessage(0, topic, QJsonDocument(envelope).toJson(QJsonDocument::Compact), 1));
        map.insert(n, Publication{now(), false});
    }
    ++m_nextPublication;
}

void Soak::endWindow(Fault fault, int afterMs, const std::function<void()> &end)
{
    m_windows.append(Window{fault, now(), now() + afterMs});
    const int index = m_windows.size() - 1;
    QTimer::singleShot(afterMs, this, [this, index, end]() {
        if (end)
            end();
        m_windows[index].to = now();
    });
}

void Soak::injectFault()
{
    const Fault fault = faultCycle.at(m_faultIndex++ % faultCycle.size());
    ++m_faults[fault];
    std::fprintf(stderr, "[soak %6.1f s] fault: %s\n", now() / 1000.0, FaultNames[fault]);
    switch (fault) {
    case FlakyKilled:
        m_flaky.stop();
        endWindow(fault, 3000, [this]() { startFlaky(); });
        break;
    case MosquittoRestarted:
        m_windows.append(Window{fault, now(), 0});
        m_mosquitto.restart();
        m_windows.last().to = now();
        break;
    case Api401:
    case Api500:
    case ApiSilent: {
        const QString code = fault == Api401 ? "401" : fault == Api500 ? "500" : "silence";
        m_server.command("fail auth 100000 " + code);
        m_server.command("fail discovery 100000 " + code);
        m_server.command("revoke-tokens");
        endWindow(fault, 10000, [this]() {
            m_server.command("fail auth 0");
            m_server.command("fail discovery 0");
        });
        break;
    }
    case FlakySilent:
        m_flaky.stop();
        startFlaky({"--answers", "silence"});
        endWindow(fault, 10000, [this]() {
            m_flaky.stop();
            startFlaky();
        });
        break;
    case ListenDropped:
        m_windows.append(Window{fault, now(), now()});
        m_server.command("break-listen UNAVAILABLE");
        break;
    case PublishStreamDropped:
        m_windows.append(Window{fault, now(), now()});
        m_server.command("break-publish-stream UNAVAILABLE");
        break;
    case ServerRestarted: {
        m_windows.append(Window{fault, now(), 0});
        m_serverDown = true;
        m_server.kill();
        // What the killed server had taken but not yet written goes to the new one.
        for (Message &message : m_messages) {
            if (message.accepted && !message.delivered && message.finals.isEmpty()) {
                message.accepted = false;
                m_backlog.append(message.id);
            }
        }
        const bool started = startServer();
        m_serverDown = !started;
        m_windows.last().to = now();
        break;
    }
    case FaultCount:
        break;
    }
}

// Whatever the server could not take, in order.
void Soak::pushBacklog()
{
    if (m_serverDown || (m_backlog.isEmpty() && m_cancelBacklog.isEmpty()))
        return;
    const QList<QString> backlog = std::exchange(m_backlog, {});
    for (const QString &id : backlog)
        push(m_messages[m_index.value(id)]);
    const QList<QString> cancels = std::exchange(m_cancelBacklog, {});
    for (const QString &id : cancels)
        pushCancel(id);
}

void Soak::tick()
{
    pushBacklog();
    m_pushCredit += rate / 20.0;
    while (m_pushCredit >= 1) {
        m_pushCredit -= 1;
        pushNext();
    }
    m_publishCredit += publishRate / 20.0;
    while (m_publishCredit >= 1) {
        m_publishCredit -= 1;
        publishSome();
    }
}

// A message that reaches the service while its main thread waits for a token
// (the Player API silent) is worked on only when the wait is over: at the
// latest a token wait after the window's end.
qint64 Soak::heldUntil(const Message &m) const
{
    for (const Window &w : m_windows) {
        if (w.fault != ApiSilent || m.deliveredAt < 0)
            continue;
        const qint64 end = (w.to ? w.to : now()) + TokenWaitMs;
        if (m.deliveredAt >= w.from && m.deliveredAt <= end)
            return end;
    }
    return -1;
}

bool Soak::relaxed(const Message &m) const
{
    // A fault can change the outcome of a message that was in flight when it
    // began (its longest life is about 10 s) or that came soon after. A message
    // comes to the service when it is pushed, or, while the service is away
    // from the server (a dropped Listen stream, a restarted server), when the
    // service is back: both times count, and so does the end of a token wait
    // that held it.
    const qint64 held = heldUntil(m);
    for (const Window &w : m_windows) {
        const qint64 to = w.to ? w.to : now();
        auto within = [&m, &w, to, held](qint64 before, qint64 after) {
            auto in = [&w, to, before, after](qint64 at) { return at >= w.from - before && at <= to + after; };
            return in(m.pushedAt) || (m.deliveredAt >= 0 && in(m.deliveredAt)) || (held >= 0 && in(held));
        };
        switch (w.fault) {
        case FlakyKilled:
        case FlakySilent:
            if (m.kind == Flaky && within(10000, 25000))
                return true;
            break;
        case MosquittoRestarted:
            // The bus comes back within its 10 s reconnection; receivers that
            // missed a status poll count as unavailable for a while.
            if (within(10000, 35000))
                return true;
            break;
        case ServerRestarted:
            if (within(10000, 5000))
                return true;
            break;
        case ApiSilent:
            // A token fetch that gets no answer holds the service's main thread
            // for up to a minute: the time-outs of messages already in flight
            // then run out before their answers are read.
            if (within(10000, 1000))
                return true;
            [[fallthrough]];
        default:
            // Delays only; a cancellation may then come after its message ended.
            if (m.kind == Cancel && within(10000, 70000))
                return true;
            break;
        }
    }
    return false;
}

bool Soak::settled() const
{
    for (const Message &m : m_messages) {
        if (m.kind != Cancel && m.finals.isEmpty())
            return false;
    }
    return true;
}

bool Soak::loosePublication(const Publication &p) const
{
    for (const Window &w : m_windows) {
        if (w.fault == MosquittoRestarted && p.at >= w.from - 2000 && p.at <= (w.to ? w.to : p.at) + 12000)
            return true;
    }
    return false;
}

int Soak::missingPublications(const QHash<int, Publication> &map) const
{
    int count = 0;
    for (const Publication &p : map)
        count += !p.arrived && !loosePublication(p);
    return count;
}

// Publications still on their way (stored for resending after a fault) are
// waited for; what a store dropped at its limit never comes.
bool Soak::publicationsSettled()
{
    const QByteArray log = m_service.log();
    return missingPublications(m_unary) <= int(log.count(UnaryDropLine))
        && missingPublications(m_stream) <= int(log.count(StreamDropLine));
}

int Soak::run()
{
    const QString root = vqtest::TempRoots::instance()->root();
    if (!m_mosquitto.start())
        return std::fprintf(stderr, "soak: mosquitto did not start\n"), 2;
    if (!FenkServerProcess::createBoxKey(root + "/box.pem", root + "/box.pub.pem"))
        return std::fprintf(stderr, "soak: no box key\n"), 2;
    m_serverOptions.publicKeyFile = root + "/box.pub.pem";
    m_serverOptions.boxId = QStringLiteral("soak-box");
    m_serverOptions.tokenLifetime = 20; // the bearer token expires every 20 s throughout
    m_serverOptions.grpcPort = vqtest::freePort();
    m_serverOptions.extraArguments = {QStringLiteral("--http-port"), QString::number(vqtest::freePort())};
    connect(&m_server, &FenkServerProcess::recordReceived, this, &Soak::onRecord);
    if (!startServer())
        return std::fprintf(stderr, "soak: server did not start\n"), 2;

    ServiceProcess::Options options;
    options.root = root + "/service";
    options.boxKeyFile = root + "/box.pem";
    options.serverAuthority = m_server.authority();
    options.boxId = QStringLiteral("soak-box");
    options.mqttPort = m_mosquitto.port();
    options.logLevel = QStringLiteral("WARNING");
    options.environment.insert("ASAN_OPTIONS", "detect_leaks=1:quarantine_size_mb=16");
    if (!m_service.start(options))
        return std::fprintf(stderr, "soak: fenkBroker did not start\n"), 2;
    if (!m_server.waitForRecords("listen-open", 1, 60000))
        return std::fprintf(stderr, "soak: the service did not listen\n%s\n", m_service.log().right(3000).constData()), 2;
    if (!m_steady1.start(m_mosquitto.port(), "steady-1") || !m_steady2.start(m_mosquitto.port(), "steady-2")
        || !startFlaky())
        return std::fprintf(stderr, "soak: receivers did not start\n"), 2;
    m_publisher = std::make_unique<MosquittoClient>(QHostAddress::LocalHost, m_mosquitto.port());
    m_publisher->connectToHost();

    // Until the service knows the receivers: probes that are not part of the account.
    for (int i = 0;; ++i) {
        const QString id = QStringLiteral("warm-up-%1").arg(i);
        m_server.push(QJsonObject{{"msgId", id}, {"topic", "warm-up"}, {"textPayload", "{}"},
                                  {"validCommitIdentifier", QJsonArray{"steady-1", "steady-2", "flaky"}}});
        m_server.waitFor([this, id]() { return !m_server.finalCommits(id).isEmpty(); }, 15000);
        const QList<QJsonObject> commits = m_server.finalCommits(id);
        if (!commits.isEmpty() && commits.first().value("status").toInt() == 1 && m_publisher->isConnectedToHost())
            break;
        if (i > 60)
            return std::fprintf(stderr, "soak: the receivers never became available\n"), 2;
        QTest::qWait(500);
    }
    m_server.clearRecords();
    const qint64 residentStart = m_service.residentKiB();
    const int fdsStart = m_service.openFileDescriptors();

    std::fprintf(stderr, "soak: %d s at %.0f messages/s, %.0f publications/s each way, a fault every %d s\n", seconds,
                 rate, publishRate, faultEvery);
    m_clock.start();
    QTimer ticks;
    connect(&ticks, &QTimer::timeout, this, &Soak::tick);
    ticks.start(50);
    QTimer faults;
    connect(&faults, &QTimer::timeout, this, &Soak::injectFault);
    faults.start(faultEvery * 1000);
    QTimer trim; // the control's record list is not needed: records are taken as they come
    connect(&trim, &QTimer::timeout, &m_server, &FenkServerProcess::clearRecords);
    trim.start(5000);
    QTimer progress;
    connect(&progress, &QTimer::timeout, this, [this]() {
        std::fprintf(stderr, "[soak %6.1f s] %lld messages pushed, service %lld KiB\n", now() / 1000.0,
                     qlonglong(m_messages.size()), qlonglong(m_service.residentKiB()));
    });
    progress.start(60000);

    QTest::qWait(seconds * 1000);
    ticks.stop();
    faults.stop();
    const qint64 stopMs = now();
    // Open fault windows end on their own timers; let them.
    QTest::qWait(11000);
    // Outstanding outcomes: resends of commits and of whatever waited at a server.
    QDeadlineTimer drain(qint64(drainSeconds) * 1000);
    while (!drain.hasExpired()
           && (!settled() || !publicationsSettled() || !m_backlog.isEmpty() || !m_cancelBacklog.isEmpty())) {
        pushBacklog();
        QTest::qWait(500);
    }
    QTest::qWait(2000); // late duplicates

    const qint64 residentEnd = m_service.residentKiB();
    const int fdsEnd = m_service.openFileDescriptors();
    const qint64 stopTime = m_service.terminate(10000);
    const int code = stopTime >= 0 && m_service.exitStatus() == QProcess::NormalExit ? m_service.exitCode() : -1;
    std::fprintf(stderr, "soak: SIGTERM -> exit code %d after %lld ms\n", code, qlonglong(stopTime));
    const int result = report(stopMs, code, residentStart, residentEnd, fdsStart, fdsEnd);
    if (!keepLog.isEmpty()) {
        QFile file(keepLog);
        if (file.open(QIODevice::WriteOnly))
            file.write(m_service.log());
    }
    const bool cleanStop = code == 0 && stopTime >= 0 && stopTime < 2000;
    m_steady1.stop();
    m_steady2.stop();
    m_flaky.stop();
    m_server.stop();
    return result == 0 && cleanStop ? 0 : 1;
}

int Soak::report(qint64 stopMs, int exitCode, qint64 residentStart, qint64 residentEnd, int fdsStart, int fdsEnd)
{
    int lost = 0, conflicts = 0, duplicates = 0, wrong = 0, relaxedCount = 0, cancelledCommitted = 0;
    int perKind[KindCount] = {};
    QStringList examples;
    QMap<qint64, int> wrongAt; // when the wrongly ended ones were pushed, in 10 s steps
    for (const Message &m : m_messages) {
        ++perKind[m.kind];
        const bool loose = relaxed(m);
        relaxedCount += loose;
        QSet<int> distinct(m.finals.cbegin(), m.finals.cend());
        duplicates += int(m.finals.size() - distinct.size());
        if (distinct.size() > 1) {
            ++conflicts;
            QStringList outcomes;
            for (const int status : m.finals)
                outcomes << QString::number(status);
            examples.prepend(QStringLiteral("%1 (%2) conflicting outcomes %3").arg(m.id, KindNames[m.kind], outcomes.join(QLatin1Char(','))));
        }
        if (m.kind == Cancel) {
            if (!m.finals.isEmpty() && !loose) {
                ++cancelledCommitted;
                examples << m.id + " cancelled but committed";
            }
            continue;
        }
        if (m.finals.isEmpty()) {
            ++lost;
            examples << QStringLiteral("%1 (%2) no outcome, delivered %3").arg(m.id, KindNames[m.kind]).arg(m.delivered);
            continue;
        }
        if (loose)
            continue;
        int expected = 1;
        switch (m.kind) {
        case Failure: expected = 2; break;
        case Timeout: expected = 3; break;
        case Missing: expected = 4; break;
        case DependsOnFailure: expected = 5; break;
        case DependsOnSuccess: {
            const Message &target = m_messages[m_index.value(m.dependsOn)];
            expected = !target.finals.isEmpty() && target.finals.first() == 1 ? 1 : 5;
            break;
        }
        default: break;
        }
        if (m.finals.first() != expected) {
            ++wrong;
            ++wrongAt[m.pushedAt / 10000 * 10];
            examples << QStringLiteral("%1 (%2) ended %3, expected %4").arg(m.id, KindNames[m.kind]).arg(m.finals.first()).arg(expected);
        }
    }

    const QByteArray log = m_service.log();
    const int unaryDrops = int(log.count(UnaryDropLine));
    const int streamDrops = int(log.count(StreamDropLine));
    for (auto it = m_stream.cbegin(); it != m_stream.cend() && examples.size() < 40; ++it) {
        if (!it->arrived)
            examples << QStringLiteral("stream publication %1 made at %2 s did not arrive").arg(it.key()).arg(it->at / 1000.0);
    }
    for (auto it = m_unary.cbegin(); it != m_unary.cend() && examples.size() < 40; ++it) {
        if (!it->arrived)
            examples << QStringLiteral("publication %1 made at %2 s did not arrive").arg(it.key()).arg(it->at / 1000.0);
    }
    const int unaryMissing = missingPublications(m_unary);
    const int streamMissing = missingPublications(m_stream);
    // When the missing ones were made, in 10 s steps: faults show as clusters.
    QMap<qint64, int> missingAt;
    for (const QHash<int, Publication> *map : {&m_unary, &m_stream}) {
        for (const Publication &p : *map) {
            if (!p.arrived && !loosePublication(p))
                ++missingAt[p.at / 10000 * 10];
        }
    }
    int unaryArrived = 0, streamArrived = 0;
    for (const Publication &p : m_unary)
        unaryArrived += p.arrived;
    for (const Publication &p : m_stream)
        streamArrived += p.arrived;

    int faultTotal = 0;
    for (int f = 0; f < FaultCount; ++f)
        faultTotal += m_faults[f];

    std::printf("== fenk soak: %.1f s of traffic\n", stopMs / 1000.0);
    std::printf("messages pushed            %lld (goal for 30 min: >= 100000)\n", qlonglong(m_messages.size()));
    for (int k = 0; k < KindCount; ++k)
        std::printf("  %-24s %d\n", KindNames[k], perKind[k]);
    std::printf("faults injected            %d (goal for 30 min: >= 50)\n", faultTotal);
    for (int f = 0; f < FaultCount; ++f)
        std::printf("  %-28s %d\n", FaultNames[f], m_faults[f]);
    std::printf("lost commits               %d (goal 0)\n", lost);
    std::printf("conflicting outcomes       %d (goal 0)\n", conflicts);
    std::printf("wrong outcomes (strict)    %d (goal 0); %d messages in fault windows checked loosely\n", wrong, relaxedCount);
    std::printf("cancelled but committed    %d (goal 0)\n", cancelledCommitted);
    std::printf("duplicate final commits    %d (same outcome again; allowed where an acknowledgement was lost)\n", duplicates);
    std::printf("publications, unary        %lld made, %d arrived, %d missing outside bus restarts, %d dropped at the store limit (logged), %d not made (bus down)\n",
                qlonglong(m_unary.size()), unaryArrived, unaryMissing, unaryDrops, m_unaryNotSent);
    std::printf("publications, stream       %lld made, %d arrived, %d missing outside bus restarts, %d dropped at the queue limit (logged), %d not made (bus down)\n",
                qlonglong(m_stream.size()), streamArrived, streamMissing, streamDrops, m_streamNotSent);
    std::printf("resident memory (KiB)      %lld after warm-up, %lld at the end\n", qlonglong(residentStart), qlonglong(residentEnd));
    std::printf("open descriptors           %d after warm-up, %d at the end\n", fdsStart, fdsEnd);
    std::printf("SIGTERM                    exit code %d (goal 0, under 2 s)\n", exitCode);
    auto printBuckets = [](const char *what, const QMap<qint64, int> &at) {
        if (at.isEmpty())
            return;
        QStringList buckets;
        for (auto it = at.cbegin(); it != at.cend(); ++it)
            buckets << QStringLiteral("%1 s: %2").arg(it.key()).arg(it.value());
        std::printf("%s %s\n", what, qPrintable(buckets.join(QStringLiteral(", "))));
    };
    printBuckets("wrong outcomes, pushed at", wrongAt);
    printBuckets("publications not arrived, made at", missingAt);
    for (const QString &example : examples.mid(0, 40))
        std::printf("  %s\n", qPrintable(example));
    std::fflush(stdout);

    const bool publicationsOk = unaryMissing <= unaryDrops && streamMissing <= streamDrops;
    return lost == 0 && conflicts == 0 && wrong == 0 && cancelledCommitted == 0 && publicationsOk ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    vqtest::TempRoots roots;
    if (qEnvironmentVariableIsEmpty("VQ_TEST_PEERS_DIR"))
        qputenv("VQ_TEST_PEERS_DIR", FENK_PEERS_DIR);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption seconds("seconds", "Seconds of traffic", "s", "60");
    const QCommandLineOption rate("rate", "Messages pushed per second", "n", "20");
    const QCommandLineOption publishRate("publish-rate", "Publications per second, each way", "n", "4");
    const QCommandLineOption faultEvery("fault-every", "Seconds between faults", "s", "7");
    const QCommandLineOption drain("drain", "Most seconds to wait for outstanding outcomes", "s", "150");
    const QCommandLineOption keepLog("keep-log", "Write the service's log to this file at the end", "file");
    QString faultHelp = QStringLiteral("Faults to inject in turn, comma-separated numbers (default: all):");
    for (int f = 0; f < FaultCount; ++f)
        faultHelp += QStringLiteral(" %1 %2;").arg(f).arg(QString::fromLatin1(FaultNames[f]));
    const QCommandLineOption faults("faults", faultHelp, "list");
    parser.addOptions({seconds, rate, publishRate, faultEvery, drain, keepLog, faults});
    parser.process(app);

    Soak soak;
    soak.seconds = qBound(1, parser.value(seconds).toInt(), 4 * 3600);
    soak.rate = qBound(1.0, parser.value(rate).toDouble(), 1000.0);
    soak.publishRate = qBound(0.0, parser.value(publishRate).toDouble(), 200.0);
    soak.faultEvery = qBound(1, parser.value(faultEvery).toInt(), 3600);
    soak.drainSeconds = qBound(10, parser.value(drain).toInt(), 3600);
    soak.keepLog = parser.value(keepLog);
    if (parser.isSet(faults)) {
        for (const QString &item : parser.value(faults).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int f = item.trimmed().toInt(&ok);
            if (!ok || f < 0 || f >= FaultCount) {
                std::fprintf(stderr, "soak: unknown fault '%s'\n", qPrintable(item));
                return 2;
            }
            soak.faultCycle.append(Fault(f));
        }
    } else {
        for (int f = 0; f < FaultCount; ++f)
            soak.faultCycle.append(Fault(f));
    }
    if (soak.faultCycle.isEmpty())
        return std::fprintf(stderr, "soak: no fault to inject\n"), 2;
    return soak.run();
}
