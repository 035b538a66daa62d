/*
 * Tests a killable thread's watchdog, a self-deleting asynchronous timeout and a shared reference
 * counter. The watchdog test swaps Qt's object add/remove hooks in qtHookData to track the
 * QObjects created with the watched thread as their thread, and checks that none outlive it. Each
 * watchdog row either keeps the thread's event loop turning or blocks it, and expects threadDone
 * exactly once, from termination or from a normal quit. The timeout tests check signal order,
 * restart and self-deletion. The counter tests check values and the number of emitted changes,
 * including under concurrent threads.
 */
#include "vqtest.h"

#include "logging/asyncsignaltimeout.h"
#include "logging/killablethread.h"
#include "logging/sharedrefcounter.h"
#include "system/misccommon.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <thread>

// Qt's object hooks (exported by QtCore for tools that track objects): the test follows
// the objects created on a watched thread to see that none outlives it.
extern quintptr qtHookData[];

namespace {

// Indexes into qtHookData: slot 1 holds the array's length, and slots 3 and 4 hold the
// object-added and object-removed callbacks.
enum HookIndex { HookDataSize = 1, AddQObject = 3, RemoveQObject = 4 };

QMutex g_objectsLock;
QSet<QObject *> g_threadObjects;
std::atomic<QThread *> g_watchedThread{nullptr};

// Filters by the object's thread at construction. The worker, which is created on the main thread
// and moved later, is therefore never tracked.
void objectAdded(QObject *object)
{
    if (object->thread() != g_watchedThread.load())
        return;
    QMutexLocker locker(&g_objectsLock);
    g_threadObjects.insert(object);
}

// No thread filter here; removing a pointer that is not in the set does nothing.
void objectRemoved(QObject *object)
{
    QMutexLocker locker(&g_objectsLock);
    g_threadObjects.remove(object);
}

// The objects created on thread, from now until it is destroyed.
class ThreadObjects
{
public:
    // Saves the previous hooks so the destructor can restore them; tracking starts from an empty
    // set.
    explicit ThreadObjects(QThread *thread)
    {
        g_threadObjects.clear();
        g_watchedThread = thread;
        m_added = qtHookData[AddQObject];
        m_removed = qtHookData[RemoveQObject];
        qtHookData[AddQObject] = reinterpret_cast<quintptr>(&objectAdded);
        qtHookData[RemoveQObject] = reinterpret_cast<quintptr>(&objectRemoved);
    }
    ~ThreadObjects()
    {
        qtHookData[AddQObject] = m_added;
        qtHookData[RemoveQObject] = m_removed;
        g_watchedThread = nullptr;
    }
    // Locked because the hooks fire on whichever thread creates or destroys an object.
    int alive() const
    {
        QMutexLocker locker(&g_objectsLock);
        return int(g_threadObjects.size());
    }

private:
    quintptr m_added = 0;
    quintptr m_removed = 0;
};

} // namespace

class TestThreadWatch : public QObject
{
    Q_OBJECT
private slots:
    // Rows: what the thread's work does; whether the watchdog terminates it.
    void watchdog_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<bool>("terminated");
        QTest::newRow("loop keeps turning") << "idle" << false;
        QTest::newRow("blocked with heartbeat events") << "heartbeats" << false;
        QTest::newRow("blocked without heartbeat") << "blocked" << true;
    }
    void watchdog()
    {
        QFETCH(QString, work);
        QFETCH(bool, terminated);
#if defined(__SANITIZE_ADDRESS__)
        if (terminated)
            QSKIP("Terminating a thread is not supported under AddressSanitizer");
#endif
        // The hook array must be long enough to contain the RemoveQObject slot before it is
        // written.
        QVERIFY(qtHookData[HookDataSize] > RemoveQObject);
        auto *thread = new KillableThread;
        // Installed before start(), so objects the thread creates once running are all seen.
        ThreadObjects objects(thread);
        thread->setIntervals(50, 400);
        QSignalSpy done(thread, &KillableThread::threadDone);
        std::atomic<bool> stop{false};
        std::atomic<bool> finishedWork{false};

        auto *worker = new QObject;
        worker->moveToThread(thread);
        thread->start();
        // Runs on the watched thread because the worker was moved there; it captures test locals
        // by reference.
        QMetaObject::invokeMethod(worker, [&, thread] {
            if (work == QLatin1String("idle"))
                return;
            // Blocks the thread's event loop for well over the watchdog time.
            for (int i = 0; i < 120 && !stop.load(); ++i) {
                if (work == QLatin1String("heartbeats"))
                    QCoreApplication::postEvent(thread, new QEvent(QEvent::Type(MiscCommon::getHeartbeatEventType())));
                // 120 steps of 10 ms block the loop for about 1.2 s unless stop is set.
                QThread::msleep(10);
            }
            finishedWork.store(true);
        });

        if (terminated) {
            QTest::ignoreMessage(QtCriticalMsg, "Killing unresponsive thread. This might lead to problems.");
            QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
            // finishedWork still false shows the thread was ended in the middle of its blocking
            // loop.
            QVERIFY(!finishedWork.load());
            QVERIFY(thread->wait(2000));
        } else {
            // 1400 ms is longer than the roughly 1.2 s loop, so blocking rows have finished before
            // threadDone is checked.
            QTest::qWait(1400);
            QCOMPARE(done.size(), 0);
            worker->deleteLater();
            thread->quit();
            QVERIFY(thread->wait(3000));
            QTRY_COMPARE(done.size(), 1);
            if (work != QLatin1String("idle"))
                QVERIFY(finishedWork.load());
        }
        // What the thread created (its heartbeat timer among them) is gone with it.
        QCOMPARE(objects.alive(), 0);
        stop.store(true);
        delete thread;
    }

    // finished must come before timedOut, with hasTimedout() already true in both, and the object
    // then deletes itself, which nulls the QPointer.
    void signalTimeoutExpires()
    {
        QPointer<AsyncSignalTimeout> timeout = new AsyncSignalTimeout;
        timeout->setTimeout(50);
        QStringList order;
        QList<bool> flags;
        connect(timeout, &AsyncSignalTimeout::finished, this, [&] {
            order << "finished";
            flags << timeout->hasTimedout();
        });
        connect(timeout, &AsyncSignalTimeout::timedOut, this, [&] {
            order << "timedOut";
            flags << timeout->hasTimedout();
        });
        QVERIFY(!timeout->hasTimedout());
        timeout->startTimer();
        QTRY_COMPARE(order, (QStringList{"finished", "timedOut"}));
        QCOMPARE(flags, (QList<bool>{true, true}));
        QTRY_VERIFY(timeout.isNull());
    }

    // Restarting at 200 ms restarts the 300 ms count, so the timeout fires no sooner than 200 +
    // 300 = 500 ms; 480 leaves 20 ms of slack.
    void signalTimeoutRestarts()
    {
        QPointer<AsyncSignalTimeout> timeout = new AsyncSignalTimeout;
        timeout->setTimeout(300);
        QSignalSpy timedOut(timeout.data(), &AsyncSignalTimeout::timedOut);
        QElapsedTimer clock;
        clock.start();
        timeout->startTimer();
        QTest::qWait(200);
        timeout->startTimer();
        QVERIFY(timedOut.wait(2000));
        QVERIFY(clock.elapsed() >= 480);
        QTRY_VERIFY(timeout.isNull());
    }

    // Releasing at zero emits -1. The two additions then emit 0 and 1: -1 + 2 = 1, with two
    // entries left after takeFirst.
    void refCounter()
    {
        SharedRefCounter counter;
        QSignalSpy changed(&counter, &SharedRefCounter::concurrentDownloadsChanged);
        counter.release();
        QCOMPARE(changed.takeFirst().at(0).toInt(), -1);
        counter.addReference();
        counter.addReference();
        QCOMPARE(counter.count(), 1);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).toInt(), 1);
    }

    // Four threads × 1000 × (+1 −1 +1) leave 4000. Each call emits once, giving 4 × 1000 × 3 =
    // 12000; the slot runs on the emitting threads, hence the atomic.
    void refCounterAcrossThreads()
    {
        SharedRefCounter counter;
        std::atomic<int> emitted{0};
        connect(&counter, &SharedRefCounter::concurrentDownloadsChanged, this, [&](int) { ++emitted; },
                Qt::DirectConnection);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) {
                    counter.addReference();
                    counter.release();
                    counter.addReference();
                }
            });
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(counter.count(), 4000);
        QCOMPARE(emitted.load(), 12000);
    }
};

VQ_TEST_MAIN(TestThreadWatch)
#include "tst_threadwatch.moc"
