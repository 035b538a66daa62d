// The broker's value types: their defaults and their travel through queued
// signal connections.

#include "fenktypes.h"

#include "vqtest.h"

#include <QtTest>

// Carries each value type by value or by const reference; over a queued connection the argument is
// copied into the event either way, which is what the test exercises.
class Emitter : public QObject
{
    Q_OBJECT
signals:
    void message(FenkMessage msg);
    void commit(const FenkCommitMessage &msg);
    void receiver(FenkReceiver receiver);
    void publish(const FenkPublishMessage &msg);
};

class TestFenkTypes : public QObject
{
    Q_OBJECT
private slots:
    // Freshly built values must be empty: zero numbers, cancel false, no payload or identifiers, a
    // commit InProgress, and a receiver with state 0 and an invalid lastSeen.
    void defaults()
    {
        const FenkMessage msg;
        QCOMPARE(msg.timeout, 0);
        QCOMPARE(msg.retryCounter, 0);
        QCOMPARE(msg.retryInterval, 0);
        QVERIFY(!msg.cancel);
        QVERIFY(msg.payload.isEmpty());
        QVERIFY(msg.validCommitIdentifier.isEmpty());
        const FenkCommitMessage commit;
        QCOMPARE(commit.state, InProgress);
        QVERIFY(commit.payload.isEmpty());
        const FenkReceiver receiver;
        QCOMPARE(receiver.state, 0);
        QVERIFY(!receiver.lastSeen.isValid());
    }

    // These numbers must equal the CommitRequest status values on the wire so one can be cast to
    // the other; DependencyFailed is 5 on both sides.
    void stateNumbersMatchTheWire()
    {
        QCOMPARE(int(InProgress), 0);
        QCOMPARE(int(Success), 1);
        QCOMPARE(int(Failed), 2);
        QCOMPARE(int(Timeout), 3);
        QCOMPARE(int(Unavailable), 4);
        QCOMPARE(int(DependencyFailed), 5);
        QCOMPARE(int(Cancelled), 6);
        QCOMPARE(FENK_API_VERSION, QStringLiteral("1.0"));
    }

    // The lambdas capture locals by reference; queued slots run only when the event loop turns,
    // and the wait below keeps the locals in scope until all four have run.
    void travelThroughQueuedConnections()
    {
        Emitter emitter;
        FenkMessage gotMessage;
        FenkCommitMessage gotCommit;
        FenkReceiver gotReceiver;
        FenkPublishMessage gotPublish;
        int calls = 0;
        connect(&emitter, &Emitter::message, this, [&](FenkMessage m) { gotMessage = m; ++calls; }, Qt::QueuedConnection);
        connect(&emitter, &Emitter::commit, this, [&](const FenkCommitMessage &m) { gotCommit = m; ++calls; }, Qt::QueuedConnection);
        connect(&emitter, &Emitter::receiver, this, [&](FenkReceiver r) { gotReceiver = r; ++calls; }, Qt::QueuedConnection);
        connect(&emitter, &Emitter::publish, this, [&](const FenkPublishMessage &m) { gotPublish = m; ++calls; }, Qt::QueuedConnection);

        FenkMessage msg;
        msg.msgId = QStringLiteral("m1");
        msg.validCommitIdentifier = {QStringLiteral("r1")};
        msg.payload = QJsonObject{{"a", 1}};
        emit emitter.message(msg);
        FenkCommitMessage commit;
        commit.msgId = QStringLiteral("m1");
        commit.state = DependencyFailed;
        emit emitter.commit(commit);
        FenkReceiver receiver;
        receiver.id = QStringLiteral("r1");
        receiver.state = 2;
        emit emitter.receiver(receiver);
        FenkPublishMessage publish;
        publish.topic = QStringLiteral("t");
        emit emitter.publish(publish);

        // QTRY_COMPARE spins the event loop until all four queued calls are delivered or the
        // timeout passes.
        QTRY_COMPARE(calls, 4);
        // Comparing the received copies shows that the strings, the string list, the JSON object
        // and the enumeration state survive the copy.
        QCOMPARE(gotMessage.msgId, QStringLiteral("m1"));
        QCOMPARE(gotMessage.validCommitIdentifier, QStringList{QStringLiteral("r1")});
        QCOMPARE(gotMessage.payload.value("a").toInt(), 1);
        QCOMPARE(gotCommit.state, DependencyFailed);
        QCOMPARE(gotReceiver.state, 2);
        QCOMPARE(gotPublish.topic, QStringLiteral("t"));
    }
};

VQ_TEST_MAIN(TestFenkTypes)
#include "tst_fenktypes.moc"
