// Bus message values: defaults, copy-on-write and comparison.

#include "pluginipc/ipcmessage.h"
#include "pluginipc/vqipcmessage.h"

#include "vqtest.h"

#include <QJsonObject>

using vq::pluginIpc::IpcMessage;
using vq::pluginIpc::VqIpcMessage;

class TestIpcMessage : public QObject
{
    Q_OBJECT

private slots:
    // Pins the defaults of both message types: QoS 2 with dup set and id 0. For the envelope type
    // it also pins version "1.0" and -1 as the unset value of reply-to and status, so a check for
    // "not set" must compare with -1, not with 0.
    void defaults()
    {
        const VqIpcMessage m;
        QCOMPARE(m.id(), quint16(0));
        QCOMPARE(m.qos(), quint8(2));
        QCOMPARE(m.retain(), false);
        QCOMPARE(m.dup(), true);
        QVERIFY(m.topic().isEmpty());
        QVERIFY(m.rawPayload().isEmpty());
        QCOMPARE(m.getVqProtocolVersion(), QStringLiteral("1.0"));
        QVERIFY(m.getSenderId().isEmpty());
        QCOMPARE(m.getReplyToMessageId(), -1);
        QCOMPARE(m.getStatusCode(), -1);
        QVERIFY(m.getErrorMessage().isEmpty());
        QVERIFY(m.getData().isEmpty());
        const IpcMessage plain;
        QCOMPARE(plain.qos(), quint8(2));
        QCOMPARE(plain.dup(), true);
    }

    void fullConstructor()
    {
        // Arguments run id, topic, payload, qos, retain, dup. The explicit length 2 keeps the
        // leading zero byte, which shows that payloads are binary and are not cut short at a zero.
        const IpcMessage m(7, QStringLiteral("a/b"), QByteArray("\x00x", 2), 1, true, false);
        QCOMPARE(m.id(), quint16(7));
        QCOMPARE(m.topic(), QStringLiteral("a/b"));
        QCOMPARE(m.rawPayload(), QByteArray("\x00x", 2));
        QCOMPARE(m.qos(), quint8(1));
        QCOMPARE(m.retain(), true);
        QCOMPARE(m.dup(), false);
    }

    // A copy shares nothing observable with its source. After the copy's id, sender and data are
    // changed, the original still holds 5, "s" and empty data.
    void copyOnWrite()
    {
        VqIpcMessage original;
        original.setId(5);
        original.setSenderId(QStringLiteral("s"));
        VqIpcMessage copy(original);
        copy.setId(6);
        copy.setSenderId(QStringLiteral("t"));
        copy.setData(QJsonObject{{"k", 1}});
        QCOMPARE(original.id(), quint16(5));
        QCOMPARE(original.getSenderId(), QStringLiteral("s"));
        QVERIFY(original.getData().isEmpty());
        QCOMPARE(copy.id(), quint16(6));
    }

    // Each row changes exactly one field from the base message, so a row that expects false shows
    // that the field takes part in ==. The "topic case" row shows that topics compare
    // case-sensitively.
    void plainComparison_data()
    {
        QTest::addColumn<IpcMessage>("other");
        QTest::addColumn<bool>("equal");
        const IpcMessage base(1, QStringLiteral("t"), "p", 1, false, false);
        QTest::newRow("same fields") << IpcMessage(1, QStringLiteral("t"), "p", 1, false, false) << true;
        QTest::newRow("id") << IpcMessage(2, QStringLiteral("t"), "p", 1, false, false) << false;
        QTest::newRow("topic case") << IpcMessage(1, QStringLiteral("T"), "p", 1, false, false) << false;
        QTest::newRow("payload") << IpcMessage(1, QStringLiteral("t"), "q", 1, false, false) << false;
        QTest::newRow("qos") << IpcMessage(1, QStringLiteral("t"), "p", 2, false, false) << false;
        QTest::newRow("retain") << IpcMessage(1, QStringLiteral("t"), "p", 1, true, false) << false;
        QTest::newRow("dup") << IpcMessage(1, QStringLiteral("t"), "p", 1, false, true) << false;
    }

    void plainComparison()
    {
        QFETCH(IpcMessage, other);
        QFETCH(bool, equal);
        const IpcMessage base(1, QStringLiteral("t"), "p", 1, false, false);
        // Both operators are checked so that != stays the exact negation of == for every row.
        QCOMPARE(base == other, equal);
        QCOMPARE(base != other, !equal);
        const IpcMessage copy(base);
        QVERIFY(copy == base);
    }

    void envelopeComparison_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("equal");
        QTest::newRow("data only") << "data" << true;
        QTest::newRow("topic") << "topic" << false;
        QTest::newRow("sender") << "sender" << false;
        QTest::newRow("status") << "status" << false;
        QTest::newRow("reply-to") << "replyTo" << false;
        QTest::newRow("error") << "error" << false;
        QTest::newRow("version") << "version" << false;
    }

    void envelopeComparison()
    {
        QFETCH(QString, field);
        QFETCH(bool, equal);
        VqIpcMessage a;
        a.setTopic(QStringLiteral("t"));
        a.setData(QJsonObject{{"x", 1}});
        VqIpcMessage b;
        b.setTopic(QStringLiteral("t"));
        b.setData(QJsonObject{{"x", 1}});
        // Each row changes one field of b. Only the data row keeps a and b equal, so the
        // envelope's == ignores the JSON data while every other listed field counts.
        if (field == "data")
            b.setData(QJsonObject{{"y", 2}});
        else if (field == "topic")
            b.setTopic(QStringLiteral("u"));
        else if (field == "sender")
            b.setSenderId(QStringLiteral("s"));
        else if (field == "status")
            b.setStatusCode(200);
        else if (field == "replyTo")
            b.setReplyToMessageId(3);
        else if (field == "error")
            b.setErrorMessage(QStringLiteral("e"));
        else if (field == "version")
            b.setVqProtocolVersion(QStringLiteral("2.0"));
        QCOMPARE(a == b, equal);
        // The same result is required through QVariant, so messages held in variants compare by
        // the same rule as direct values.
        QCOMPARE(QVariant::fromValue(a) == QVariant::fromValue(b), equal);
    }
};

VQ_TEST_MAIN(TestIpcMessage)
#include "tst_ipcmessage.moc"
