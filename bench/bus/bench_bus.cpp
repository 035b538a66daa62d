// Measures command -> answer round trips on one private mosquitto broker:
// first through two bus endpoints (requester and handler), then through two
// bare libmosquitto clients doing the same exchange (the floor). Prints round
// trips per second, p50 and p99 latency of both and their ratio.
//
//   bench_bus [round trips, default 5000]

#include "pluginipc/ipcmanager.h"
#include "pluginipc/mosquittoclient.h"
#include "pluginipc/vqipcendpoint.h"

#include "mosquittofixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

#include <mosquitto.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vq::pluginIpc;

namespace {

// Round trips run before measuring starts. Their latencies are dropped, and the measured span
// begins at the send of the first round trip after them, so connection setup and first-use costs
// stay out of the figures.
constexpr int cWarmup = 200;

// Figures of one run. ok stays false when a run has no samples or is cut short, and main then
// prints no table and no ratio.
struct Result
{
    double perSecond = 0;
    double p50us = 0;
    double p99us = 0;
    bool ok = false;
};

// Takes the vector by value because it sorts it. Rate is samples over the measured span: 5000
// latencies in 2.5e9 ns gives 2000 per second. The p50 index is size/2 (2500 of 5000) and the p99
// index is size*99/100 (4950), capped at size-1, so a single sample serves as both.
Result summarize(std::vector<qint64> latenciesNs, qint64 totalNs)
{
    Result r;
    // No samples or a span of zero or less returns ok false instead of dividing by zero.
    if (latenciesNs.empty() || totalNs <= 0)
        return r;
    std::sort(latenciesNs.begin(), latenciesNs.end());
    r.perSecond = double(latenciesNs.size()) * 1e9 / double(totalNs);
    r.p50us = latenciesNs[latenciesNs.size() / 2] / 1000.0;
    r.p99us = latenciesNs[std::min(latenciesNs.size() - 1, latenciesNs.size() * 99 / 100)] / 1000.0;
    r.ok = true;
    return r;
}

// Two endpoints share one command topic. handler answers every command, and requester sends the
// next command only when an answer arrives, so one round trip is in flight at a time.
Result runBus(const vqtest::MosquittoFixture &broker, int count)
{
    IpcManager *manager = IpcManager::Instance();
    manager->setDefaultSenderId(QStringLiteral("bench"));
    // Host and port come from the fixture, so the bus reaches the private broker.
    manager->initialize(IpcManager::MQTT, {{"host", broker.host()}, {"port", int(broker.port())}});
    {
        QEventLoop loop;
        QObject::connect(manager, &IpcManager::connected, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        manager->connectToHost();
        // Waits for connected for at most 5 s. On timeout it goes on, and the run then ends with
        // too few latencies and an empty Result.
        loop.exec();
    }

    VqIpcEndpoint requester("bench", VqIpcTopic::Command, {"rt"}, nullptr);
    VqIpcEndpoint handler("bench", VqIpcTopic::Command, {"rt"}, nullptr);
    // Nothing here waits for a subscribe acknowledgement; the 300 ms pause below is the only
    // margin before the first command.
    handler.subscribe();
    requester.subscribe();
    // Answers with the id the command came with and echoes its data, so requester receives one
    // response per command. handler as context object drops the connection when the endpoint is
    // destroyed.
    QObject::connect(&handler, &VqIpcEndpoint::receivedMsg, &handler,
                     [&handler](const QJsonObject &data, quint16 id) { handler.publishResponse(id, 200, data); });

    // Let the subscriptions settle.
    {
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
    }

    std::vector<qint64> latencies;
    latencies.reserve(count);
    QElapsedTimer clock;
    clock.start();
    // sentAt is the time of the latest send, measureStart the send time of the first measured
    // round trip, and done counts answers, warm-up included.
    qint64 sentAt = 0;
    qint64 measureStart = 0;
    int done = 0;
    QEventLoop loop;
    // The clock is read before publishing, so each latency includes the publish call itself. seq
    // carries the count of answers so far.
    auto sendNext = [&] {
        sentAt = clock.nsecsElapsed();
        requester.publish(QJsonObject{{"seq", done}});
    };
    QObject::connect(&requester, &VqIpcEndpoint::receivedResponse, &requester,
                     [&](quint16, int, const QJsonObject &, const QString &) {
                         // The clock is read first, so the bookkeeping below is not timed.
                         const qint64 now = clock.nsecsElapsed();
                         // done equals cWarmup (200) on the answer to command 201, the first
                         // measured one. measureStart takes its send time, and its latency is the
                         // first recorded.
                         if (done == cWarmup)
                             measureStart = sentAt;
                         if (done >= cWarmup)
                             latencies.push_back(now - sentAt);
                         ++done;
                         // With count 5000 the loop quits on the 5200th answer, having recorded
                         // latencies for done 200 through 5199.
                         if (done == cWarmup + count)
                             loop.quit();
                         else
                             sendNext();
                     });
    // Caps the run at 120 s. Each send waits for the previous answer, so one lost message would
    // otherwise stall the chain.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    sendNext();
    loop.exec();
    // Spans from the first measured send to now, leaving warm-up time out.
    const qint64 total = clock.nsecsElapsed() - measureStart;
    manager->disconnectFromHost();
    // A timeout or lost message leaves fewer samples than count and yields ok false instead of
    // figures from a partial run.
    if (int(latencies.size()) != count)
        return Result();
    return summarize(latencies, total);
}

// Two bare clients driven by one poll() loop on this thread.
struct Bare
{
    // Both clients carry a pointer to this struct as user data, so every callback updates the same
    // counters.
    mosquitto *requester = nullptr;
    mosquitto *handler = nullptr;
    // Sent unchanged every time; handler echoes it back as the answer.
    QByteArray payload;
    QElapsedTimer clock;
    qint64 sentAt = 0;
    qint64 measureStart = 0;
    int done = 0;
    int count = 0;
    // Count callbacks from both clients; setup waits until each reaches 2.
    int subscribed = 0;
    int connected = 0;
    std::vector<qint64> latencies;

    // QoS 2 with retain off, as main's heading states for both runs.
    void sendNext()
    {
        sentAt = clock.nsecsElapsed();
        mosquitto_publish(requester, nullptr, "vq/bare/command/rt", int(payload.size()), payload.constData(), 2,
                          false);
    }
};

// Only successful connects count. A refused client keeps connected below 2, and setup then waits
// out its 5 s.
void bareOnConnect(mosquitto *, void *obj, int rc)
{
    if (rc == 0)
        static_cast<Bare *>(obj)->connected++;
}

// Counts every acknowledgement, whatever QoS was granted.
void bareOnSubscribe(mosquitto *, void *obj, int, int, const int *)
{
    static_cast<Bare *>(obj)->subscribed++;
}

// The receiving client tells the roles apart: on handler a message is a command and is echoed at
// QoS 2, on requester it is an answer. Sending the next command from inside the callback keeps one
// round trip in flight.
void bareOnMessage(mosquitto *mosq, void *obj, const mosquitto_message *msg)
{
    auto *b = static_cast<Bare *>(obj);
    if (mosq == b->handler) {
        mosquitto_publish(b->handler, nullptr, "vq/bare/response/rt", msg->payloadlen, msg->payload, 2, false);
        return;
    }
    const qint64 now = b->clock.nsecsElapsed();
    if (b->done == cWarmup)
        b->measureStart = b->sentAt;
    if (b->done >= cWarmup)
        b->latencies.push_back(now - b->sentAt);
    ++b->done;
    // The last answer sends nothing more; runBare's loop sees done reach the target and stops.
    if (b->done < cWarmup + b->count)
        b->sendNext();
}

// One step of a single-threaded loop for both clients. It waits up to timeoutMs for either socket,
// reads what is readable (which runs the callbacks), then writes what is queued. It returns false
// only on a poll error; a timeout returns true.
bool pump(Bare &b, int timeoutMs)
{
    mosquitto *clients[2] = {b.requester, b.handler};
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) {
        fds[i].fd = mosquitto_socket(clients[i]);
        // POLLOUT is asked only when output is queued, otherwise poll would return at once on any
        // writable socket.
        fds[i].events = POLLIN | (mosquitto_want_write(clients[i]) ? POLLOUT : 0);
        fds[i].revents = 0;
    }
    if (poll(fds, 2, timeoutMs) < 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents & POLLIN)
            mosquitto_loop_read(clients[i], 1);
        // Also writes when output is queued without POLLOUT, as when a read in this same pass
        // queued a publish.
        if ((fds[i].revents & POLLOUT) || mosquitto_want_write(clients[i]))
            mosquitto_loop_write(clients[i], 1);
    }
    // Messages published from inside a callback of the other client.
    for (mosquitto *m : clients) {
        if (mosquitto_want_write(m))
            mosquitto_loop_write(m, 1);
    }
    return true;
}

// Connects both clients, subscribes handler to commands and requester to responses, then drives
// the exchange with pump until done reaches warm-up plus count or 120 s pass.
Result runBare(const vqtest::MosquittoFixture &broker, int count)
{
    Bare b;
    b.count = count;
    b.latencies.reserve(count);
    // The same bytes the bus puts on the wire for a command.
    b.payload = QJsonDocument(QJsonObject{{"data", QJsonObject{{"seq", 0}}},
                                          {"senderId", "bench"},
                                          {"vqMqttVersion", "1.0"}})
                    .toJson(QJsonDocument::Compact);
    // With a null id and clean session, libmosquitto makes up a random client id.
    b.requester = mosquitto_new(nullptr, true, &b);
    b.handler = mosquitto_new(nullptr, true, &b);
    const QByteArray host = broker.host().toLatin1();
    for (mosquitto *m : {b.requester, b.handler}) {
        // TCP_NODELAY keeps small packets from being held back by Nagle's algorithm.
        mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(m, bareOnConnect);
        mosquitto_subscribe_callback_set(m, bareOnSubscribe);
        mosquitto_message_callback_set(m, bareOnMessage);
        // Keepalive 60 s. If either connect fails the run returns an empty Result.
        if (mosquitto_connect(m, host.constData(), broker.port(), 60) != MOSQ_ERR_SUCCESS)
            return Result();
    }
    QElapsedTimer setup;
    setup.start();
    // The connect wait and the subscribe wait share one 5 s budget measured from setup.
    while (b.connected < 2 && setup.elapsed() < 5000)
        pump(b, 100);
    // Subscribed at QoS 0, so the broker delivers to each subscriber at QoS 0 even though the
    // publishes use QoS 2.
    mosquitto_subscribe(b.handler, nullptr, "vq/bare/command/rt", 0);
    mosquitto_subscribe(b.requester, nullptr, "vq/bare/response/rt", 0);
    while (b.subscribed < 2 && setup.elapsed() < 5000)
        pump(b, 100);

    // Started just before the first send; latencies and the 120 s cap count from here.
    b.clock.start();
    b.sendNext();
    // Each pass waits up to 1 s. The loop ends on completion, on the cap, or on a poll error.
    while (b.done < cWarmup + count && b.clock.elapsed() < 120000) {
        if (!pump(b, 1000))
            break;
    }
    // If warm-up never finishes, measureStart stays 0 and total covers the whole run; the size
    // check below then returns an empty Result.
    const qint64 total = b.clock.nsecsElapsed() - b.measureStart;
    mosquitto_disconnect(b.requester);
    mosquitto_disconnect(b.handler);
    mosquitto_destroy(b.requester);
    mosquitto_destroy(b.handler);
    if (int(b.latencies.size()) != count)
        return Result();
    return summarize(b.latencies, total);
}

void print(const char *name, const Result &r)
{
    std::printf("%-22s %10.0f round trips/s   p50 %8.1f us   p99 %8.1f us\n", name, r.perSecond, r.p50us, r.p99us);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // toInt gives 0 for text that is not a number, and std::max raises that and any negative value
    // to 1.
    const int count = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5000;

    vqtest::MosquittoFixture broker;
    if (!broker.start()) {
        std::fprintf(stderr, "could not start %s\n", qPrintable(vqtest::MosquittoFixture::program()));
        return 1;
    }
    MosquittoClient::initLibrary(); // the bare clients share the bus's one initialisation

    std::printf("command -> answer round trips, QoS 2 both ways, %d measured after %d warm-up\n", count, cWarmup);
    // Both runs use the same broker, bare first.
    const Result bare = runBare(broker, count);
    const Result bus = runBus(broker, count);
    if (!bare.ok || !bus.ok) {
        std::fprintf(stderr, "a run did not complete (bare %d, bus %d)\n", int(bare.ok), int(bus.ok));
        return 1;
    }
    print("bare libmosquitto", bare);
    print("bus endpoints", bus);
    // The first ratio is bare rate over bus rate, which is bus time per round trip over bare time:
    // 4000/s bare against 2000/s bus prints 2.00x.
    std::printf("ratio bus/bare: time per round trip %.2fx, p50 %.2fx, p99 %.2fx (goal: within 1.5x)\n",
                bare.perSecond / bus.perSecond, bus.p50us / bare.p50us, bus.p99us / bare.p99us);
    return 0;
}
