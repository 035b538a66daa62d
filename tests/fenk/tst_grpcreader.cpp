// The completion-queue loop: status texts, log lines, hand-over to the main
// thread and the end after shutdown.

#include "asynchandler.h"
#include "grpcreader.h"

#include "logcapture.h"
#include "vqtest.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <grpcpp/alarm.h>

#include <optional>

namespace {

// Builds an absolute realtime deadline ms milliseconds from now, as grpc::Alarm::Set expects.
gpr_timespec inMs(int ms)
{
    return gpr_time_add(gpr_now(GPR_CLOCK_REALTIME), gpr_time_from_millis(ms, GPR_TIMESPAN));
}

// Records each ok flag it is given and whether the call ran on the application thread; status is
// inherited from AsyncHandlerInterface and set by the test before the event fires.
class FakeHandler : public AsyncHandlerInterface
{
public:
    bool onNext(bool ok) override
    {
        calls.append(ok);
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        return false;
    }
    void cancel() override {}
    QList<bool> calls;
    bool onMainThread = false;
};

} // namespace

class TestGrpcReader : public QObject
{
    Q_OBJECT
private:
    std::optional<LogCapture> m_log; // every log line from initTestCase on
    QThread *m_thread = nullptr;
    GrpcReader *m_reader = nullptr;

    QList<LogCapture::Line> readerLines() const { return m_log->linesOf(QStringLiteral("fenk.grpcreader")); }

    // Order matters: shutdown lets the completion loop end, quit and wait stop the thread, and
    // only then is the reader deleted, before its thread; the null check makes this a no-op when a
    // test has already torn both down and nulled them.
    void stopReader()
    {
        if (!m_reader)
            return;
        m_reader->shutdown();
        m_thread->quit();
        m_thread->wait();
        delete m_reader;
        delete m_thread;
        m_reader = nullptr;
        m_thread = nullptr;
    }

private slots:
    void initTestCase() { m_log.emplace(); }

    // Each test gets a fresh reader thread and an empty log; the loop starts on the started
    // signal, so it runs in GrpcThread and not on the main thread.
    void init()
    {
        m_log->clear();
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("GrpcThread"));
        m_reader = new GrpcReader;
        m_reader->moveToThread(m_thread);
        connect(m_thread, &QThread::started, m_reader, &GrpcReader::readFromCompletionQueue);
        m_thread->start();
    }

    void cleanup() { stopReader(); }

    // Texts are compared verbatim; codes absent from the table, like 2 and 42, fall back to
    // "Unexpected error" with the number, and only cancelled is not critical.
    void statusTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("critical");
        QTest::newRow("cancelled") << 1 << "Operation cancelled" << false;
        QTest::newRow("invalid argument") << 3 << "Client specified an invalid argument" << true;
        QTest::newRow("resource exhausted") << 8 << "Resource exhaused" << true;
        QTest::newRow("internal") << 13 << "Internal server error" << true;
        QTest::newRow("unavailable") << 14 << "Service unavailable" << true;
        QTest::newRow("unauthenticated") << 16 << "Unauthenticated" << true;
        QTest::newRow("unknown") << 2 << "Unexpected error 2" << true;
        QTest::newRow("outside the table") << 42 << "Unexpected error 42" << true;
    }
    void statusTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(bool, critical);
        // Starts the flag at the opposite of the expected value, so the check proves
        // grpcStatusToMsg wrote it.
        bool isCritical = !critical;
        QCOMPARE(GrpcReader::grpcStatusToMsg(static_cast<grpc::StatusCode>(code), isCritical), text);
        QCOMPARE(isCritical, critical);
    }

    // Type -1 marks that no line is expected, as for OK; otherwise one line of the given level
    // ends with the status message "why".
    void eventLogsStatusAndReachesMainThread_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("line");
        QTest::newRow("ok is not logged") << 0 << -1 << QString();
        QTest::newRow("cancelled at info") << 1 << int(QtInfoMsg) << "Operation cancelled - why";
        QTest::newRow("unavailable is critical") << 14 << int(QtCriticalMsg) << "Service unavailable - why";
        QTest::newRow("unknown is critical") << 2 << int(QtCriticalMsg) << "Unexpected error 2 - why";
    }
    void eventLogsStatusAndReachesMainThread()
    {
        QFETCH(int, code);
        QFETCH(int, type);
        QFETCH(QString, line);
        FakeHandler handler;
        handler.status = grpc::Status(static_cast<grpc::StatusCode>(code), "why");
        grpc::Alarm alarm;
        // The tag is passed as void*, so the handler is converted to its base pointer first, the
        // type the tag is read back as.
        alarm.Set(m_reader->cq(), inMs(1), static_cast<AsyncHandlerInterface *>(&handler));
        QTRY_COMPARE(handler.calls.size(), 1);
        QCOMPARE(handler.calls.first(), true);
        QVERIFY(handler.onMainThread);
        const QList<LogCapture::Line> lines = readerLines();
        if (type < 0) {
            QVERIFY(lines.isEmpty());
        } else {
            QCOMPARE(lines.size(), 1);
            QCOMPARE(int(lines.first().type), type);
            QCOMPARE(lines.first().text, line);
        }
    }

    // An alarm with a null tag must produce exactly one critical line instead of a call through
    // the tag.
    void nullTagIsSkipped()
    {
        grpc::Alarm alarm;
        alarm.Set(m_reader->cq(), inMs(1), nullptr);
        QTRY_COMPARE(readerLines().size(), 1);
        QCOMPARE(readerLines().first().text, QStringLiteral("Invalid tag delivered by notification queue"));
        QCOMPARE(int(readerLines().first().type), int(QtCriticalMsg));
    }

    // Shuts down while a 100 ms alarm is still pending: the thread must end within five seconds,
    // terminated must fire once, the handler must still get its one call, and the end must be
    // logged once.
    void shutdownDeliversOutstandingEventsThenEnds()
    {
        FakeHandler handler;
        QSignalSpy terminated(m_reader, &GrpcReader::terminated);
        grpc::Alarm alarm;
        alarm.Set(m_reader->cq(), inMs(100), static_cast<AsyncHandlerInterface *>(&handler));
        m_reader->shutdown();
        m_thread->quit();
        QVERIFY(m_thread->wait(5000));
        // QSignalSpy records the signal as it is emitted on the reader's thread, so this count is
        // final once wait returns, while the handler call reaches the main thread later and needs
        // QTRY.
        QCOMPARE(terminated.size(), 1);
        QTRY_COMPARE(handler.calls.size(), 1);
        int terminatedLines = 0;
        for (const LogCapture::Line &line : readerLines())
            terminatedLines += line.text == QLatin1String("Completion queue terminated") ? 1 : 0;
        QCOMPARE(terminatedLines, 1);
        delete m_reader;
        delete m_thread;
        m_reader = nullptr;
        m_thread = nullptr;
    }
};

VQ_TEST_MAIN(TestGrpcReader)
#include "tst_grpcreader.moc"
