// The unary call handler: success flag, one finished() and self-deletion after
// the result function has read it.

#include "asynchandler.h"

#include "fenk.pb.h"

#include "vqtest.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

// Drives one AsyncHandler through onNext and checks the success flag, the single finished signal
// and the handler's later deletion.
class TestAsyncHandler : public QObject
{
    Q_OBJECT
private slots:
    // Success needs both ok and status code 0. In gRPC, 14 is UNAVAILABLE and 1 is CANCELLED, so
    // every other row yields false.
    void onNext_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("success");
        QTest::newRow("ok with status OK") << true << 0 << true;
        QTest::newRow("ok with status UNAVAILABLE") << true << 14 << false;
        QTest::newRow("not ok with status OK") << false << 0 << false;
        QTest::newRow("not ok with status CANCELLED") << false << 1 << false;
    }
    void onNext()
    {
        QFETCH(bool, ok);
        QFETCH(int, code);
        QFETCH(bool, success);
        // The QPointer becomes null once the handler is deleted, so the test can watch for that.
        QPointer<AsyncHandler<fenk::v1::CommitResponse>> handler = new AsyncHandler<fenk::v1::CommitResponse>(this);
        handler->status = grpc::Status(static_cast<grpc::StatusCode>(code), "");
        QSignalSpy finished(handler.data(), &AsyncHandlerInterface::finished);
        // Starts at the opposite of the expected value, so the comparison passes only if the slot
        // ran and read the flag.
        bool seenInResult = !success;
        connect(handler.data(), &AsyncHandlerInterface::finished, this, [&]() { seenInResult = handler->success; });
        // A false return means the handler expects no further events.
        QCOMPARE(handler->onNext(ok), false);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(seenInResult, success);
        QVERIFY(!handler.isNull()); // the result function could still read it
        // Deletion happens only after the event loop has run, which QTRY_VERIFY does while it
        // polls.
        QTRY_VERIFY(handler.isNull());
    }
};

VQ_TEST_MAIN(TestAsyncHandler)
#include "tst_asynchandler.moc"
