// The Listen stream handler against the test server: messages in order, the
// ends of the stream, cancellation and faults inside a step.

#include "listenhandler.h"

#include "fenktestsupport.h"
#include "vqtest.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>


// Runs ListenHandler against a FenkServerProcess, with a fresh completion-queue reader thread per
// test and one stub for the whole test case.
class TestListenHandler : public QObject
{
    Q_OBJECT
private:
    std::optional<LogCapture> m_log; // every log line from initTestCase on
    FenkServerProcess *m_server = nullptr;
    fenktest::ReaderThread *m_reader = nullptr;
    std::shared_ptr<fenk::v1::Fenk::Stub> m_stub;

    // Handlers are children of the test so cleanup can find them; metadata is added before the
    // call starts, as gRPC requires, and the returned QPointer turns null once the handler deletes
    // itself.
    QPointer<ListenHandler> startHandler(std::shared_ptr<fenk::v1::Fenk::Stub> stub)
    {
        auto *handler = new ListenHandler(this);
        handler->context()->AddMetadata("authorization", "Bearer x");
        handler->start(stub->PrepareAsyncListen(handler->context(), fenk::v1::ListenRequest(), m_reader->cq()));
        return handler;
    }

    QStringList handlerLog() { return m_log->textsOf(QStringLiteral("fenk.listenhandler")); }

private slots:
    void initTestCase()
    {
        m_log.emplace();
        m_server = new FenkServerProcess(this);
        fenktest::startServerWithoutAuthCheck(m_server);
        m_stub = fenktest::makeStub(m_server->grpcPort());
    }

    // Clearing the records makes waitForRecords count from zero for each test.
    void init()
    {
        m_log->clear();
        m_server->clearRecords();
        m_reader = new fenktest::ReaderThread;
    }

    void cleanup()
    {
        // Handlers still open are ended the way the client ends them.
        for (ListenHandler *handler : findChildren<ListenHandler *>())
            handler->cancel();
        // Leftover handlers are deleted only after the reader has stopped, and the final wait lets
        // the server report no listeners before the next test begins.
        m_reader->stop();
        qDeleteAll(findChildren<ListenHandler *>());
        delete m_reader;
        m_reader = nullptr;
        m_server->waitFor([this]() {
            return m_server->command(QStringLiteral("status")).value("listeners").toInt() == 0;
        });
    }

    void messagesArriveInOrder()
    {
        QPointer<ListenHandler> handler = startHandler(m_stub);
        QStringList ids;
        // A direct connection appends each id as it is emitted, so the list shows the order of
        // delivery.
        connect(handler.data(), &ListenHandler::receivedMessage, this,
                [&ids](const fenk::v1::Message &m) { ids.append(QString::fromStdString(m.msgid())); },
                Qt::DirectConnection);
        // Messages are pushed only once the server has recorded the open stream, so each push has
        // a listener to reach.
        QVERIFY(m_server->waitForRecords(QStringLiteral("listen-open"), 1));
        for (const char *id : {"a", "b", "c"})
            m_server->command(QStringLiteral("push {\"msgId\":\"%1\",\"textPayload\":\"x\"}").arg(QLatin1String(id)));
        QTRY_COMPARE(ids, (QStringList{"a", "b", "c"}));
        // lastResponse holds the most recent message read, here the third.
        QCOMPARE(handler->lastResponse().msgid(), std::string("c"));
        QVERIFY(handlerLog().contains(QStringLiteral("Connection established...")));
    }

    // A normal end logs its own status line, an error end is checked for no particular line, and a
    // message with invalid UTF-8 text fails to parse so the handler cancels the stream.
    void streamEnds_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("statusLine");
        QTest::newRow("server ends normally") << "break-listen OK" << "Server requested shutdown of stream";
        QTest::newRow("server ends with an error") << "break-listen UNAVAILABLE" << QString();
        QTest::newRow("message that does not parse") << "push {\"msgId\":\"u\",\"textPayloadHex\":\"c328\"}"
                                                     << "Stream cancelled";
    }
    void streamEnds()
    {
        QFETCH(QString, command);
        QFETCH(QString, statusLine);
        QPointer<ListenHandler> handler = startHandler(m_stub);
        QSignalSpy finished(handler.data(), &AsyncHandlerInterface::finished);
        QVERIFY(m_server->waitForRecords(QStringLiteral("listen-open"), 1));
        // Waiting for Reading makes the end arrive during a read, not while the call is still
        // being set up.
        QTRY_COMPARE(handler->state(), int(ListenHandler::Reading));
        m_server->command(command);
        // In every row the handler finishes once and deletes itself.
        QTRY_VERIFY(handler.isNull());
        QCOMPARE(finished.size(), 1);
        const QStringList log = handlerLog();
        QVERIFY(log.contains(QStringLiteral("Connection shutting down...")));
        QVERIFY(log.contains(QStringLiteral("Connection closed.")));
        if (!statusLine.isEmpty())
            QVERIFY(log.contains(statusLine));
        // Only the parse failure may log a cancel.
        if (statusLine != QLatin1String("Stream cancelled"))
            QVERIFY(!log.contains(QStringLiteral("Stream cancelled")));
    }

    void unreachableServer()
    {
        // A free port has no server, so the call fails before any message; the handler still
        // finishes once and deletes itself without logging an established connection.
        QPointer<ListenHandler> handler = startHandler(fenktest::makeStub(vqtest::freePort()));
        QSignalSpy finished(handler.data(), &AsyncHandlerInterface::finished);
        QTRY_VERIFY(handler.isNull());
        QCOMPARE(finished.size(), 1);
        QVERIFY(!handlerLog().contains(QStringLiteral("Connection established...")));
        // The final status is the reader's to log.
        QTRY_VERIFY(m_log->textsOf(QStringLiteral("fenk.grpcreader")).join('\n').contains(QStringLiteral("Service unavailable")));
    }

    // Unlike an end from the server, a cancel by the owner moves to Closing at once and deletes
    // the handler without emitting finished, and the close is logged exactly once.
    void cancelWhileReading()
    {
        QPointer<ListenHandler> handler = startHandler(m_stub);
        QSignalSpy finished(handler.data(), &AsyncHandlerInterface::finished);
        QTRY_COMPARE(handler->state(), int(ListenHandler::Reading));
        handler->cancel();
        handler->cancel(); // a second cancel issues no second finish
        QCOMPARE(handler->state(), int(ListenHandler::Closing));
        QTRY_VERIFY(handler.isNull());
        QCOMPARE(finished.size(), 0);
        QCOMPARE(m_log->count(QStringLiteral("fenk.listenhandler"), QStringLiteral("Connection closed.")), 1);
        QVERIFY(handlerLog().contains(QStringLiteral("Stream cancelled")));
    }

    // An exception thrown by a direct-connected receiver inside the handler's read step is caught:
    // it is logged critically with its what() text, and the stream is cancelled.
    void exceptionWhileHandingOver()
    {
        QPointer<ListenHandler> handler = startHandler(m_stub);
        QSignalSpy finished(handler.data(), &AsyncHandlerInterface::finished);
        connect(handler.data(), &ListenHandler::receivedMessage, this,
                [](const fenk::v1::Message &) { throw std::runtime_error("broken receiver"); },
                Qt::DirectConnection);
        QVERIFY(m_server->waitForRecords(QStringLiteral("listen-open"), 1));
        m_server->command(QStringLiteral("push {\"msgId\":\"boom\",\"textPayload\":\"x\"}"));
        QTRY_VERIFY(handler.isNull());
        const QList<LogCapture::Line> lines = m_log->linesOf(QStringLiteral("fenk.listenhandler"));
        bool critical = false;
        for (const auto &line : lines)
            critical |= line.type == QtCriticalMsg
                        && line.text == QLatin1String("Exception occurred while waiting for fenk messages: broken receiver");
        QVERIFY(critical);
        QVERIFY(handlerLog().contains(QStringLiteral("Stream cancelled")));
        // The owner is told, so that the box does not stay deaf.
        QCOMPARE(finished.size(), 1);
    }
};

VQ_TEST_MAIN(TestListenHandler)
#include "tst_listenhandler.moc"
