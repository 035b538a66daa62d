// The publish stream handler against the test server: the bounded queue, one
// call at a time, the idle close, breaks and the shut-down cancel.

#include "publishstreamhandler.h"

#include "fenktestsupport.h"
#include "vqtest.h"

#include <QPointer>
#include <QtTest>


namespace {

fenk::v1::PublishRequest request(const QString &topic)
{
    fenk::v1::PublishRequest r;
    r.set_topic(topic.toStdString());
    r.set_textpayload("{}");
    return r;
}

} // namespace

class TestPublishStreamHandler : public QObject
{
    Q_OBJECT
private:
    std::optional<LogCapture> m_log; // every log line from initTestCase on
    FenkServerProcess *m_server = nullptr;
    fenktest::ReaderThread *m_reader = nullptr;
    PublishStreamHandler *m_handler = nullptr;

    void send(const QString &topic)
    {
        m_handler->refreshContext(QStringLiteral("token"));
        m_handler->addMessage(request(topic));
    }

    QStringList receivedTopics()
    {
        QStringList topics;
        for (const QJsonObject &r : m_server->records(QStringLiteral("publish-stream-message")))
            topics.append(r.value("topic").toString());
        return topics;
    }

    int streamsOpened() { return m_server->records(QStringLiteral("publish-stream-open")).size(); }
    int streamsClosed() { return m_server->records(QStringLiteral("publish-stream-closed")).size(); }

private slots:
    void initTestCase()
    {
        m_log.emplace();
        m_server = new FenkServerProcess(this);
        fenktest::startServerWithoutAuthCheck(m_server);
    }

    void init()
    {
        m_log->clear();
        m_server->clearRecords();
        m_reader = new fenktest::ReaderThread;
        m_handler = new PublishStreamHandler(this);
        m_handler->setIdleInterval(300);
    }

    void cleanup()
    {
        m_handler->cancel();
        m_reader->stop();
        delete m_handler;
        m_handler = nullptr;
        delete m_reader;
        m_reader = nullptr;
        // The server side of the last call has ended before the next test.
        m_server->waitFor([this]() {
            return m_server->command(QStringLiteral("status")).value("publishStreams").toInt() == 0;
        });
    }

    void queueBeforeConnectionKeepsNewestHundred()
    {
        for (int i = 0; i < 101; ++i)
            send(QStringLiteral("t%1").arg(i));
        QCOMPARE(m_handler->queuedCount(), 100);
        QCOMPARE(m_log->count(QStringLiteral("fenk.publishstreamhandler"),
                                   QStringLiteral("Maximum cache size for publish stream messages reached. "
                                                  "Discarding oldest unsent message")),
                 1);
        m_handler->init(fenktest::makeStub(m_server->grpcPort()), m_reader->cq());
        QTRY_COMPARE(receivedTopics().size(), 100);
        QStringList expected;
        for (int i = 1; i < 101; ++i)
            expected.append(QStringLiteral("t%1").arg(i));
        QCOMPARE(receivedTopics(), expected);
        QCOMPARE(streamsOpened(), 1);
    }

    void idleCloseAndReopen()
    {
        m_handler->init(fenktest::makeStub(m_server->grpcPort()), m_reader->cq());
        send(QStringLiteral("a"));
        QTRY_COMPARE(receivedTopics(), QStringList{"a"});
        // Written at once on the open, idle call.
        send(QStringLiteral("b"));
        QTRY_COMPARE(receivedTopics(), (QStringList{"a", "b"}));
        QCOMPARE(streamsOpened(), 1);
        // Quiet for the idle interval: the call is closed cleanly.
        QTRY_COMPARE(streamsClosed(), 1);
        QCOMPARE(m_server->records(QStringLiteral("publish-stream-closed")).first().value("code").toInt(), 0);
        QTRY_VERIFY(m_log->textsOf(QStringLiteral("fenk.publishstreamhandler"))
                        .contains(QStringLiteral("Sent message successfully")));
        QVERIFY(m_log->textsOf(QStringLiteral("fenk.publishstreamhandler"))
                    .contains(QStringLiteral("Disconnecting stream to server")));
        send(QStringLiteral("c"));
        QTRY_COMPARE(receivedTopics(), (QStringList{"a", "b", "c"}));
        QCOMPARE(streamsOpened(), 2);
    }

    void requestWhileClosingGoesOnNextCall()
    {
        m_handler->init(fenktest::makeStub(m_server->grpcPort()), m_reader->cq());
        m_handler->setIdleInterval(60000);
        send(QStringLiteral("a"));
        QTRY_COMPARE(receivedTopics(), QStringList{"a"});
        QTRY_COMPARE(m_handler->state(), int(PublishStreamHandler::Ready));
        m_handler->quitStream();
        QCOMPARE(m_handler->state(), int(PublishStreamHandler::SendingDone));
        send(QStringLiteral("b"));
        QTRY_COMPARE(receivedTopics(), (QStringList{"a", "b"}));
        QCOMPARE(streamsOpened(), 2);
    }

    // The server confirms a stream only by ending it well: after an error
    // every request of the call goes again, in order, before later ones.
    void breakSendsTheCallsRequestsAgain()
    {
        m_handler->init(fenktest::makeStub(m_server->grpcPort()), m_reader->cq());
        m_handler->setIdleInterval(1000);
        send(QStringLiteral("a"));
        QTRY_COMPARE(receivedTopics(), QStringList{"a"});
        m_server->command(QStringLiteral("break-publish-stream UNAVAILABLE"));
        send(QStringLiteral("b"));
        QTRY_COMPARE(streamsClosed(), 1);
        QTRY_VERIFY(m_log->textsOf(QStringLiteral("fenk.publishstreamhandler"))
                        .contains(QStringLiteral("Sending failed")));
        QTRY_COMPARE(m_handler->state(), int(PublishStreamHandler::CallComplete));
        send(QStringLiteral("c"));
        QTRY_COMPARE(receivedTopics(), (QStringList{"a", "a", "b", "c"}));
        QCOMPARE(streamsOpened(), 2);
    }

    // A call that steady traffic keeps open confirms nothing until it ends:
    // only the newest hundred of its requests are kept to go again.
    void longOpenCallKeepsNewestUnconfirmed()
    {
        m_handler->init(fenktest::makeStub(m_server->grpcPort()), m_reader->cq());
        m_handler->setIdleInterval(60000);
        // In steps below the queue's own limit, each written before the next.
        for (int i = 0; i < 150; ++i) {
            send(QStringLiteral("t%1").arg(i));
            if (i % 50 == 49)
                QTRY_COMPARE(receivedTopics().size(), i + 1);
        }
        QCOMPARE(streamsOpened(), 1);
        QTRY_COMPARE(m_handler->unconfirmedCount(), 100);

        // The server ends the call at its next read; the quiet close then learns of it.
        m_handler->setIdleInterval(1000);
        m_server->clearRecords();
        m_server->command(QStringLiteral("break-publish-stream UNAVAILABLE"));
        send(QStringLiteral("after"));
        QTRY_VERIFY(m_log->textsOf(QStringLiteral("fenk.publishstreamhandler"))
                        .contains(QStringLiteral("Sending failed")));
        QTRY_COMPARE(m_handler->state(), int(PublishStreamHandler::CallComplete));
        send(QStringLiteral("last"));
        // Sent again: the newest hundred of everything, as the queue holds no more.
        QStringList all;
        for (int i = 0; i < 150; ++i)
            all.append(QStringLiteral("t%1").arg(i));
        all << QStringLiteral("after") << QStringLiteral("last");
        const QStringList expected = all.mid(all.size() - PublishStreamHandler::MaxQueueSize);
        QTRY_COMPARE(receivedTopics().size(), expected.size());
        QCOMPARE(receivedTopics(), expected);
    }

    void cancelOnIdleCall()
    {
        m_handler->init(fenktest::makeStub(m_server->grpcPort()), m_reader->cq());
        m_handler->setIdleInterval(60000);
        send(QStringLiteral("a"));
        QTRY_COMPARE(receivedTopics(), QStringList{"a"});
        QTRY_COMPARE(m_handler->state(), int(PublishStreamHandler::Ready));
        m_handler->cancel();
        QCOMPARE(m_handler->state(), int(PublishStreamHandler::CallComplete));
        QTRY_COMPARE(streamsClosed(), 1);
        // Once drained, a new request opens a new call.
        QTRY_COMPARE(m_handler->outstandingOperations(), 0);
        send(QStringLiteral("b"));
        QTRY_COMPARE(receivedTopics(), (QStringList{"a", "b"}));
    }

    void cancelReportsCancellation()
    {
        // A queue that the test drives itself: nothing completes behind the
        // handler's back, so what cancel() reports cannot come from a status
        // that gRPC happened to fill in already.
        grpc::CompletionQueue cq;
        const auto pump = [&cq]() {
            void *tag = nullptr;
            bool ok = false;
            while (cq.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + std::chrono::milliseconds(10))
                   == grpc::CompletionQueue::GOT_EVENT)
                static_cast<AsyncHandlerInterface *>(tag)->onNext(ok);
        };
        m_handler->init(fenktest::makeStub(m_server->grpcPort()), &cq);
        m_handler->setIdleInterval(60000);
        send(QStringLiteral("a"));
        QVERIFY(QTest::qWaitFor([&]() {
            pump();
            return receivedTopics() == QStringList{"a"} && m_handler->outstandingOperations() == 0;
        }));
        m_handler->cancel();
        const QStringList lines = m_log->textsOf(QStringLiteral("fenk.publishstreamhandler"));
        QVERIFY(lines.contains(QStringLiteral("Sending cancelled")));
        QVERIFY(!lines.contains(QStringLiteral("Sent message successfully")));
        QVERIFY(QTest::qWaitFor([&]() {
            pump();
            return m_handler->outstandingOperations() == 0;
        }));
        cq.Shutdown();
        pump();
    }
};

VQ_TEST_MAIN(TestPublishStreamHandler)
#include "tst_publishstreamhandler.moc"
