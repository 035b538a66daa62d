/*
 * Table-driven tests of stateless MiscCommon helpers: byte decoding, integer encodings, digit
 * checks, hostname cleaning, spot file id parsing, timezone grouping, UTC-offset conversion, proxy
 * parsing and local address checks. Each _data slot lists input rows with expected results, and
 * its paired slot fetches one row and compares a single call's result. A few checks read host
 * state instead: the timezone database, the clock's zone rules and the network interfaces. Those
 * checks only assert what holds on any host.
 */
#include "vqtest.h"

#include "system/misccommon.h"

#include <QNetworkProxy>

class TestMiscCommon : public QObject
{
    Q_OBJECT
private slots:
    void utf8OrLatin1_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii") << QByteArray("abc") << "abc";
        // Input is decoded as UTF-8 only when every sequence in it is valid; otherwise each byte
        // is taken as one Latin-1 character. Here 0xC3 0xA4 decodes to U+00E4, and so does the
        // single Latin-1 byte 0xE4.
        QTest::newRow("utf-8 two bytes") << QByteArray("\xc3\xa4") << QString(QChar(0xe4));
        QTest::newRow("latin-1 byte") << QByteArray("\xe4") << QString(QChar(0xe4));
        // The following cases all count as invalid UTF-8 and fall back to Latin-1: overlong forms,
        // encoded surrogates, code points above U+10FFFF, truncated sequences, stray continuation
        // bytes and five-byte leads.
        QTest::newRow("overlong") << QByteArray("\xc0\x80", 2) << QString::fromLatin1("\xc0\x80", 2);
        QTest::newRow("utf-8 three bytes") << QByteArray("\xe2\x82\xac") << QString(QChar(0x20ac));
        QTest::newRow("utf-8 four bytes") << QByteArray("\xf0\x9f\x98\x80") << QString::fromUtf8("\xf0\x9f\x98\x80");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QString::fromLatin1("\xed\xa0\x80");
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QString::fromLatin1("\xf4\x90\x80\x80");
        QTest::newRow("cut short") << QByteArray("a\xe2\x82") << QString::fromLatin1("a\xe2\x82");
        QTest::newRow("stray continuation") << QByteArray("a\x80") << QString::fromLatin1("a\x80");
        QTest::newRow("bad lead") << QByteArray("\xf8\x88\x80\x80\x80") << QString::fromLatin1("\xf8\x88\x80\x80\x80");
        // A valid pair followed by one bad byte makes the whole input Latin-1, giving three
        // characters rather than two.
        QTest::newRow("mixed: one bad byte makes all latin-1")
            << QByteArray("\xc3\xa4\xe4") << QString::fromLatin1("\xc3\xa4\xe4");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void utf8OrLatin1()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(MiscCommon::Utf8FromUtf8OrLatin1(bytes), expected);
    }

    void integerForms_data()
    {
        QTest::addColumn<quint64>("value");
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QByteArray>("base64");
        // Integers are encoded as minimal big-endian bytes, so zero gives an empty array rather
        // than "00". For example, 258 is 0x0102, giving hex "0102" and, from bytes 01 02, Base64
        // "AQI=". The maximum value gives eight 0xFF bytes.
        QTest::newRow("0") << quint64(0) << QByteArray() << QByteArray();
        QTest::newRow("1") << quint64(1) << QByteArray("01") << QByteArray("AQ==");
        QTest::newRow("255") << quint64(255) << QByteArray("ff") << QByteArray("/w==");
        QTest::newRow("256") << quint64(256) << QByteArray("0100") << QByteArray("AQA=");
        QTest::newRow("258") << quint64(258) << QByteArray("0102") << QByteArray("AQI=");
        QTest::newRow("max") << quint64(0xffffffffffffffffULL) << QByteArray("ffffffffffffffff")
                             << QByteArray("//////////8=");
    }
    void integerForms()
    {
        QFETCH(quint64, value);
        QFETCH(QByteArray, hex);
        QFETCH(QByteArray, base64);
        QCOMPARE(MiscCommon::integerToHex(value), hex);
        QCOMPARE(MiscCommon::integerToBase64(value), base64);
        // The raw byte form must equal the hex form decoded back, so all three encodings describe
        // the same bytes.
        QCOMPARE(MiscCommon::integerToByteArray(value), QByteArray::fromHex(hex));
    }

    void isNumeric_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("numeric");
        // Only digits are accepted, so a sign, a decimal point or a trailing blank makes the text
        // non-numeric; empty text counts as numeric.
        QTest::newRow("0815") << QByteArray("0815") << true;
        QTest::newRow("-1") << QByteArray("-1") << false;
        QTest::newRow("1.5") << QByteArray("1.5") << false;
        QTest::newRow("empty") << QByteArray("") << true;
        QTest::newRow("space") << QByteArray("1 ") << false;
    }
    void isNumeric()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, numeric);
        QCOMPARE(MiscCommon::isNumeric(text.constData()), numeric);
    }

    void safeHostname_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Letters are lowercased, and only ASCII letters, digits and hyphens survive; underscores,
        // dots, blanks and non-ASCII letters are removed.
        QTest::newRow("blanks and punctuation") << "My Box #1" << "mybox1";
        QTest::newRow("hyphen kept") << "box-01_a.b" << "box-01ab";
        QTest::newRow("non-ascii dropped") << QString::fromUtf8("Büro") << "bro";
        QTest::newRow("long") << QString(200, 'a') << QString(127, 'a');
        // The length cap of 127 is applied before filtering. 126 'a' plus "##bb" is first cut to
        // 126 'a' plus "#", and the "#" is then removed, so the "bb" never gets in.
        QTest::newRow("limit before filter") << (QString(126, 'a') + "##bb") << (QString(126, 'a'));
    }
    void safeHostname()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(MiscCommon::safeHostnameString(text), expected);
    }

    void spotFileId_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("id");
        // The id is the leading run of digits, optionally after one leading underscore, and must
        // be followed by an underscore. Without the leading underscore, digits must also follow
        // that underscore ("123_4" works, "12_ab" does not). Ids too large for 32 bits saturate at
        // 4294967295, even beyond 64 bits.
        QTest::newRow("versioned") << "_123_v.4_clip.mp4" << 123u;
        QTest::newRow("id_version") << "123_4.mp4" << 123u;
        QTest::newRow("underscored") << "_77_" << 77u;
        QTest::newRow("not at start") << "clip_12_.mp4" << 0u;
        QTest::newRow("no version digits") << "12_ab" << 0u;
        QTest::newRow("too big") << "_4294967296_" << 4294967295u;
        QTest::newRow("largest") << "_4294967295_" << 4294967295u;
        QTest::newRow("beyond 64 bits") << "_99999999999999999999999_" << 4294967295u;
        QTest::newRow("empty") << "" << 0u;
    }
    void spotFileId()
    {
        QFETCH(QString, name);
        QFETCH(quint32, id);
        QCOMPARE(MiscCommon::getSpotFileIdFromFileName(name), id);
    }

    void timezoneGroups_data()
    {
        QTest::addColumn<QList<QByteArray>>("ids");
        QTest::addColumn<QStringList>("areas");
        QTest::addColumn<QList<QStringList>>("lists");
        QTest::newRow("example") << QList<QByteArray>{"Africa/Abidjan", "Africa/Accra", "America/Argentina/Buenos_Aires", "UTC"}
                                 << QStringList{"Africa", "America"}
                                 << QList<QStringList>{{"Abidjan", "Accra"}, {"Argentina/Buenos_Aires"}};
        // When no id contains a slash, the test still expects exactly one group: looked up under
        // an empty area, it yields an empty list.
        QTest::newRow("none with slash") << QList<QByteArray>{"UTC", "GMT"} << QStringList{""}
                                         << QList<QStringList>{{}};
        // An area met again later replaces its earlier list.
        QTest::newRow("area again") << QList<QByteArray>{"Europe/Vienna", "Asia/Tokyo", "Europe/Rome"}
                                    << QStringList{"Asia", "Europe"}
                                    << QList<QStringList>{{"Tokyo"}, {"Rome"}};
    }
    void timezoneGroups()
    {
        QFETCH(QList<QByteArray>, ids);
        QFETCH(QStringList, areas);
        QFETCH(QList<QStringList>, lists);
        const QHash<QString, QStringList> groups = MiscCommon::groupTimezones(ids);
        QCOMPARE(groups.size(), areas.size());
        for (int i = 0; i < areas.size(); ++i)
            QCOMPARE(groups.value(areas.at(i)), lists.at(i));
    }

    void hostTimezones()
    {
        const QHash<QString, QStringList> groups = MiscCommon::getAvailableTimezones();
        // Vienna is only required when the host's timezone database lists it, while UTC, which has
        // no area part, must never become a group.
        if (QTimeZone::availableTimeZoneIds().contains("Europe/Vienna"))
            QVERIFY(groups.value(QStringLiteral("Europe")).contains(QStringLiteral("Vienna")));
        QVERIFY(!groups.contains(QStringLiteral("UTC")));
    }

    void offsetFromUtc()
    {
        // On 1 July Vienna observes summer time, UTC+2, so the fixed-offset copy must show 7200
        // seconds. It must also still compare equal, meaning it marks the same instant.
        const QDateTime zoned(QDate(2025, 7, 1), QTime(12, 0), QTimeZone("Europe/Vienna"));
        const QDateTime fixed = MiscCommon::getOffsetFromUtcTime(zoned);
        QCOMPARE(fixed.timeSpec(), Qt::OffsetFromUTC);
        QCOMPARE(fixed.offsetFromUtc(), 7200);
        QCOMPARE(fixed, zoned);
        QCOMPARE(MiscCommon::getHeartbeatEventType(), 1100);
    }

    void proxyFromParams_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("critical");
        // A single colon separates host and port, and a missing colon gives port 0. With more than
        // one colon, as in the IPv6-like text, the whole text becomes the host and the port is 0.
        QTest::newRow("host and port") << "192.168.1.10:3128" << true << "192.168.1.10" << 3128 << false;
        QTest::newRow("no colon") << "192.168.1.10" << true << "192.168.1.10" << 0 << false;
        // A non-numeric, empty, out-of-range or negative port yields a default QNetworkProxy and
        // logs a critical message. An empty host also yields the default proxy, but silently.
        QTest::newRow("bad port") << "192.168.1.10:abc" << false << "" << 0 << true;
        QTest::newRow("empty port") << "192.168.1.10:" << false << "" << 0 << true;
        QTest::newRow("empty host") << ":3128" << false << "" << 0 << false;
        QTest::newRow("ipv6-like") << "fe80::1:3128" << true << "fe80::1:3128" << 0 << false;
        QTest::newRow("port above range") << "proxy:70000" << false << "" << 0 << true;
        QTest::newRow("negative port") << "proxy:-1" << false << "" << 0 << true;
    }
    void proxyFromParams()
    {
        QFETCH(QString, text);
        QFETCH(bool, configured);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, critical);
        if (critical)
            QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Invalid proxy specified ' %1 '").arg(text)));
        const QNetworkProxy proxy = MiscCommon::createProxyFromParams(text, QStringLiteral("user"),
                                                                      QStringLiteral("secret"));
        if (!configured) {
            QCOMPARE(proxy, QNetworkProxy());
            return;
        }
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.hostName(), host);
        QCOMPARE(int(proxy.port()), port);
        QCOMPARE(proxy.user(), QStringLiteral("user"));
        QCOMPARE(proxy.password(), QStringLiteral("secret"));
    }

    void localAddresses()
    {
        QVERIFY(MiscCommon::isLocalIpAddress(QStringLiteral("127.0.0.1")));
        // Only the exact dotted loopback text counts as local, so the zero-padded spelling of the
        // same address is rejected.
        QVERIFY(!MiscCommon::isLocalIpAddress(QStringLiteral("127.000.000.001")));
        QVERIFY(!MiscCommon::isLocalIpAddress(QStringLiteral("192.0.2.123")));
        const QString mac = MiscCommon::getFirstMacAddress();
        // On a host without a usable interface the MAC address may be empty; otherwise it must be
        // six uppercase hex pairs joined by colons.
        QVERIFY(mac.isEmpty() || QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$")).match(mac).hasMatch());
    }
};

VQ_TEST_MAIN(TestMiscCommon)
#include "tst_misccommon.moc"
