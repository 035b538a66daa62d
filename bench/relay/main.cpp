// fenk-relay-bench: how fast the broker service relays server messages to a
// local receiver and commits the answers.
//
// Usage: fenk-relay-bench [--messages N] [--in-flight W] [--rounds R]
//
// It starts a private mosquitto, the fenk-test-server, a quiet
// fenk-test-receiver and fenkBroker with a temporary data root, then, R times,
// has the server push N messages to the service while W are in flight, and
// measures from each push to the commit of its outcome. On the same mosquitto
// it first measures a bare MQTT round trip (one client publishes a request at
// QoS 2, another answers at QoS 2, both subscribed at QoS 0 as the bus does,
// W in flight), and on the same fenk-test-server N bare Commit calls of the
// record the service would send, W in flight, on one channel with a token of
// the server. Every relayed message costs one of each, so the relay's floor is
// the two one after the other: the combined floor is N / (t_mqtt + t_commit),
// t being the time each bare run took for N messages. It prints the rates,
// the p50 and p99 latencies, the relay as a share of the combined floor, and
// fenkBroker's resident memory: at rest, at its peak during a round, per
// in-flight message, and after each round. Figures only; nothing is asserted.

#include "mosquittofixture.h"

#include "fenk.grpc.pb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <grpcpp/grpcpp.h>
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// rate is in messages per second; p50 and p99 are in milliseconds, since summarise divides
// nanoseconds by 1e6.
struct Figures
{
    double rate = 0;
    double p50 = 0;
    double p99 = 0;
};

// Sorts its own copy. With 20000 samples the p50 index is 10000 and the p99 index is 19800, capped
// at size-1. No samples or a span of zero or less gives all zeros, which main treats as no figure
// through its rate > 0 checks.
Figures summarise(std::vector<qint64> latenciesNs, qint64 elapsedNs)
{
    Figures f;
    if (latenciesNs.empty() || elapsedNs <= 0)
        return f;
    std::sort(latenciesNs.begin(), latenciesNs.end());
    f.rate = double(latenciesNs.size()) * 1e9 / double(elapsedNs);
    f.p50 = latenciesNs[latenciesNs.size() / 2] / 1e6;
    f.p99 = latenciesNs[std::min(latenciesNs.size() - 1, latenciesNs.size() * 99 / 100)] / 1e6;
    return f;
}

// Returns the first number after "field:" in /proc/<pid>/status: "VmRSS:   12345 kB" gives 12345.
// Returns -1 when the file cannot be opened (for example, the process is gone) or the field is
// absent.
qint64 statusKiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon keeps a field name from matching a longer field that starts the same way.
    const QByteArray wanted = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// ---- bare MQTT round trip -------------------------------------------------

struct BareClient
{
    // connected and subscribed are set by libmosquitto's network thread and awaited by startBare,
    // so they are read and written only under mutex, with cv waking the waiter.
    mosquitto *mosq = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    bool connected = false;
    bool subscribed = false;
};

// Stores whether rc is 0. A refused connect sets false and notifies, so startBare's wait keeps
// going until its 10 s run out.
void onConnect(mosquitto *, void *obj, int rc)
{
    auto *c = static_cast<BareClient *>(obj);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->connected = rc == 0;
    c->cv.notify_all();
}

void onSubscribe(mosquitto *, void *obj, int, int, const int *)
{
    auto *c = static_cast<BareClient *>(obj);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->subscribed = true;
    c->cv.notify_all();
}

// Connects and starts the library's network thread, then waits up to 10 s for the connect
// acknowledgement. It subscribes at QoS 0 and waits up to 10 s for that acknowledgement, returning
// false on any failure.
bool startBare(BareClient &c, const char *id, const QString &host, int port, const char *topic,
               void (*onMessage)(mosquitto *, void *, const mosquitto_message *))
{
    c.mosq = mosquitto_new(id, true, &c);
    if (!c.mosq)
        return false;
    mosquitto_int_option(c.mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(c.mosq, onConnect);
    mosquitto_subscribe_callback_set(c.mosq, onSubscribe);
    mosquitto_message_callback_set(c.mosq, onMessage);
    if (mosquitto_connect(c.mosq, host.toLatin1().constData(), port, 60) != MOSQ_ERR_SUCCESS)
        return false;
    // From here callbacks run on the library's thread, not the caller's.
    mosquitto_loop_start(c.mosq);
    std::unique_lock<std::mutex> lock(c.mutex);
    if (!c.cv.wait_for(lock, std::chrono::seconds(10), [&c] { return c.connected; }))
        return false;
    lock.unlock();
    mosquitto_subscribe(c.mosq, nullptr, topic, 0);
    lock.lock();
    return c.cv.wait_for(lock, std::chrono::seconds(10), [&c] { return c.subscribed; });
}

// sent holds each request's send time, indexed by its number. latencies and answered are written
// by the requester's network thread under mutex, and cv wakes the sending loop when an answer
// frees a window slot.
struct BareRun
{
    BareClient requester;
    BareClient responder;
    std::vector<std::chrono::steady_clock::time_point> sent;
    std::vector<qint64> latencies;
    std::mutex mutex;
    std::condition_variable cv;
    int answered = 0;
};
// onAnswer receives the requester's BareClient as user data, not the run, so it reaches the run
// through this pointer. The pointer is set only while bareRoundTrip runs.
BareRun *g_bare = nullptr;

// Runs on the responder's network thread and echoes the payload to the answer topic at QoS 2.
void onRequest(mosquitto *mosq, void *, const mosquitto_message *m)
{
    mosquitto_publish(mosq, nullptr, "bench/answer", m->payloadlen, m->payload, 2, false);
}

void onAnswer(mosquitto *, void *, const mosquitto_message *m)
{
    // The payload is the request number in decimal, so sent[n] is the matching send time.
    const int n = QByteArray(static_cast<const char *>(m->payload), m->payloadlen).toInt();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_bare->mutex);
    g_bare->latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now - g_bare->sent[n]).count());
    ++g_bare->answered;
    g_bare->cv.notify_all();
}

// The responder starts first, so it is subscribed before any request is published.
Figures bareRoundTrip(const QString &host, int port, int messages, int inFlight)
{
    BareRun run;
    g_bare = &run;
    run.sent.resize(messages);
    if (!startBare(run.responder, "bench-responder", host, port, "bench/request", onRequest)
        || !startBare(run.requester, "bench-requester", host, port, "bench/answer", onAnswer)) {
        std::fprintf(stderr, "bare MQTT clients could not connect\n");
        return {};
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < messages; ++i) {
        {
            std::unique_lock<std::mutex> lock(run.mutex);
            // Request i waits until fewer than inFlight requests are unanswered. With inFlight
            // 1000, request 1000 waits for the first answer.
            run.cv.wait(lock, [&run, i, inFlight] { return i - run.answered < inFlight; });
            // sent[i] is written under the mutex before the publish, so onAnswer cannot read it
            // before it is set.
            run.sent[i] = std::chrono::steady_clock::now();
        }
        const QByteArray payload = QByteArray::number(i);
        mosquitto_publish(run.requester.mosq, nullptr, "bench/request", payload.size(), payload.constData(), 2, false);
    }
    {
        std::unique_lock<std::mutex> lock(run.mutex);
        // Waits at most 120 s for all answers; elapsed then covers whatever finished.
        run.cv.wait_for(lock, std::chrono::seconds(120), [&run, messages] { return run.answered >= messages; });
    }
    const qint64 elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    for (BareClient *c : {&run.requester, &run.responder}) {
        mosquitto_disconnect(c->mosq);
        // Disconnecting first lets the loop thread end on its own before loop_stop joins it
        // without forcing.
        mosquitto_loop_stop(c->mosq, false);
        mosquitto_destroy(c->mosq);
    }
    std::vector<qint64> latencies;
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        latencies = run.latencies;
    }
    // Cleared before run leaves scope.
    g_bare = nullptr;
    return summarise(latencies, elapsed);
}

// ---- bare Commit calls ----------------------------------------------------

// The payload the test receiver answers for the relay's pushes.
const char kCommitPayload[] = "{\"echo\":{\"n\":1}}";

// A token of the test server, fetched the way the box does: the timestamp
// signed with the box key (openssl), sent to the client verification.
QByteArray fetchToken(int httpPort, const QString &keyFile, const QString &boxId)
{
    // The same timestamp text is signed below and sent in the body.
    const QByteArray timestamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    QProcess sign;
    // openssl signs stdin with SHA-512 using the private key and writes the raw signature to
    // stdout; it is base64-encoded below.
    sign.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha512"), QStringLiteral("-sign"), keyFile});
    sign.write(timestamp);
    sign.closeWriteChannel();
    if (!sign.waitForFinished(10000) || sign.exitCode() != 0)
        return QByteArray();
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("boxId"), boxId},
                                                      {QStringLiteral("timestamp"), QString::fromUtf8(timestamp)},
                                                      {QStringLiteral("signature"), QString::fromLatin1(sign.readAllStandardOutput().toBase64())},
                                                      {QStringLiteral("tokenAccessLevel"), QStringLiteral("Player")}})
                                .toJson(QJsonDocument::Compact);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(httpPort));
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write("POST /xw2/webservices/playerapi/api/v1.5/Authentication/authenticateByClientVerification HTTP/1.1\r\n"
                 "Host: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray response;
    int headerEnd = -1;
    int length = -1;
    // Reads until the headers and Content-Length bytes of body have arrived. Any 5 s without data
    // ends the loop.
    while (socket.waitForReadyRead(5000)) {
        response += socket.readAll();
        headerEnd = response.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            continue;
        // The header name is found case-insensitively by searching a lowered copy; 15 is the
        // length of "content-length:". A missing header counts as an empty body.
        const int at = response.toLower().indexOf("content-length:");
        length = at < 0 ? 0 : response.mid(at + 15, response.indexOf("\r\n", at) - at - 15).trimmed().toInt();
        if (response.size() >= headerEnd + 4 + length)
            break;
    }
    // No complete header or a status other than 200 gives an empty token, which main treats as
    // failure.
    if (headerEnd < 0 || !response.startsWith("HTTP/1.1 200"))
        return QByteArray();
    // The answer is the token as a JSON string.
    const QByteArray token = response.mid(headerEnd + 4, length).trimmed();
    // Strips the surrounding quotes of the JSON string: "abc" in quotes gives abc. A body of two
    // bytes or less gives an empty token.
    return token.size() > 2 ? token.mid(1, token.size() - 2) : QByteArray();
}

// N Commit calls on one channel, W in flight, each with the token; runs on
// the calling thread. failed counts the calls that did not end OK.
Figures bareCommits(int grpcPort, const QByteArray &token, int messages, int inFlight, int &failed)
{
    // One call. It lives on the heap, and its address is the completion-queue tag, so each
    // completion hands back the call it belongs to.
    struct Call
    {
        grpc::ClientContext context;
        fenk::v1::CommitResponse response;
        grpc::Status status;
        std::unique_ptr<grpc::ClientAsyncResponseReader<fenk::v1::CommitResponse>> reader;
        std::chrono::steady_clock::time_point sent;
    };
    const auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(grpcPort), grpc::InsecureChannelCredentials());
    const auto stub = fenk::v1::Fenk::NewStub(channel);
    const std::string authorization = "Bearer " + token.toStdString();
    grpc::CompletionQueue cq;
    std::vector<qint64> latencies;
    latencies.reserve(messages);
    failed = 0;
    int issued = 0;
    // issued numbers the msgIds, so every request is distinct.
    auto issue = [&]() {
        auto *call = new Call;
        call->context.AddMetadata("authorization", authorization);
        // As the service's calls have one; a stuck server cannot hold the run.
        call->context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
        fenk::v1::CommitRequest request;
        request.set_msgid("commit-floor-" + std::to_string(issued++));
        request.set_apiversion("1.0");
        request.set_status(fenk::v1::CommitRequest::SUCCESS);
        request.set_textpayload(kCommitPayload);
        call->sent = std::chrono::steady_clock::now();
        call->reader = stub->AsyncCommit(&call->context, request, &cq);
        // The call is owned by the queue until cq.Next returns its tag; the loop below then takes
        // it into a unique_ptr.
        call->reader->Finish(&call->response, &call->status, call);
    };
    const auto start = std::chrono::steady_clock::now();
    // Starts min(N, W) calls. Each completion issues one more, so W stay in flight until the last
    // one is issued.
    while (issued < std::min(messages, inFlight))
        issue();
    void *tag = nullptr;
    bool ok = false;
    // Next blocks until a completion and returns false only after shutdown. Failed calls are timed
    // too and counted in failed.
    for (int done = 0; done < messages && cq.Next(&tag, &ok);) {
        std::unique_ptr<Call> call(static_cast<Call *>(tag));
        latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - call->sent).count());
        if (!ok || !call->status.ok())
            ++failed;
        ++done;
        if (issued < messages)
            issue();
    }
    const qint64 elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    // After Shutdown, Next hands out the tags still pending and then returns false, so every
    // remaining Call is deleted.
    cq.Shutdown();
    while (cq.Next(&tag, &ok))
        delete static_cast<Call *>(tag);
    return summarise(latencies, elapsed);
}

// ---- the relay through the service ----------------------------------------

class Relay : public QObject
{
public:
    // The test server: its stdout carries one JSON event per line, and commands go to its stdin.
    QProcess server;
    QByteArray buffer;
    // Push time per msgId. An entry is removed when its commit arrives.
    QHash<QString, qint64> pushedAt;
    std::vector<qint64> latencies;
    QElapsedTimer clock;
    // pushed and committed count the current round. pushMore keeps pushed - committed at most
    // inFlight until target is reached.
    int pushed = 0;
    int committed = 0;
    int failed = 0;
    int target = 0;
    int inFlight = 0;
    // Keeps each round's msgIds distinct from those of earlier rounds and from warm-up ids.
    QString prefix;
    bool listening = false;
    // The server's ready event. main reads httpPort and grpcPort from it, and an empty object
    // means not ready yet.
    QJsonObject ready;
    // Set once a warm-up message commits with status 1.
    bool warmedUp = false;
    std::function<void()> onChange;

    void start()
    {
        // Every chunk of the server's stdout goes through read().
        connect(&server, &QProcess::readyReadStandardOutput, this, [this]() { read(); });
    }

    // Writes one push command: a 60 s timeout, bench-receiver as the only allowed committer, and a
    // text payload. The time is taken before the write. msgId is placed in the JSON text as it is.
    void push(const QString &msgId)
    {
        const QByteArray line = "push {\"msgId\":\"" + msgId.toUtf8()
            + "\",\"topic\":\"bench\",\"timeout\":60000,\"validCommitIdentifier\":[\"bench-receiver\"],"
              "\"textPayload\":\"{\\\"n\\\":1}\"}\n";
        pushedAt.insert(msgId, clock.nsecsElapsed());
        server.write(line);
    }

    void pushMore()
    {
        while (pushed < target && pushed - committed < inFlight)
            push(prefix + QString::number(pushed++));
    }

    // Handles only complete lines; a trailing partial line stays in buffer for the next call.
    // Events are told apart by substring before a line is parsed.
    void read()
    {
        buffer += server.readAllStandardOutput();
        int end;
        int start = 0;
        while ((end = buffer.indexOf('\n', start)) >= 0) {
            const QByteArray line = buffer.mid(start, end - start);
            start = end + 1;
            if (line.contains("\"event\":\"ready\"")) {
                ready = QJsonDocument::fromJson(line).object();
            } else if (line.contains("\"event\":\"listen-open\"")) {
                listening = true;
            } else if (line.contains("\"event\":\"commit\"")) {
                const QJsonObject r = QJsonDocument::fromJson(line).object();
                const int status = r.value(QStringLiteral("status")).toInt();
                // Status 1 is success. Any other nonzero status is still counted as committed, and
                // also as failed, so a round can finish with failures.
                if (status == 0)
                    continue; // the in-progress notice of a slow message
                const QString msgId = r.value(QStringLiteral("msgId")).toString();
                if (msgId.startsWith(QLatin1String("warmup"))) {
                    warmedUp = warmedUp || status == 1;
                    continue;
                }
                const auto it = pushedAt.find(msgId);
                // Commits with no pending push, such as a second commit for one id, are ignored.
                if (it == pushedAt.end())
                    continue;
                latencies.push_back(clock.nsecsElapsed() - it.value());
                pushedAt.erase(it);
                ++committed;
                if (status != 1)
                    ++failed;
            }
        }
        buffer.remove(0, start);
        // Commits free window slots, so the window is refilled once per batch of lines.
        pushMore();
        if (onChange)
            onChange();
    }
};

// Checks the condition, then runs Qt events for up to 20 ms and sleeps 1 ms before the next check.
// Returns false after timeoutMs. With a condition that is always false it works as a sleep that
// still handles events, as main uses it for 500 ms and 2 s.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption messagesOption(QStringLiteral("messages"), QStringLiteral("Messages per round"), QStringLiteral("N"), QStringLiteral("20000"));
    const QCommandLineOption inFlightOption(QStringLiteral("in-flight"), QStringLiteral("Messages in flight"), QStringLiteral("W"), QStringLiteral("1000"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Rounds through the service"), QStringLiteral("R"), QStringLiteral("2"));
    parser.addOptions({messagesOption, inFlightOption, roundsOption});
    parser.process(app);
    // A value that is not a number, or one below 1, becomes 1.
    const int messages = qMax(1, parser.value(messagesOption).toInt());
    const int inFlight = qMax(1, parser.value(inFlightOption).toInt());
    const int rounds = qMax(1, parser.value(roundsOption).toInt());
    const QString peers = QStringLiteral(FENK_PEERS_DIR);

    QTemporaryDir work;
    vqtest::MosquittoFixture mosquitto;
    if (!work.isValid() || !mosquitto.start()) {
        std::fprintf(stderr, "could not start mosquitto\n");
        return 1;
    }

    std::printf("messages %d per round, %d in flight\n", messages, inFlight);
    // The bare MQTT figure is taken before the other processes start, on the same broker.
    const Figures bare = bareRoundTrip(mosquitto.host(), mosquitto.port(), messages, inFlight);
    std::printf("bare MQTT round trip:   %9.0f msg/s   p50 %7.2f ms   p99 %7.2f ms\n", bare.rate, bare.p50, bare.p99);
    std::fflush(stdout);

    // Data root, key and configuration of the service.
    const QString data = work.filePath(QStringLiteral("data"));
    QDir().mkpath(data + QStringLiteral("/db"));
    QDir().mkpath(data + QStringLiteral("/keys"));
    QDir().mkpath(work.filePath(QStringLiteral("install")));
    QDir().mkpath(work.filePath(QStringLiteral("home")));
    const QString key = data + QStringLiteral("/keys/id_rsa.pem");
    // A fresh 2048-bit RSA key. The server gets it through --public-key, and fetchToken signs with
    // it.
    if (QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("genrsa"), QStringLiteral("-out"), key, QStringLiteral("2048")}) != 0) {
        std::fprintf(stderr, "openssl genrsa failed\n");
        return 1;
    }

    Relay relay;
    relay.start();
    // stderr passes through to this process, and stdout stays readable for the events.
    relay.server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --exit-on-stdin-eof lets closeWriteChannel at the end stop the server.
    relay.server.start(peers + QStringLiteral("/fenk-test-server"),
                       {QStringLiteral("--public-key"), key, QStringLiteral("--box-id"), QStringLiteral("bench-box"),
                        QStringLiteral("--exit-on-stdin-eof")});
    // The ready event carries the ports, so nothing below can start before it.
    if (!waitUntil([&relay]() { return !relay.ready.isEmpty(); }, 15000)) {
        std::fprintf(stderr, "fenk-test-server did not start\n");
        return 1;
    }
    const int httpPort = relay.ready.value(QStringLiteral("httpPort")).toInt();

    const QByteArray token = fetchToken(httpPort, key, QStringLiteral("bench-box"));
    if (token.isEmpty()) {
        std::fprintf(stderr, "no token from fenk-test-server\n");
        return 1;
    }
    // The server's records are read on this thread meanwhile, as in the relay.
    Figures commit;
    int commitFailed = 0;
    std::atomic<bool> commitsDone{false};
    // commit and commitFailed are written by this thread and read only after join.
    std::thread commitRun([&]() {
        commit = bareCommits(relay.ready.value(QStringLiteral("grpcPort")).toInt(), token, messages, inFlight, commitFailed);
        commitsDone = true;
    });
    waitUntil([&commitsDone]() { return commitsDone.load(); }, 600000);
    commitRun.join();
    std::printf("bare Commit calls:      %9.0f msg/s   p50 %7.2f ms   p99 %7.2f ms   (%d not OK)\n", commit.rate, commit.p50,
                commit.p99, commitFailed);
    // Each relayed message needs both: the two times for N messages added up.
    const double combined = bare.rate > 0 && commit.rate > 0 ? 1.0 / (1.0 / bare.rate + 1.0 / commit.rate) : 0.0;
    std::printf("combined floor:         %9.0f msg/s   (N / (t_mqtt + t_commit): a round trip, then a Commit; the relay\n"
                "                        overlaps the two, so it can pass 1.00x)\n",
                combined);
    std::fflush(stdout);

    // Points the service at the test server's HTTP port and the private broker, with the box id
    // that the key and token use.
    QFile ini(data + QStringLiteral("/db/fallback.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[common]\nSERVER=127.0.0.1:%1\nHTTPS=false\nBOXID=bench-box\nMQTT_ENABLE=true\n"
                             "MQTT_HOST=127.0.0.1\nMQTT_PORT=%2\n\n[fenkBroker]\nLOGLEVEL=WARNING\n")
                  .arg(httpPort).arg(mosquitto.port()).toUtf8());
    ini.close();

    QProcess receiver;
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Joins the same broker with the id that every push names as its allowed committer.
    receiver.start(peers + QStringLiteral("/fenk-test-receiver"),
                   {QStringLiteral("--port"), QString::number(mosquitto.port()), QStringLiteral("--id"),
                    QStringLiteral("bench-receiver"), QStringLiteral("--quiet")});

    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All of the service's paths resolve inside the temporary directory.
    env.insert(QStringLiteral("VQ_DATA_ROOT"), data);
    env.insert(QStringLiteral("VQ_INSTALL_ROOT"), work.filePath(QStringLiteral("install")));
    env.insert(QStringLiteral("VARQUILLE_PATH_PREFIX"), work.path());
    env.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("VQ_LOG_ENABLE_STDOUT"));
    service.setProcessEnvironment(env);
    // stdout and stderr both go to one file in the work directory.
    service.setStandardOutputFile(work.filePath(QStringLiteral("service.out")));
    service.setStandardErrorFile(work.filePath(QStringLiteral("service.out")));
    service.start(QStringLiteral(FENK_BROKER_BINARY), {});
    // The server reports listen-open when the service has opened its stream. The service gets up
    // to 90 s.
    if (!service.waitForStarted() || !waitUntil([&relay]() { return relay.listening; }, 90000)) {
        std::fprintf(stderr, "fenkBroker did not open the Listen stream\n");
        return 1;
    }

    // Until the service knows the receiver, messages end as unavailable.
    relay.clock.start();
    // Pushes one warm-up message at most every 300 ms until one commits with status 1, giving up
    // after about 200 tries.
    for (int i = 0; !relay.warmedUp; ++i) {
        relay.push(QStringLiteral("warmup-%1").arg(i));
        waitUntil([&relay]() { return relay.warmedUp; }, 300);
        if (i > 200) {
            std::fprintf(stderr, "the service never delivered a message\n");
            return 1;
        }
    }
    // Handles events for 500 ms so that late warm-up commits arrive before the resting size is
    // read.
    waitUntil([]() { return false; }, 500);

    const qint64 pid = service.processId();
    const qint64 rest = statusKiB(pid, "VmRSS");
    std::printf("fenkBroker at rest:     RSS %lld KiB\n", static_cast<long long>(rest));

    for (int round = 1; round <= rounds; ++round) {
        // Resets the counts of the round; pushedAt is left as it is.
        relay.latencies.clear();
        relay.pushed = 0;
        relay.committed = 0;
        relay.failed = 0;
        relay.target = messages;
        relay.inFlight = inFlight;
        relay.prefix = QStringLiteral("r%1-").arg(round);
        const qint64 before = statusKiB(pid, "VmRSS");
        qint64 peak = before;
        // Samples RSS every 20 ms. The timer fires only while waitUntil processes events.
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&peak, pid]() { peak = std::max(peak, statusKiB(pid, "VmRSS")); });
        sampler.start(20);

        const qint64 start = relay.clock.nsecsElapsed();
        // Sends the first window; later pushes come from read() as commits arrive.
        relay.pushMore();
        // On timeout the round is still reported with what did commit.
        if (!waitUntil([&relay, messages]() { return relay.committed >= messages; }, 600000))
            std::fprintf(stderr, "round %d: only %d of %d committed\n", round, relay.committed, messages);
        const qint64 elapsed = relay.clock.nsecsElapsed() - start;
        sampler.stop();
        // One more sample, so a peak after the last timer tick still counts.
        peak = std::max(peak, statusKiB(pid, "VmRSS"));
        const Figures f = summarise(relay.latencies, elapsed);
        // Waits 2 s before the after reading, so it shows what remains once the round is over.
        waitUntil([]() { return false; }, 2000);
        const qint64 after = statusKiB(pid, "VmRSS");

        std::printf("relay round %d:          %9.0f msg/s   p50 %7.2f ms   p99 %7.2f ms   (%.2fx of the combined floor, "
                    "%.2fx of bare MQTT; %d not success)\n",
                    round, f.rate, f.p50, f.p99, combined > 0 ? f.rate / combined : 0.0,
                    bare.rate > 0 ? f.rate / bare.rate : 0.0, relay.failed);
        // (peak - before) / W: with peak 60000, before 40000 and W 1000 it prints 20.00 KiB.
        std::printf("  RSS before %lld KiB, peak %lld KiB (%.2f KiB per in-flight message), 2 s after %lld KiB\n",
                    static_cast<long long>(before), static_cast<long long>(peak),
                    double(peak - before) / inFlight, static_cast<long long>(after));
        std::fflush(stdout);
    }
    // VmHWM is the highest RSS over the service's whole life, warm-up included.
    std::printf("fenkBroker peak RSS (VmHWM) %lld KiB\n", static_cast<long long>(statusKiB(pid, "VmHWM")));

    service.terminate();
    service.waitForFinished(5000);
    receiver.terminate();
    receiver.waitForFinished(5000);
    relay.server.closeWriteChannel();
    // The server is killed if it has not exited 5 s after its stdin closed.
    if (!relay.server.waitForFinished(5000))
        relay.server.kill();
    return 0;
}
