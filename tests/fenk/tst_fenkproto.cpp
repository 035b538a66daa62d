// The messaging schema as both ends see it on the wire.

#include "fenk.pb.h"

#include "vqtest.h"

#include <QtTest>

#include <string>

namespace {

// Serializes a message into a QByteArray so tests can compare wire bytes as hex; the copy uses the
// string's size, so zero bytes inside the output are kept.
QByteArray bytesOf(const google::protobuf::Message &message)
{
    std::string out;
    message.SerializeToString(&out);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

// Turns hex text into raw bytes for ParseFromString; for example "2007" becomes the two bytes 0x20
// and 0x07.
std::string raw(const QByteArray &hex)
{
    return QByteArray::fromHex(hex).toStdString();
}

} // namespace

class TestFenkProto : public QObject
{
    Q_OBJECT
private slots:
    // None of these messages has anything set, so each must serialize to no bytes at all; any byte
    // here would mean a value is written at its default.
    void emptyMessagesAreZeroBytes()
    {
        QCOMPARE(bytesOf(fenk::v1::ListenRequest()).size(), 0);
        QCOMPARE(bytesOf(fenk::v1::PingRequest()).size(), 0);
        QCOMPARE(bytesOf(fenk::v1::PingResponse()).size(), 0);
        QCOMPARE(bytesOf(fenk::v1::CommitResponse()).size(), 0);
        QCOMPARE(bytesOf(fenk::v1::PublishResponse()).size(), 0);
    }

    void commitRequestBytes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("statusMessage");
        QTest::addColumn<QByteArray>("expectedHex");
        // msgId "m1", apiVersion "1.0", empty text payload: field 5 with length 0 stays.
        QTest::newRow("in progress, defaults absent") << 0 << QString() << QByteArray("0a026d311203312e302a00");
        // Status 2 inserts 20 02 before the payload: tag 0x20 is field 4 with wire type 0, (4 <<
        // 3) | 0, and 02 is the value, while status 0 in the first row is left out as the default.
        QTest::newRow("failed is 20 02") << 2 << QString() << QByteArray("0a026d311203312e3020022a00");
        // The text goes as field 3, tag 0x1a then length 01 and byte 78, ahead of status 05,
        // because fields are written in number order.
        QTest::newRow("dependency failed with text")
            << 5 << QStringLiteral("x") << QByteArray("0a026d311203312e301a017820052a00");
    }
    void commitRequestBytes()
    {
        QFETCH(int, status);
        QFETCH(QString, statusMessage);
        QFETCH(QByteArray, expectedHex);
        fenk::v1::CommitRequest request;
        request.set_msgid("m1");
        request.set_apiversion("1.0");
        request.set_statusmessage(statusMessage.toStdString());
        request.set_status(static_cast<fenk::v1::CommitRequest_Status>(status));
        request.set_textpayload("");
        QCOMPARE(bytesOf(request).toHex(), expectedHex);
    }

    // Pins the generated name, spelled as it stands, and the number 5, which the other end must
    // also use for this state.
    void enumerationNames()
    {
        QCOMPARE(fenk::v1::CommitRequest_Status_Name(fenk::v1::CommitRequest::DEPENDECYFAILED),
                 std::string("DEPENDECYFAILED"));
        QCOMPARE(int(fenk::v1::CommitRequest::DEPENDECYFAILED), 5);
    }

    // The two bytes are field 4 as a varint with value 7, outside the enumeration: parsing keeps
    // the raw 7 while IsValid rejects it, so readers must check IsValid before treating status as
    // a known state.
    void statusOutsideTheEnumerationIsKept()
    {
        fenk::v1::CommitRequest request;
        QVERIFY(request.ParseFromString(raw("2007")));
        QCOMPARE(int(request.status()), 7);
        QVERIFY(!fenk::v1::CommitRequest_Status_IsValid(7));
        QVERIFY(fenk::v1::CommitRequest_Status_IsValid(5));
    }

    // Tag 0x4a is field 9 and 0x52 field 10, both length-delimited members of the payload oneof;
    // when both appear, the one read last replaces the other, and "0a0161" sets only msgId.
    void messagePayloadCases_data()
    {
        QTest::addColumn<QByteArray>("wireHex");
        QTest::addColumn<int>("payloadCase");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("empty text is a text payload") << QByteArray("4a00") << int(fenk::v1::Message::kTextPayload)
                                                      << QByteArray();
        QTest::newRow("no member") << QByteArray("0a0161") << int(fenk::v1::Message::PAYLOAD_NOT_SET) << QByteArray();
        QTest::newRow("text then binary: binary wins")
            << QByteArray("4a0161520162") << int(fenk::v1::Message::kBinaryPayload) << QByteArray("b");
        QTest::newRow("binary then text: text wins")
            << QByteArray("5201624a0161") << int(fenk::v1::Message::kTextPayload) << QByteArray("a");
        QTest::newRow("binary carries any octets")
            << QByteArray("5203ff00fe") << int(fenk::v1::Message::kBinaryPayload) << QByteArray::fromHex("ff00fe");
    }
    // The payload is compared only for the case the row selects; for PAYLOAD_NOT_SET only the case
    // itself is checked.
    void messagePayloadCases()
    {
        QFETCH(QByteArray, wireHex);
        QFETCH(int, payloadCase);
        QFETCH(QByteArray, payload);
        fenk::v1::Message message;
        QVERIFY(message.ParseFromString(raw(wireHex)));
        QCOMPARE(int(message.payload_case()), payloadCase);
        if (payloadCase == fenk::v1::Message::kTextPayload)
            QCOMPARE(QByteArray::fromStdString(message.textpayload()), payload);
        if (payloadCase == fenk::v1::Message::kBinaryPayload)
            QCOMPARE(QByteArray::fromStdString(message.binarypayload()), payload);
    }

    // Each element is its own field 11 record (tag 0x5a); the empty string still writes 5a00, so
    // the round trip gives back three elements in the order added.
    void commitIdentifiersKeepOrderAndEmptyElements()
    {
        fenk::v1::Message message;
        message.add_validcommitidentifier("a");
        message.add_validcommitidentifier("");
        message.add_validcommitidentifier("b");
        QCOMPARE(bytesOf(message).toHex(), QByteArray("5a01615a005a0162"));
        fenk::v1::Message back;
        QVERIFY(back.ParseFromString(bytesOf(message).toStdString()));
        QCOMPARE(back.validcommitidentifier_size(), 3);
        QCOMPARE(back.validcommitidentifier(1), std::string());
        QCOMPARE(back.validcommitidentifier(2), std::string("b"));
    }

    // Timeout is written as a plain varint, not zigzag: -1 is sign-extended to 64 bits, giving
    // nine ff bytes and 01 after tag 0x28.
    void negativeTimeoutTakesTenBytes()
    {
        fenk::v1::Message message;
        message.set_timeout(-1);
        QCOMPARE(bytesOf(message).toHex(), QByteArray("28ffffffffffffffffff01"));
    }

    // Fields are set out of order but come out as 1, 4, 8, 9 and 11 (tags 0a, 20, 42, 4a, 5a).
    void fieldsAreWrittenInNumberOrder()
    {
        fenk::v1::Message message;
        message.add_validcommitidentifier("r");
        message.set_textpayload("p");
        message.set_dependsonmsgid("d");
        message.set_cancel(true);
        message.set_msgid("i");
        QCOMPARE(bytesOf(message).toHex(), QByteArray("0a016920014201644a01705a0172"));
    }

    // Each row puts bytes that are not valid UTF-8 into a different string field of Message.
    void invalidUtf8FailsToParse_data()
    {
        QTest::addColumn<QByteArray>("wireHex");
        QTest::newRow("text payload") << QByteArray("4a02c328");
        QTest::newRow("msgId") << QByteArray("0a01ff");
        QTest::newRow("commit identifier") << QByteArray("5a01ff");
    }
    void invalidUtf8FailsToParse()
    {
        QFETCH(QByteArray, wireHex);
        fenk::v1::Message message;
        QVERIFY(!message.ParseFromString(raw(wireHex)));
    }

    // Field 12 is not in the schema; parsing still succeeds and the topic after it is read, so an
    // unknown field does not hide the known ones.
    void unknownFieldIsSetAside()
    {
        fenk::v1::Message message;
        // msgId "a", field 12 varint 5, topic "t".
        QVERIFY(message.ParseFromString(raw("0a01616005120174")));
        QCOMPARE(message.msgid(), std::string("a"));
        QCOMPARE(message.topic(), std::string("t"));
    }
};

VQ_TEST_MAIN(TestFenkProto)
#include "tst_fenkproto.moc"
