// The life of one message item: tries, retries, time-outs, answers of several
// receivers, cancellation and the pending notice.

#include "fenkmessageitem.h"

#include "vqtest.h"

#include <QElapsedTimer>
#include <QSignalSpy>

// Lets the item pointer carried by messageItemCompleted come back out of a QSignalSpy row through
// value<FenkMessageItem *>(); it is also registered at run time in initTestCase.
Q_DECLARE_METATYPE(FenkMessageItem *)

namespace {

// Every test message has msgId m1, topic signage/play and payload {"clip": 7}, which the retries
// test checks on each publish. By default it names no receivers, allows no retries and has a 5000
// ms time-out.
FenkMessage makeMessage(const QStringList &receivers = {}, int retryCounter = 0, int retryInterval = 0,
                        int timeout = 5000)
{
    FenkMessage m;
    m.msgId = QStringLiteral("m1");
    m.topic = QStringLiteral("signage/play");
    m.payload = QJsonObject{{QStringLiteral("clip"), 7}};
    m.timeout = timeout;
    m.retryCounter = retryCounter;
    m.retryInterval = retryInterval;
    m.validCommitIdentifier = receivers;
    return m;
}

// Builds a receiver's reply to m1. The status text and payload are free, so a test can tell
// afterwards which reply ended up in the committed result.
FenkCommitMessage answer(MessageState state, const QString &status = QString(),
                         const QJsonObject &payload = QJsonObject())
{
    FenkCommitMessage c;
    c.msgId = QStringLiteral("m1");
    c.state = state;
    c.statusMessage = status;
    c.payload = payload;
    return c;
}

// An answer script step: receiver id and state, "S" success, "E" error, "P" inProgress.
MessageState stateOf(QChar c)
{
    // Any letter other than S or E maps to InProgress, so "P" and any unknown letter alike leave
    // the try open.
    return c == QLatin1Char('S') ? Success : c == QLatin1Char('E') ? Failed : InProgress;
}

} // namespace

// Most tests give the item a QObject parent on the stack, so the item is deleted when the test
// function returns. Signals are watched with QSignalSpy, and answers are fed in directly through
// receivedResponse.
class TestFenkMessageItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Needed so QSignalSpy can store the arguments of messageItemCompleted (an item pointer)
        // and sendMessagePending (a FenkCommitMessage).
        qRegisterMetaType<FenkMessageItem *>();
        qRegisterMetaType<FenkCommitMessage>();
    }

    void retries_data()
    {
        QTest::addColumn<int>("retryCounter");
        QTest::addColumn<int>("retryInterval");
        QTest::addColumn<QString>("answers");       // one answer per try, in order
        QTest::addColumn<int>("expectedTries");
        QTest::addColumn<int>("expectedState");

        // Three error answers with two retries give three tries and Failed. The next two rows show
        // that a retry needs both a retry count and an interval above zero: with either one at
        // zero, a single error ends the message.
        QTest::newRow("two retries, three errors") << 2 << 150 << "EEE" << 3 << int(Failed);
        QTest::newRow("retries without interval") << 3 << 0 << "E" << 1 << int(Failed);
        QTest::newRow("interval without retries") << 0 << 150 << "E" << 1 << int(Failed);
        // One retry is enough here, because the second answer succeeds and ends the message after
        // two tries.
        QTest::newRow("error then success") << 1 << 150 << "ES" << 2 << int(Success);
    }

    void retries()
    {
        QFETCH(int, retryCounter);
        QFETCH(int, retryInterval);
        QFETCH(QString, answers);
        QFETCH(int, expectedTries);
        QFETCH(int, expectedState);

        QObject parent;
        auto *item = new FenkMessageItem(makeMessage({QStringLiteral("A")}, retryCounter, retryInterval), &parent);
        QSignalSpy published(item, &FenkMessageItem::publishMessageToBus);
        QSignalSpy completed(item, &FenkMessageItem::messageItemCompleted);

        QElapsedTimer sinceError;
        item->startTry();
        for (int i = 0; i < answers.size(); ++i) {
            // Waits instead of checking at once, because tries after the first are started by the
            // item's retry timer.
            QTRY_COMPARE(published.count(), i + 1);
            // A retry may come up to 20 ms early to allow for timer precision. For example, with a
            // 150 ms interval it must come at least 130 ms after the error answer.
            if (i > 0)
                QVERIFY2(sinceError.elapsed() >= retryInterval - 20, "a retry came before its interval");
            QCOMPARE(published.at(i).at(0).toString(), QStringLiteral("signage/play"));
            QCOMPARE(published.at(i).at(1).toString(), QStringLiteral("m1"));
            QCOMPARE(published.at(i).at(2).toJsonObject().value(QStringLiteral("clip")).toInt(), 7);
            // Restarted just before the answer is given, so the next retry's delay is measured
            // from the error itself.
            sinceError.start();
            item->receivedResponse(QStringLiteral("A"),
                                   answer(stateOf(answers.at(i)), QStringLiteral("answer %1").arg(i),
                                          QJsonObject{{QStringLiteral("try"), i}}));
        }

        QCOMPARE(completed.count(), 1);
        QCOMPARE(item->tries(), expectedTries);
        QCOMPARE(published.count(), expectedTries);
        QCOMPARE(int(item->commitMessage().state), expectedState);
        QCOMPARE(item->isSuccess(), expectedState == int(Success));
        // The receiver's own last answer is what gets committed.
        QCOMPARE(item->commitMessage().statusMessage, QStringLiteral("answer %1").arg(answers.size() - 1));
        QCOMPARE(item->commitMessage().payload.value(QStringLiteral("try")).toInt(), answers.size() - 1);

        // Nothing is published after the end, even when a retry timer existed.
        QTest::qWait(retryInterval + 50);
        QCOMPARE(published.count(), expectedTries);
    }

    void timeoutInterval_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("interval");
        // A time-out of zero or below falls back to 10000 ms, while a positive value is used
        // unchanged.
        QTest::newRow("zero") << 0 << 10000;
        QTest::newRow("negative") << -5 << 10000;
        QTest::newRow("given") << 250 << 250;
    }

    void timeoutInterval()
    {
        QFETCH(int, timeout);
        QFETCH(int, interval);
        FenkMessageItem item(makeMessage({}, 0, 0, timeout), nullptr);
        QCOMPARE(item.timeoutInterval(), interval);
    }

    void timeoutEndsMessageAlthoughRetriesRemain()
    {
        QObject parent;
        // Five retries with 100 ms between them, but a 200 ms time-out and no answer at all. The
        // time-out ends the message after the single first try.
        auto *item = new FenkMessageItem(makeMessage({QStringLiteral("A")}, 5, 100, 200), &parent);
        QSignalSpy published(item, &FenkMessageItem::publishMessageToBus);
        QSignalSpy completed(item, &FenkMessageItem::messageItemCompleted);
        QSignalSpy cancels(item, &FenkMessageItem::publishCancelMessageToBus);

        QElapsedTimer clock;
        clock.start();
        item->startTry();
        QTRY_COMPARE(completed.count(), 1);
        // Allows 10 ms of slack against the 200 ms time-out for timer precision.
        QVERIFY(clock.elapsed() >= 190);
        QCOMPARE(item->commitMessage().state, Timeout);
        QCOMPARE(item->commitMessage().msgId, QStringLiteral("m1"));
        QVERIFY(item->commitMessage().payload.isEmpty());
        QVERIFY(item->commitMessage().statusMessage.isEmpty());
        QCOMPARE(published.count(), 1);
        QCOMPARE(cancels.count(), 0); // the receivers are not told
    }

    void retryGetsFullTimeoutAgain()
    {
        QObject parent;
        // Time-out 300 ms per try, retry after 250 ms.
        auto *item = new FenkMessageItem(makeMessage({QStringLiteral("A")}, 1, 250, 300), &parent);
        QSignalSpy published(item, &FenkMessageItem::publishMessageToBus);
        QSignalSpy completed(item, &FenkMessageItem::messageItemCompleted);
        // Measured from the moment each try goes out, not from when the test notices it.
        QElapsedTimer secondTry;
        // Stays at -1 until a publish happens. After two publishes it holds the completion count
        // seen when the second try went out.
        int completedBeforeSecondTry = -1;
        // This lambda runs on both publishes. The second run overwrites the first, so the values
        // left behind belong to the second try.
        QObject::connect(item, &FenkMessageItem::publishMessageToBus, &parent, [&] {
            secondTry.start();
            completedBeforeSecondTry = completed.count();
        });
        qint64 secondTryLasted = -1;
        QObject::connect(item, &FenkMessageItem::messageItemCompleted, &parent,
                         [&] { secondTryLasted = secondTry.elapsed(); });
        // The receiver's error comes 150 ms into the first try, on the item's own
        // timer: a slow test cannot let the first try's time-out go first.
        item->setPendingInterval(150);
        // The pending notice fires at 150 ms and injects the error. The retry then starts about
        // 250 ms later, near 400 ms, which is already past the first try's 300 ms time-out.
        QObject::connect(item, &FenkMessageItem::sendMessagePending, &parent,
                         [item] { item->receivedResponse(QStringLiteral("A"), answer(Failed)); });

        item->startTry();
        // 150 + 250 ms is past the first try's 300 ms: the time-out must have stood still.
        QTRY_COMPARE(published.count(), 2);
        // A zero here means the first try's time-out did not fire while the item waited for the
        // retry.
        QCOMPARE(completedBeforeSecondTry, 0);
        QTRY_COMPARE(completed.count(), 1);
        // The second try must get close to its full 300 ms (20 ms slack). That shows the time-out
        // is restarted for each try rather than carried over from the first.
        QVERIFY2(secondTryLasted >= 280, qPrintable(QString::number(secondTryLasted)));
        // Nobody answers the second try, so its own time-out ends the message.
        QCOMPARE(item->commitMessage().state, Timeout);
    }

    void receivers_data()
    {
        QTest::addColumn<QStringList>("receivers");
        QTest::addColumn<QStringList>("answers");   // "<receiver>:<S|E|P>"
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("resultFrom");

        const QStringList ab{QStringLiteral("A"), QStringLiteral("B")};
        // The result comes from whichever answer completes the set, here B's, since A answered
        // first.
        QTest::newRow("both succeed") << ab << QStringList{"A:S", "B:S"} << true << "B";
        QTest::newRow("one of two") << ab << QStringList{"A:S"} << false << "";
        // A repeated answer from A does not stand in for B's answer, and an answer from the
        // unnamed C is not counted either.
        QTest::newRow("same receiver twice") << ab << QStringList{"A:S", "A:S"} << false << "";
        QTest::newRow("unnamed receiver") << ab << QStringList{"C:S", "A:S"} << false << "";
        // With no receivers named, the first successful answer from anyone ends the message. A
        // name listed twice needs only one answer.
        QTest::newRow("no receivers named") << QStringList() << QStringList{"Z:S"} << true << "Z";
        QTest::newRow("named twice") << QStringList{"A", "A"} << QStringList{"A:S"} << true << "A";
        // InProgress answers do not end the message, even when every named receiver has sent one.
        QTest::newRow("in progress only") << ab << QStringList{"A:P", "B:P"} << false << "";
    }

    void receivers()
    {
        QFETCH(QStringList, receivers);
        QFETCH(QStringList, answers);
        QFETCH(bool, finished);
        QFETCH(QString, resultFrom);

        QObject parent;
        auto *item = new FenkMessageItem(makeMessage(receivers), &parent);
        QSignalSpy completed(item, &FenkMessageItem::messageItemCompleted);
        item->startTry();
        for (const QString &a : answers) {
            const QString who = a.section(QLatin1Char(':'), 0, 0);
            // The receiver id is passed as the status text, so resultFrom can name whose answer
            // was committed.
            item->receivedResponse(who, answer(stateOf(a.at(a.size() - 1)), who));
        }
        QCOMPARE(completed.count(), finished ? 1 : 0);
        QCOMPARE(item->isFinished(), finished);
        if (finished) {
            QCOMPARE(item->commitMessage().state, Success);
            QCOMPARE(item->commitMessage().statusMessage, resultFrom);
        }
    }

    void everyTryWaitsForAllReceiversAgain()
    {
        QObject parent;
        // One retry after 50 ms. B's failure starts a new try even though A already succeeded.
        auto *item = new FenkMessageItem(makeMessage({QStringLiteral("A"), QStringLiteral("B")}, 1, 50), &parent);
        QSignalSpy published(item, &FenkMessageItem::publishMessageToBus);
        QSignalSpy completed(item, &FenkMessageItem::messageItemCompleted);

        item->startTry();
        item->receivedResponse(QStringLiteral("A"), answer(Success));
        item->receivedResponse(QStringLiteral("B"), answer(Failed));
        QTRY_COMPARE(published.count(), 2);
        item->receivedResponse(QStringLiteral("B"), answer(Success));
        // A's success from the first try no longer counts in the second try, so A must answer
        // again.
        QCOMPARE(completed.count(), 0); // A must answer again in the new try
        item->receivedResponse(QStringLiteral("A"), answer(Success));
        QCOMPARE(completed.count(), 1);
        QVERIFY(item->isSuccess());
    }

    void cancellation()
    {
        QObject parent;
        // Two retries remain when the cancel arrives, so the wait below also shows that no retry
        // timer survives cancellation.
        auto *item = new FenkMessageItem(makeMessage({QStringLiteral("A")}, 2, 50), &parent);
        QSignalSpy cancels(item, &FenkMessageItem::publishCancelMessageToBus);
        QSignalSpy completed(item, &FenkMessageItem::messageItemCompleted);
        QSignalSpy published(item, &FenkMessageItem::publishMessageToBus);

        item->startTry();
        const QJsonObject why{{QStringLiteral("reason"), QStringLiteral("withdrawn")}};
        // Cancelling emits the cancel message once, carrying the msgId and the given reason, and
        // completes the item at once with state Cancelled.
        item->cancelMessage(why);
        QCOMPARE(cancels.count(), 1);
        QCOMPARE(cancels.at(0).at(0).toString(), QStringLiteral("m1"));
        QCOMPARE(cancels.at(0).at(1).toJsonObject(), why);
        QCOMPARE(completed.count(), 1);
        QVERIFY(item->hasBeenCancelled());
        QVERIFY(!item->isSuccess());

        // A second cancellation and late answers change nothing.
        item->cancelMessage(why);
        item->receivedResponse(QStringLiteral("A"), answer(Success));
        item->receivedResponse(QStringLiteral("A"), answer(Failed));
        QCOMPARE(cancels.count(), 1);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(item->commitMessage().state, Cancelled);
        // Waits longer than the 50 ms retry interval, so a retry left pending would have published
        // by now.
        QTest::qWait(100);
        QCOMPARE(published.count(), 1);
    }

    void cancellationAfterEndEmitsNothing()
    {
        QObject parent;
        auto *item = new FenkMessageItem(makeMessage({QStringLiteral("A")}), &parent);
        QSignalSpy cancels(item, &FenkMessageItem::publishCancelMessageToBus);
        QSignalSpy completed(item, &FenkMessageItem::messageItemCompleted);
        item->startTry();
        item->receivedResponse(QStringLiteral("A"), answer(Success));
        // The message has already ended in Success, so cancelling neither emits a cancel message
        // nor changes the state.
        item->cancelMessage(QJsonObject());
        QCOMPARE(cancels.count(), 0);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(item->commitMessage().state, Success);
    }

    void endsDecidedByTheBroker_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("state");
        QTest::newRow("unavailable") << 0 << int(Unavailable);
        QTest::newRow("dependency failed") << 1 << int(DependencyFailed);
    }

    void endsDecidedByTheBroker()
    {
        QFETCH(int, which);
        QFETCH(int, state);
        QObject parent;
        auto *item = new FenkMessageItem(makeMessage({QStringLiteral("A")}), &parent);
        QSignalSpy completed(item, &FenkMessageItem::messageItemCompleted);
        QSignalSpy published(item, &FenkMessageItem::publishMessageToBus);
        // Both calls come before startTry. They complete the item straight away with their own
        // state and publish nothing.
        if (which == 0)
            item->markUnavailable();
        else
            item->markDependencyFailed();
        QCOMPARE(completed.count(), 1);
        // The completion signal carries the item itself, so a listener can tell which item ended.
        QCOMPARE(completed.at(0).at(0).value<FenkMessageItem *>(), item);
        QCOMPARE(int(item->commitMessage().state), state);
        QCOMPARE(item->commitMessage().msgId, QStringLiteral("m1"));
        QCOMPARE(published.count(), 0);
        // Nothing runs after such an end.
        item->startTry();
        QCOMPARE(published.count(), 0);
    }

    void pendingNoticeOnceWhileInFlight()
    {
        QObject parent;
        // One retry after 30 ms, and a pending notice after 100 ms of the first try without an
        // answer.
        auto *item = new FenkMessageItem(makeMessage({QStringLiteral("A")}, 1, 30), &parent);
        item->setPendingInterval(100);
        QSignalSpy pending(item, &FenkMessageItem::sendMessagePending);
        QSignalSpy completed(item, &FenkMessageItem::messageItemCompleted);

        item->startTry();
        QTRY_COMPARE(pending.count(), 1);
        // The notice is an InProgress reply for m1. It is sent as a signal and does not end the
        // item.
        const auto notice = pending.at(0).at(0).value<FenkCommitMessage>();
        QCOMPARE(notice.state, InProgress);
        QCOMPARE(notice.msgId, QStringLiteral("m1"));
        QVERIFY(!item->isFinished()); // the notice changes nothing

        // A retry does not send it again.
        item->receivedResponse(QStringLiteral("A"), answer(Failed));
        // 250 ms covers the 30 ms retry plus more than another 100 ms pending interval, so a
        // second notice would have shown up by now.
        QTest::qWait(250);
        QCOMPARE(pending.count(), 1);
        item->receivedResponse(QStringLiteral("A"), answer(Success));
        QCOMPARE(completed.count(), 1);
    }

    void noPendingNoticeForQuickMessages()
    {
        QObject parent;
        auto *item = new FenkMessageItem(makeMessage({QStringLiteral("A")}), &parent);
        item->setPendingInterval(100);
        QSignalSpy pending(item, &FenkMessageItem::sendMessagePending);
        item->startTry();
        // The answer comes well before the 100 ms pending interval, and the 200 ms wait below
        // confirms that no notice follows.
        item->receivedResponse(QStringLiteral("A"), answer(Success));
        QTest::qWait(200);
        QCOMPARE(pending.count(), 0);
    }
};

VQ_TEST_MAIN(TestFenkMessageItem)
#include "tst_fenkmessageitem.moc"
