// The broker between the two clients: receiver check, dependencies, routing of
// answers and cancellations, commits, stale receivers and the record of
// messages that succeeded. The clients' roles are played by the test through
// the broker's own signals and slots.

#include "fenkbroker.h"
#include "fenkclient.h"
#include "fenkmessageitem.h"

#include "vqtest.h"

#include <QSignalSpy>
#include <QThread>

namespace {

// Builds a message for receiver A by default, with no dependency and a 5000 ms time-out. Its topic
// and payload are derived from the id.
FenkMessage message(const QString &id, const QStringList &receivers = {QStringLiteral("A")},
                    const QString &dependsOn = QString(), int timeout = 5000)
{
    FenkMessage m;
    m.msgId = id;
    m.topic = QStringLiteral("t/") + id;
    m.payload = QJsonObject{{QStringLiteral("id"), id}};
    m.timeout = timeout;
    m.dependsOnMsgId = dependsOn;
    m.validCommitIdentifier = receivers;
    return m;
}

// The fixed status text lets tests check that the receiver's text reaches the commit.
FenkCommitMessage answer(const QString &id, MessageState state, const QJsonObject &payload = QJsonObject())
{
    FenkCommitMessage c;
    c.msgId = id;
    c.state = state;
    c.statusMessage = QStringLiteral("from receiver");
    c.payload = payload;
    return c;
}

// lastSeen is set to the time of creation, so a report counts as fresh when it arrives.
FenkReceiver receiver(const QString &id, int state = 2)
{
    FenkReceiver r;
    r.id = id;
    r.version = QStringLiteral("1.0");
    r.state = state;
    r.lastSeen = QDateTime::currentDateTime();
    return r;
}

// The broker's side of the wiring, played by the test: what goes in arrives
// on the broker's slots, what goes out is recorded in one ordered log.
class Harness
{
public:
    // The broker has no parent. Each outgoing signal becomes one log line, and commits are also
    // kept whole. Each connection uses the broker as its context, so the lambdas go away with it.
    // A commit logs as "commit <id> <state>", e.g. "commit X 1".
    Harness()
        : broker(nullptr)
    {
        QObject::connect(&broker, &FenkBroker::busMessageRequested, &broker,
                         [this](const QString &, QString id, const QJsonObject &) { log << QStringLiteral("publish ") + id; });
        QObject::connect(&broker, &FenkBroker::busCancelRequested, &broker,
                         [this](QString id, const QJsonObject &) { log << QStringLiteral("cancel ") + id; });
        QObject::connect(&broker, &FenkBroker::busMessageFinished, &broker,
                         [this](QString id) { log << QStringLiteral("finished ") + id; });
        QObject::connect(&broker, &FenkBroker::commitRequested, &broker, [this](const FenkCommitMessage &c) {
            log << QStringLiteral("commit %1 %2").arg(c.msgId).arg(int(c.state));
            commits << c;
        });
    }

    void serverMessage(const FenkMessage &m)
    {
        // Invoked by name in the same thread, so the slot runs directly and its signals are logged
        // before this returns. A wrong slot name or argument type fails the QVERIFY.
        QVERIFY(QMetaObject::invokeMethod(&broker, "processServerMessage", Q_ARG(FenkMessage, m)));
    }
    void cancel(const QString &id)
    {
        // A cancellation carries only the id, the flag and a payload.
        FenkMessage m;
        m.msgId = id;
        m.cancel = true;
        m.payload = QJsonObject{{QStringLiteral("why"), QStringLiteral("stop")}};
        serverMessage(m);
    }
    void busAnswer(const QString &receiverId, const FenkCommitMessage &c)
    {
        QVERIFY(QMetaObject::invokeMethod(&broker, "processBusMessage", Q_ARG(QString, receiverId),
                                          Q_ARG(FenkCommitMessage, c)));
    }
    void receiverReport(const FenkReceiver &r)
    {
        QVERIFY(QMetaObject::invokeMethod(&broker, "processReceiverUpdate", Q_ARG(FenkReceiver, r)));
    }
    // Runs the broker's receiver check at once instead of waiting for its timer.
    void poll() { QVERIFY(QMetaObject::invokeMethod(&broker, "updateFenkReceivers")); }
    // Returns the log and clears it, so each comparison sees only what happened since the previous
    // take.
    QStringList take()
    {
        QStringList l = log;
        log.clear();
        return l;
    }

    FenkBroker broker;
    QStringList log;
    QList<FenkCommitMessage> commits;
};

} // namespace

class TestFenkBroker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<FenkMessage>();
        qRegisterMetaType<FenkCommitMessage>();
        qRegisterMetaType<FenkReceiver>();
        qRegisterMetaType<FenkPublishMessage>();
    }

    void deliveredAnsweredCommitted()
    {
        Harness h;
        h.receiverReport(receiver(QStringLiteral("A")));
        h.serverMessage(message(QStringLiteral("X")));
        QCOMPARE(h.take(), QStringList{"publish X"});
        const QJsonObject result{{QStringLiteral("shown"), true}};
        h.busAnswer(QStringLiteral("A"), answer(QStringLiteral("X"), Success, result));
        // The commit comes before the release on the bus.
        QCOMPARE(h.take(), (QStringList{"commit X 1", "finished X"}));
        QCOMPARE(h.commits.last().payload, result);
        QCOMPARE(h.commits.last().statusMessage, QStringLiteral("from receiver"));

        // A late answer for the finished message is dropped.
        h.busAnswer(QStringLiteral("A"), answer(QStringLiteral("X"), Failed));
        QCOMPARE(h.take(), QStringList());
    }

    void receiverCheck_data()
    {
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QStringList>("named");
        QTest::addColumn<QStringList>("expected");

        // A message goes out only if every named receiver is known. The order of the names does
        // not matter, and an empty list always publishes.
        QTest::newRow("missing receiver") << QStringList{"A"} << QStringList{"A", "B"} << QStringList{"commit X 4", "finished X"};
        QTest::newRow("no receivers known") << QStringList() << QStringList{"A"} << QStringList{"commit X 4", "finished X"};
        QTest::newRow("all known") << QStringList{"A", "B"} << QStringList{"B", "A"} << QStringList{"publish X"};
        QTest::newRow("none named") << QStringList() << QStringList() << QStringList{"publish X"};
    }

    void receiverCheck()
    {
        QFETCH(QStringList, known);
        QFETCH(QStringList, named);
        QFETCH(QStringList, expected);
        Harness h;
        for (const QString &r : known)
            h.receiverReport(receiver(r));
        h.serverMessage(message(QStringLiteral("X"), named));
        // An unavailable message is never published; "finished" only releases what the bus client holds.
        QStringList got = h.take();
        got.removeAll(QStringLiteral("finished X"));
        expected.removeAll(QStringLiteral("finished X"));
        QCOMPARE(got, expected);
    }

    void receiverInErrorStateIsStillKnown()
    {
        Harness h;
        // A report with state 3 still makes the receiver known.
        h.receiverReport(receiver(QStringLiteral("A"), 3));
        h.serverMessage(message(QStringLiteral("X")));
        QCOMPARE(h.take(), QStringList{"publish X"});
    }

    void dependencyOutcome_data()
    {
        QTest::addColumn<QString>("outcome");   // how X ends
        QTest::addColumn<QStringList>("expected");

        // W depends on X. If X succeeds, W is published before X's own commit. If X fails or times
        // out, W ends with status 5 before X's commit. If X is cancelled, X is withdrawn on the
        // bus and W ends with 5, but X is never committed.
        QTest::newRow("success") << "success" << QStringList{"publish W", "commit X 1", "finished X"};
        QTest::newRow("failure") << "failure" << QStringList{"commit W 5", "commit X 2", "finished X"};
        QTest::newRow("time-out") << "timeout" << QStringList{"commit W 5", "commit X 3", "finished X"};
        QTest::newRow("cancelled") << "cancel" << QStringList{"cancel X", "commit W 5"};
    }

    void dependencyOutcome()
    {
        QFETCH(QString, outcome);
        QFETCH(QStringList, expected);
        Harness h;
        h.receiverReport(receiver(QStringLiteral("A")));
        // Only the time-out row uses 150 ms. In that row no answer is given, so the broker's timer
        // produces the log.
        h.serverMessage(message(QStringLiteral("X"), {QStringLiteral("A")}, QString(), outcome == "timeout" ? 150 : 5000));
        h.serverMessage(message(QStringLiteral("W"), {QStringLiteral("A")}, QStringLiteral("X")));
        QCOMPARE(h.take(), QStringList{"publish X"});

        if (outcome == "success")
            h.busAnswer(QStringLiteral("A"), answer(QStringLiteral("X"), Success));
        else if (outcome == "failure")
            h.busAnswer(QStringLiteral("A"), answer(QStringLiteral("X"), Failed));
        else if (outcome == "cancel")
            h.cancel(QStringLiteral("X"));
        // Waits until the broker logs something, for up to the default QTRY timeout.
        QTRY_VERIFY(!h.log.isEmpty());
        QStringList got = h.take();
        got.removeAll(QStringLiteral("finished W"));
        QCOMPARE(got, expected);
    }

    void dependencyOnEarlierMessages_data()
    {
        QTest::addColumn<QString>("dependsOn");
        QTest::addColumn<QStringList>("expected");
        // S succeeded earlier and F failed earlier. Only a case-sensitive match with a message
        // that succeeded lets W go. An unknown id, a failed one, or "s" for "S" each give status
        // 5.
        QTest::newRow("never seen") << "nobody" << QStringList{"commit W 5"};
        QTest::newRow("failed earlier") << "F" << QStringList{"commit W 5"};
        QTest::newRow("succeeded earlier") << "S" << QStringList{"publish W"};
        QTest::newRow("case differs") << "s" << QStringList{"commit W 5"};
    }

    void dependencyOnEarlierMessages()
    {
        QFETCH(QString, dependsOn);
        QFETCH(QStringList, expected);
        Harness h;
        h.receiverReport(receiver(QStringLiteral("A")));
        h.serverMessage(message(QStringLiteral("S")));
        h.busAnswer(QStringLiteral("A"), answer(QStringLiteral("S"), Success));
        h.serverMessage(message(QStringLiteral("F")));
        h.busAnswer(QStringLiteral("A"), answer(QStringLiteral("F"), Failed));
        h.take();

        h.serverMessage(message(QStringLiteral("W"), {QStringLiteral("A")}, dependsOn));
        QStringList got = h.take();
        got.removeAll(QStringLiteral("finished W"));
        QCOMPARE(got, expected);
    }

    void waitersStartNewestFirst()
    {
        Harness h;
        h.receiverReport(receiver(QStringLiteral("A")));
        h.serverMessage(message(QStringLiteral("X")));
        for (const char *id : {"B", "C", "D"})
            h.serverMessage(message(QString::fromLatin1(id), {QStringLiteral("A")}, QStringLiteral("X")));
        h.take();
        h.busAnswer(QStringLiteral("A"), answer(QStringLiteral("X"), Success));
        // The three waiters go out newest first, and all of them go before X's own commit.
        QCOMPARE(h.take(), (QStringList{"publish D", "publish C", "publish B", "commit X 1", "finished X"}));
    }

    void waiterChecksReceiversAgain()
    {
        Harness h;
        // B is forgotten after 150 ms without a report.
        h.broker.setReceiverStaleAfter(150);
        h.receiverReport(receiver(QStringLiteral("A")));
        h.receiverReport(receiver(QStringLiteral("B")));
        h.serverMessage(message(QStringLiteral("X"), {QStringLiteral("A")}));
        h.serverMessage(message(QStringLiteral("W"), {QStringLiteral("B")}, QStringLiteral("X")));
        h.take();
        // B goes quiet and is forgotten while W waits; A keeps reporting.
        QTest::qWait(200);
        // Only A reports again, so the poll drops B while W still waits.
        h.receiverReport(receiver(QStringLiteral("A")));
        h.poll();
        h.take();
        h.busAnswer(QStringLiteral("A"), answer(QStringLiteral("X"), Success));
        QStringList got = h.take();
        got.removeAll(QStringLiteral("finished W"));
        // The receivers are checked again when W is released. B is gone, so W ends with status 4
        // instead of being published, and this happens before X's commit.
        QCOMPARE(got, (QStringList{"commit W 4", "commit X 1", "finished X"}));
    }

    void cancellationOfWaiterIsDropped()
    {
        Harness h;
        h.receiverReport(receiver(QStringLiteral("A")));
        h.serverMessage(message(QStringLiteral("X")));
        h.serverMessage(message(QStringLiteral("W"), {QStringLiteral("A")}, QStringLiteral("X")));
        // Cancelling a message that is still waiting, or one never seen, produces nothing. W still
        // goes out once X succeeds.
        h.cancel(QStringLiteral("W"));
        h.cancel(QStringLiteral("never-seen"));
        QCOMPARE(h.take(), QStringList{"publish X"});
        h.busAnswer(QStringLiteral("A"), answer(QStringLiteral("X"), Success));
        QCOMPARE(h.take(), (QStringList{"publish W", "commit X 1", "finished X"}));
    }

    void cancelledMessageIsWithdrawnAndNeverCommitted()
    {
        Harness h;
        h.receiverReport(receiver(QStringLiteral("A")));
        h.serverMessage(message(QStringLiteral("X"), {QStringLiteral("A")}, QString(), 150));
        h.take();
        h.cancel(QStringLiteral("X"));
        QCOMPARE(h.take(), QStringList{"cancel X"});
        // An answer after the cancellation is ignored. The 250 ms wait also passes the 150 ms
        // time-out without a commit.
        h.busAnswer(QStringLiteral("A"), answer(QStringLiteral("X"), Success));
        QTest::qWait(250); // past the message's time-out
        QCOMPARE(h.take(), QStringList());
        QVERIFY(h.commits.isEmpty());
        // A cancelled message did not succeed: dependants fail.
        h.serverMessage(message(QStringLiteral("W"), {QStringLiteral("A")}, QStringLiteral("X")));
        QVERIFY(h.take().contains(QStringLiteral("commit W 5")));
    }

    // The server sends X again while an earlier run of X is still under way.
    // The newer run takes the id over: answers and cancellations reach it, and
    // its outcome is the only one the server hears and the one that messages
    // waiting for X follow. The earlier run ends quietly: no commit, no
    // cancellation on the bus (that would withdraw the newer run's command of
    // the same id), no further tries, and it is freed at once.
    void secondMessageWithSameId_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");

        // The earlier run's time-out (300 ms) would come before the newer one's (5000 ms).
        QTest::newRow("earlier run's time-out would come first")
            << QStringList{"first", "again", "W", "items 2", "outlive", "success X", "success W"}
            << QStringList{"publish X", "publish X", "publish W", "commit X 1", "finished X", "commit W 1"};
        // The newer run is answered before the wait. There is only one commit, and "items 1" shows
        // that the earlier run is already freed.
        QTest::newRow("newer run finishes first")
            << QStringList{"first", "again", "items 1", "success X", "outlive"}
            << QStringList{"publish X", "publish X", "commit X 1", "finished X"};
        // W waits for X. The newer run fails, and since it has no retries, W ends with 5 before X
        // ends with 2.
        QTest::newRow("newer run fails: waiters follow it")
            << QStringList{"first", "W", "again", "error X", "outlive"}
            << QStringList{"publish X", "publish X", "commit W 5", "commit X 2", "finished X"};
        // The earlier run is waiting for its retry when X arrives again. The wait shows that no
        // retry is published; only the newer run is.
        QTest::newRow("earlier run waiting for its retry")
            << QStringList{"first", "error X", "again", "outlive", "success X"}
            << QStringList{"publish X", "publish X", "commit X 1", "finished X"};
        // The cancellation reaches the newer run. The wait shows that neither run's time-out then
        // commits.
        QTest::newRow("cancelled after it was sent again")
            << QStringList{"first", "again", "cancel X", "outlive"}
            << QStringList{"publish X", "publish X", "cancel X"};
        // The newer run names an unknown receiver and ends with 4 at once, with W failing first.
        // The later answer for X finds no run to complete.
        QTest::newRow("newer run ends at once")
            << QStringList{"first", "W", "again to unknown receiver", "success X", "outlive"}
            << QStringList{"publish X", "commit W 5", "commit X 4", "finished X"};
        // "items 2" counts D and the newer X, so the superseded waiting run is already freed. When
        // D succeeds, X is published only once.
        QTest::newRow("both runs waiting for their dependency")
            << QStringList{"D", "first after D", "again after D", "items 2", "success D", "outlive", "success X"}
            << QStringList{"publish D", "publish X", "commit D 1", "finished D", "commit X 1", "finished X"};
    }

    void secondMessageWithSameId()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        Harness h;
        h.receiverReport(receiver(QStringLiteral("A")));
        const QString x = QStringLiteral("X");
        auto first = [&](const QString &dependsOn) {
            // The earlier run has a 300 ms time-out and one retry after 150 ms. "again" sends
            // plain 5000 ms messages with no retries.
            FenkMessage m = message(x, {QStringLiteral("A")}, dependsOn, 300);
            m.retryCounter = 1;
            m.retryInterval = 150;
            h.serverMessage(m);
        };
        for (const QString &step : steps) {
            const QStringList words = step.split(QLatin1Char(' '));
            if (step == QLatin1String("first"))
                first(QString());
            else if (step == QLatin1String("first after D"))
                first(QStringLiteral("D"));
            else if (step == QLatin1String("again"))
                h.serverMessage(message(x));
            else if (step == QLatin1String("again after D"))
                h.serverMessage(message(x, {QStringLiteral("A")}, QStringLiteral("D")));
            else if (step == QLatin1String("again to unknown receiver"))
                h.serverMessage(message(x, {QStringLiteral("Z")}));
            else if (step == QLatin1String("D"))
                h.serverMessage(message(QStringLiteral("D")));
            else if (step == QLatin1String("W"))
                h.serverMessage(message(QStringLiteral("W"), {QStringLiteral("A")}, x));
            else if (words.first() == QLatin1String("success"))
                h.busAnswer(QStringLiteral("A"), answer(words.last(), Success));
            else if (words.first() == QLatin1String("error"))
                h.busAnswer(QStringLiteral("A"), answer(words.last(), Failed));
            else if (words.first() == QLatin1String("cancel"))
                h.cancel(words.last());
            else if (step == QLatin1String("outlive"))
                QTest::qWait(600); // past the earlier run's retry and time-out
            else if (words.first() == QLatin1String("items")) { // runs the broker still holds
                // Flushes pending deleteLater calls first, so that runs already scheduled for
                // deletion are not counted among the broker's child items.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                QCOMPARE(h.broker.findChildren<FenkMessageItem *>().size(), words.last().toInt());
            }
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
        QStringList got = h.take();
        got.removeAll(QStringLiteral("finished W"));
        QCOMPARE(got, expected);
        // Every run is freed, the superseded one included.
        QTRY_COMPARE(h.broker.findChildren<FenkMessageItem *>().size(), 0);

        // A later X runs as any message does.
        h.serverMessage(message(x));
        h.busAnswer(QStringLiteral("A"), answer(x, Success));
        QCOMPARE(h.take(), (QStringList{"publish X", "commit X 1", "finished X"}));
    }

    void messageSentAgainBeforeItsOutcomeArrived()
    {
        // The client never connects, so the commit it is handed stays unsent.
        FenkClient client; // never connected: every outcome waits to be sent again
        Harness h;
        h.broker.setFenkClient(&client);
        h.receiverReport(receiver(QStringLiteral("A")));
        h.serverMessage(message(QStringLiteral("X")));
        h.busAnswer(QStringLiteral("A"), answer(QStringLiteral("X"), Success));
        QCOMPARE(h.take(), (QStringList{"publish X", "commit X 1", "finished X"}));

        // The server, not having heard the outcome, sends X again: it is not run
        // a second time, so no second, different outcome can follow.
        h.serverMessage(message(QStringLiteral("X"), {QStringLiteral("A")}, QString(), 200));
        QTest::qWait(400);
        QCOMPARE(h.take(), QStringList());
        QVERIFY(client.hasUnsentOutcome(QStringLiteral("X")));

        // Messages without an outcome on its way run as before.
        h.serverMessage(message(QStringLiteral("Y")));
        QCOMPARE(h.take(), QStringList{"publish Y"});
    }

    void staleReceiversAreForgotten()
    {
        Harness h;
        h.broker.setReceiverStaleAfter(200);
        h.receiverReport(receiver(QStringLiteral("A")));
        FenkReceiver timeless = receiver(QStringLiteral("T"));
        // A null lastSeen makes T stale at the first poll.
        timeless.lastSeen = QDateTime();
        h.receiverReport(timeless);

        h.poll();
        h.serverMessage(message(QStringLiteral("X1"), {QStringLiteral("A")}));
        QCOMPARE(h.take(), QStringList{"publish X1"});
        // A report without a time is older than any other: gone at the first poll.
        h.serverMessage(message(QStringLiteral("X2"), {QStringLiteral("T")}));
        QVERIFY(h.take().contains(QStringLiteral("commit X2 4")));

        // The 250 ms wait passes the 200 ms limit, so the next poll drops A.
        QTest::qWait(250);
        h.poll();
        h.serverMessage(message(QStringLiteral("X3"), {QStringLiteral("A")}));
        QVERIFY(h.take().contains(QStringLiteral("commit X3 4")));

        // A fresh report brings it back.
        h.receiverReport(receiver(QStringLiteral("A")));
        h.poll();
        h.serverMessage(message(QStringLiteral("X4"), {QStringLiteral("A")}));
        QCOMPARE(h.take(), QStringList{"publish X4"});
    }

    // A thread held longer than the staleness (a long wait for a token) could not
    // hear any report meanwhile: its receivers are not stale when it resumes.
    // Receivers that stay silent while the broker listens still go.
    void heldThreadMakesNoReceiverStale()
    {
        // The receiver is polled every 100 ms and becomes stale after 300 ms.
        Harness h;
        h.broker.setReceiverPollInterval(100);
        h.broker.setReceiverStaleAfter(300);
        h.receiverReport(receiver(QStringLiteral("A")));
        QTest::qWait(150);

        // Blocks the event loop for 800 ms, so the broker can neither poll nor hear reports in
        // that time.
        QThread::msleep(800);
        QTest::qWait(30);   // the overdue poll runs now
        h.serverMessage(message(QStringLiteral("X1"), {QStringLiteral("A")}));
        QCOMPARE(h.take(), QStringList{"publish X1"});

        // The broker now listens for 600 ms with no report, which is past 300 ms, so A is
        // forgotten.
        QTest::qWait(600);
        h.serverMessage(message(QStringLiteral("X2"), {QStringLiteral("A")}));
        QVERIFY(h.take().contains(QStringLiteral("commit X2 4")));
    }

    void pollsAskForStatus()
    {
        FenkBroker broker(nullptr);
        broker.setReceiverPollInterval(100);
        // Counts the status requests the broker's own timer sends, without a harness.
        QSignalSpy asked(&broker, &FenkBroker::receiverStatusRequested);
        // The first 100 ms after creation, then every interval.
        QTRY_VERIFY(asked.count() >= 3);
    }

    void successRecordIsBounded()
    {
        Harness h;
        // Only the two newest successes are kept. S1 falls out, so W1 fails with 5 while W2 and W3
        // are published.
        h.broker.setSuccessHistoryLimit(2);
        h.receiverReport(receiver(QStringLiteral("A")));
        for (const char *id : {"S1", "S2", "S3"}) {
            h.serverMessage(message(QString::fromLatin1(id)));
            h.busAnswer(QStringLiteral("A"), answer(QString::fromLatin1(id), Success));
        }
        h.take();
        h.serverMessage(message(QStringLiteral("W1"), {QStringLiteral("A")}, QStringLiteral("S1")));
        h.serverMessage(message(QStringLiteral("W2"), {QStringLiteral("A")}, QStringLiteral("S2")));
        h.serverMessage(message(QStringLiteral("W3"), {QStringLiteral("A")}, QStringLiteral("S3")));
        QStringList got = h.take();
        got.removeAll(QStringLiteral("finished W1"));
        QCOMPARE(got, (QStringList{"commit W1 5", "publish W2", "publish W3"}));
    }

    void publishRequestsAreRelayed()
    {
        Harness h;
        QSignalSpy unary(&h.broker, &FenkBroker::publishRequested);
        QSignalSpy stream(&h.broker, &FenkBroker::publishStreamRequested);
        FenkPublishMessage p;
        p.topic = QStringLiteral("a/b");
        p.payload = QJsonObject{{QStringLiteral("k"), 1}};
        // Each slot re-emits its message once on its own signal, with the topic and payload
        // unchanged.
        QVERIFY(QMetaObject::invokeMethod(&h.broker, "processPublishMessage", Q_ARG(FenkPublishMessage, p)));
        QVERIFY(QMetaObject::invokeMethod(&h.broker, "processPublishStreamMessage", Q_ARG(FenkPublishMessage, p)));
        QCOMPARE(unary.count(), 1);
        QCOMPARE(stream.count(), 1);
        QCOMPARE(unary.at(0).at(0).value<FenkPublishMessage>().topic, QStringLiteral("a/b"));
        QCOMPARE(stream.at(0).at(0).value<FenkPublishMessage>().payload, p.payload);
    }

    void itemsAreDeletedAfterTheirEnd()
    {
        Harness h;
        h.receiverReport(receiver(QStringLiteral("A")));
        // Fifty messages run to success. Afterwards every item must be deleted, which QTRY lets
        // happen through deferred deletion.
        for (int i = 0; i < 50; ++i) {
            const QString id = QStringLiteral("M%1").arg(i);
            h.serverMessage(message(id));
            h.busAnswer(QStringLiteral("A"), answer(id, Success));
        }
        QTRY_COMPARE(h.broker.findChildren<FenkMessageItem *>().size(), 0);
    }
};

VQ_TEST_MAIN(TestFenkBroker)
#include "tst_fenkbroker.moc"
